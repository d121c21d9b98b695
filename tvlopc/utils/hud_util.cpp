/*
 * Shows toasts and the loading view through OverlayManager, using view builders that setViews must
 * bind first; without them nothing appears. The current loading view has one shared auto-close
 * timer, which showLoading sets, a progress report restarts and dismiss drops. A delayed indicator
 * keeps its progress in a shared State, which the show timer, the dismissing coroutine and its
 * waiters work on together.
 */
#include "utils/hud_util.h"

#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"

#include <QCoreApplication>
#include <QLabel>
#include <algorithm>
#include <coroutine>
#include <optional>
#include <vector>

namespace {
HUDUtil::View& toastView() {
    static HUDUtil::View view;
    return view;
}
HUDUtil::View& loadingView() {
    static HUDUtil::View view;
    return view;
}
std::unique_ptr<ClockTimer>& loadingAutoCloseTimer() {
    static std::unique_ptr<ClockTimer> timer;
    return timer;
}

// Awaits the end of the loading view, without suspending when there is none. The resume is queued
// on the event loop, so the waiting coroutine does not run inside the overlay's close callback.
struct LoadingClosed {
    bool await_ready() const noexcept { return !OverlayManager::instance().loadingEntry(); }
    void await_suspend(std::coroutine_handle<> h) {
        OverlayManager::instance().closeLoading(
            [h] { QMetaObject::invokeMethod(qApp, [h] { h.resume(); }, Qt::QueuedConnection); });
    }
    void await_resume() const noexcept {}
};
}  // namespace

struct HUDLoadingController::State {
    QString message;
    qint64 displayTime = 0;
    std::unique_ptr<ClockTimer> showTimer;
    // Empty until the show timer fires; that is how a dismissal knows whether there is anything to
    // close.
    std::optional<qint64> shownAtMs;
    std::optional<QCoro::Task<void>> showResult;
    bool dismissed = false;
    bool dismissDone = false;
    std::vector<std::coroutine_handle<>> waiters;
};

namespace {
struct DismissDone {
    std::shared_ptr<HUDLoadingController::State> state;
    bool await_ready() const noexcept { return state->dismissDone; }
    void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
    void await_resume() const noexcept {}
};

// Runs once per indicator, started by the first dismiss. If the indicator never appeared, it goes
// straight to releasing the waiters. Otherwise it holds the view for the rest of its minimum time:
// shown for 100 ms, it waits 250 more, while after 400 ms it closes at once.
QCoro::Task<void> runDismiss(std::shared_ptr<HUDLoadingController::State> state) {
    if (state->shownAtMs) {
        if (state->showResult) {
            co_await std::move(*state->showResult);
            state->showResult.reset();
        }
        const qint64 visible = Clock::instance().monotonicMs() - *state->shownAtMs;
        if (visible < HUDLoadingController::minimumVisibleMs) {
            co_await Clock::delay(HUDLoadingController::minimumVisibleMs - visible);
        }
        co_await HUDUtil::dismiss();
    }
    // Set before the waiters resume, so a dismiss call made from one of them completes at once
    // instead of joining a list already taken.
    state->dismissDone = true;
    auto waiters = std::move(state->waiters);
    for (auto h : waiters) h.resume();
}
}  // namespace

bool HUDLoadingController::isDismissed() const { return _state && _state->dismissed; }
bool HUDLoadingController::wasShown() const { return _state && _state->shownAtMs.has_value(); }

QCoro::Task<void> HUDLoadingController::dismiss() {
    // The local copy keeps the state alive if the controller goes away while this coroutine is
    // suspended.
    auto state = _state;
    if (!state) co_return;
    if (!state->dismissed) {
        state->dismissed = true;
        // Dropped before the dismissal starts, so an indicator still in its delay does not appear
        // afterwards.
        state->showTimer.reset();
        // The task is not awaited here: a QCoro task starts when called and runs on by itself, and
        // callers wait through DismissDone.
        runDismiss(state);
    }
    // A named awaiter: g++ 12 destroys a temporary one (and its share of the state) twice.
    DismissDone done{state};
    co_await done;
}

void HUDUtil::setViews(View toast, View loading) {
    toastView() = std::move(toast);
    loadingView() = std::move(loading);
}

