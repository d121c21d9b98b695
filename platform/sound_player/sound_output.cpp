#include "platform/sound_player/sound_output.h"

#include "platform/sound_player/wav_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QThread>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <pulse/pulseaudio.h>
#include <unordered_map>
#include <vector>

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
void soundOutputQuietEnd(SoundOutputReplyHandler reply);

class SoundOutputHub;

// One player's stream. Every field is guarded by the audio library's lock: the sound thread
// opens and closes it, a caller with an open stream writes to it, and the library's callbacks
// (on its own thread, under the lock) end its sounds.
struct SoundStream {
    SoundOutputHub* hub = nullptr;
    quint64 voice = 0;
    quint64 generation = 0;
    pa_stream* stream = nullptr;
    pa_sample_spec spec{};
    // The reply of the sound in flight.
    SoundOutputReplyHandler pending;
    bool pendingQuiet = false;
    // On the library's loop: runs out first at the sound's end (plus grace), then after a while
    // without sounds.
    pa_time_event* timer = nullptr;
    bool playing = false;
    bool corked = false;
};

// The connection to the audio server, the streams and the decoded files.
class SoundOutputHub : public QObject {
public:
    // Any thread: drops the decoded form of a file.
    void forget(const QString& path) {
        QMutexLocker locked(&_cacheLock);
        _cache.remove(path);
    }

    SoundOutputHub() {
        _loop = pa_threaded_mainloop_new();
        if (_loop && pa_threaded_mainloop_start(_loop) < 0) {
            pa_threaded_mainloop_free(_loop);
            _loop = nullptr;
        }
    }

    ~SoundOutputHub() override {
        if (_loop) {
            pa_threaded_mainloop_lock(_loop);
            for (auto& [voice, s] : _streams) {
                closeLocked(*s);
            }
            _streams.clear();
            if (_context) {
                dropContextLocked();
            }
            pa_threaded_mainloop_unlock(_loop);
            pa_threaded_mainloop_stop(_loop);
            pa_threaded_mainloop_free(_loop);
        }
    }

    // Any thread: plays at once when the voice's stream is open and the file decoded, without
    // touching the sound thread. False leaves the reply untouched for the sound thread.
    bool playNow(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler& reply, bool quiet) {
        if (!_loop) {
            return false;
        }
        WavUtil::Pcm pcm;
        {
            QMutexLocker locked(&_cacheLock);
            auto it = _cache.constFind(path);
            if (it == _cache.constEnd()) {
                return false;
            }
            pcm = *it;
        }
        pa_threaded_mainloop_lock(_loop);
        auto it = _streams.find(voice);
        SoundStream* s = it == _streams.end() ? nullptr : it->second.get();
        const bool open = s && s->stream && _context && pa_context_get_state(_context) == PA_CONTEXT_READY &&
                          pa_stream_get_state(s->stream) == PA_STREAM_READY && s->spec.rate == uint32_t(pcm.sampleRate) &&
                          s->spec.channels == uint8_t(pcm.channels);
        if (open) {
            writeLocked(*s, pcm, volume, std::move(reply), quiet);
        }
        pa_threaded_mainloop_unlock(_loop);
        return open;
    }

    // Sound thread: connects, opens and decodes as needed.
    void play(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler reply, bool quiet) {
        QString error;
        const std::optional<WavUtil::Pcm> pcm = pcmOf(path, &error);
        if (!pcm) {
            soundOutputReply(reply, SoundOutputReply::Kind::fileFailed, error);
            return;
        }
        if (!_loop) {
            soundOutputReply(reply, SoundOutputReply::Kind::outputFailed, QStringLiteral("音频线程无法启动"));
            return;
        }
        pa_threaded_mainloop_lock(_loop);
        std::unique_ptr<SoundStream>& slot = _streams[voice];
        if (!slot) {
            slot = std::make_unique<SoundStream>();
            slot->hub = this;
            slot->voice = voice;
        }
        SoundStream& s = *slot;
        if (!connectContextLocked(&error) || !openStreamLocked(s, *pcm, &error)) {
            soundOutputReply(reply, SoundOutputReply::Kind::outputFailed, error);
        } else {
            writeLocked(s, *pcm, volume, std::move(reply), quiet);
        }
        pa_threaded_mainloop_unlock(_loop);
    }

    void prepare(const QString& path) {
        QString error;
        pcmOf(path, &error);
    }

