/*
 * Lets one copy per user run and later copies wake it. The socket path is derived from the lock
 * path, so copies started in the same environment agree on both. Whoever gets the lock is the
 * running copy and serves the socket through InstanceActivation; a refused copy sends one fixed
 * line with wakeRunningCopy. Only the lock's holder may call listen, because that removes whatever
 * socket stands at the path.
 */
#include "host/single_instance.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvlo::host {

namespace {
constexpr char kLockFileName[] = "com.tavlio.pc.single-instance.lock";
// What a second copy sends; anything else on the socket is ignored.
constexpr char kActivationLine[] = "com.tavlio.pc\n";

std::string nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : std::string();
}
}  // namespace

std::string singleInstanceLockPath() {
    const std::string runtime = nonEmptyEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        return runtime + "/" + kLockFileName;
    }
    std::string tmp = nonEmptyEnv("TMPDIR");
    if (tmp.empty()) {
        tmp = "/tmp";
    }
    // The shared temporary folder: the user's id keeps one user's file from blocking another.
    return tmp + "/" + kLockFileName + "-" + std::to_string(::getuid());
}

std::string activationSocketPath(const std::string& lockPath) {
    std::string base = lockPath;
    const std::string suffix = ".lock";
    const auto at = base.rfind(suffix);
    // The last .lock is swapped wherever it stands, because the fallback name ends in the user id:
    // single-instance.lock-1000 becomes single-instance.activate-1000.
    if (at != std::string::npos) {
        base.replace(at, suffix.size(), ".activate");
    } else {
        base += ".activate";
    }
    return base;
}

LockOutcome takeSingleInstanceLock(const std::string& path) {
    LockOutcome out;
    // A link as the last part of the path makes the open fail. Close-on-exec keeps started
    // programs from inheriting the descriptor, which would hold the lock after this process ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        out.error = errno;
        return out;
    }
    struct stat st {};
    // Checked on the open descriptor, not the path, so the file examined is the one that gets
    // locked.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        out.error = errno ? errno : EPERM;
        ::close(fd);
        return out;
    }
    // Does not wait: EWOULDBLOCK means another copy holds the lock. The kernel drops a lock when
    // its holder dies, so a leftover file blocks nobody.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        out.error = errno;
        ::close(fd);
        out.kind = (out.error == EWOULDBLOCK || out.error == EAGAIN) ? LockOutcome::AlreadyRunning
                                                                      : LockOutcome::Failed;
        return out;
    }
    out.kind = LockOutcome::Acquired;
    out.fd = fd;
    return out;
}

// The file itself stays: removing it could let two copies lock two different files of the same
// name.
void releaseSingleInstanceLock(int fd) {
    if (fd >= 0) {
        ::flock(fd, LOCK_UN);
        ::close(fd);
    }
}

bool wakeRunningCopy(const std::string& socketPath, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    const QString name = QString::fromStdString(socketPath);
    while (true) {
        QLocalSocket socket;
        socket.connectToServer(name);
        // An attempt waits 500 ms or the time left, whichever is less: 120 ms when 120 remain. The
        // deadline is tested after the attempt, so even a timeout of 0 makes one try.
        if (socket.waitForConnected(int(std::min<qint64>(500, std::max<qint64>(1, deadline.remainingTime()))))) {
            socket.write(kActivationLine);
            const bool sent = socket.waitForBytesWritten(int(std::max<qint64>(100, deadline.remainingTime())));
            socket.disconnectFromServer();
            if (socket.state() != QLocalSocket::UnconnectedState) {
                socket.waitForDisconnected(200);
            }
            if (sent) {
                return true;
            }
        }
        if (deadline.hasExpired()) {
            return false;
        }
        // The first copy takes the lock before its socket listens: give it a moment.
        QThread::msleep(50);
    }
}

InstanceActivation::InstanceActivation(QObject* parent) : QObject(parent), _server(new QLocalServer(this)) {
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &InstanceActivation::onConnection);
}

InstanceActivation::~InstanceActivation() = default;

bool InstanceActivation::listen(const std::string& socketPath) {
    const QString name = QString::fromStdString(socketPath);
    QLocalServer::removeServer(name);
    return _server->listen(name);
}

void InstanceActivation::setWindow(QWidget* window) {
    if (_window) {
        _window->removeEventFilter(this);
    }
    _window = window;
    // A window already visible may send no further show event, so its state is read here.
    _windowWasShown = window && window->isVisible();
    if (window) {
        window->installEventFilter(this);
    }
}

bool InstanceActivation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _window && event->type() == QEvent::Show) {
        _windowWasShown = true;
    }
    return QObject::eventFilter(watched, event);
}

void InstanceActivation::onConnection() {
    while (QLocalSocket* socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // One short line; a peer sending more, or something else, changes nothing.
            if (!socket->canReadLine() && socket->bytesAvailable() < qint64(sizeof kActivationLine)) {
                // The line is 14 bytes and sizeof counts the terminator too: 15 bytes without a
                // line end cannot match and are judged at once, while fewer wait for more.
                return;
            }
            const QByteArray line = socket->readLine(sizeof kActivationLine);
            socket->disconnectFromServer();
            if (line == kActivationLine) {
                Q_EMIT activationRequested();
                activate();
            }
        });
    }
}

void InstanceActivation::activate() {
    QWidget* w = _window;
    if (!w) {
        return;
    }
    if (w->isMinimized()) {
        // Only the minimised flag is taken away, so a maximised window comes back maximised.
        w->setWindowState((w->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    }
    if (!w->isVisible()) {
        if (!_windowWasShown) {
            return;  // start-up shows it after its first frame
        }
        w->show();
    }
    w->raise();
    w->activateWindow();
    Q_EMIT activated();
}

}  // namespace tvlo::host
