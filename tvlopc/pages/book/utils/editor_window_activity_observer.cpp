/*
 * Turns window events and a repeating timer into one stream of active/inactive values. Each
 * trigger calls refresh(), which raises a request flag and starts readLoop() unless one is already
 * running, so reads never overlap. Window events also raise the generation, which makes a read
 * begun earlier worthless. All results go through publish(), which drops repeats. Nothing is read
 * before start() or after dispose().
 */
#include "pages/book/utils/editor_window_activity_observer.h"

#include "platform/window/window_manager.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWindow>
#include <stdexcept>

// ---- the observer ----

namespace {
// Always suspends and parks the handle, so it may be awaited only while a loop is running: that
// loop's end or the destructor resumes it.
struct WindowObserverLoopEnd {
    std::vector<std::coroutine_handle<>>* waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { waiters->push_back(h); }
    void await_resume() const noexcept {}
};
} // namespace

EditorWindowActivityObserver::EditorWindowActivityObserver(std::function<void(bool)> onActiveChanged,
                                                           std::unique_ptr<EditorWindowStateSource> source)
    : _onActiveChanged(std::move(onActiveChanged)),
      _source(source ? std::move(source) : std::make_unique<QtEditorWindowStateSource>()) {
    connect(_source.get(), &EditorWindowStateSource::changed, this, [this](EditorWindowStateSource::Change c) {
        using C = EditorWindowStateSource::Change;
        handleWindowChange(c == C::blur || c == C::minimize || c == C::hide);
    });
}

EditorWindowActivityObserver::~EditorWindowActivityObserver() {
    dispose();
    // A loop still waiting on a read sees the raised generation and the stop; its waiters
    // must not outlive this object.
    auto waiters = std::move(_waiters);
    for (auto h : waiters) {
        h.resume();
    }
}

void EditorWindowActivityObserver::start() {
    if (_started) {
        return;
    }
    _started = true;
    // Inactive until the state has been read.
    publish(false);
    _source->listen(true);
    schedulePoll();
    ErrorZone::spawn(refresh());
}

void EditorWindowActivityObserver::schedulePoll() {
    QPointer<EditorWindowActivityObserver> self(this);
    _pollTimer = Clock::instance().singleShot(pollMs, [self] {
        if (!self || !self->_started) {
            return;
        }
        // The next tick is armed before the read starts, so a slow or failing read cannot stop the
        // polling.
        self->schedulePoll();
        ErrorZone::spawn(self->refresh());
    });
}

QCoro::Task<void> EditorWindowActivityObserver::refresh() {
    if (!_started) {
        co_return;
    }
    _refreshRequested = true;
    if (!_readInFlight) {
        _readInFlight = true;
        ErrorZone::spawn(readLoop());
    }
    // The loop may already have ended inside the spawn if its read finished without suspending;
    // waiting then would have nobody to resume it.
    if (_readInFlight) {
        WindowObserverLoopEnd end{&_waiters};
        co_await end;
    }
}

QCoro::Task<void> EditorWindowActivityObserver::readLoop() {
    QPointer<EditorWindowActivityObserver> self(this);
    while (self && _started && _refreshRequested) {
        // Cleared before the read, so a request arriving during it causes one more pass, however
        // many arrive.
        _refreshRequested = false;
        const int generation = _generation;
        std::optional<EditorWindowState> state;
        QString error;
        try {
            QCoro::Task<EditorWindowState> reading = _source->read();
            state = co_await reading;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        } catch (...) {
            error = QStringLiteral("未知错误");
        }
        // The state may predate a window change, so it is dropped; the refresh() of that change
        // has set the flag again, and the loop reads afresh.
        if (!self || !_started || generation != _generation) {
            continue;
        }
        if (state) {
            publish(state->focused && state->visible && !state->minimized);
        } else {
            publish(false);
            LogUtil::e(QStringLiteral("读取写作窗口状态失败：") + error, {}, false);
        }
    }
    if (!self) {
        co_return;
    }
    _readInFlight = false;
    // Moved out first, since a resumed waiter may call refresh() and add a new handle while this
    // list is being walked.
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (auto h : waiters) {
        h.resume();
    }
}

void EditorWindowActivityObserver::handleWindowChange(bool pauseImmediately) {
    if (!_started) {
        return;
    }
    // Raised before publishing, so a read already under way cannot overwrite the inactive value
    // with an older active one.
    ++_generation;
    if (pauseImmediately) {
        publish(false);
    }
    ErrorZone::spawn(refresh());
}

void EditorWindowActivityObserver::publish(bool value) {
    // An empty optional equals neither value, so the first call always reports.
    if (_lastPublished == value) {
        return;
    }
    _lastPublished = value;
    if (_onActiveChanged) {
        _onActiveChanged(value);
    }
}

void EditorWindowActivityObserver::dispose() {
    if (!_started) {
        return;
    }
    // Cleared before the final publish, so a refresh() made from the callback returns at once.
    _started = false;
    ++_generation;
    _pollTimer.reset();
    _source->listen(false);
    publish(false);
}
