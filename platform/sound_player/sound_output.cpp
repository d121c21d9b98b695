#include "platform/sound_player/sound_output.h"

#include "platform/sound_player/wav_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QThread>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <pulse/pulseaudio.h>

// The streams are PulseAudio's own (PipeWire serves the same protocol) rather than QAudioSink's:
// Qt 6.4's sink ticks every 20 ms for as long as a stream is open, asks the server for timing
// after every write and adjusts the device latency to its small buffer, which together cost more
// per key than the typing itself. Here a stream is idle between keys: a key writes its sound
// whole, and the server's underflow ends it.

namespace {
// What the server is asked to keep and to request: large, so that a sound written whole draws
// few messages (a request only once the stream ran dry). No prebuffering: a sound is written
// where the server reads, and the stream never waits to start again after running dry.
constexpr int soundStreamTargetMs = 1000;
constexpr int soundStreamRequestMs = 1000;
// A sound whose end the server never reports is taken as played this long after its length.
constexpr int soundEndGraceMs = 1000;
// A stream without a sound for this long is corked: an open, running stream keeps the server
// from suspending the device.
constexpr int soundIdleCorkMs = 5000;
constexpr int soundCacheLimit = 512;

void soundOutputReply(const SoundOutputReplyHandler& reply, SoundOutputReply::Kind kind, const QString& error = {});

class SoundOutputHub;

// What PulseAudio's callbacks (on its own thread, under its lock) see of a stream: the reply
// of the sound in flight, which they answer straight to the UI thread, and how to reach the hub.
// Guarded by the lock.
struct SoundCallbackTag {
    SoundOutputHub* hub;
    quint64 voice;
    quint64 generation;
    SoundOutputReplyHandler pending;
};

// One player's stream. Owned and touched by the sound thread.
struct SoundStream {
    quint64 voice = 0;
    quint64 generation = 0;
    pa_stream* stream = nullptr;
    SoundCallbackTag* tag = nullptr;
    pa_sample_spec spec{};
    // Runs out first at the sound's end (plus grace), then after a while without sounds.
    QTimer* timer = nullptr;
    bool playing = false;
    bool corked = false;
};

// The connection to the audio server, the streams and the decoded files. Sound thread only.
class SoundOutputHub : public QObject {
public:
    ~SoundOutputHub() override {
        if (_loop) {
            pa_threaded_mainloop_lock(_loop);
            for (SoundStream& s : _streams) {
                closeLocked(s);
            }
            if (_context) {
                pa_context_set_state_callback(_context, nullptr, nullptr);
                pa_context_disconnect(_context);
                pa_context_unref(_context);
            }
            pa_threaded_mainloop_unlock(_loop);
            pa_threaded_mainloop_stop(_loop);
            pa_threaded_mainloop_free(_loop);
        }
        for (SoundStream& s : _streams) {
            delete s.timer;
        }
    }

    void play(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler reply) {
        QString error;
        const WavUtil::Pcm* pcm = pcmOf(path, &error);
        if (!pcm) {
            soundOutputReply(reply, SoundOutputReply::Kind::fileFailed, error);
            return;
        }
        SoundStream& s = _streams[voice];
        s.voice = voice;
        if (!connectContext(&error) || !openStream(s, *pcm, &error)) {
            soundOutputReply(reply, SoundOutputReply::Kind::outputFailed, error);
            return;
        }
        if (!write(s, *pcm, volume, std::move(reply), &error)) {
            failStream(s.voice, s.generation, error);
            return;
        }
        if (!s.timer) {
            s.timer = new QTimer(this);
            s.timer->setSingleShot(true);
            const quint64 id = voice;
            QObject::connect(s.timer, &QTimer::timeout, this, [this, id] {
                auto it = _streams.find(id);
                if (it != _streams.end()) {
                    timedOut(*it);
                }
            });
        }
        const qint64 frames = pcm->data.size() / (pcm->channels * 2);
        s.playing = true;
        s.timer->start(int(frames * 1000 / pcm->sampleRate) + soundEndGraceMs);
    }

    void prepare(const QString& path) {
        QString error;
        pcmOf(path, &error);
    }

    void release(quint64 voice) {
        auto it = _streams.find(voice);
        if (it == _streams.end()) {
            return;
        }
        if (_loop) {
            pa_threaded_mainloop_lock(_loop);
            closeLocked(*it);
            pa_threaded_mainloop_unlock(_loop);
        }
        delete it->timer;
        _streams.erase(it);
    }

