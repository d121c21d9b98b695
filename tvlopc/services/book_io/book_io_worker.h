#pragma once
// One-shot background work for the import and export code: the function runs on a pool
// thread on its own copies, and its exception, if any, is rethrown on the awaiting thread
// unchanged (QFuture alone would wrap it).
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>

template <typename T> struct BookIoWorkerOutcome {
    std::optional<T> value;
    std::exception_ptr error;

    T take() {
        if (error) {
            std::rethrow_exception(error);
        }
        return std::move(*value);
    }
};

template <typename F> auto runBookIoWorker(F work) {
    using R = std::invoke_result_t<F&>;
    return QtConcurrent::run([work = std::move(work)]() mutable {
        BookIoWorkerOutcome<R> out;
        try {
            out.value.emplace(work());
        } catch (...) {
            out.error = std::current_exception();
        }
        return out;
    });
}
