/*
 * Forks Xvfb and blocks in the constructor until the server writes its display number to a pipe or
 * closes it. After that the object is either running with a display set or not running with an
 * empty one, so check isRunning() first. The destructor ends the child and reaps it, which is why
 * copies are forbidden.
 */
#pragma once
// A private Xvfb server for tests that need a real X display: it picks a free display itself
// (-displayfd), so parallel runs do not collide, and stops with the object.
#include <QByteArray>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tvlo::test {
class XvfbServer {
public:
    explicit XvfbServer(const char* screen = "1280x800x24") {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent has to close its own write end. Otherwise read() would wait forever when the
        // child exits without writing, as it does with 127 when Xvfb is not installed.
        close(fds[1]);
        std::string number;
        char buf[16];
        ssize_t n = 0;
        while (number.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) {
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        // Display 99 arrives as "99\n" and becomes ":99".
        while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
            number.pop_back();
        }
        if (pid > 0 && !number.empty()) {
            _pid = pid;
            _display = QByteArray(":") + QByteArray::fromStdString(number);
        } else if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    ~XvfbServer() {
        if (_pid > 0) {
            kill(_pid, SIGTERM);
            waitpid(_pid, nullptr, 0);
        }
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool isRunning() const { return _pid > 0; }
    // ":<number>", for DISPLAY.
    const QByteArray& display() const { return _display; }

private:
    pid_t _pid = -1;
    QByteArray _display;
};
} // namespace tvlo::test
