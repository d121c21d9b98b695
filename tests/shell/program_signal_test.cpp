// The built program on a private X server ends in order on a termination signal, as a desktop
// logout or shutdown sends it: the exit runs and the status is 0, not the signal's.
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

TEST(ProgramSignal, ATerminationSignalEndsTheProgramInOrderWithStatusZero) {
    tvlo::test::XvfbServer server("1440x900x24");
    TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "Xvfb is not installed");
    const QString program = tvlo::test::builtProgram();
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    FreshProfile home;
    ASSERT_TRUE(home.isValid());

    QProcess app;
    app.setProcessEnvironment(home.environment(server.display()));
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(waitFor([&] { return x.programWindow() != 0; }, 30000));
    ASSERT_TRUE(waitFor([&] { return QFile::exists(home.databaseFolder() + "writer_database_0.db"); }, 30000));

    ASSERT_EQ(::kill(app.processId(), SIGTERM), 0);
    const bool ended = app.waitForFinished(30000);
    if (!ended) {
        app.kill();
        app.waitForFinished();
    }
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    ASSERT_TRUE(ended) << "still running after the signal";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
}
