// The built program on a private X server ends in order on a termination signal, as a desktop
// logout or shutdown sends it: the exit runs and the status is 0, not the signal's, also in the
// first moments of a start; a signal ignored when it was started stays ignored.
#include "support/program_under_x.h"
#include "support/prerequisite.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <csignal>
#include <gtest/gtest.h>

using tvlo::test::FreshProfile;
using tvlo::test::waitFor;
using tvlo::test::XDisplay;

namespace {
// A signal mask of the process's status ("SigIgn:", "SigCgt:").
quint64 signalMask(qint64 pid, const QByteArray& field) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().toULongLong(nullptr, 16);
        }
    }
    return 0;
}

bool inMask(quint64 mask, int signal) {
    return mask & (quint64(1) << (signal - 1));
}

// Whether the process holds a file lock: taking its single-instance lock is its first act.
bool holdsALock(qint64 pid) {
    QFile f(QStringLiteral("/proc/locks"));
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 4 && fields[1] != "->" && fields[4] == QByteArray::number(pid)) {
            return true;
        }
    }
    return false;
}

// The program on its own X server with a fresh profile.
class ProgramSignal : public ::testing::Test {
protected:
    void SetUp() override {
        TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "Xvfb is not installed");
        ASSERT_TRUE(QFile::exists(tvlo::test::builtProgram())) << tvlo::test::builtProgram().toStdString();
        ASSERT_TRUE(home.isValid());
        app.setProcessEnvironment(home.environment(server.display()));
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished();
        }
    }
    void start() {
        app.start(tvlo::test::builtProgram(), {});
        ASSERT_TRUE(app.waitForStarted(10000));
    }
    // Waits until the window is up and the start-up has opened the writer's database.
    void waitUntilStarted() {
        XDisplay x(server.display());
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(waitFor([&] { return x.programWindow() != 0; }, 30000));
        ASSERT_TRUE(waitFor([&] { return QFile::exists(home.databaseFolder() + "writer_database_0.db"); }, 30000));
    }
    // Ends the program with a termination signal; the status it ended with, -1 when it did not
    // end by itself.
    int terminate() {
        ::kill(app.processId(), SIGTERM);
        const bool ended = app.waitForFinished(30000);
        errors = QString::fromUtf8(app.readAllStandardError());
        return ended && app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
    }

    tvlo::test::XvfbServer server{"1440x900x24"};
    FreshProfile home;
    QProcess app;
    QString errors;
};
} // namespace

TEST_F(ProgramSignal, ATerminationSignalEndsTheProgramInOrderWithStatusZero) {
    start();
    waitUntilStarted();
    EXPECT_EQ(terminate(), 0) << errors.toStdString();
}

TEST_F(ProgramSignal, SignalsIgnoredAtTheStartStayIgnoredAndTheProgramStays) {
    // As nohup and a script's background job start it.
    app.setChildProcessModifier([] {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
    });
    start();
    waitUntilStarted();
    const qint64 pid = app.processId();
    EXPECT_TRUE(inMask(signalMask(pid, "SigCgt:"), SIGTERM));
    ASSERT_EQ(::kill(pid, SIGHUP), 0);
    ASSERT_EQ(::kill(pid, SIGINT), 0);
    // Ignored, the two are dropped as they are sent: the program is still there.
    const quint64 ignored = signalMask(pid, "SigIgn:");
    EXPECT_TRUE(inMask(ignored, SIGHUP));
    EXPECT_TRUE(inMask(ignored, SIGINT));
    EXPECT_EQ(app.state(), QProcess::Running);
    EXPECT_EQ(terminate(), 0) << errors.toStdString();
}

TEST_F(ProgramSignal, ATerminationSignalInTheFirstMomentsOfAStartEndsInOrder) {
    start();
    // Sent as soon as the program has taken its single-instance lock, long before its window.
    ASSERT_TRUE(waitFor([&] { return holdsALock(app.processId()); }, 30000, 1));
    EXPECT_EQ(terminate(), 0) << errors.toStdString();
}
