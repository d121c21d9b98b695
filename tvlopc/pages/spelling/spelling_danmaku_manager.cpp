/*
 * Shows chat messages and entry notices of the joined room as click-through overlays while the
 * user works outside the room view. Chat messages come from the event bus and each opens an
 * overlay at once, several side by side; entry notices pass through a queue, and the dismissal of
 * one starts the next. syncRoomState closes what the room, account, focus or settings no longer
 * allow, and runs before a notice is queued or shown. The tags of open overlays are the shared
 * state: the dismissal callbacks compare them, together with a generation number, to tell whether
 * they still count.
 */
#include "pages/spelling/spelling_danmaku_manager.h"

#include "data/account/account.h"
#include "event/events.h"
#include "pages/spelling/utils/spelling_display_setting_util.h"
#include "pages/spelling/widgets/spelling_danmaku_item.h"
#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"

#include <QGuiApplication>
#include <QPointer>

namespace {
// Shared by both kinds. Neither a click on the mask nor the back action closes these overlays, and
// clicks reach the window below.
OverlayOptions danmakuOverlayOptions(const QString& tag) {
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = Qt::transparent;
    o.maskClickCloses = false;
    o.backCloses = false;
    o.permanent = true;
    o.maskPassesClicks = true;
    // The overlay is window-wide: its own fade would repaint the whole window on every frame
    // of it, for every comment. A chat comment's bubble fades by itself instead.
    o.animationMs = 0;
    return o;
}

// Closes a chat comment's overlay once its bubble has faded out.
void fadeOutDanmaku(const QString& tag) {
    for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
        // An overlay that is already closing is passed over, so its bubble is not told to fade a
        // second time.
        if (e->tag() != tag || e->state() == OverlayEntry::State::closing) {
            continue;
        }
        if (auto* item = qobject_cast<SpellingDanmakuItem*>(e->content())) {
            item->fadeOut([tag] { OverlayManager::instance().close(tag); });
            return;
        }
    }
    // Reached when no open overlay with this tag holds a bubble; there is nothing to fade, so the
    // close is asked for directly.
    OverlayManager::instance().close(tag);
}

// The pointer leads into the room's own list and is valid only while that list stays unchanged.
// Null means that the user is not in it.
const RoomUserEntity* danmakuMemberOf(const RoomEntity& room, qint64 userId) {
    for (const RoomUserEntity& m : room.roomUserList) {
        if (m.userId == userId) {
            return &m;
        }
    }
    return nullptr;
}
} // namespace

SpellingDanmakuManager& SpellingDanmakuManager::instance() {
    // Created on first use and never deleted, so no destructor runs at program exit, when Qt's own
    // objects may already be gone.
    static SpellingDanmakuManager* manager = new SpellingDanmakuManager;
    return *manager;
}

SpellingDanmakuManager::SpellingDanmakuManager() = default;

// Looked up on each call instead of being stored; the result may be null, which the callers check.
SpellingLogic* SpellingDanmakuManager::_logic() {
    return ServiceLocator::instance().find<SpellingLogic>();
}

void SpellingDanmakuManager::setEnvironmentForTesting(
    std::unique_ptr<EditorWindowStateSource> window, std::function<Qt::ApplicationState()> applicationState) {
    if (_window) {
        _window->listen(false);
        _window->disconnect(this);
    }
    _window = std::move(window);
    _applicationState = std::move(applicationState);
}

void SpellingDanmakuManager::resetForTesting() {
    // Overlays of the earlier run may still be open, and the tag counter restarts at 0. An old
    // "spellingEntry0" could then match a new one by tag alone; the raised generation makes the
    // old callback return.
    ++_generation;
    if (_window) {
        _window->listen(false);
        _window->disconnect(this);
    }
    _window.reset();
    _applicationState = nullptr;
    _started = false;
    _messageSubscription.cancel();
    _activeChatTags.clear();
    _entryQueue = RoomEntryNoticeQueue();
    _currentEntryTag.reset();
    _appResumed = false;
    _windowFocused = true;
    _tagCounter = 0;
    _laneCounter = 0;
    _displaySettingLogic.reset();
}

void SpellingDanmakuManager::start() {
    if (_started) {
        return;
    }
    _started = true;
    // Fills in only what setEnvironmentForTesting has not set before.
    if (!_applicationState) {
        _applicationState = [] { return QGuiApplication::applicationState(); };
    }
    if (!_window) {
        _window = std::make_unique<QtEditorWindowStateSource>();
    }
    // Read once here, because the window source reports only later changes.
    _appResumed = _applicationState() == Qt::ApplicationActive;
    connect(_window.get(), &EditorWindowStateSource::changed, this,
            [this](EditorWindowStateSource::Change c) { _onWindowChange(c); });
    _window->listen(true);
    _messageSubscription = eventBus().on<RoomMessageReceivedEvent>(
        [this](const RoomMessageReceivedEvent& e) { _handleMessage(e); });
    _displaySettingLogic = std::make_unique<SpellingDisplaySettingLogic>();
    connect(_displaySettingLogic.get(), &SpellingDisplaySettingLogic::changed, this,
            [this] { syncRoomState(); });
}

