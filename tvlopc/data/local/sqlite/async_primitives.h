#pragma once
// Two small awaitables for the database layer: a one-shot completion that any number of
// coroutines can await (a shared open, a shared close, a drain), and a FIFO lock that keeps a
// connection for one transaction at a time. Waiters resume through their own thread's event
// loop, never inside the call that completes or unlocks, so the completing code finishes its
// own bookkeeping first (as a future's listeners would run later).
#include <QAbstractEventDispatcher>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace tvlo::db {

namespace detail {
struct Waiter {
    std::coroutine_handle<> handle;
    QPointer<QAbstractEventDispatcher> dispatcher;
};

inline Waiter makeWaiter(std::coroutine_handle<> h) {
    return Waiter{h, QPointer<QAbstractEventDispatcher>(QAbstractEventDispatcher::instance())};
}

inline void resumeLater(const Waiter& w) {
    if (w.dispatcher) {
        auto h = w.handle;
        QMetaObject::invokeMethod(
            w.dispatcher.data(), [h] { h.resume(); }, Qt::QueuedConnection);
    } else {
        w.handle.resume();
    }
}

// Runs a job on a pool and resumes the awaiting coroutine once, through its own thread's event
// loop: a QFuture awaited through a watcher wakes that thread for each of its callouts (started,
// result, finished) and once more for the watcher's deletion, and a save of a few statements
// paid that on each. The job is destroyed on the pool before the coroutine resumes. For a
// thread with an event dispatcher.
template <typename T> class PoolRun {
    struct Result {
        std::optional<T> value;
        std::exception_ptr error;
    };

public:
    template <typename Job> PoolRun(QThreadPool& pool, Job job) : _pool(pool), _result(std::make_shared<Result>()) {
        // The pool takes copyable callables only: the job is held by pointer and let go once run.
        auto held = std::make_shared<std::optional<Job>>(std::move(job));
        _start = [held, result = _result](const Waiter& waiter) {
            try {
                result->value.emplace((**held)());
            } catch (...) {
                result->error = std::current_exception();
            }
            held->reset();
            // A thread whose loop has ended never resumes, as a future nobody watches any more.
            if (waiter.dispatcher) {
                resumeLater(waiter);
            }
        };
    }
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        _pool.start([start = std::move(_start), waiter = makeWaiter(h)] { start(waiter); });
    }
    T await_resume() {
        if (_result->error) {
            std::rethrow_exception(_result->error);
        }
        return std::move(*_result->value);
    }

private:
    QThreadPool& _pool;
    std::shared_ptr<Result> _result;
    std::function<void(const Waiter&)> _start;
};
} // namespace detail

// A one-shot result shared by every waiter. complete()/fail() take effect once; later calls
// are ignored.
template <typename T = void> class AsyncCompletion {
    struct State {
        std::mutex mutex;
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
        std::vector<detail::Waiter> waiters;
    };

public:
    AsyncCompletion() : _state(std::make_shared<State>()) {}

    template <typename U = T>
    requires(!std::is_void_v<U>) void complete(U value) {
        finish([&](State& s) { s.value.emplace(std::move(value)); });
    }
    template <typename U = T>
    requires std::is_void_v<U>
    void complete() {
        finish([](State& s) { s.value.emplace(true); });
    }
    void fail(std::exception_ptr error) {
        finish([&](State& s) { s.error = std::move(error); });
    }

    bool isDone() const {
        std::lock_guard lock(_state->mutex);
        return _state->done;
    }

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const {
            std::lock_guard lock(state->mutex);
            return state->done;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard lock(state->mutex);
            if (state->done) {
                return false;
            }
            state->waiters.push_back(detail::makeWaiter(h));
            return true;
        }
        T await_resume() const {
            if (state->error) {
                std::rethrow_exception(state->error);
            }
            if constexpr (!std::is_void_v<T>) {
                return *state->value;
            }
        }
    };
    // Each awaiter holds the state, so the completion may be dropped while waiters wait.
    Awaiter operator co_await() const { return Awaiter{_state}; }

private:
    template <typename Fn> void finish(Fn&& set) {
        std::vector<detail::Waiter> waiters;
        {
            std::lock_guard lock(_state->mutex);
            if (_state->done) {
                return;
            }
            set(*_state);
            _state->done = true;
            waiters.swap(_state->waiters);
        }
        for (const auto& w : waiters) {
            detail::resumeLater(w);
        }
    }

    std::shared_ptr<State> _state;
};

// First come, first served; ownership passes straight to the next waiter on unlock.
class AsyncLock {
public:
    struct Guard {
        AsyncLock* lock = nullptr;
        Guard() = default;
        explicit Guard(AsyncLock* l) : lock(l) {}
        Guard(Guard&& o) noexcept : lock(o.lock) { o.lock = nullptr; }
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (lock) {
                lock->unlock();
            }
        }
    };

    struct Awaiter {
        AsyncLock* lock;
        bool await_ready() {
            std::lock_guard g(lock->_mutex);
            if (!lock->_locked) {
                lock->_locked = true;
                return true;
            }
            return false;
        }
        bool await_suspend(std::coroutine_handle<> h) {
            std::lock_guard g(lock->_mutex);
            if (!lock->_locked) {
                lock->_locked = true;
                return false;
            }
            lock->_waiters.push_back(detail::makeWaiter(h));
            return true;
        }
        Guard await_resume() { return Guard(lock); }
    };

    // co_await lock.acquire() gives a Guard that unlocks when it goes out of scope.
    Awaiter acquire() { return Awaiter{this}; }

    bool isLocked() const {
        std::lock_guard g(_mutex);
        return _locked;
    }

private:
    void unlock() {
        std::optional<detail::Waiter> next;
        {
            std::lock_guard g(_mutex);
            if (_waiters.empty()) {
                _locked = false;
                return;
            }
            next = _waiters.front();
            _waiters.pop_front();
        }
        detail::resumeLater(*next);
    }

    mutable std::mutex _mutex;
    bool _locked = false;
    std::deque<detail::Waiter> _waiters;
};

} // namespace tvlo::db