    void release(quint64 voice) {
        if (!_loop) {
            return;
        }
        pa_threaded_mainloop_lock(_loop);
        auto it = _streams.find(voice);
        if (it != _streams.end()) {
            closeLocked(*it->second);
            _streams.erase(it);
        }
        pa_threaded_mainloop_unlock(_loop);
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
        auto* s = static_cast<SoundStream*>(data);
        SoundOutputHub* self = s->hub;
        pa_threaded_mainloop_signal(self->_loop, 0);
        if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
            const quint64 voice = s->voice;
            const quint64 generation = s->generation;
            const QString error = QString::fromUtf8(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
            QMetaObject::invokeMethod(
                self, [self, voice, generation, error] { self->failStream(voice, generation, error); },
                Qt::QueuedConnection);
        }
    }
    // The stream ran dry: its sound has played out.
    static void onUnderflow(pa_stream*, void* data) {
        answerPlayedLocked(*static_cast<SoundStream*>(data));
    }
    // Past its end a sound the server did not report is taken as played; a stream idle for a
    // while is corked, so that the server may suspend the device.
    static void onTimer(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* s = static_cast<SoundStream*>(data);
        if (!s->stream) {
            return;
        }
        if (s->playing) {
            s->playing = false;
            answerPlayedLocked(*s);
            s->hub->restartTimerLocked(*s, soundIdleCorkMs);
        } else if (!s->corked) {
            s->corked = true;
            if (pa_operation* o = pa_stream_cork(s->stream, 1, nullptr, nullptr)) {
                pa_operation_unref(o);
            }
        }
    }

private:
    static void answerPlayedLocked(SoundStream& s) {
        if (!s.pending) {
            return;
        }
        SoundOutputReplyHandler reply = std::move(s.pending);
        s.pending = nullptr;
        if (s.pendingQuiet) {
            soundOutputQuietEnd(std::move(reply));
        } else {
            soundOutputReply(reply, SoundOutputReply::Kind::played);
        }
    }

    // Under the lock, with the context up (it outlives its streams).
    void restartTimerLocked(SoundStream& s, qint64 ms) {
        const pa_usec_t when = pa_rtclock_now() + pa_usec_t(ms) * PA_USEC_PER_MSEC;
        if (!s.timer) {
            s.timer = pa_context_rttime_new(_context, when, &SoundOutputHub::onTimer, &s);
        } else {
            pa_context_rttime_restart(_context, s.timer, when);
        }
    }

    // Under the lock; waits (releasing it) for the server.
    bool connectContextLocked(QString* error) {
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
                return false;
            }
        }
        pa_context_state_t state = pa_context_get_state(_context);
        while (state != PA_CONTEXT_READY && state != PA_CONTEXT_FAILED && state != PA_CONTEXT_TERMINATED) {
            pa_threaded_mainloop_wait(_loop);
            state = pa_context_get_state(_context);
        }
        if (state != PA_CONTEXT_READY) {
            *error = QStringLiteral("无法连接音频服务（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
            dropContextLocked();
            return false;
        }
        return true;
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
        pa_threaded_mainloop_lock(_loop);
        if (_context && generation == _contextGeneration) {
            for (auto& [voice, s] : _streams) {
                closeLocked(*s, QStringLiteral("音频服务断开（%1）").arg(error));
            }
            dropContextLocked();
        }
        pa_threaded_mainloop_unlock(_loop);
    }

    // Under the lock; waits (releasing it) for the server.
    bool openStreamLocked(SoundStream& s, const WavUtil::Pcm& pcm, QString* error) {
        pa_sample_spec spec{};
        spec.format = PA_SAMPLE_S16LE;
        spec.rate = uint32_t(pcm.sampleRate);
        spec.channels = uint8_t(pcm.channels);
        if (s.stream && (spec.rate != s.spec.rate || spec.channels != s.spec.channels ||
                         pa_stream_get_state(s.stream) != PA_STREAM_READY)) {
            closeLocked(s);
        }
        if (s.stream) {
            return true;
        }
        s.spec = spec;
        s.stream = pa_stream_new(_context, "Tavlio", &spec, nullptr);
        if (!s.stream) {
            *error = QStringLiteral("音频输出无法打开（%1）").arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context))));
            return false;
        }
        s.generation = ++_generations;
        pa_stream_set_state_callback(s.stream, &SoundOutputHub::onStreamState, &s);
        pa_stream_set_underflow_callback(s.stream, &SoundOutputHub::onUnderflow, &s);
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
            return false;
        }
        return true;
    }

    // Under the lock. A sound in flight fails with the error, or, without one, is dropped.
    void closeLocked(SoundStream& s, const QString& error = {}) {
        if (s.timer) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(_loop);
            api->time_free(s.timer);
            s.timer = nullptr;
        }
        s.playing = false;
        s.corked = false;
        if (!error.isEmpty() && s.pending) {
            soundOutputReply(s.pending, SoundOutputReply::Kind::outputFailed, error);
        }
        s.pending = nullptr;
        if (!s.stream) {
            return;
        }
        // No callback runs after they were cleared under the lock; posted ones carry copies.
        pa_stream_set_state_callback(s.stream, nullptr, nullptr);
        pa_stream_set_underflow_callback(s.stream, nullptr, nullptr);
        pa_stream_disconnect(s.stream);
        pa_stream_unref(s.stream);
        s.stream = nullptr;
        s.generation = 0;
    }

    // Under the lock: the whole sound at once, at the volume (scaled here: a stream volume may
    // move others'). A failed write closes the stream; the next sound opens it again.
    void writeLocked(SoundStream& s, const WavUtil::Pcm& pcm, double volume, SoundOutputReplyHandler reply,
                     bool quiet) {
        constexpr int fullGain = 32768;
        const int gain = int(std::lround(std::clamp(volume, 0.0, 1.0) * fullGain));
        const auto* src = reinterpret_cast<const qint16*>(pcm.data.constData());
        const size_t total = size_t(pcm.data.size());
        if (s.pending) {
            soundOutputReply(s.pending, SoundOutputReply::Kind::played);  // superseded
        }
        s.pending = std::move(reply);
        s.pendingQuiet = quiet;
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
            if (gain == fullGain) {
                std::memcpy(out, in, n); // full volume: the samples as they are
            } else {
                for (size_t i = 0; i < n / 2; ++i) {
                    out[i] = qToLittleEndian(qint16((qFromLittleEndian(in[i]) * gain) >> 15));
                }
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
            closeLocked(s, QStringLiteral("音频输出中断（音频输出写入失败（%1））")
                               .arg(QString::fromUtf8(pa_strerror(pa_context_errno(_context)))));
            return;
        }
        const qint64 frames = pcm.data.size() / (pcm.channels * 2);
        s.playing = true;
        restartTimerLocked(s, frames * 1000 / pcm.sampleRate + soundEndGraceMs);
    }

    void failStream(quint64 voice, quint64 generation, const QString& error) {
        pa_threaded_mainloop_lock(_loop);
        auto it = _streams.find(voice);
        if (it != _streams.end() && it->second->generation == generation) {
            closeLocked(*it->second, QStringLiteral("音频输出中断（%1）").arg(error));
        }
        pa_threaded_mainloop_unlock(_loop);
    }

    // Sound thread: the file as the streams take it, decoded once: the pool's local files never
    // change under their names (another rate is another file).
    std::optional<WavUtil::Pcm> pcmOf(const QString& path, QString* error) {
        {
            QMutexLocker locked(&_cacheLock);
            auto it = _cache.constFind(path);
            if (it != _cache.constEnd()) {
                return *it;
            }
        }
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("音效文件不存在");
            return std::nullopt;
        }
        const std::optional<WavUtil::Pcm> decoded = WavUtil::decode(file.readAll());
        WavUtil::Pcm pcm = decoded ? WavUtil::toPlayable(*decoded) : WavUtil::Pcm();
        if (pcm.data.isEmpty()) {
            *error = QStringLiteral("音效文件无法解码");
            return std::nullopt;
        }
        QMutexLocker locked(&_cacheLock);
        if (_cache.size() >= soundCacheLimit) {
            _cache.clear();
        }
        _cache.insert(path, pcm);
        return pcm;
    }

    pa_threaded_mainloop* _loop = nullptr;
    // The rest is guarded by the loop's lock, but for the cache.
    pa_context* _context = nullptr;
    quint64 _contextGeneration = 0;
    std::unordered_map<quint64, std::unique_ptr<SoundStream>> _streams;
    quint64 _generations = 0;
    QMutex _cacheLock;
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
    // The quiet sounds played out, waiting for collectEnded().
    std::mutex endedLock;
    std::vector<SoundOutputReplyHandler> ended;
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

