/*
 * Plays a media or playlist through a libmpv loaded at run time and turns its frames into GL
 * drawing or a QImage. The constructor sets up the handle and picks the path. open() applies the
 * headers and loads at once if a render context exists; otherwise the medias wait in _pending
 * until the GL surface, or the fall back to software, has made one. The callbacks mpv calls do no
 * more than queue onWakeup and onRenderUpdate on the player's thread, which refresh the cached
 * state and emit the signals. terminate() takes things down in a fixed order: callback, surface,
 * render context, handle.
 */
#include "platform/video/mpv_player.h"

#include "platform/video/video_gl_library.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QPointer>
#include <algorithm>
#include <clocale>
#include <dlfcn.h>
#include <type_traits>
#include <utility>
#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

// libmpv is opened at the first play, never at start-up: it brings GL and video libraries
// that the writer's process otherwise never needs.
struct MpvApi {
    // The types come from mpv's headers through decltype, which evaluates nothing, so no mpv
    // symbol is needed at link time. A new member also needs its bind line in mpvApi(): without
    // one it stays null and the completeness check does not notice.
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_observe_property) observe_property = nullptr;
    decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
    decltype(&::mpv_render_context_create) render_context_create = nullptr;
    decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_free) render_context_free = nullptr;
    decltype(&::mpv_set_property_string) set_property_string = nullptr;
    decltype(&::mpv_command_node) command_node = nullptr;
    decltype(&::mpv_free_node_contents) free_node_contents = nullptr;
    decltype(&::mpv_set_property) set_property = nullptr;
    decltype(&::mpv_command_async) command_async = nullptr;
    decltype(&::mpv_get_property) get_property = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_error_string) error_string = nullptr;
    decltype(&::mpv_render_context_update) render_context_update = nullptr;
    decltype(&::mpv_render_context_render) render_context_render = nullptr;
    decltype(&::mpv_get_property_string) get_property_string = nullptr;
    decltype(&::mpv_free) free = nullptr;
};


namespace {
QList<QPair<QByteArray, QByteArray>>& mpvExtraOptions() {
    static QList<QPair<QByteArray, QByteArray>> options;
    return options;
}
int mpvDestroyed = 0;
bool mpvGlAllowed = true;

// mpv looks GL functions up while its render context is made, with the surface's context current.
void* mpvGlProcAddress(void*, const char* name) {
    // Without a current context the lookup yields null, so mpv cannot set up its GL renderer.
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(name)) : nullptr;
}

// Loads once and keeps the outcome for the process, a failure included: a libmpv installed later
// is found after a restart. The library is not closed, as the table's pointers lead into it.
const MpvApi* mpvApi() {
    static const MpvApi* api = []() -> const MpvApi* {
        void* lib = dlopen("libmpv.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = dlopen("libmpv.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return nullptr;
        static MpvApi loaded;
        bool complete = true;
        const auto bind = [&](auto& slot, const char* name) {
            // slot is a reference to the member, so the reference is stripped to get the pointer
            // type for the cast. One missing symbol clears complete for good, and the whole table
            // is refused rather than leaving a null pointer to be called later.
            slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(lib, name));
            complete = complete && slot;
        };
        bind(loaded.create, "mpv_create");
        bind(loaded.set_option_string, "mpv_set_option_string");
        bind(loaded.initialize, "mpv_initialize");
        bind(loaded.terminate_destroy, "mpv_terminate_destroy");
        bind(loaded.observe_property, "mpv_observe_property");
        bind(loaded.set_wakeup_callback, "mpv_set_wakeup_callback");
        bind(loaded.render_context_create, "mpv_render_context_create");
        bind(loaded.render_context_set_update_callback, "mpv_render_context_set_update_callback");
        bind(loaded.render_context_free, "mpv_render_context_free");
        bind(loaded.set_property_string, "mpv_set_property_string");
        bind(loaded.command_node, "mpv_command_node");
        bind(loaded.free_node_contents, "mpv_free_node_contents");
        bind(loaded.set_property, "mpv_set_property");
        bind(loaded.command_async, "mpv_command_async");
        bind(loaded.get_property, "mpv_get_property");
        bind(loaded.wait_event, "mpv_wait_event");
        bind(loaded.error_string, "mpv_error_string");
        bind(loaded.render_context_update, "mpv_render_context_update");
        bind(loaded.render_context_render, "mpv_render_context_render");
        bind(loaded.get_property_string, "mpv_get_property_string");
        bind(loaded.free, "mpv_free");
        return complete ? &loaded : nullptr;
    }();
    return api;
}

