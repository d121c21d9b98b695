#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout or shutdown, Ctrl+C, a closed terminal) run the orderly
// exit instead of ending the process at once, so that what was typed is saved first. The
// handler only writes the signal's number into a pipe; the window's thread reads it there and
// starts the exit.
#include <QObject>
#include <functional>
#include <qcoro/qcorotask.h>

class QSocketNotifier;

class ExitSignals : public QObject {
    Q_OBJECT
public:
    using Exit = std::function<QCoro::Task<void>()>;
    // Installs the handlers (one instance per process); the exit is AppExitUtil's unless given.
    explicit ExitSignals(QObject* parent = nullptr);
    ExitSignals(Exit exit, QObject* parent);
    // Gives the signals their default action back.
    ~ExitSignals() override;

    bool isInstalled() const { return _notifier != nullptr; }
    // Whether an exit a signal started is still running.
    bool isExiting() const { return _exiting; }

private:
    void readSignals();
    QCoro::Task<void> runExit(int signal);

    Exit _run;
    QSocketNotifier* _notifier = nullptr;
    bool _exiting = false;
};
