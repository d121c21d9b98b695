#pragma once
// One libmpv player: a handle with its software render context, opened on one media or a
// playlist, reporting errors and its playback state on the UI thread. mpv's own threads only
// post wake-ups to the UI thread; every call into mpv happens there. Frames are rendered into
// a QImage at the video's size, which any number of views draw fitted.
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

struct mpv_handle;
struct mpv_render_context;
struct MpvApi;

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

    // False when libmpv could not be loaded or mpv could not be created (then open fails and errorMessage follows).
    bool isValid() const { return _mpv != nullptr; }
    // Opens one media, or a playlist of all from the first; playback starts at once. False when
    // mpv refused the command.
    bool open(const QList<MpvMedia>& medias);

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
    void onWakeup();
    void onRenderUpdate();
    static void wakeup(void* context);
    static void renderUpdate(void* context);
    void setOption(const char* name, const QByteArray& value);

    const MpvApi* _api = nullptr;
    mpv_handle* _mpv = nullptr;
    mpv_render_context* _render = nullptr;
    bool _terminated = false;
    bool _paused = false;
    bool _buffering = false;
    double _position = 0;
    double _duration = 0;
    double _volume = 100;
    int _playlistPos = -1;
    QImage _frame;
};
