// The built program started twice as a writer would: the second copy wakes the first and ends.
#include "support/program_under_x.h"
#include "support/xvfb_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

using tvlo::test::FreshProfile;
using tvlo::test::waitFor;
using tvlo::test::XDisplay;

namespace {
// The stacking order on the X server: a window of the test's own covers the program, and the
// topmost mapped window tells whether the program came back to the front.
class XStack {
public:
    explicit XStack(const QByteArray& display) : _c(xcb_connect(display.constData(), nullptr)) {}
    ~XStack() { xcb_disconnect(_c); }
    // Maps a window the size of the screen. X places a new window above its siblings, so it covers
    // the program's window. Requests wait in xcb's buffer, so the flush sends them now and not
    // with some later call.
    xcb_window_t cover() {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(_c)).data;
        const xcb_window_t w = xcb_generate_id(_c);
        xcb_create_window(_c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, screen->width_in_pixels,
                          screen->height_in_pixels, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0,
                          nullptr);
        xcb_map_window(_c, w);
        xcb_flush(_c);
        return w;
    }
    // The X server lists the root's children from the bottom of the stack to the top, so the last
    // viewable one found is the topmost. With A viewable, B unmapped and C viewable, top goes A,
    // A, C. Returns 0 if the query fails or nothing is mapped.
    xcb_window_t topmost() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, root), nullptr);
        xcb_window_t top = 0;
        if (tree) {
            const xcb_window_t* children = xcb_query_tree_children(tree);
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
                // A window destroyed since the tree was read gives a null reply and counts as not
                // viewable. Replies are the caller's to free, and free accepts null.
                xcb_get_window_attributes_reply_t* a =
                    xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, children[i]), nullptr);
                if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) {
                    top = children[i];
                }
                free(a);
            }
            free(tree);
        }
        return top;
    }

private:
    xcb_connection_t* _c;
};

// Asks politely first and kills only after 30 s. The last wait lets the process end before its
// QProcess is destroyed. Does nothing to a process that has already ended.
void stop(QProcess& p) {
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
        }
    }
}
}  // namespace

TEST(ProgramInstance, ASecondStartWakesTheRunningWindowAndEndsWithZero) {
    tvlo::test::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.isRunning()) << "Xvfb could not start";
    const QString program = tvlo::test::builtProgram();
    ASSERT_TRUE(QFile::exists(program));
    FreshProfile home;
    ASSERT_TRUE(home.isValid());

    QProcess first;
    first.setProcessEnvironment(home.environment(server.display()));
    first.start(program, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    xcb_window_t window = 0;
    // The assignment inside the condition keeps the window's id, which the end of the test
    // compares with the topmost window: the same window must come back, not a new one.
    ASSERT_TRUE(waitFor([&] { return (window = x.programWindow()) != 0; }, 60000));
    XStack stack(server.display());
    const xcb_window_t cover = stack.cover();
    // The cover must be seen on top before the second copy starts. Otherwise the program's window
    // might still be topmost, and the final check would pass without any wake-up.
    ASSERT_TRUE(waitFor([&] { return stack.topmost() == cover; }, 10000));

    QProcess second;
    // Both copies get the environment of the same profile, so the second looks for the lock where
    // the first holds it.
    second.setProcessEnvironment(home.environment(server.display()));
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(60000));
    const QString out = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("Tavlio已在运行，正在唤醒现有窗口。")) << out.toStdString();
    EXPECT_FALSE(out.contains("设置存储")) << out.toStdString();

    // Polled, because the raise may reach the X server only after the second copy has ended.
    EXPECT_TRUE(waitFor([&] { return stack.topmost() == window; }, 20000)) << "the running window comes to the front";
    EXPECT_EQ(first.state(), QProcess::Running);

    stop(first);
}

TEST(ProgramInstance, AFolderAtTheLockPathStopsTheStartWithOne) {
    FreshProfile home;
    ASSERT_TRUE(home.isValid());
    // A directory cannot be opened for writing as a file, so the lock cannot be taken, which is a
    // different case from a lock held by another copy.
    ASSERT_TRUE(QDir().mkpath(home.path("runtime/com.tavlio.pc.single-instance.lock")));
    QProcessEnvironment env = home.environment(":0");
    // With the offscreen platform the start needs no X server, so the display named above does not
    // have to exist.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(tvlo::test::builtProgram(), {});
    ASSERT_TRUE(app.waitForFinished(60000));
    const QString out = QString::fromUtf8(app.readAll());
    EXPECT_EQ(app.exitCode(), 1);
    EXPECT_TRUE(out.contains("无法创建Tavlio单实例锁，应用已停止启动。")) << out.toStdString();
}

TEST(ProgramInstance, WithoutAPlatformTheProgramRunsOnXAndAChosenOneIsKept) {
    tvlo::test::XvfbServer server("1280x800x24");
    ASSERT_TRUE(server.isRunning()) << "Xvfb could not start";
    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    struct Row {
        const char* platform;  // null: unset
        bool onX;
    };
    for (const Row& row : {Row{nullptr, true}, Row{"offscreen", false}}) {
        SCOPED_TRACE(row.platform ? row.platform : "unset");
        // A profile for each row: a database left by the first row would satisfy the file check of
        // the second before its program had started up.
        FreshProfile home;
        QProcessEnvironment env = home.environment(server.display());
        env.remove("QT_QPA_PLATFORM");
        if (row.platform) {
            env.insert("QT_QPA_PLATFORM", row.platform);
        }
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(tvlo::test::builtProgram(), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        if (row.onX) {
            EXPECT_TRUE(waitFor([&] { return x.programWindow() != 0; }, 60000));
        } else {
            // Running (its database is open), and nothing of it on the X server.
            ASSERT_TRUE(waitFor([&] { return QFile::exists(home.databaseFolder() + "writer_database_0.db"); }, 60000));
            // Asked only once the database exists. Earlier, zero could just mean that the program
            // had not got as far as opening a window.
            EXPECT_EQ(x.programWindow(), 0u);
        }
        // Both rows share one X server, so the first program must be gone before the offscreen row
        // expects no program window there.
        stop(app);
    }
}