void HUDUtil::init() {
    OverlayDefaults d;
    d.dialogAnimationMs = 200;
    d.attachedAnimationMs = 200;
    d.loadingAnimationMs = 200;
    d.loadingMaskColor = QColor(0, 0, 0, 0x75);
    d.toastAnimationMs = 200;
    d.toastDisplayMs = 2000;
    d.toastGapMs = 500;
    d.toastBottomMargin = 50;
    d.toastSideMargin = 30;
    OverlayManager::instance().setDefaults(d);
}

QCoro::Task<void> HUDUtil::showToast(QString message) {
    if (OverlayManager::instance().isLoadingShown()) {
        co_await dismiss();
    }
    if (const View& view = toastView()) {
        OverlayManager::instance().showToast([view, message] { return view(message); });
    }
}

namespace {
qint64& loadingDisplayTime() {
    static qint64 ms = 15000;
    return ms;
}
} // namespace

void HUDUtil::setLoadingProgress(int percent) {
    OverlayEntry* entry = OverlayManager::instance().loadingEntry();
    QWidget* content = entry ? entry->content() : nullptr;
    if (!content) {
        return;
    }
    // The view may be the label itself or a widget that contains it.
    auto* label = content->objectName() == QLatin1String(loadingMessageName)
                      ? qobject_cast<QLabel*>(content)
                      : content->findChild<QLabel*>(QLatin1String(loadingMessageName));
    if (!label) {
        return;
    }
    // The message as first shown; the figure is appended to it.
    QVariant base = label->property("tvloBaseMessage");
    // Kept on the label because its text is overwritten below; otherwise a second report would
    // append to the first, as in "42% 43%".
    if (!base.isValid()) {
        base = label->text();
        label->setProperty("tvloBaseMessage", base);
    }
    const QString text = base.toString() + u' ' + QString::number(std::clamp(percent, 0, 100)) + u'%';
    if (label->text() != text) {
        label->setText(text);
        if (QWidget* card = label->parentWidget()) {
            card->adjustSize();
        }
    }
    // Restarts the full display time from now: with 15000 ms, a report 10 s in moves the close to
    // 25 s after showing.
    if (loadingAutoCloseTimer()) {
        loadingAutoCloseTimer() = Clock::instance().singleShot(loadingDisplayTime(), [] {
            OverlayManager::instance().closeLoading();
        });
    }
}

QCoro::Task<void> HUDUtil::showLoading(HUDLoadingArgs args) {
    auto& overlay = OverlayManager::instance();
    const QString msg = args.msg;
    const View& view = loadingView();
    if (!view) {
        co_return;
    }
    overlay.showLoading([view, msg] { return view(msg); });
    loadingDisplayTime() = args.displayTime;
    // Replaces the timer of an earlier loading view, whose deadline would otherwise cut this one
    // short.
    loadingAutoCloseTimer() = Clock::instance().singleShot(args.displayTime, [] {
        OverlayManager::instance().closeLoading();
    });
    if (args.waitForFrame && overlay.host()) {
        // Paints synchronously, so the view is on screen before a caller goes on to block the UI
        // thread.
        overlay.host()->repaint();
    }
    co_return;
}

QCoro::Task<void> HUDUtil::dismiss() {
    // Dropped first, or the old deadline could close a loading view shown later.
    loadingAutoCloseTimer().reset();
    co_await LoadingClosed{};
}

HUDLoadingController HUDUtil::showDelayedLoading(QString message, qint64 displayTime) {
    HUDLoadingController c;
    c._state = std::make_shared<HUDLoadingController::State>();
    c._state->message = std::move(message);
    c._state->displayTime = displayTime;
    // The state owns the timer, so a strong pointer in its callback would form a cycle. It also
    // means that dropping every copy of the controller during the delay leaves nothing to show.
    std::weak_ptr<HUDLoadingController::State> weak = c._state;
    c._state->showTimer = Clock::instance().singleShot(HUDLoadingController::showDelayMs, [weak] {
        auto state = weak.lock();
        if (!state || state->dismissed) return;
        state->shownAtMs = Clock::instance().monotonicMs();
        // Kept in the state so that runDismiss can await the showing before it closes the view.
        state->showResult.emplace(
            showLoading(HUDLoadingArgs{.msg = state->message, .displayTime = state->displayTime}));
    });
    return c;
}
