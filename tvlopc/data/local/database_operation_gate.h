#pragma once
// Ties database work to the file it runs on: counts the operations in flight, refuses new
// ones while a close is under way, and runs the close only once the count is back at zero.
// Everything runs on the UI thread, so the counters are plain fields.
#include "data/local/sqlite/async_primitives.h"

#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <type_traits>

class DatabaseOperationGateClosingException : public std::runtime_error {
public:
    DatabaseOperationGateClosingException()
        : std::runtime_error("DatabaseOperationGateClosingException: 数据库正在关闭") {}
};

class WriterDatabaseSessionChangedException : public std::runtime_error {
public:
    WriterDatabaseSessionChangedException()
        : std::runtime_error("WriterDatabaseSessionChangedException: 写作数据库所属账号已经变更") {}
};

namespace tvlo::db {
template <typename T> struct TaskValue;
template <typename T> struct TaskValue<QCoro::Task<T>> { using type = T; };
} // namespace tvlo::db

class DatabaseOperationGate {
public:
    // Runs the action as one admitted operation: its result or failure is handed on, and the
    // count drops when it completes either way. While closing, fails with
    // DatabaseOperationGateClosingException without starting the action.
    template <typename F>
    auto run(F action) -> QCoro::Task<typename tvlo::db::TaskValue<std::invoke_result_t<F&>>::type>;

    // Closes after the operations in flight have finished. A close requested while one is
    // under way shares it (the later action never runs). The gate admits work again after
    // the close, whether it succeeded or not.
    QCoro::Task<void> close(std::function<QCoro::Task<void>()> action);

    int inFlight() const { return _inFlight; }
    bool isClosing() const { return _closing; }

private:
    struct Release {
        DatabaseOperationGate* gate;
        ~Release() { gate->_releaseOperation(); }
    };
    void _releaseOperation();
    QCoro::Task<void> _finishClose(std::function<QCoro::Task<void>()> action,
                                   tvlo::db::AsyncCompletion<void> completion);

    int _inFlight = 0;
    bool _closing = false;
    std::optional<tvlo::db::AsyncCompletion<void>> _drainWaiter;
    std::optional<tvlo::db::AsyncCompletion<void>> _pendingClose;
};

template <typename F>
auto DatabaseOperationGate::run(F action)
    -> QCoro::Task<typename tvlo::db::TaskValue<std::invoke_result_t<F&>>::type> {
    if (_closing) {
        throw DatabaseOperationGateClosingException();
    }
    ++_inFlight;
    Release release{this};
    // A throw from the action itself ends up in this task's result, like a failed future.
    co_return co_await action();
}