void SpellingDanmakuManager::_onWindowChange(EditorWindowStateSource::Change change) {
    using C = EditorWindowStateSource::Change;
    switch (change) {
    case C::focus:
        onWindowFocus();
        break;
    case C::blur:
    case C::hide:
        onWindowBlur();
        break;
    case C::minimize:
        onWindowMinimize();
        break;
    case C::lifecycle:
        // The change itself carries no state, so the current one is read from the same provider
        // that start used.
        didChangeAppLifecycleState(_applicationState ? _applicationState()
                                                     : QGuiApplication::applicationState());
        break;
    default:
        break;
    }
}

// A message flies only if it belongs to a time when this device is in the joined room and the room
// view is closed; otherwise it is dropped, not kept for later.
void SpellingDanmakuManager::_handleMessage(const RoomMessageReceivedEvent& event) {
    SpellingLogic* logic = _logic();
    if (!logic || !logic->joinedRoom() || !event.message) {
        return;
    }
    if (!logic->isCurrentDeviceRoom(*logic->joinedRoom()) || logic->isRoomViewOpen()) {
        return;
    }
    if (!SpellingDisplaySettingUtil::danmakuEnabled() || !_appResumed || !_windowFocused) {
        return;
    }
    const RoomMessageEntity& message = *event.message;
    // An absent text is treated like an empty one, so the content is known to have a value when it
    // is dereferenced below.
    if (message.type != QLatin1String("1") || message.content.value_or(QString()).isEmpty()) {
        return;
    }
    // The counter is shared with the entry notices: a chat message, a notice and another message
    // give "spellingDanmaku0", "spellingEntry1" and "spellingDanmaku2". The lane counter moves for
    // chat messages alone.
    const QString tag = chatTagPrefix + QString::number(_tagCounter++);
    const int lane = _laneCounter++;
    // Listed before the overlay is shown, so that a dismissal finds the tag whenever it comes. If
    // no overlay results, the tag is taken out again below.
    _activeChatTags.append(tag);
    OverlayOptions o = danmakuOverlayOptions(tag);
    QPointer<SpellingDanmakuManager> self(this);
    const int generation = _generation;
    o.onDismiss = [self, tag, generation] {
        if (self && self->_generation == generation) {
            self->_activeChatTags.removeAll(tag);
        }
    };
    // Sender and text are copied, so the builder does not depend on the event still existing.
    const std::optional<UserEntity> sender = message.fromUser;
    const QString text = *message.content;
    OverlayEntry* entry = OverlayManager::instance().show(
        [lane, sender, text, tag] {
            return new SpellingDanmakuItem(lane, sender, text, false, [tag] { fadeOutDanmaku(tag); });
        },
        o);
    if (!entry) {
        _activeChatTags.removeAll(tag);
    }
}

void SpellingDanmakuManager::syncRoomState() {
    SpellingLogic* logic = _logic();
    if (!_started || !logic) {
        return;
    }
    const Account& account = Account::instance();
    const bool eligible =
        account.isLogin() && account.sessionReady() && logic->isJoinedCurrentDeviceActiveRoom();
    // Outside an active room the id is empty, so leaving a room counts as a change of context just
    // as moving to another one does.
    const std::optional<qint64> roomId =
        eligible && logic->joinedRoom() ? logic->joinedRoom()->id : std::nullopt;
    const std::optional<qint64> userId =
        account.isLogin() ? std::optional<qint64>(account.userId()) : std::optional<qint64>();
    const bool contextChanged = _entryQueue.updateContext(roomId, userId);
    // Notices of a former room or user must not appear in the new context, so both the waiting
    // ones and the flying one go.
    if (contextChanged || !_canDisplayEntry(*logic)) {
        _clearEntry();
    }
    // Chat comments also need the room view to be closed. _canDisplayEntry has no such condition,
    // so entry notices may fly over an open room view.
    if (eligible && !logic->isRoomViewOpen() && !logic->isJoinInFlight() &&
        SpellingDisplaySettingUtil::effectiveDanmakuEnabled() && _appResumed && _windowFocused) {
        return;
    }
    _clearChat();
}

bool SpellingDanmakuManager::_canDisplayEntry(const SpellingLogic& logic) const {
    const Account& account = Account::instance();
    return _appResumed && _windowFocused && account.isLogin() && account.sessionReady() &&
           logic.isJoinedCurrentDeviceActiveRoom() && !logic.isJoinInFlight() &&
           SpellingDisplaySettingUtil::effectiveDanmakuEnabled();
}

