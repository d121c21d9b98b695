#pragma once
// One running copy per user: a lock file held for the program's life, and a local socket
// beside it through which a second copy wakes the first one.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

class QLocalServer;

namespace tvlo::host {

inline constexpr char kApplicationId[] = "com.tavlio.pc";
inline constexpr char kLockFailedLine[] = "无法创建Tavlio单实例锁，应用已停止启动。";
inline constexpr char kAlreadyRunningLine[] = "Tavlio已在运行，正在唤醒现有窗口。";

struct LockOutcome {
    enum Kind { Acquired, AlreadyRunning, Failed };
    Kind kind = Failed;
    int fd = -1;     // the held lock when acquired
    int error = 0;   // errno of the step that failed
};

// $XDG_RUNTIME_DIR/com.tavlio.pc.single-instance.lock; without a runtime folder, a name of
// this user's own in the temporary folder.
std::string singleInstanceLockPath();
// The activation socket's path, beside the lock.
std::string activationSocketPath(const std::string& lockPath);

// Opens (without following a link) and locks the file; a file not owned by this user, or not a
// plain file, is refused. Plain POSIX: runs before any Qt object exists.
LockOutcome takeSingleInstanceLock(const std::string& path);
void releaseSingleInstanceLock(int fd);

// The second copy's side: sends the activation line, retrying while the first copy's socket
// is not up yet, for at most timeoutMs. True when the line was delivered.
bool wakeRunningCopy(const std::string& socketPath, int timeoutMs = 2000);

// The running copy's side: listens beside the lock and brings the main window to the front
// when a well-formed activation line arrives.
class InstanceActivation : public QObject {
    Q_OBJECT
public:
    explicit InstanceActivation(QObject* parent = nullptr);
    ~InstanceActivation() override;

    // A stale socket left by a crashed copy is removed first.
    bool listen(const std::string& socketPath);
    // The window to bring back; its shows are watched so that a window the App has not shown
    // yet stays hidden.
    void setWindow(QWidget* window);

    // Un-minimises, shows the window only when the App had shown it, raises and activates it.
    void activate();

Q_SIGNALS:
    // A well-formed activation line arrived.
    void activationRequested();
    // The window was brought to the front.
    void activated();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onConnection();
    QLocalServer* _server = nullptr;
    QPointer<QWidget> _window;
    bool _windowWasShown = false;
};

}  // namespace tvlo::host
