#pragma once
// One libmpv player: a handle with its render context, opened on one media or a playlist,
// reporting errors and its playback state on the UI thread. mpv's own threads only post
// wake-ups to the UI thread; every call into mpv happens there.
// Frames reach the screen one of two ways. Where the platform gives OpenGL contexts, mpv's
// OpenGL renderer draws into the player's one VideoGlSurface, which the views showing the
// player take in turn. Elsewhere (the offscreen platform) mpv's software renderer draws into a
// QImage at the video's size, which any number of views draw fitted.
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QWidget>

struct mpv_handle;
struct mpv_render_context;
struct MpvApi;
class VideoGlSurface;

enum class MpvRenderPath { software, gl };

using MpvHeaders = QList<QPair<QByteArray, QByteArray>>;

struct MpvMedia {
    QString url;
    // Sent with every request for the file. A Range header is never handed on: ffmpeg sends
    // its own, and a fixed one would make every seek read from byte 0.
    MpvHeaders headers;
};

class MpvPlayer : public QObject {
    Q_OBJECT
public:
    explicit MpvPlayer(QString mediaTitle, QObject* parent = nullptr);
    ~MpvPlayer() override;

    // Options every new player gets after its own (tests: ao=null).
    static void setExtraOptions(QList<QPair<QByteArray, QByteArray>> options);
    // How many handles were destroyed so far (tests count them).
    static int destroyedHandles();
    // Off: players made afterwards render in software even where GL exists (the benchmark
    // compares the paths).
    static void setGlAllowed(bool allowed);
    // True when the platform draws windows and can make a current GL context (checked once).
    static bool glAvailable();

    // False when libmpv could not be loaded or mpv could not be created (then open fails and errorMessage follows).
    bool isValid() const { return _mpv != nullptr; }
    // Opens one media, or a playlist of all from the first; playback starts at once, on the GL
    // path once the surface made its render context (mpv drops the video of a file that starts
    // without one). False when mpv refused the command; a later refusal is an errorMessage.
    bool open(const QList<MpvMedia>& medias);

    MpvRenderPath renderPath() const { return _path; }
    // The GL path's surface (a VideoGlSurface of the GL library), made on first use; null on the
    // software path. The player deletes it when it ends; a view that shows the player parents it
    // meanwhile.
    QWidget* glSurface();
    // The colour around the picture on the GL path (mpv paints the whole surface).
    void setBackground(const QColor& color);
    // A frame was drawn since the media opened (either path).
    bool hasFrame() const { return _hasFrame; }

    void setPaused(bool paused);
    void togglePause() { setPaused(!_paused); }
    void seek(double seconds);
    void setVolume(double percent);

    bool paused() const { return _paused; }
    double position() const { return _position; }
    double duration() const { return _duration; }
    double volume() const { return _volume; }
    bool buffering() const { return _buffering; }
    int playlistPosition() const { return _playlistPos; }
    // The software path's latest frame; null on the GL path.
    QImage frame() const { return _frame; }
    // Ends the handle; once only (later calls and the destructor do nothing).
    void terminate();
    bool isTerminated() const { return _terminated; }

    // The raw property reading, for checks (e.g. "frame-drop-count").
    qint64 intProperty(const char* name) const;
    QString stringProperty(const char* name) const;

Q_SIGNALS:
    void errorMessage(const QString& message);
    void stateChanged();
    void frameChanged();

private:
    friend class VideoGlSurface;
    // The surface's side of the GL path; each runs with the surface's GL context current.
    bool createGlRenderContext();
    void renderGl(int fbo, int width, int height);
    void freeRenderContext();
    // The GL renderer could not start: software frames instead, which the surface paints.
    void fallBackToSoftware();
    bool createSoftwareRenderContext();
    bool loadMedias(const QList<MpvMedia>& medias);

    void onWakeup();
    void onRenderUpdate();
    static void wakeup(void* context);
    static void renderUpdate(void* context);
    void setOption(const char* name, const QByteArray& value);

    const MpvApi* _api = nullptr;
    mpv_handle* _mpv = nullptr;
    mpv_render_context* _render = nullptr;
    MpvRenderPath _path = MpvRenderPath::software;
    QPointer<QWidget> _surface;
    // Medias opened before a render context existed.
    QList<MpvMedia> _pending;
    bool _terminated = false;
    bool _hasFrame = false;
    bool _paused = false;
    bool _buffering = false;
    double _position = 0;
    double _duration = 0;
    double _volume = 100;
    int _playlistPos = -1;
    QImage _frame;
};
