#pragma once
// Where the writer's attention is and whether writing time may count: the editor route is
// current, the window active, the main document the surface in front, no planning view or
// dialog in the way and the editor open. With the reminder switched on, 180 s without activity
// in the main document shows "你在摸鱼~".
#include "platform/clock/clock.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

enum class EditorActivityType { scroll, selection, textChanged };
// Where the writer works; the reminder remembers the last one it was told.
enum class EditorWorkSurface { mainDocument, catalog, character, foreshadow, mindMap, reference, search, settings };

QString editorWorkSurfaceName(EditorWorkSurface surface);

class EditorFishingReminderLogic;

// A pause handed out by the reminder; the pause lasts until it is released.
class EditorReminderPauseToken {
public:
    EditorReminderPauseToken(EditorFishingReminderLogic* owner, int id);
    // A second release does nothing.
    void release();
    int id() const { return _id; }

private:
    QPointer<EditorFishingReminderLogic> _owner;
    int _id;
};

class EditorFishingReminderLogic : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 countdownMs = 180'000;
    static constexpr qint64 inactiveWarningGapMs = 30'000;
    static constexpr const char* reminderTag = "book-editor-fishing-reminder";

    EditorFishingReminderLogic(std::function<void()> onSessionActivity,
                               std::function<void(bool)> onEligibilityChanged);
    ~EditorFishingReminderLogic() override;

    // None while writing time may count, else the first reason that holds it back.
    std::optional<QString> writingPauseReason() const;
    bool canTrackWriting() const { return !writingPauseReason().has_value(); }

    void activateSurface(EditorWorkSurface surface);
    // The writer typed in the main document.
    void activateDocumentForInput();
    void recordActivity(EditorActivityType type);
    void setWindowFocused(bool focused);
    void setRouteVisible(bool visible);
    void syncEnabled(bool enabled);
    std::unique_ptr<EditorReminderPauseToken> pause(EditorWorkSurface surface);
    void onClose();

    bool isEnabled() const { return _enabled; }
    bool isRouteVisible() const { return _routeVisible; }
    bool isWindowFocused() const { return _windowFocused; }
    EditorWorkSurface activeSurface() const { return _activeSurface; }
    bool isReminderVisible() const { return _reminderVisible; }
    bool isCountingDown() const { return _countdownTimer && _countdownTimer->isActive(); }
    bool isClosed() const { return _closed; }

private:
    friend class EditorReminderPauseToken;
    void releasePause(int id);
    void setGate(bool& gate, bool value);
    void syncWritingEligibility();
    bool canCountDown() const;
    void cancelCountdown();
    void startFreshCountdown();
    void startFreshCountdownIfEligible();
    void handleTimeout(int generation);
    void showReminder();
    void handleReminderDismissed();
    void dismissVisibleReminder();

    std::function<void()> _onSessionActivity;
    std::function<void(bool)> _onEligibilityChanged;
    bool _enabled = false;
    bool _routeVisible = true;
    bool _windowFocused = true;
    EditorWorkSurface _activeSurface = EditorWorkSurface::mainDocument;
    std::map<int, EditorWorkSurface> _pauses;
    int _nextPauseId = 0;
    std::unique_ptr<ClockTimer> _countdownTimer;
    int _countdownGeneration = 0;
    bool _reminderVisible = false;
    std::optional<qint64> _lastInactiveWarningAt;
    bool _closed = false;
};