    // From PulseAudio's thread.
    static void onContextState(pa_context* context, void* hub) {
        auto* self = static_cast<SoundOutputHub*>(hub);
        pa_threaded_mainloop_signal(self->_loop, 0);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(context)));
            const quint64 generation = self->_contextGeneration;
            QMetaObject::invokeMethod(self, [self, generation, error] { self->contextFailed(generation, error); },
                                      Qt::QueuedConnection);
        }
    }
    static void onStreamState(pa_stream* stream, void* data) {
        auto* tag = static_cast<SoundCallbackTag*>(data);
        pa_threaded_mainloop_signal(tag->hub->_loop, 0);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED) {
            SoundOutputHub* self = tag->hub;
            const quint64 voice = tag->voice;
            const quint64 generation = tag->generation;
            const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
            QMetaObject::invokeMethod(
                self, [self, voice, generation, error] { self->failStream(voice, generation, error); },
                Qt::QueuedConnection);
        }
    }
    // The stream ran dry: its sound has played out. Answered from here, without waking the
    // sound thread.
    static void onUnderflow(pa_stream*, void* data) {
        auto* tag = static_cast<SoundCallbackTag*>(data);
        if (tag->pending) {
            SoundOutputReplyHandler reply = std::move(tag->pending);
            tag->pending = nullptr;
            soundOutputReply(reply, SoundOutputReply::Kind::played);
        }
    }