// Passed to observe_property as userdata and handed back in reply_userdata, where onWakeup
// switches on them.
enum MpvObserved : uint64_t { obsTime = 1, obsDuration, obsPause, obsVolume, obsPlaylistPos, obsCache, obsWidth, obsHeight };

// Values for mpv's string lists are separated by commas; a comma inside one is escaped.
QByteArray mpvListItem(const QByteArray& value) {
    // Backslashes are doubled first; in the other order the ones added before commas would be
    // doubled too. For example a=1, b=2 becomes a=1\, b=2.
    QByteArray out = value;
    out.replace('\\', "\\\\");
    out.replace(',', "\\,");
    return out;
}
} // namespace

void MpvPlayer::setExtraOptions(QList<QPair<QByteArray, QByteArray>> options) { mpvExtraOptions() = std::move(options); }

int MpvPlayer::destroyedHandles() { return mpvDestroyed; }

void MpvPlayer::setGlAllowed(bool allowed) { mpvGlAllowed = allowed; }

bool MpvPlayer::glAvailable() {
    static const bool available = [] {
        // The offscreen platform may hand out GL contexts of an X display, but draws no window
        // they could show in.
        const QString platform = QGuiApplication::platformName();
        // Decided before a GL call is made. The answer is cached, so a first call before the
        // application object exists, when the name is empty, fixes it at false.
        if (platform.isEmpty() || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
            return false;
        }
        QOpenGLContext context;
        if (!context.create()) return false;
        QOffscreenSurface surface;
        surface.create();
        if (!context.makeCurrent(&surface)) return false;
        context.doneCurrent();
        return true;
    }();
    return available;
}

// Each early return leaves _mpv null, which isValid() reports and which turns open(), seek() and
// the setters into calls without effect.
MpvPlayer::MpvPlayer(QString mediaTitle, QObject* parent) : QObject(parent) {
    // mpv refuses to start under a numeric locale other than "C", which Qt may have set.
    std::setlocale(LC_NUMERIC, "C");
    _api = mpvApi();
    if (!_api) return;
    _mpv = _api->create();
    if (!_mpv) return;
    // Options go in before initialize, since mpv takes some of them, such as config, only there.
    // vo=libmpv hands the picture to the render context instead of a window of mpv's own.
    setOption("vo", "libmpv");
    setOption("hwdec", "no");
    // No hardware decoding, so the GL renderer needs no interop (probing them loads GPU drivers).
    setOption("gpu-hwdec-interop", "no");
    // idle keeps the core running without a file, so the handle can wait for open(); keep-open
    // holds the last frame at the end instead of unloading the file.
    setOption("idle", "yes");
    setOption("keep-open", "yes");
    setOption("ytdl", "no");
    setOption("config", "no");
    setOption("load-scripts", "no");
    setOption("osc", "no");
    setOption("input-default-bindings", "no");
    setOption("input-vo-keyboard", "no");
    setOption("terminal", "no");
    setOption("network-timeout", "15");
    setOption("cache", "yes");
    setOption("demuxer-max-bytes", "64MiB");
    setOption("force-media-title", mediaTitle.toUtf8());
    // Set last, so an extra option with the same name replaces the value above.
    for (const auto& [name, value] : mpvExtraOptions()) setOption(name.constData(), value);
    // A handle that fails here must still be destroyed. It is counted here because terminate()
    // will find _mpv null and return before its own count.
    if (_api->initialize(_mpv) < 0) {
        _api->terminate_destroy(_mpv);
        _mpv = nullptr;
        ++mpvDestroyed;
        return;
    }
    _api->observe_property(_mpv, obsTime, "time-pos", MPV_FORMAT_DOUBLE);
    _api->observe_property(_mpv, obsDuration, "duration", MPV_FORMAT_DOUBLE);
    _api->observe_property(_mpv, obsPause, "pause", MPV_FORMAT_FLAG);
    _api->observe_property(_mpv, obsVolume, "volume", MPV_FORMAT_DOUBLE);
    _api->observe_property(_mpv, obsPlaylistPos, "playlist-pos", MPV_FORMAT_INT64);
    _api->observe_property(_mpv, obsCache, "paused-for-cache", MPV_FORMAT_FLAG);
    _api->observe_property(_mpv, obsWidth, "dwidth", MPV_FORMAT_INT64);
    _api->observe_property(_mpv, obsHeight, "dheight", MPV_FORMAT_INT64);
    _api->set_wakeup_callback(_mpv, &MpvPlayer::wakeup, this);

    // The GL renderer needs the surface's context: the surface makes it once it is shown.
    _path = mpvGlAllowed && glAvailable() && videoGlLibraryLoaded() ? MpvRenderPath::gl : MpvRenderPath::software;
    if (_path == MpvRenderPath::software) createSoftwareRenderContext();
}

