#pragma once
// The error net around the application: uncaught errors of start-up, of detached coroutines,
// of event listeners and of Qt's event delivery are recorded and logged; none ends the process.
#include <QString>
#include <exception>
#include <functional>
#include <qcoro/qcorotask.h>

class ErrorZone {
public:
    // An error nobody caught ("未捕获异步异常: ").
    static void uncaught(const std::exception_ptr& error);
    // An error reported by the UI toolkit ("框架异常: ").
    static void frameworkError(const std::exception_ptr& error);
    static QString describe(const std::exception_ptr& error);

    // Runs the task detached; its failure reaches uncaught.
    static void spawn(QCoro::Task<void> task);

    // Recorders of the error reporter, set by start-up once the reporter exists.
    using Recorder = std::function<void(const QString& message, const QString& stack)>;
    static void setRecorders(Recorder uncaughtRecorder, Recorder frameworkRecorder);
};
