#pragma once
// The idle reminder's controller as the editor page drives it while the reminder is not
// built: it records what the page tells it (route and window visibility, activity) and never
// reminds, so nothing reaches the writer.
#include <QObject>
#include <functional>

enum class EditorActivityType { textChanged, selection, scroll };
// Where the writer works; the reminder remembers the last one it was told.
enum class EditorWorkSurface { mainDocument, catalog, character, foreshadow, mindMap, reference, search, settings };

class EditorFishingReminderLogic : public QObject {
    Q_OBJECT
public:
    EditorFishingReminderLogic(std::function<void()> onSessionActivity,
                               std::function<void(bool)> onEligibilityChanged)
        : _onSessionActivity(std::move(onSessionActivity)),
          _onEligibilityChanged(std::move(onEligibilityChanged)) {}

    void onClose() { _closed = true; }
    // Without the reminder no writing pause is ever in force.
    bool hasWritingPauseReason() const { return false; }
    void syncEnabled(bool enabled) { _enabled = enabled; }
    bool isEnabled() const { return _enabled; }
    void recordActivity(EditorActivityType) {
        ++_activityCount;
        if (!_closed && _onSessionActivity) {
            _onSessionActivity();
        }
    }
    int activityCount() const { return _activityCount; }
    void activateDocumentForInput() {}
    void activateSurface(EditorWorkSurface surface) { _activeSurface = surface; }
    EditorWorkSurface activeSurface() const { return _activeSurface; }
    void setWindowFocused(bool focused) { _windowFocused = focused; }
    void setRouteVisible(bool visible) {
        _routeVisible = visible;
        if (!_closed && _onEligibilityChanged && !visible) {
            _onEligibilityChanged(false);
        }
    }
    bool isRouteVisible() const { return _routeVisible; }
    bool isWindowFocused() const { return _windowFocused; }

private:
    std::function<void()> _onSessionActivity;
    std::function<void(bool)> _onEligibilityChanged;
    bool _closed = false;
    bool _enabled = false;
    bool _routeVisible = true;
    bool _windowFocused = true;
    int _activityCount = 0;
    EditorWorkSurface _activeSurface = EditorWorkSurface::mainDocument;
};
