/*
 * Decides whether writing time may count and runs the inactivity countdown behind the reminder
 * alert. Focus, route, surface, pause and on/off changes come in through the public methods, which
 * update the state first, then report eligibility where it can change, and then restart or cancel
 * the countdown. A timeout shows the alert, and dismissing it begins a new countdown if the
 * conditions still hold. A generation number makes outdated timer callbacks harmless, and
 * onClose() ends the cycle for good.
 */
#include "pages/book/logics/editor_fishing_reminder_logic.h"

#include "pages/book/utils/editor_dialog_blocker.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/log_util.h"
#include "widget/custom_alert_dialog.h"

#include <QStringList>

QString editorWorkSurfaceName(EditorWorkSurface surface) {
    switch (surface) {
    case EditorWorkSurface::mainDocument:
        return QStringLiteral("mainDocument");
    case EditorWorkSurface::catalog:
        return QStringLiteral("catalog");
    case EditorWorkSurface::character:
        return QStringLiteral("character");
    case EditorWorkSurface::foreshadow:
        return QStringLiteral("foreshadow");
    case EditorWorkSurface::mindMap:
        return QStringLiteral("mindMap");
    case EditorWorkSurface::reference:
        return QStringLiteral("reference");
    case EditorWorkSurface::search:
        return QStringLiteral("search");
    case EditorWorkSurface::settings:
        return QStringLiteral("settings");
    }
    return {};
}

EditorReminderPauseToken::EditorReminderPauseToken(EditorFishingReminderLogic* owner, int id)
    : _owner(owner), _id(id) {}

void EditorReminderPauseToken::release() {
    // The member is cleared before the call, so a release made again from inside the callbacks
    // finds no owner. The QPointer is null once the logic object is gone, and then nothing is
    // called.
    QPointer<EditorFishingReminderLogic> owner = _owner;
    _owner = nullptr;
    if (owner) {
        owner->releasePause(_id);
    }
}

EditorFishingReminderLogic::EditorFishingReminderLogic(std::function<void()> onSessionActivity,
                                                       std::function<void(bool)> onEligibilityChanged)
    : _onSessionActivity(std::move(onSessionActivity)), _onEligibilityChanged(std::move(onEligibilityChanged)) {}

EditorFishingReminderLogic::~EditorFishingReminderLogic() = default;

std::optional<QString> EditorFishingReminderLogic::writingPauseReason() const {
    // The order sets which reason is reported when several apply: a closed editor hides all
    // others, and a dialog is named only when nothing else holds writing back.
    if (_closed) {
        return QStringLiteral("editor-closed");
    }
    if (!_routeVisible) {
        return QStringLiteral("route-hidden");
    }
    if (!_windowFocused) {
        return QStringLiteral("window-inactive");
    }
    if (_activeSurface != EditorWorkSurface::mainDocument) {
        return QStringLiteral("surface:") + editorWorkSurfaceName(_activeSurface);
    }
    if (!_pauses.empty()) {
        QStringList names;
        for (const auto& [id, surface] : _pauses) {
            const QString name = editorWorkSurfaceName(surface);
            // Several pauses may name the same surface, and it is listed once: two for catalog and
            // one for search give "pause:catalog,search", in the order they were first taken.
            if (!names.contains(name)) {
                names << name;
            }
        }
        return QStringLiteral("pause:") + names.join(QLatin1Char(','));
    }
    // The reminder's own alert does not hold back writing time.
    return EditorDialogBlocker::blockingReason(_reminderVisible ? std::optional<QString>(QString::fromUtf8(reminderTag))
                                                                : std::nullopt);
}

void EditorFishingReminderLogic::syncWritingEligibility() {
    if (_onEligibilityChanged) {
        _onEligibilityChanged(canTrackWriting());
    }
}

bool EditorFishingReminderLogic::canCountDown() const {
    // Stricter about the reminder than writingPauseReason(): while the alert is up no countdown
    // runs, yet writing time may still count. Other dialogs are not tested here but when the timer
    // fires.
    return _enabled && _routeVisible && _windowFocused && _activeSurface == EditorWorkSurface::mainDocument &&
           _pauses.empty() && !_reminderVisible && !_closed;
}

void EditorFishingReminderLogic::cancelCountdown() {
    // Raised even without a timer, so a callback that still arrives from an earlier countdown
    // fails the test in handleTimeout().
    ++_countdownGeneration;
    if (_countdownTimer) {
        _countdownTimer->cancel();
        _countdownTimer.reset();
    }
}

void EditorFishingReminderLogic::startFreshCountdown() {
    cancelCountdown();
    // Read after cancelCountdown() has raised it; taken earlier, the new timer's own callback
    // would be turned away.
    const int generation = _countdownGeneration;
    QPointer<EditorFishingReminderLogic> self(this);
    _countdownTimer = Clock::instance().singleShot(countdownMs, [self, generation] {
        if (self) {
            self->handleTimeout(generation);
        }
    });
}

void EditorFishingReminderLogic::startFreshCountdownIfEligible() {
    if (canCountDown()) {
        startFreshCountdown();
    }
}

void EditorFishingReminderLogic::handleTimeout(int generation) {
    if (generation != _countdownGeneration) {
        return;
    }
    // The timer is running this callback: forget it without cancelling.
    std::unique_ptr<ClockTimer> fired = std::move(_countdownTimer);
    if (!canCountDown()) {
        return;
    }
    // Another dialog is in front: start over rather than stack the reminder on it.
    if (EditorDialogBlocker::blockingReason()) {
        startFreshCountdown();
        return;
    }
    // Set before the alert opens, so that the blocking check treats it as the reminder's own and a
    // dismissal is not ignored.
    _reminderVisible = true;
    showReminder();
}

