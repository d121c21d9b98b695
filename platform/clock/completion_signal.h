#pragma once
#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

// A one-shot completion that coroutines can await; waiters resume from the event loop, never
// inside complete().
class CompletionSignal {
public:
    bool isDone() const { return _done; }
    // The first call wins; later ones do nothing.
    void complete(std::exception_ptr error = nullptr);

    struct Awaiter {
        std::shared_ptr<CompletionSignal> signal;
        bool await_ready() const noexcept { return signal->_done; }
        void await_suspend(std::coroutine_handle<> h) { signal->_waiters.push_back(h); }
        void await_resume() const {
            if (signal->_error) {
                std::rethrow_exception(signal->_error);
            }
        }
    };
    // co_await CompletionSignal::wait(signal): resumes once it completed; rethrows its error.
    static Awaiter wait(std::shared_ptr<CompletionSignal> signal) { return Awaiter{std::move(signal)}; }

private:
    bool _done = false;
    std::exception_ptr _error;
    std::vector<std::coroutine_handle<>> _waiters;
};
