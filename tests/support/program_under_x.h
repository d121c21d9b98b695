#pragma once
// The built program on a private X server, for tests and benchmarks that start it as a writer
// would: a fresh profile in a temporary home, the program's top-level window found by its
// WM_CLASS, and a close as the window manager's close button sends it.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QSize>
#include <QTemporaryDir>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace tvlo::test {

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

    // The window's size in the server's (device) pixels.
    QSize size(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, w), nullptr);
        const QSize s = g ? QSize(g->width, g->height) : QSize();
        free(g);
        return s;
    }
    // The X resources a desktop publishes on the root window ("Xft.dpi:\t144\n"), as xrdb does.
    void setResources(const QByteArray& resources) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        xcb_change_property(_c, XCB_PROP_MODE_REPLACE, root, atom("RESOURCE_MANAGER"), XCB_ATOM_STRING, 8,
                            uint32_t(resources.size()), resources.constData());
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

template <typename Pred> inline bool waitFor(Pred pred, int timeoutMs, int intervalMs = 50) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::msleep(intervalMs);
    }
    return true;
}

// A home of its own: data, configuration, temporary and runtime folders, and the environment
// that points the program at them and at the display.
class FreshProfile {
public:
    FreshProfile() {
        for (const char* folder : {"data", "config", "tmp", "runtime"}) {
            QDir(_home.path()).mkpath(QString::fromLatin1(folder));
        }
        QFile::setPermissions(_home.filePath("runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool isValid() const { return _home.isValid(); }
    QString path(const QString& relative) const { return _home.filePath(relative); }
    // The writer's database files of the signed-out writer.
    QString databaseFolder() const { return _home.filePath("data/Tavlio/tvlo_db/"); }

    QProcessEnvironment environment(const QByteArray& display) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromLatin1(display));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("XDG_DATA_HOME", _home.filePath("data"));
        env.insert("XDG_CONFIG_HOME", _home.filePath("config"));
        env.insert("XDG_RUNTIME_DIR", _home.filePath("runtime"));
        env.insert("TMPDIR", _home.filePath("tmp"));
        env.insert("TVLO_SECRET_STORE", "file");
        return env;
    }

private:
    QTemporaryDir _home;
};

// The program beside the running test or benchmark.
inline QString builtProgram() {
    return QCoreApplication::applicationDirPath() + "/tavlio";
}
} // namespace tvlo::test