void EditorFishingReminderLogic::showReminder() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("温馨提示");
    alert.content = QStringLiteral("你在摸鱼~");
    alert.confirmText = QStringLiteral("确定");
    alert.singleButton = true;
    alert.dismissible = false;
    alert.tag = QString::fromUtf8(reminderTag);
    QPointer<EditorFishingReminderLogic> self(this);
    alert.onDismiss = [self] {
        if (self) {
            self->handleReminderDismissed();
        }
    };
    alert.show();
}

void EditorFishingReminderLogic::handleReminderDismissed() {
    // False when dismissVisibleReminder() did the closing, so only a dismissal by the writer gets
    // past this point.
    if (!_reminderVisible) {
        return;
    }
    _reminderVisible = false;
    startFreshCountdownIfEligible();
}

void EditorFishingReminderLogic::dismissVisibleReminder() {
    if (!_reminderVisible) {
        return;
    }
    // Cleared first, so this closing restarts no countdown.
    _reminderVisible = false;
    OverlayManager::instance().close(QString::fromUtf8(reminderTag));
}

void EditorFishingReminderLogic::activateSurface(EditorWorkSurface surface) {
    if (surface == _activeSurface) {
        return;
    }
    _activeSurface = surface;
    syncWritingEligibility();
    if (surface == EditorWorkSurface::mainDocument) {
        startFreshCountdownIfEligible();
    } else {
        cancelCountdown();
        dismissVisibleReminder();
    }
}

void EditorFishingReminderLogic::activateDocumentForInput() {
    // Runs before the gap test, so the switch to the main document happens on each call and only
    // the logging is held back.
    activateSurface(EditorWorkSurface::mainDocument);
    // Within the warning gap nothing is logged: the reason (texts built for the log) is not
    // worked out on every key.
    const qint64 now = Clock::instance().monotonicMs();
    // With a warning at 100000 ms, calls up to 129999 stop here and one at 130000 looks for a
    // reason again.
    if (_lastInactiveWarningAt && now - *_lastInactiveWarningAt < inactiveWarningGapMs) {
        return;
    }
    const std::optional<QString> reason = writingPauseReason();
    if (!reason) {
        return;
    }
    _lastInactiveWarningAt = now;
    LogUtil::w(QStringLiteral("正文活动未启动写作计时：") + *reason);
}

void EditorFishingReminderLogic::recordActivity(EditorActivityType type) {
    syncWritingEligibility();
    // Typed text reaches the session clock through the bottom bar instead.
    if (type != EditorActivityType::textChanged && canTrackWriting() && _onSessionActivity) {
        _onSessionActivity();
    }
    // Typing restarts the full 180 s too, although it does not call the session callback above.
    if (_enabled && canCountDown()) {
        startFreshCountdown();
    }
}

void EditorFishingReminderLogic::setWindowFocused(bool focused) {
    setGate(_windowFocused, focused);
}

void EditorFishingReminderLogic::setRouteVisible(bool visible) {
    setGate(_routeVisible, visible);
}

// The gate is a reference to _windowFocused or _routeVisible and is written before the sync,
// because the eligibility check reads those members.
void EditorFishingReminderLogic::setGate(bool& gate, bool value) {
    if (value == gate) {
        return;
    }
    gate = value;
    syncWritingEligibility();
    if (value) {
        startFreshCountdownIfEligible();
    } else {
        cancelCountdown();
        dismissVisibleReminder();
    }
}

void EditorFishingReminderLogic::syncEnabled(bool enabled) {
    if (enabled != _enabled) {
        _enabled = enabled;
        if (enabled) {
            startFreshCountdownIfEligible();
        } else {
            cancelCountdown();
            dismissVisibleReminder();
        }
        return;
    }
    // The same state was reported again: a countdown is started only if none is running, so
    // repeated calls do not push the timeout back.
    if (enabled && canCountDown() && !isCountingDown()) {
        startFreshCountdown();
    }
}

// The caller has to call release() on the token; destroying it does not end the pause. Pauses may
// overlap, each under its own id.
std::unique_ptr<EditorReminderPauseToken> EditorFishingReminderLogic::pause(EditorWorkSurface surface) {
    const int id = ++_nextPauseId;
    _pauses[id] = surface;
    syncWritingEligibility();
    cancelCountdown();
    dismissVisibleReminder();
    return std::make_unique<EditorReminderPauseToken>(this, id);
}

void EditorFishingReminderLogic::releasePause(int id) {
    // Ids that are no longer held, for instance after onClose() emptied the map, change nothing.
    if (_pauses.erase(id) == 0) {
        return;
    }
    syncWritingEligibility();
    // With pauses 1 and 2 held, releasing 1 starts nothing; the countdown returns with the release
    // of 2.
    if (_pauses.empty()) {
        startFreshCountdownIfEligible();
    }
}

void EditorFishingReminderLogic::onClose() {
    if (_onEligibilityChanged) {
        _onEligibilityChanged(false);
    }
    // From here on canCountDown() stays false, so neither a late token release nor a closing alert
    // can start the timer again.
    _closed = true;
    _enabled = false;
    cancelCountdown();
    _pauses.clear();
    dismissVisibleReminder();
}
