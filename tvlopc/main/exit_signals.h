#pragma once
// SIGTERM, SIGINT and SIGHUP (a logout or shutdown, Ctrl+C, a closed terminal) run the orderly
// exit instead of ending the process at once, so that what was typed is saved first. The
// handler only writes the signal's number into a pipe; the window's thread reads it there and
// starts the exit. A signal that was ignored when the program started (nohup, a background job
// of a script) stays ignored.
#include <QObject>
#include <functional>
#include <qcoro/qcorotask.h>

class QSocketNotifier;

class ExitSignals : public QObject {
    Q_OBJECT
public:
    using Exit = std::function<QCoro::Task<void>()>;
    // Catches the signals from the first moments of the process, before anything that takes
    // time: a signal caught now waits until an instance exists and its event loop runs. Safe to
    // call more than once.
    static void catchEarly();
    // Gives the signals back what catchEarly found, while no instance exists.
    static void releaseEarly();

    // Catches the signals (one instance per process, after catchEarly or not); the exit is
    // AppExitUtil's unless given.
    explicit ExitSignals(QObject* parent = nullptr);
    ExitSignals(Exit exit, QObject* parent);
    // Gives each signal back the disposition found when the catching began.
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
