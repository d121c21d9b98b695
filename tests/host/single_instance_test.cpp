// The single-instance lock and the activation socket, in process: real files, real sockets.
#include "host/single_instance.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tvlo::host;

namespace {
std::string pathIn(const QTemporaryDir& dir, const char* name) {
    return (dir.path() + "/" + name).toStdString();
}
}  // namespace

TEST(SingleInstanceLock, SecondTakerSeesTheCopyRunningAndTheFileIsPrivate) {
    QTemporaryDir dir;
    const std::string path = pathIn(dir, "x.lock");
    const LockOutcome first = takeSingleInstanceLock(path);
    ASSERT_EQ(first.kind, LockOutcome::Acquired);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const LockOutcome second = takeSingleInstanceLock(path);
    EXPECT_EQ(second.kind, LockOutcome::AlreadyRunning);
    EXPECT_EQ(second.fd, -1);

    // Released (as by the end of the process, also after kill -9): the next start takes it.
    releaseSingleInstanceLock(first.fd);
    const LockOutcome third = takeSingleInstanceLock(path);
    EXPECT_EQ(third.kind, LockOutcome::Acquired);
    releaseSingleInstanceLock(third.fd);
}

TEST(SingleInstanceLock, WhatStandsAtThePathAndIsNotOursIsRefused) {
    QTemporaryDir dir;
    // A folder.
    ASSERT_EQ(::mkdir(pathIn(dir, "folder.lock").c_str(), 0700), 0);
    EXPECT_EQ(takeSingleInstanceLock(pathIn(dir, "folder.lock")).kind, LockOutcome::Failed);
    // A planted symlink is not followed, and its target is not created.
    const std::string target = pathIn(dir, "elsewhere");
    ASSERT_EQ(::symlink(target.c_str(), pathIn(dir, "link.lock").c_str()), 0);
    EXPECT_EQ(takeSingleInstanceLock(pathIn(dir, "link.lock")).kind, LockOutcome::Failed);
    EXPECT_NE(::access(target.c_str(), F_OK), 0);
    // A folder that cannot be written to.
    ASSERT_EQ(::mkdir(pathIn(dir, "ro").c_str(), 0500), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(takeSingleInstanceLock(pathIn(dir, "ro/x.lock")).kind, LockOutcome::Failed);
    }
}

TEST(SingleInstanceLock, AnotherOwnersFileIsRefused) {
    // /etc/hostname is root's; opened read-write only by root, so only a root run gets past
    // open and must be stopped by the owner check: either way the lock is not taken.
    if (::geteuid() == 0) {
        QTemporaryDir dir;
        const std::string path = pathIn(dir, "foreign.lock");
        ASSERT_EQ(::close(::open(path.c_str(), O_CREAT | O_WRONLY, 0600)), 0);
        ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
        EXPECT_EQ(takeSingleInstanceLock(path).kind, LockOutcome::Failed);
    } else {
        EXPECT_EQ(takeSingleInstanceLock("/etc/hostname").kind, LockOutcome::Failed);
    }
}

TEST(SingleInstanceLock, AChildProgramKeepsNoLockAfterTheParentLetsGo) {
    QTemporaryDir dir;
    const std::string path = pathIn(dir, "child.lock");
    const LockOutcome held = takeSingleInstanceLock(path);
    ASSERT_EQ(held.kind, LockOutcome::Acquired);
    QProcess child;
    child.start("sleep", {"30"});
    ASSERT_TRUE(child.waitForStarted());
    releaseSingleInstanceLock(held.fd);
    const LockOutcome next = takeSingleInstanceLock(path);
    EXPECT_EQ(next.kind, LockOutcome::Acquired);
    releaseSingleInstanceLock(next.fd);
    child.kill();
    child.waitForFinished();
}

TEST(SingleInstanceLock, PathsAreTheUsersOwn) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray tmp = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", "/run/user/77");
    EXPECT_EQ(singleInstanceLockPath(), "/run/user/77/com.tavlio.pc.single-instance.lock");
    EXPECT_EQ(activationSocketPath(singleInstanceLockPath()), "/run/user/77/com.tavlio.pc.single-instance.activate");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", "/var/tmp");
    EXPECT_EQ(singleInstanceLockPath(),
              "/var/tmp/com.tavlio.pc.single-instance.lock-" + std::to_string(::getuid()));
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("TMPDIR", tmp);
}

class ActivationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        socketPath = pathIn(dir, "a.activate");
        window.resize(300, 200);
    }
    // A peer on the socket writing the given bytes, as a second copy would.
    void send(const QByteArray& bytes) {
        QLocalSocket peer;
        peer.connectToServer(QString::fromStdString(socketPath));
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(bytes);
        ASSERT_TRUE(peer.waitForBytesWritten(5000));
        if (bytes.endsWith('\n')) {
            // The server closes its end once it has read a line.
            QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 20000);
        } else {
            peer.disconnectFromServer();
        }
    }
    QTemporaryDir dir;
    std::string socketPath;
    QWidget window;
};

TEST_F(ActivationTest, TheActivationLineRestoresAMinimisedWindowAndOtherPayloadsDoNothing) {
    InstanceActivation activation;
    activation.setWindow(&window);
    ASSERT_TRUE(activation.listen(socketPath));
    window.show();
    window.setWindowState(Qt::WindowMinimized);
    QSignalSpy activated(&activation, &InstanceActivation::activated);

    QSignalSpy requested(&activation, &InstanceActivation::activationRequested);
    for (const QByteArray& other :
         {QByteArray("x"), QByteArray("com.tavlio.pc.evil\n"), QByteArray("hello\n"), QByteArray("com.tavlio.pc")}) {
        send(other);
    }
    EXPECT_EQ(requested.count(), 0);
    EXPECT_TRUE(window.isMinimized());

    send("com.tavlio.pc\n");
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
    EXPECT_EQ(requested.count(), 1);
    EXPECT_FALSE(window.isMinimized());
    EXPECT_TRUE(window.isVisible());
}

TEST_F(ActivationTest, AWindowTheAppHasNotShownStaysHiddenAndAStaleSocketIsReplaced) {
    // A socket file left by a crashed copy.
    {
        QLocalServer stale;
        stale.setSocketOptions(QLocalServer::UserAccessOption);
        ASSERT_TRUE(stale.listen(QString::fromStdString(socketPath)));
        stale.close();
        ::close(::open(socketPath.c_str(), O_CREAT | O_WRONLY, 0600));
    }
    InstanceActivation activation;
    activation.setWindow(&window);
    ASSERT_TRUE(activation.listen(socketPath));
    QSignalSpy requested(&activation, &InstanceActivation::activationRequested);
    QSignalSpy activated(&activation, &InstanceActivation::activated);
    send("com.tavlio.pc\n");
    // Not yet shown by the App: the line is taken but the window stays hidden.
    QTRY_COMPARE_WITH_TIMEOUT(requested.count(), 1, 20000);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(activated.count(), 0);

    window.show();
    window.hide();
    send("com.tavlio.pc\n");
    QTRY_COMPARE_WITH_TIMEOUT(activated.count(), 1, 20000);
    EXPECT_TRUE(window.isVisible());
}

TEST(InstanceWake, NobodyListeningGivesUpAfterTheRetryTime) {
    QTemporaryDir dir;
    EXPECT_FALSE(wakeRunningCopy(pathIn(dir, "none.activate"), 300));
}
