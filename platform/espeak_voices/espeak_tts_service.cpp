#include "platform/espeak_voices/espeak_tts_service.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <coroutine>
#include <deque>
#include <mutex>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <thread>

// The samples of one utterance after another on one audio-server stream, written on a thread
// of its own (writing blocks at the pace of playback). The engine's thread hands the samples
// over directly, so the owner's thread only hears of an utterance's start and end. Cancelling
// drops what is queued and flushes the stream; what it reports reaches the owner's thread.
class EspeakPcmPlayer {
public:
    enum class Report { started, drained, failed };
    using Reporter = std::function<void(quint64 utterance, Report report, QString message)>;

    EspeakPcmPlayer(QObject* owner, Reporter reporter) : _owner(owner), _reporter(std::move(reporter)) {
        _thread = std::thread([this] { loop(); });
    }
    ~EspeakPcmPlayer() { shutDown(); }
    // Ends the thread and frees the stream; nothing is reported afterwards. The owner calls it
    // before it goes (the engine's thread may still hold the player for a moment).
    void shutDown() {
        {
            std::lock_guard lock(_mutex);
            if (_stopping) {
                return;
            }
            _stopping = true;
            _commands.clear();
            _active.store(0);
            _allowed = 0;
        }
        _wake.notify_all();
        _thread.join();
        if (_stream) {
            pa_simple_free(_stream);
            _stream = nullptr;
        }
    }
    // The owner's thread: samples of this utterance may come from now on.
    void expect(quint64 utterance) {
        std::lock_guard lock(_mutex);
        _allowed = utterance;
    }
    // The engine's thread: the first samples of the expected utterance open it on the stream.
    void write(quint64 utterance, int sampleRate, QByteArray samples) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping || utterance != _allowed) {
                return;
            }
            if (_active.load() != utterance) {
                _active.store(utterance);
                _commands.push_back(Command{Command::begin, utterance, sampleRate, {}});
            }
            _commands.push_back(Command{Command::data, utterance, 0, std::move(samples)});
        }
        _wake.notify_one();
    }
    // The engine's thread: the synthesis ended; an utterance that never sounded is not played.
    void finish(quint64 utterance) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping || utterance != _allowed || _active.load() != utterance) {
                return;
            }
            _commands.push_back(Command{Command::finish, utterance, 0, {}});
        }
        _wake.notify_one();
    }
    // The engine's thread: the synthesis failed.
    void synthesisFailed(quint64 utterance, const QString& message) {
        std::lock_guard lock(_mutex);
        if (utterance == _allowed) {
            post(utterance, Report::failed, message);
        }
    }
    void cancel() {
        {
            std::lock_guard lock(_mutex);
            _allowed = 0;
            _active.store(0);
            _commands.clear();
            _commands.push_back(Command{Command::flush, 0, 0, {}});
        }
        _wake.notify_one();
    }

