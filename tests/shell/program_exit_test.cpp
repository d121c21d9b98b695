// The built program on a private X server: a fresh profile, the window closed as the window
// manager's close button closes it, and an orderly end.
#include "support/program_under_x.h"
#include "support/prerequisite.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

using tvlo::test::FreshProfile;
using tvlo::test::waitFor;
using tvlo::test::XDisplay;

TEST(ProgramExit, ClosingTheWindowOnAFreshProfileEndsWithStatusZero) {
    tvlo::test::XvfbServer server("1440x900x24");
    TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "Xvfb is not installed");
    const QString program = tvlo::test::builtProgram();
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    FreshProfile home;
    ASSERT_TRUE(home.isValid());
    const QProcessEnvironment env = home.environment(server.display());

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));

    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = x.programWindow()) != 0; }, 30000));
    // The start-up has opened the file the main page reads (the bookshelf); the names file
    // waits for the first name asked for.
    const QString files = home.databaseFolder();
    ASSERT_TRUE(waitFor([&] { return QFile::exists(files + "writer_database_0.db"); }, 30000));
    // The program may still be starting and miss a close: while its window stays up, the close
    // is asked again.
    bool ended = false;
    for (int attempt = 0; attempt < 6 && !ended; ++attempt) {
        x.requestClose(window);
        ended = app.waitForFinished(5000);
        if (!ended && x.programWindow() == 0) {
            ended = app.waitForFinished(30000);
        }
    }
    if (!ended) {
        app.kill();
        app.waitForFinished();
    }
    const QString errors = QString::fromUtf8(app.readAllStandardError());
    ASSERT_TRUE(ended) << "still running after the close";
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << errors.toStdString();
    EXPECT_EQ(app.exitCode(), 0) << errors.toStdString();
    static const QRegularExpression memory(
        QStringLiteral("double free|corruption|free\\(\\)|malloc|munmap|segmentation|sanitizer|abort"),
        QRegularExpression::CaseInsensitiveOption);
    EXPECT_FALSE(errors.contains(memory)) << errors.toStdString();
}
