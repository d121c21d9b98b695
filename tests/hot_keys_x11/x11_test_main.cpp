// The main of the X11 hot-key tests: starts a private Xvfb (it picks a free display itself,
// so parallel runs do not collide), runs the tests on the xcb platform and stops the server.
// Listing the tests needs no server; without Xvfb the tests skip.
#include "main/app_entry.h"
#include "support/test_process.h"

#include <QApplication>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {
pid_t startXvfb(QByteArray* display) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    char buf[16];
    ssize_t n = 0;
    while (number.find('\n') == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0) {
        number.append(buf, size_t(n));
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
        number.pop_back();
    }
    if (pid < 0 || number.empty()) {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        return -1;
    }
    *display = QByteArray(":") + QByteArray::fromStdString(number);
    return pid;
}
} // namespace

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    }
    QTemporaryDir home;
    tvlo::test::prepareTestProcess(home);
    QByteArray display;
    const pid_t server = listing ? -1 : startXvfb(&display);
    if (server > 0) {
        qputenv("DISPLAY", display);
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TVLO_TEST_NO_XVFB", "1");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        AppIdentity::apply();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    if (server > 0) {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    }
    return rc;
}
