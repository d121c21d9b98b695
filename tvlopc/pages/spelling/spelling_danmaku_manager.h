#pragma once
// The flying comments and entry notices over the window while the writer works elsewhere in a
// joined room: every chat message of a member flies as an overlay of its own
// ("spellingDanmaku<n>"), entry notices fly one at a time ("spellingEntry<n>"), and all of it
// goes the moment the window loses focus or is minimised, the application leaves the
// foreground, the socket drops or the writer switches it off (a chat comment's bubble fades in
// and out; its overlay goes when the fade is over). Focusing again shows nothing until the
// next message.
#include "entity/room/room_records.h"
#include "event/event_bus.h"
#include "pages/spelling/utils/room_entry_notice_queue.h"
#include "platform/window/window_state_source.h"

#include <QObject>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

struct RoomMessageReceivedEvent;
class SpellingDisplaySettingLogic;
class SpellingLogic;

class SpellingDanmakuManager : public QObject {
    Q_OBJECT
public:
    static inline const QString chatTagPrefix = QStringLiteral("spellingDanmaku");
    static inline const QString entryTagPrefix = QStringLiteral("spellingEntry");

    static SpellingDanmakuManager& instance();

    // Starts once; later calls do nothing.
    void start();
    bool isStarted() const { return _started; }
    // Re-checks what may stay on screen and closes what may not.
    void syncRoomState();
    void handleEntryNotice(const RoomEntryNoticeEntity& notice);
    // Closes every flying comment and entry notice and drops the waiting notices.
    void clear();

    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void onWindowFocus();
    void onWindowBlur();
    void onWindowMinimize();

    const QStringList& activeChatTags() const { return _activeChatTags; }
    const std::optional<QString>& currentEntryTag() const { return _currentEntryTag; }
    const RoomEntryNoticeQueue& entryQueue() const { return _entryQueue; }
    bool isAppResumed() const { return _appResumed; }
    bool isWindowFocused() const { return _windowFocused; }

    // The window's state and the application's as the manager reads them; the defaults are
    // the main window and QGuiApplication. Set before start.
    void setEnvironmentForTesting(std::unique_ptr<EditorWindowStateSource> window,
                                  std::function<Qt::ApplicationState()> applicationState);
    // Back to the state before the first start (closes nothing: the overlay is reset apart).
    void resetForTesting();

private:
    SpellingDanmakuManager();
    void _handleMessage(const RoomMessageReceivedEvent& event);
    void _clearChat();
    void _clearEntry();
    bool _canDisplayEntry(const SpellingLogic& logic) const;
    void _showNextEntry();
    void _onWindowChange(EditorWindowStateSource::Change change);
    static SpellingLogic* _logic();

    bool _started = false;
    EventSubscription _messageSubscription;
    QStringList _activeChatTags;
    RoomEntryNoticeQueue _entryQueue;
    std::optional<QString> _currentEntryTag;
    bool _appResumed = false;
    bool _windowFocused = true;
    int _tagCounter = 0;
    int _laneCounter = 0;
    std::unique_ptr<SpellingDisplaySettingLogic> _displaySettingLogic;
    std::unique_ptr<EditorWindowStateSource> _window;
    std::function<Qt::ApplicationState()> _applicationState;
    // Raised by resetForTesting: a queued turn of an earlier run does nothing.
    int _generation = 0;
};