private:
    bool connectContext(QString* error) {
        if (!_loop) {
            _loop = pa_threaded_mainloop_new();
            if (!_loop || pa_threaded_mainloop_start(_loop) < 0) {
                *error = QStringLiteral("音频线程无法启动");
                return false;
            }
        }
        pa_threaded_mainloop_lock(_loop);
        if (!_context) {
            pa_proplist* props = pa_proplist_new();
            pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Tavlio");
            pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "event");
            _context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(_loop), "Tavlio", props);
            ++_contextGeneration;
            pa_proplist_free(props);
            pa_context_set_state_callback(_context, &SoundOutputHub::onContextState, this);
            // Never starts a server of its own: without one there is no sound.
            if (pa_context_connect(_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
                *error = QStringLiteral("无法连接音频服务（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
                dropContextLocked();
                pa_threaded_mainloop_unlock(_loop);
                return false;
            }
        }
        pa_context_state_t state = pa_context_get_state(_context);
        while (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) {
            pa_threaded_mainloop_wait(_loop);
            state = pa_context_get_state(_context);
        }
        const bool ready = state == PA_CONTEXT_READY;
        if (!ready) {
            *error = QStringLiteral("无法连接音频服务（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
            dropContextLocked();
        }
        pa_threaded_mainloop_unlock(_loop);
        return ready;
    }

    // Under the lock. The next sound connects afresh.
    void dropContextLocked() {
        pa_context_set_state_callback(_context, nullptr, nullptr);
        pa_context_disconnect(_context);
        pa_context_unref(_context);
        _context = nullptr;
    }

    // The context's streams died with it: their sounds fail, and the next sound reconnects.
    void contextFailed(quint64 generation, const QString& error) {
        if (!_context || generation != _contextGeneration) {
            return;
        }
        pa_threaded_mainloop_lock(_loop);
        for (SoundStream& s : _streams) {
            closeLocked(s, QStringLiteral("音频服务断开（%1）").arg(error));
        }
        dropContextLocked();
        pa_threaded_mainloop_unlock(_loop);
    }

    bool openStream(SoundStream& s, const WavUtil::Pcm& pcm, QString* error) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = uint32_t(pcm.sampleRate);
        spec.channels = uint8_t(pcm.channels);
        pa_threaded_mainloop_lock(_loop);
        if (s.stream && (spec.rate != s.spec.rate || spec.channels != s.spec.channels ||
                         pa_stream_get_state(s.stream) != PA_STREAM_READY)) {
            closeLocked(s);
        }
        if (s.stream) {
            pa_threaded_mainloop_unlock(_loop);
            return true;
        }
        s.spec = spec;
        s.stream = pa_stream_new(_context, "Tavlio", &spec, nullptr);
        if (!s.stream) {
            *error = QStringLiteral("音频输出无法打开（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
            pa_threaded_mainloop_unlock(_loop);
            return false;
        }
        s.generation = ++_generations;
        s.tag = new SoundCallbackTag{this, s.voice, s.generation, {}};
        pa_stream_set_state_callback(s.stream, &SoundOutputHub::onStreamState, s.tag);
        pa_stream_set_underflow_callback(s.stream, &SoundOutputHub::onUnderflow, s.tag);
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(soundStreamTargetMs) * 1000, &spec));
        attr.prebuf = 0;
        attr.minreq = uint32_t(pa_usec_to_bytes(pa_usec_t(soundStreamRequestMs) * 1000, &spec));
        attr.fragsize = uint32_t(-1);
        pa_stream_state_t state = PA_STREAM_FAILED;
        if (pa_stream_connect_playback(s.stream, nullptr, &attr, PA_STREAM_NOFLAGS, nullptr, nullptr) >= 0) {
            state = pa_stream_get_state(s.stream);
            while (state == PA_STREAM_CREATING || state == PA_STREAM_UNCONNECTED) {
                pa_threaded_mainloop_wait(_loop);
                state = pa_stream_get_state(s.stream);
            }
        }
        if (state != PA_STREAM_READY) {
            *error = QStringLiteral("音频输出无法打开（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
            closeLocked(s);
        }
        pa_threaded_mainloop_unlock(_loop);
        return state == PA_STREAM_READY;
    }

    // Under the lock. A sound in flight fails with the error, or, without one, is dropped.
    void closeLocked(SoundStream& s, const QString& error = {}) {
        if (s.timer) {
            s.timer->stop();
        }
        s.playing = false;
        s.corked = false;
        if (!s.stream) {
            return;
        }
        if (!error.isEmpty() && s.tag->pending) {
            soundOutputReply(s.tag->pending, SoundOutputReply::Kind::outputFailed, error);
        }
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
        s.generation = 0;
        // No callback runs after they were cleared under the lock; posted ones carry copies.
        delete s.tag;
        s.tag = nullptr;
    }

    // The whole sound at once, at the volume (scaled here: a stream volume may move others').
    bool write(SoundStream& s, const WavUtil::Pcm& pcm, double volume, SoundOutputReplyHandler reply, QString* error) {
        const int gain = int(std::lround(std::clamp(volume, 0.0, 1.0) * 32768));
        const auto* src = reinterpret_cast<const qint16*>(pcm.data.constData());
        const size_t total = size_t(pcm.data.size());
        pa_threaded_mainloop_lock(_loop);
        if (s.tag->pending) {
            soundOutputReply(s.tag->pending, SoundOutputReply::Kind::played);  // superseded
        }
        s.tag->pending = std::move(reply);
        if (s.corked) {
            s.corked = false;
            if (pa_operation* o = pa_stream_cork(s.stream, 0, nullptr, nullptr)) {
                pa_operation_unref(o);
            }
        }
        size_t done = 0;
        while (done < total) {
            void* buffer = nullptr;
            size_t n = total - done;
            if (pa_stream_begin_write(s.stream, &buffer, &n) < 0 || !buffer || n == 0) {
                break;
            }
            n = std::min(n, total - done) & ~size_t(1);
            auto* out = static_cast<qint16*>(buffer);
            const qint16* in = src + done / 2;
            for (size_t i = 0; i < n / 2; ++i) {
                out[i] = qToLittleEndian(qint16((qFromLittleEndian(in[i]) * gain) >> 15));
            }
            // The stream ran dry (the pool plays only on a free player): the sound starts where
            // the server reads now.
            const pa_seek_mode_t seek = done == 0 ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE;
            if (pa_stream_write(s.stream, buffer, n, nullptr, 0, seek) < 0) {
                break;
            }
            done += n;
        }
        if (done < total) {
            *error = QStringLiteral("音频输出写入失败（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
        }
        pa_threaded_mainloop_unlock(_loop);
        return done == total;
    }

    void failStream(quint64 voice, quint64 generation, const QString& error) {
        auto it = _streams.find(voice);
        if (it == _streams.end() || it->generation != generation) {
            return;
        }
        pa_threaded_mainloop_lock(_loop);
        closeLocked(*it, QStringLiteral("音频输出中断（%1）").arg(error));
        pa_threaded_mainloop_unlock(_loop);
    }

    // Past its end a sound the server did not report is taken as played; a stream idle for a
    // while is corked, so that the server may suspend the device.
    void timedOut(SoundStream& s) {
        if (!s.stream) {
            return;
        }
        pa_threaded_mainloop_lock(_loop);
        if (s.playing) {
            s.playing = false;
            if (s.tag->pending) {
                SoundOutputReplyHandler reply = std::move(s.tag->pending);
                s.tag->pending = nullptr;
                soundOutputReply(reply, SoundOutputReply::Kind::played);
            }
            s.timer->start(soundIdleCorkMs);
        } else if (!s.corked) {
            s.corked = true;
            if (pa_operation* o = pa_stream_cork(s.stream, 1, nullptr, nullptr)) {
                pa_operation_unref(o);
            }
        }
        pa_threaded_mainloop_unlock(_loop);
    }

    // The file as the streams take it, decoded once: the pool's local files never change under
    // their names (another rate is another file).
    const WavUtil::Pcm* pcmOf(const QString& path, QString* error) {
        auto it = _cache.constFind(path);
        if (it != _cache.constEnd()) {
            return &*it;
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("音效文件不存在");
            return nullptr;
        }
        const std::optional<WavUtil::Pcm> decoded = WavUtil::decode(file.readAll());
        WavUtil::Pcm pcm = decoded ? WavUtil::toPlayable(*decoded) : WavUtil::Pcm();
        if (pcm.data.isEmpty()) {
            *error = QStringLiteral("音效文件无法解码");
            return nullptr;
        }
        if (_cache.size() >= soundCacheLimit) {
            _cache.clear();
        }
        return &_cache.insert(path, std::move(pcm)).value();
    }

    pa_threaded_mainloop* _loop = nullptr;
    pa_context* _context = nullptr;
    quint64 _contextGeneration = 0;
    QHash<quint64, SoundStream> _streams;
    quint64 _generations = 0;
    QHash<QString, WavUtil::Pcm> _cache;
};