private:
    struct Command {
        enum Kind { begin, data, finish, flush } kind;
        quint64 utterance;
        int sampleRate;
        QByteArray samples;
    };
    // With the mutex held.
    void post(quint64 utterance, Report r, const QString& message) {
        if (_stopping) {
            return;
        }
        QMetaObject::invokeMethod(
            _owner, [reporter = _reporter, utterance, r, message] { reporter(utterance, r, message); },
            Qt::QueuedConnection);
    }
    void report(quint64 utterance, Report r, QString message = {}) {
        std::lock_guard lock(_mutex);
        post(utterance, r, message);
    }
    bool current(quint64 utterance) const { return utterance != 0 && _active.load() == utterance; }
    void fail(quint64 utterance, int error) {
        if (_stream) {
            pa_simple_free(_stream);
            _stream = nullptr;
        }
        {
            std::lock_guard lock(_mutex);
            // Its later samples are dropped rather than played on a new stream.
            if (_allowed == utterance) {
                _allowed = 0;
            }
            post(utterance, Report::failed, QString::fromUtf8(pa_strerror(error)));
        }
        _active.compare_exchange_strong(utterance, 0);
    }
    void loop() {
        for (;;) {
            Command c;
            {
                std::unique_lock lock(_mutex);
                _wake.wait(lock, [&] { return _stopping || !_commands.empty(); });
                if (_stopping) {
                    return;
                }
                c = std::move(_commands.front());
                _commands.pop_front();
            }
            int error = 0;
            switch (c.kind) {
            case Command::flush:
                if (_stream) {
                    pa_simple_flush(_stream, &error);
                }
                break;
            case Command::begin:
                if (!current(c.utterance)) {
                    break;
                }
                _wroteAny = false;
                if (_stream && _rate != c.sampleRate) {
                    pa_simple_free(_stream);
                    _stream = nullptr;
                }
                if (!_stream) {
                    pa_sample_spec spec{PA_SAMPLE_S16LE, uint32_t(c.sampleRate), 1};
                    // Sized for speech: a few hundred milliseconds buffered, asked for in large
                    // pieces, so the audio library's thread wakes a few times a second. A stop
                    // is still heard at once: it flushes what the server holds.
                    const uint32_t bytesPerMs = uint32_t(c.sampleRate) * 2 / 1000;
                    pa_buffer_attr attr{uint32_t(-1), bytesPerMs * targetMs, uint32_t(-1), bytesPerMs * requestMs,
                                        uint32_t(-1)};
                    _stream = pa_simple_new(nullptr, "Tavlio", PA_STREAM_PLAYBACK, nullptr, "read-aloud", &spec,
                                            nullptr, &attr, &error);
                    _rate = c.sampleRate;
                    if (!_stream) {
                        fail(c.utterance, error);
                    }
                }
                break;
            case Command::data: {
                qsizetype at = 0;
                const qsizetype piece = qsizetype(_rate / 20) * 2; // 50 ms
                while (_stream && current(c.utterance) && at < c.samples.size()) {
                    const qsizetype n = std::min(piece, c.samples.size() - at);
                    if (pa_simple_write(_stream, c.samples.constData() + at, size_t(n), &error) < 0) {
                        fail(c.utterance, error);
                        break;
                    }
                    at += n;
                    if (!_wroteAny) {
                        _wroteAny = true;
                        report(c.utterance, Report::started);
                    }
                }
                break;
            }
            case Command::finish: {
                // Draining blocks until the server has played everything, so it waits only for
                // the last tenth of a second; until then a stop still gets through. The wait is
                // one sleep for what is buffered beyond that, not a poll.
                bool failed = false;
                while (_stream && current(c.utterance)) {
                    const pa_usec_t latency = pa_simple_get_latency(_stream, &error);
                    if (latency == pa_usec_t(-1)) {
                        fail(c.utterance, error);
                        failed = true;
                        break;
                    }
                    if (latency <= 100'000) {
                        break;
                    }
                    std::unique_lock lock(_mutex);
                    _wake.wait_for(lock, std::chrono::microseconds(latency - 100'000),
                                   [&] { return _stopping || !current(c.utterance); });
                }
                if (failed || !_stream || !current(c.utterance)) {
                    break;
                }
                if (pa_simple_drain(_stream, &error) < 0) {
                    fail(c.utterance, error);
                    break;
                }
                report(c.utterance, Report::drained);
                break;
            }
            }
        }
    }

    static constexpr uint32_t targetMs = 400;
    static constexpr uint32_t requestMs = 200;
    QObject* _owner;
    Reporter _reporter;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Command> _commands;
    bool _stopping = false;
    quint64 _allowed = 0; // the utterance whose samples are taken
    std::atomic<quint64> _active{0};
    std::thread _thread;
    // Player-thread state.
    pa_simple* _stream = nullptr;
    int _rate = 0;
    bool _wroteAny = false;
};

