#pragma once
// How far one long import, export or backup has come, as a percentage that only rises.
// Workers report into it from any thread; the UI thread shows it in the loading view on a
// timer of its own, so that reporting never waits for the window.
#include "utils/hud_util.h"

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class BookIoProgress {
public:
    int percent() const { return _percent.load(std::memory_order_relaxed); }
    void report(int percent) {
        percent = std::clamp(percent, 0, 100);
        if (_onRise) {
            // Followed figure by figure: the rise and its notice go together, in order.
            const std::lock_guard<std::mutex> lock(_riseMutex);
            if (percent > _percent.load(std::memory_order_relaxed)) {
                _percent.store(percent, std::memory_order_relaxed);
                _onRise(percent);
            }
            return;
        }
        int seen = _percent.load(std::memory_order_relaxed);
        while (percent > seen && !_percent.compare_exchange_weak(seen, percent, std::memory_order_relaxed)) {
        }
    }
    // Told every new figure on the reporting thread; set before any work reports. A view's
    // timer only samples the figure, so a fast stage may pass unseen; tests follow each step.
    void followEachRise(std::function<void(int)> listener) { _onRise = std::move(listener); }
    // done of total steps of a stage that spans from .. to of the whole.
    void span(int from, int to, qint64 done, qint64 total) {
        report(total <= 0 ? to : from + int((to - from) * std::min(done, total) / total));
    }

private:
    std::atomic<int> _percent{0};
    std::function<void(int)> _onRise;
    std::mutex _riseMutex;
};

using BookIoProgressRef = std::shared_ptr<BookIoProgress>;

// Shows a progress in the loading view while it lives (UI thread).
class BookIoProgressDisplay {
public:
    explicit BookIoProgressDisplay(BookIoProgressRef progress, int intervalMs = 100) : _progress(std::move(progress)) {
        _timer.setInterval(intervalMs);
        QObject::connect(&_timer, &QTimer::timeout, [this] { refresh(); });
        _timer.start();
    }
    BookIoProgressDisplay(const BookIoProgressDisplay&) = delete;
    BookIoProgressDisplay& operator=(const BookIoProgressDisplay&) = delete;
    // Shows the latest figure at once; also while it stands still, since each report holds
    // off the loading view's auto-close.
    void refresh() { HUDUtil::setLoadingProgress(_progress ? _progress->percent() : 0); }

private:
    BookIoProgressRef _progress;
    QTimer _timer;
};
