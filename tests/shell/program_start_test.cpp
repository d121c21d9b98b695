// The built program's start on a private X server: nothing of a GL driver, QtQuick or the web
// engine is loaded into the writer's process (the sign-in web view brings them in a program
// of its own), nor any image plugin.
#include "support/process_maps.h"
#include "support/program_under_x.h"
#include "support/xvfb_server.h"

#include "main/app_startup.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using tvlo::test::FreshProfile;
using tvlo::test::waitFor;
using tvlo::test::XDisplay;

TEST(ProgramStart, TheMainPageShowsWithoutAGlDriverQuickOrTheWebEngine) {
    tvlo::test::XvfbServer server("1440x900x24");
    ASSERT_TRUE(server.isRunning()) << "Xvfb could not start";
    const QString program = tvlo::test::builtProgram();
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    ASSERT_TRUE(QFile::exists(program + "-webview")) << "the web-view program is built beside the program";
    FreshProfile home;
    ASSERT_TRUE(home.isValid());

    QProcess app;
    app.setProcessEnvironment(home.environment(server.display()));
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));
    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = x.programWindow()) != 0; }, 30000));
    ASSERT_TRUE(
        waitFor([&] { return QFile::exists(home.databaseFolder() + "writer_database_0.db"); }, 30000));

    EXPECT_EQ(tvlo::test::heavyGraphicsLibraries(app.processId()), QStringList());
    // The first window's pictures are read by the built-in readers: no image plugin (nor the
    // TIFF, WebP or JPEG libraries behind them) is loaded before a picture needs one.
    EXPECT_EQ(tvlo::test::mappedFiles(app.processId(), QRegularExpression(QStringLiteral("/imageformats/"))),
              QStringList());

    x.requestClose(window);
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished();
    }
}

// A desktop scaled through Xft.dpi (144: 150 %) scales the whole window as every Qt program
// does: its logical size is the one a 96 dpi screen of the logical size gets, in 1.5 times the
// pixels.
TEST(ProgramStart, TheWindowFollowsTheDesktopsScreenScale) {
    tvlo::test::XvfbServer server("1920x1200x24");
    ASSERT_TRUE(server.isRunning()) << "Xvfb could not start";
    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    x.setResources("Xft.dpi:\t144\n");
    FreshProfile home;
    ASSERT_TRUE(home.isValid());
    QProcess app;
    QProcessEnvironment env = home.environment(server.display());
    for (const char* name : {"QT_FONT_DPI", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_ENABLE_HIGHDPI_SCALING"}) {
        env.remove(QString::fromLatin1(name));
    }
    app.setProcessEnvironment(env);
    app.start(tvlo::test::builtProgram(), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = x.programWindow()) != 0; }, 30000));
    const QSize logical = AppStartup::normalWindowSize(QSize(1280, 800));
    EXPECT_NEAR(x.size(window).width(), 1.5 * logical.width(), 1.0);
    EXPECT_NEAR(x.size(window).height(), 1.5 * logical.height(), 1.0);
    x.requestClose(window);
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished();
    }
}