MpvPlayer::~MpvPlayer() { terminate(); }

void MpvPlayer::terminate() {
    if (_terminated) return;
    // Set before the surface is torn down, so a call coming back from it cannot make a new render
    // context.
    _terminated = true;
    if (!_mpv) return;
    // Both setters wait for a callback in flight, so none reaches this object afterwards.
    _api->set_wakeup_callback(_mpv, nullptr, nullptr);
    // The GL render context goes with its GL context current, before the handle.
    if (QWidget* surface = _surface.data()) {
        _surface = nullptr;
        releaseVideoGlSurface(surface);
        delete surface;
    }
    freeRenderContext();
    _pending.clear();
    _api->terminate_destroy(_mpv);
    _mpv = nullptr;
    ++mpvDestroyed;
}

bool MpvPlayer::createSoftwareRenderContext() {
    if (!_mpv || _terminated || _render) return _render != nullptr;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (_api->render_context_create(&_render, _mpv, params) < 0) {
        _render = nullptr;
        return false;
    }
    _api->render_context_set_update_callback(_render, &MpvPlayer::renderUpdate, this);
    return true;
}

bool MpvPlayer::createGlRenderContext() {
    if (!_mpv || _terminated || _path != MpvRenderPath::gl) return false;
    if (_render) return true;
    mpv_opengl_init_params gl{&mpvGlProcAddress, nullptr};
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                 {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (_api->render_context_create(&_render, _mpv, params) < 0) {
        _render = nullptr;
        return false;
    }
    _api->render_context_set_update_callback(_render, &MpvPlayer::renderUpdate, this);
    if (!_pending.isEmpty()) {
        // Loaded after the surface's set-up returned: a refusal may close the view.
        QMetaObject::invokeMethod(this, [this] {
            // Taken out in one step, so the medias load once; if open() ran in between, it emptied
            // _pending and nothing is loaded here. open() already returned true for these medias,
            // so a refusal has to be told by signal.
            const QList<MpvMedia> medias = std::exchange(_pending, {});
            if (!medias.isEmpty() && !loadMedias(medias)) Q_EMIT errorMessage(QStringLiteral("loadfile"));
        }, Qt::QueuedConnection);
    }
    return true;
}

void MpvPlayer::fallBackToSoftware() {
    // Only before the surface holds a GL render context (none to free with its context current).
    if (_path != MpvRenderPath::gl || _terminated) return;
    freeRenderContext();
    _path = MpvRenderPath::software;
    if (!createSoftwareRenderContext()) return;
    const QList<MpvMedia> medias = std::exchange(_pending, {});
    if (!medias.isEmpty() && !loadMedias(medias)) {
        // Queued, so a slot that closes the view does not run inside the surface's own set-up.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT errorMessage(QStringLiteral("loadfile")); }, Qt::QueuedConnection);
    }
}

void MpvPlayer::freeRenderContext() {
    if (!_render) return;
    // The callback goes first, so mpv cannot call into the player while the context is freed. An
    // onRenderUpdate already queued finds _render null and returns.
    _api->render_context_set_update_callback(_render, nullptr, nullptr);
    _api->render_context_free(_render);
    _render = nullptr;
}

QWidget* MpvPlayer::glSurface() {
    // No new surface is made in these states, but one made before a fall back to software is still
    // handed out, as it goes on painting the frames.
    if (_path != MpvRenderPath::gl || !_mpv || _terminated) return _surface.data();
    if (!_surface) _surface = createVideoGlSurface(this);
    return _surface.data();
}


void MpvPlayer::setBackground(const QColor& color) {
    if (!_mpv || _terminated) return;
    _api->set_property_string(_mpv, "background", color.name(QColor::HexRgb).toLatin1().constData());
}

void MpvPlayer::renderGl(int fbo, int width, int height) {
    if (!_render || _path != MpvRenderPath::gl || width <= 0 || height <= 0) return;
    mpv_opengl_fbo target{fbo, width, height, 0};
    // The widget's framebuffer is bottom-up like a window's.
    int flip = 1;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                 {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    _api->render_context_render(_render, params);
}

void MpvPlayer::setOption(const char* name, const QByteArray& value) {
    if (_mpv) _api->set_option_string(_mpv, name, value.constData());
}

bool MpvPlayer::open(const QList<MpvMedia>& medias) {
    if (!_mpv || _terminated || medias.isEmpty()) return false;
    // The headers of this attempt, before loading: the segments of one source share them.
    QByteArray userAgent, referrer;
    QList<QByteArray> fields;
    // Names are compared without case, as in HTTP. User agent and referrer go to properties of
    // their own; the rest form one comma-separated list, which is why each is escaped.
    for (const auto& [name, value] : medias.first().headers) {
        if (name.compare("User-Agent", Qt::CaseInsensitive) == 0) userAgent = value;
        else if (name.compare("Referer", Qt::CaseInsensitive) == 0) referrer = value;
        else if (name.compare("Range", Qt::CaseInsensitive) != 0) fields << mpvListItem(name + ": " + value);
    }
    if (!userAgent.isEmpty()) _api->set_property_string(_mpv, "user-agent", userAgent.constData());
    // Written even when empty, so the referrer and fields of an earlier open() do not go out with
    // this media.
    _api->set_property_string(_mpv, "referrer", referrer.constData());
    _api->set_property_string(_mpv, "http-header-fields", fields.join(',').constData());
    _hasFrame = false;
    // Without a render context the list waits, and true means accepted, not loaded. Unpausing now
    // lets playback start as soon as the file is loaded.
    if (!_render) {
        _pending = medias;
        setPaused(false);
        return true;
    }
    // A load queued by createGlRenderContext may still be due; emptying the list stops it from
    // replacing these medias with older ones.
    _pending.clear();
    if (!loadMedias(medias)) return false;
    setPaused(false);
    return true;
}

bool MpvPlayer::loadMedias(const QList<MpvMedia>& medias) {
    if (!_mpv || _terminated) return false;
    for (int i = 0; i < medias.size(); ++i) {
        // Held in a local because the node below points into its bytes; command_node is
        // synchronous, so the node, lists and text live long enough.
        const QByteArray url = medias[i].url.toUtf8();
        mpv_node_list list{};
        mpv_node values[3];
        char* keys[3] = {const_cast<char*>("name"), const_cast<char*>("url"), const_cast<char*>("flags")};
        values[0].format = MPV_FORMAT_STRING;
        values[0].u.string = const_cast<char*>("loadfile");
        values[1].format = MPV_FORMAT_STRING;
        values[1].u.string = const_cast<char*>(url.constData());
        values[2].format = MPV_FORMAT_STRING;
        // The first entry replaces whatever was playing and the others line up behind it: three
        // medias give replace, append, append.
        values[2].u.string = const_cast<char*>(i == 0 ? "replace" : "append");
        list.num = 3;
        list.values = values;
        list.keys = keys;
        mpv_node command;
        command.format = MPV_FORMAT_NODE_MAP;
        command.u.list = &list;
        mpv_node result;
        if (_api->command_node(_mpv, &command, &result) < 0) return false;
        _api->free_node_contents(&result);
    }
    return true;
}

void MpvPlayer::setPaused(bool paused) {
    if (!_mpv) return;
    int flag = paused ? 1 : 0;
    // _paused is not set here: it follows when mpv reports the property and onWakeup stores it.
    _api->set_property(_mpv, "pause", MPV_FORMAT_FLAG, &flag);
}

void MpvPlayer::seek(double seconds) {
    if (!_mpv) return;
    // Negative targets become 0, and three decimals keep milliseconds: 12.34567 is sent as 12.346.
    const QByteArray at = QByteArray::number(std::max(0.0, seconds), 'f', 3);
    const char* args[] = {"seek", at.constData(), "absolute", nullptr};
    // Asynchronous, so a slow seek does not hold up the UI thread. onWakeup skips the reply, so a
    // refused seek is not reported.
    _api->command_async(_mpv, 0, args);
}

void MpvPlayer::setVolume(double percent) {
    if (!_mpv) return;
    double v = std::clamp(percent, 0.0, 100.0);
    _api->set_property(_mpv, "volume", MPV_FORMAT_DOUBLE, &v);
}

qint64 MpvPlayer::intProperty(const char* name) const {
    int64_t value = 0;
    // A failed read leaves value untouched, so an unavailable property reads 0, as it does on an
    // ended player.
    if (_mpv) _api->get_property(_mpv, name, MPV_FORMAT_INT64, &value);
    return value;
}

QString MpvPlayer::stringProperty(const char* name) const {
    if (!_mpv) return {};
    char* value = _api->get_property_string(_mpv, name);
    if (!value) return {};
    // Copied before the free, as the string is mpv's allocation and has to go back through
    // mpv_free.
    const QString out = QString::fromUtf8(value);
    _api->free(value);
    return out;
}

void MpvPlayer::wakeup(void* context) {
    // Called on a thread of mpv's, where calling back into mpv is not allowed. The player is the
    // receiver of the queued call, so Qt drops it if the player is destroyed first.
    QMetaObject::invokeMethod(static_cast<MpvPlayer*>(context), [context] { static_cast<MpvPlayer*>(context)->onWakeup(); },
                              Qt::QueuedConnection);
}

void MpvPlayer::renderUpdate(void* context) {
    QMetaObject::invokeMethod(static_cast<MpvPlayer*>(context),
                              [context] { static_cast<MpvPlayer*>(context)->onRenderUpdate(); }, Qt::QueuedConnection);
}

void MpvPlayer::onWakeup() {
    bool changed = false;
    // One wake-up can stand for several events, so the queue is read until it is empty, and
    // timeout 0 keeps the UI thread from blocking. _mpv is tested on each round because a slot may
    // have called terminate().
    while (_mpv) {
        mpv_event* event = _api->wait_event(_mpv, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        if (event->event_id == MPV_EVENT_END_FILE) {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
                const QString message = QString::fromUtf8(_api->error_string(end->error));
                // A slot may delete the player; self then reads null, and the return keeps the
                // loop from touching its members.
                QPointer<MpvPlayer> self(this);
                Q_EMIT errorMessage(message);
                if (!self) return;
            }
            continue;
        }
        if (event->event_id != MPV_EVENT_PROPERTY_CHANGE) continue;
        const auto* p = static_cast<mpv_event_property*>(event->data);
        changed = true;
        // No data means the property is unavailable, as time-pos is when no file is loaded. Time
        // and duration then fall to 0, the flags to false and the playlist position to -1, while
        // the volume keeps its last value.
        const bool has = p->data != nullptr;
        switch (event->reply_userdata) {
        case obsTime: _position = has && p->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(p->data) : 0; break;
        case obsDuration: _duration = has && p->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(p->data) : 0; break;
        case obsPause: _paused = has && p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data); break;
        case obsVolume: _volume = has && p->format == MPV_FORMAT_DOUBLE ? *static_cast<double*>(p->data) : _volume; break;
        case obsPlaylistPos:
            _playlistPos = has && p->format == MPV_FORMAT_INT64 ? int(*static_cast<int64_t*>(p->data)) : -1;
            break;
        case obsCache: _buffering = has && p->format == MPV_FORMAT_FLAG && *static_cast<int*>(p->data); break;
        // dwidth and dheight land here: they are not stored, yet they count as a change, so views
        // hear of a new size through stateChanged.
        default: break;
        }
    }
    if (changed) Q_EMIT stateChanged();
}

void MpvPlayer::onRenderUpdate() {
    if (!_render) return;
    // mpv wants this call after an update callback; its flags tell whether a new frame is due.
    const uint64_t flags = _api->render_context_update(_render);
    if (!(flags & MPV_RENDER_UPDATE_FRAME)) return;
    if (_path == MpvRenderPath::gl) {
        // The surface draws at its next paint, with its context current.
        if (intProperty("dwidth") > 0) _hasFrame = true;
        if (_surface) _surface->update();
        Q_EMIT frameChanged();
        return;
    }
    int size[2] = {int(intProperty("dwidth")), int(intProperty("dheight"))};
    if (size[0] <= 0 || size[1] <= 0) return;
    // Large sources are drawn at most 1920 wide: views never show more.
    if (size[0] > 1920) {
        // Height first, while size[0] still holds the source width: 3840x2160 gives 2160 * 1920 /
        // 3840 = 1080.
        size[1] = size[1] * 1920 / size[0];
        size[0] = 1920;
    }
    // The buffer is reused while the size stays the same. A copy that a view got from frame() is
    // not drawn over, as bits() detaches shared data first.
    if (_frame.size() != QSize(size[0], size[1])) _frame = QImage(size[0], size[1], QImage::Format_RGB32);
    size_t stride = size_t(_frame.bytesPerLine());
    // Format_RGB32 lies in memory as blue, green, red and an unused byte on little-endian
    // machines, which is the order bgr0 names.
    char format[] = "bgr0";
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, format},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, _frame.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (_api->render_context_render(_render, params) >= 0) {
        _hasFrame = true;
        if (_surface) _surface->update(); // a GL surface whose renderer could not start
        Q_EMIT frameChanged();
    }
}