void SpellingDanmakuManager::handleEntryNotice(const RoomEntryNoticeEntity& notice) {
    if (!_started) {
        return;
    }
    // Brings the queue to the present room and user before the notice is added, so the notice is
    // not judged against an old context.
    syncRoomState();
    SpellingLogic* logic = _logic();
    if (!logic) {
        return;
    }
    if (_entryQueue.add(notice, _canDisplayEntry(*logic), Clock::instance().nowUs())) {
        _showNextEntry();
    }
}

void SpellingDanmakuManager::_showNextEntry() {
    // One notice at a time: while one is flying, a new one stays queued and the dismissal picks it
    // up.
    if (!_started || _currentEntryTag) {
        return;
    }
    // This also runs from a queued call after a dismissal, when the room or the focus may have
    // changed.
    syncRoomState();
    SpellingLogic* logic = _logic();
    if (!logic || !_canDisplayEntry(*logic)) {
        return;
    }
    std::optional<RoomEntryNoticeQueue::Pending> next;
    // Drops expired notices and those of absent entrants until one fits; an empty queue ends the
    // search with nothing shown.
    while (!next) {
        std::optional<RoomEntryNoticeQueue::Pending> record = _entryQueue.takeFirst();
        if (!record) {
            return;
        }
        if (_entryQueue._expired(*record, Clock::instance().nowUs())) {
            continue;
        }
        // The entrant may have left or abandoned meanwhile.
        const qint64 senderId = record->notice.fromUser->userId.value_or(0);
        const RoomUserEntity* member =
            logic->joinedRoom() ? danmakuMemberOf(*logic->joinedRoom(), senderId) : nullptr;
        static const QStringList present{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                                         QStringLiteral("4")};
        // A member without a status, or with one outside the list such as "5", is treated as no
        // longer present.
        if (!member || !member->status || !present.contains(*member->status)) {
            continue;
        }
        next = std::move(record);
    }
    const QString tag = entryTagPrefix + QString::number(_tagCounter++);
    _currentEntryTag = tag;
    OverlayOptions o = danmakuOverlayOptions(tag);
    QPointer<SpellingDanmakuManager> self(this);
    const int generation = _generation;
    o.onDismiss = [self, tag, generation] {
        // _clearEntry unsets the tag before closing, so a notice closed that way fails this
        // comparison and the chain ends. A notice that runs out by itself passes it and goes on.
        if (!self || self->_generation != generation || self->_currentEntryTag != tag) {
            return;
        }
        self->_currentEntryTag.reset();
        // Queued, so the next overlay opens in a later turn of the event loop, after the present
        // dismissal has unwound.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation] {
                if (self && self->_generation == generation) {
                    self->_showNextEntry();
                }
            },
            Qt::QueuedConnection);
    };
    const std::optional<UserEntity> sender = next->notice.fromUser;
    const QString text = next->notice.content();
    OverlayEntry* entry = OverlayManager::instance().show(
        [sender, text, tag] {
            return new SpellingDanmakuItem(0, sender, text, true,
                                           [tag] { OverlayManager::instance().close(tag); });
        },
        o);
    if (!entry) {
        // Without this the guard at the top would hold back all later notices, as no dismissal
        // would come to release the tag. The notice itself has already left the queue.
        _currentEntryTag.reset();
    }
}

void SpellingDanmakuManager::clear() {
    _clearChat();
    _clearEntry();
}

void SpellingDanmakuManager::_clearChat() {
    // They leave the set now and the screen when their fade is over.
    const QStringList tags = _activeChatTags;
    // The dismissal callbacks remove tags from this list, which is why the loop walks a copy.
    _activeChatTags.clear();
    for (const QString& tag : tags) {
        fadeOutDanmaku(tag);
    }
}

void SpellingDanmakuManager::_clearEntry() {
    // The waiting notices go first, so nothing is left for a later turn to show.
    _entryQueue.clearPending();
    if (_currentEntryTag) {
        // Unset first: the dismissal then starts no next notice.
        const QString tag = *_currentEntryTag;
        _currentEntryTag.reset();
        OverlayManager::instance().close(tag);
    }
}

void SpellingDanmakuManager::didChangeAppLifecycleState(Qt::ApplicationState state) {
    _appResumed = state == Qt::ApplicationActive;
    // Either condition is enough to clear. Returning to the foreground shows nothing by itself; it
    // only lets later messages through.
    if (!_appResumed || !_windowFocused) {
        clear();
    }
}

void SpellingDanmakuManager::onWindowFocus() {
    _windowFocused = true;
}

void SpellingDanmakuManager::onWindowBlur() {
    _windowFocused = false;
    clear();
}

void SpellingDanmakuManager::onWindowMinimize() {
    onWindowBlur();
}
