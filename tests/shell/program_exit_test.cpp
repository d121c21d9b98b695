// The built program on a private X server: a fresh profile, the window closed as the window
// manager's close button closes it, and an orderly end.
#include "support/prerequisite.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {
class XDisplay {
public:
    explicit XDisplay(const QByteArray& display) : _c(xcb_connect(display.constData(), nullptr)) {}
    ~XDisplay() { xcb_disconnect(_c); }
    bool ok() const { return xcb_connection_has_error(_c) == 0; }

    // The largest viewable top-level window whose WM_CLASS names the program.
    xcb_window_t programWindow() {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(_c, xcb_query_tree(_c, root), nullptr);
        if (!tree) {
            return 0;
        }
        xcb_window_t best = 0;
        int bestArea = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            xcb_get_window_attributes_reply_t* attrs =
                xcb_get_window_attributes_reply(_c, xcb_get_window_attributes(_c, w), nullptr);
            const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attrs);
            if (!viewable || !wmClass(w).contains("tavlio")) {
                continue;
            }
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, w), nullptr);
            const int area = g ? g->width * g->height : 0;
            free(g);
            if (area > bestArea) {
                best = w;
                bestArea = area;
            }
        }
        free(tree);
        return best;
    }

    // What a window manager sends when the close button is clicked.
    void requestClose(xcb_window_t w) {
        xcb_client_message_event_t e;
        std::memset(&e, 0, sizeof e);
        e.response_type = XCB_CLIENT_MESSAGE;
        e.format = 32;
        e.window = w;
        e.type = atom("WM_PROTOCOLS");
        e.data.data32[0] = atom("WM_DELETE_WINDOW");
        e.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(_c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
        xcb_flush(_c);
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(_c, xcb_intern_atom(_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(r);
        return a;
    }
    QByteArray wmClass(xcb_window_t w) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            _c, xcb_get_property(_c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
        QByteArray value;
        if (r) {
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                               xcb_get_property_value_length(r))
                        .toLower();
            free(r);
        }
        return value;
    }
    xcb_connection_t* _c;
};

template <typename Pred> bool waitFor(Pred pred, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}
} // namespace

TEST(ProgramExit, ClosingTheWindowOnAFreshProfileEndsWithStatusZero) {
    tvlo::test::XvfbServer server("1440x900x24");
    TVLO_REQUIRE_PREREQUISITE(server.isRunning(), "Xvfb is not installed");
    const QString program = QCoreApplication::applicationDirPath() + "/tavlio";
    ASSERT_TRUE(QFile::exists(program)) << program.toStdString();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    for (const char* folder : {"data", "config", "tmp", "runtime"}) {
        ASSERT_TRUE(QDir(home.path()).mkpath(folder));
    }
    QFile::setPermissions(home.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                       QFileDevice::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromLatin1(server.display()));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.insert("XDG_RUNTIME_DIR", home.filePath("runtime"));
    env.insert("TMPDIR", home.filePath("tmp"));
    env.insert("TVLO_SECRET_STORE", "file");

    QProcess app;
    app.setProcessEnvironment(env);
    app.start(program, {});
    ASSERT_TRUE(app.waitForStarted(10000));

    XDisplay x(server.display());
    ASSERT_TRUE(x.ok());
    xcb_window_t window = 0;
    ASSERT_TRUE(waitFor([&] { return (window = x.programWindow()) != 0; }, 30000));
    // The start-up has opened both files the main page reads (the bookshelf and the names).
    const QString files = home.filePath("data/Tavlio/tvlo_db/");
    ASSERT_TRUE(waitFor(
        [&] {
            return QFile::exists(files + "writer_database_0.db") && QFile::exists(files + "name_database.db");
        },
        30000));
    QThread::msleep(1000);

    x.requestClose(window);
    const bool ended = app.waitForFinished(30000);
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