class SoundOutputThread : public QThread {
public:
    SoundOutputHub* hub = nullptr;

protected:
    void run() override {
        exec();
        delete hub;  // the streams close on the thread that opened them
        hub = nullptr;
    }
};

struct SoundOutputState {
    SoundOutputThread* thread = nullptr;
    SoundOutputHub* hub = nullptr;
    // Replies are delivered through it on the thread that started the sound thread.
    QObject* replies = nullptr;
    std::atomic<quint64> nextVoice{0};
    bool stopped = false;
};

SoundOutputState& soundOutputState();

void soundOutputStop() {
    SoundOutputState& s = soundOutputState();
    if (s.stopped || !s.thread) {
        return;
    }
    s.stopped = true;
    s.thread->quit();
    // A hung audio server may hold the thread: the process then ends without waiting for it.
    if (s.thread->wait(3000)) {
        delete s.thread;
        delete s.replies;
    }
    s.thread = nullptr;
    s.hub = nullptr;
    s.replies = nullptr;
}

SoundOutputState& soundOutputState() {
    static SoundOutputState state;
    static const bool started = [] {
        state.replies = new QObject();
        state.hub = new SoundOutputHub();
        state.thread = new SoundOutputThread();
        state.thread->setObjectName(QStringLiteral("tvlo-sound"));
        state.thread->hub = state.hub;
        state.hub->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(soundOutputStop);
        return true;
    }();
    Q_UNUSED(started);
    return state;
}

void soundOutputReply(const SoundOutputReplyHandler& reply, SoundOutputReply::Kind kind, const QString& error) {
    SoundOutputState& s = soundOutputState();
    if (!reply || !s.replies) {
        return;
    }
    SoundOutputReply r{kind, error};
    QMetaObject::invokeMethod(s.replies, [reply, r] { reply(r); }, Qt::QueuedConnection);
}

}  // namespace

quint64 SoundOutput::newVoice() {
    return ++soundOutputState().nextVoice;
}

void SoundOutput::play(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler reply) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped) {
        if (reply) {
            reply({SoundOutputReply::Kind::outputFailed, QStringLiteral("音频输出已关闭")});
        }
        return;
    }
    SoundOutputHub* hub = s.hub;
    QMetaObject::invokeMethod(
        hub,
        [hub, voice, path, volume, reply = std::move(reply)]() mutable { hub->play(voice, path, volume, std::move(reply)); },
        Qt::QueuedConnection);
}

void SoundOutput::prepare(const QString& path) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped) {
        return;
    }
    SoundOutputHub* hub = s.hub;
    QMetaObject::invokeMethod(hub, [hub, path] { hub->prepare(path); }, Qt::QueuedConnection);
}

void SoundOutput::release(quint64 voice) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped) {
        return;
    }
    SoundOutputHub* hub = s.hub;
    QMetaObject::invokeMethod(hub, [hub, voice] { hub->release(voice); }, Qt::QueuedConnection);
}