namespace {
// Waits for the engine's answer to a voice check without blocking the loop.
struct EspeakVoiceCheckAwaiter {
    std::shared_ptr<bool> ok;
    QString id;
    QObject* context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) {
        EspeakEngine::instance().checkVoice(id, context, [ok = ok, h](bool answer) {
            *ok = answer;
            h.resume();
        });
    }
    bool await_resume() const { return *ok; }
};
} // namespace

EspeakTtsService::EspeakTtsService(QObject* parent) : SystemTtsService(parent) {
    _player = std::make_shared<EspeakPcmPlayer>(this, [this](quint64 u, EspeakPcmPlayer::Report r, QString message) {
        switch (r) {
        case EspeakPcmPlayer::Report::started:
            onStarted(u);
            break;
        case EspeakPcmPlayer::Report::drained:
            onDrained(u);
            break;
        case EspeakPcmPlayer::Report::failed:
            onFailed(u, message);
            break;
        }
    });
}

EspeakTtsService::~EspeakTtsService() {
    if (_synthesis) {
        _synthesis->cancel();
    }
    _player->shutDown();
}

int EspeakTtsService::wordsPerMinuteForRate(double rate) {
    return std::clamp(int(std::lround(350.0 * rate)), EspeakEngine::minWordsPerMinute, EspeakEngine::maxWordsPerMinute);
}

QCoro::Task<bool> EspeakTtsService::speak(QString text) {
    cancelCurrent();
    const quint64 utterance = ++_lastUtterance;
    _utterance = utterance;
    _startedSent = false;
    EspeakSynthesisRequest request{_voiceId, text, _wordsPerMinute, _volume};
    _player->expect(utterance);
    // Both run on the engine's thread: the samples go straight to the player, which tells this
    // thread of the start and the end only.
    _synthesis = EspeakEngine::instance().synthesize(
        std::move(request), nullptr,
        [player = _player, utterance](QByteArray chunk) {
            player->write(utterance, EspeakEngine::instance().sampleRate(), std::move(chunk));
        },
        [player = _player, utterance](QString error) {
            if (!error.isEmpty()) {
                player->synthesisFailed(utterance, error);
                return;
            }
            // A text without any sound never starts: the speaker's start timer deals with it.
            player->finish(utterance);
        });
    co_return true;
}

QCoro::Task<bool> EspeakTtsService::setVoice(QMap<QString, QString> values) {
    const QString id = values.value(QStringLiteral("identifier"));
    if (id.isEmpty()) {
        co_return false;
    }
    EspeakVoiceCheckAwaiter check{std::make_shared<bool>(false), id, this};
    const bool accepted = co_await check;
    if (accepted) {
        _voiceId = id;
    }
    co_return accepted;
}

QCoro::Task<void> EspeakTtsService::setVolume(double volume) {
    _volume = std::max(0, int(std::lround(volume * 100.0)));
    co_return;
}

QCoro::Task<void> EspeakTtsService::setSpeechRate(double rate) {
    _wordsPerMinute = wordsPerMinuteForRate(rate);
    co_return;
}

QCoro::Task<void> EspeakTtsService::stop() {
    if (cancelCurrent()) {
        Q_EMIT cancelled();
    }
    co_return;
}

bool EspeakTtsService::cancelCurrent() {
    const bool running = _utterance != 0;
    if (_synthesis) {
        _synthesis->cancel();
        _synthesis.reset();
    }
    if (running) {
        _player->cancel();
    }
    _utterance = 0;
    return running;
}

void EspeakTtsService::onStarted(quint64 utterance) {
    if (utterance == _utterance && !_startedSent) {
        _startedSent = true;
        Q_EMIT started();
    }
}

void EspeakTtsService::onDrained(quint64 utterance) {
    if (utterance == _utterance) {
        _utterance = 0;
        _synthesis.reset();
        Q_EMIT completed();
    }
}

void EspeakTtsService::onFailed(quint64 utterance, const QString& message) {
    if (utterance == _utterance) {
        cancelCurrent();
        Q_EMIT failed(message);
    }
}