void soundOutputQuietEnd(SoundOutputReplyHandler reply) {
    SoundOutputState& s = soundOutputState();
    const std::lock_guard<std::mutex> locked(s.endedLock);
    s.ended.push_back(std::move(reply));
}

}  // namespace

quint64 SoundOutput::newVoice() {
    return ++soundOutputState().nextVoice;
}

void SoundOutput::play(quint64 voice, const QString& path, double volume, SoundOutputReplyHandler reply, bool quietEnd) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped) {
        if (reply) {
            reply({SoundOutputReply::Kind::outputFailed, QStringLiteral("音频输出已关闭")});
        }
        return;
    }
    SoundOutputHub* hub = s.hub;
    if (hub->playNow(voice, path, volume, reply, quietEnd)) {
        return;
    }
    QMetaObject::invokeMethod(
        hub,
        [hub, voice, path, volume, quietEnd, reply = std::move(reply)]() mutable {
            hub->play(voice, path, volume, std::move(reply), quietEnd);
        },
        Qt::QueuedConnection);
}

void SoundOutput::collectEnded() {
    SoundOutputState& s = soundOutputState();
    std::vector<SoundOutputReplyHandler> ended;
    {
        const std::lock_guard<std::mutex> locked(s.endedLock);
        ended.swap(s.ended);
    }
    for (const SoundOutputReplyHandler& reply : ended) {
        reply({SoundOutputReply::Kind::played, {}});
    }
}

void SoundOutput::prepare(const QString& path) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped) {
        return;
    }
    SoundOutputHub* hub = s.hub;
    QMetaObject::invokeMethod(hub, [hub, path] { hub->prepare(path); }, Qt::QueuedConnection);
}

void SoundOutput::forget(const QString& path) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped || !s.hub) {
        return;
    }
    s.hub->forget(path);
}

void SoundOutput::release(quint64 voice) {
    SoundOutputState& s = soundOutputState();
    if (s.stopped) {
        return;
    }
    SoundOutputHub* hub = s.hub;
    QMetaObject::invokeMethod(hub, [hub, voice] { hub->release(voice); }, Qt::QueuedConnection);
}
