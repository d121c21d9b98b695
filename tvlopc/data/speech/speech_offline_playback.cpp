/*
 * Plays a run of audio clips without gaps by loading ahead and alternating between two players.
 * SpeechAudioBuffer loads clips one at a time into a bounded queue; _prepare() takes one, writes
 * it to a temporary WAV file and loads it into the idle player while the other one sounds. The
 * coroutines wake each other through CompletionSignal objects and hold shared pointers to their
 * owners, so both classes must be owned by a shared_ptr. cancel() ends the supply of clips, and
 * closing the players ends the clip that sounds. _play() does its cleanup in a fixed order, with
 * the temporary folder last.
 */
#include "data/speech/speech_offline_playback.h"

#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "platform/sound_player/speech_clip_player.h"
#include "tvlo_onnxruntime/src/audio/speech_audio.h"
#include "tvlo_onnxruntime/src/speech_errors.h"
#include "utils/log_util.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <vector>

namespace {
// Whole milliseconds, rounded toward zero: 1999 µs gives 1.
qint64 speechMs(qint64 us) {
    return us / 1000;
}

QString speechRatio(double ratio) {
    return QString::number(ratio, 'f', 2);
}
} // namespace

// ---- Buffer ----

SpeechAudioBuffer::SpeechAudioBuffer(int count, Load load, OnReady onReady, std::shared_ptr<SpeechBufferPolicy> policy,
                                     int start)
    : _count(count), _load(std::move(load)), _onReady(std::move(onReady)), _policy(std::move(policy)), _next(start),
      _signal(std::make_shared<CompletionSignal>()) {}

// Reaching one bound is enough. The check runs before a load, so the last clip may overshoot: with
// a target of 10 s and 9 s queued, a 4 s clip is still loaded and makes 13 s.
bool SpeechAudioBuffer::_atLimit(qint64 target) const {
    return _queue.size() >= maxClips || _bytes >= maxBytes || _buffered >= maxDuration || _buffered >= target;
}

bool SpeechAudioBuffer::_full() const {
    // The target is asked for on each check, so a change in the policy takes effect from the next
    // clip.
    return _atLimit(_policy->aheadDuration());
}

// Wakes those waiting for a change. The fresh signal is in place before the old one completes, so
// a woken loop that has to wait again gets one that is still open.
void SpeechAudioBuffer::_notify() {
    std::shared_ptr<CompletionSignal> old = std::move(_signal);
    _signal = std::make_shared<CompletionSignal>();
    old->complete();
}

// Starts the producer unless one runs, and may be called at any time. After an error it stays
// idle, so a failed clip is not tried again.
void SpeechAudioBuffer::_fill() {
    if (_cancelled || _producing || _error || _next >= _count || _full()) {
        return;
    }
    // Set before the call, because _produce() runs at once up to its first suspension and the flag
    // is what keeps a second producer out.
    _producing = true;
    // The task is dropped on purpose; the coroutine goes on, and the pointer passed to it keeps
    // the buffer alive.
    [[maybe_unused]] QCoro::Task<void> producing = _produce(shared_from_this());
}

QCoro::Task<void> SpeechAudioBuffer::_produce(std::shared_ptr<SpeechAudioBuffer> self) {
    try {
        while (!self->_cancelled && self->_next < self->_count && !self->_full()) {
            const int index = self->_next;
            const qint64 started = Clock::instance().monotonicUs();
            QCoro::Task<QByteArray> loading = self->_load(index);
            QByteArray bytes = co_await std::move(loading);
            // cancel() may have run during the load and has already zeroed the totals, so adding
            // this clip would leave them wrong.
            if (self->_cancelled) {
                break; // the clip is dropped
            }
            const std::optional<qint64> duration = SpeechAudio::duration(bytes);
            if (!duration) {
                throw SpeechFormatError(QStringLiteral("离线音频格式异常，请重新尝试"));
            }
            // Read here because the next line moves the bytes away.
            const qint64 size = bytes.size();
            self->_queue.append(SpeechBufferedAudio{index, std::move(bytes), *duration});
            self->_next += 1;
            self->_buffered += *duration;
            self->_bytes += size;
            // Called after the totals are updated, so the callback's view of buffered() includes
            // this clip.
            if (self->_onReady) {
                self->_onReady(index, Clock::instance().monotonicUs() - started, *duration);
            }
            self->_notify();
        }
    } catch (...) {
        // Kept for the consumer; no later sentence is loaded.
        self->_error = std::current_exception();
    }
    // Cleared before the notice: a consumer that woke to an empty queue and still saw a producer
    // would wait for a signal that no one sends.
    self->_producing = false;
    self->_notify();
}

// Returns the next clip in order, or nullopt at the end or after cancel(). The queue is looked at
// before the error, so clips loaded ahead of a failure are still delivered; after them each call
// rethrows it.
QCoro::Task<std::optional<SpeechBufferedAudio>> SpeechAudioBuffer::take() {
    std::shared_ptr<SpeechAudioBuffer> self = shared_from_this();
    while (true) {
        self->_fill();
        if (self->_cancelled || !self->_queue.isEmpty()) {
            break;
        }
        if (self->_error) {
            std::rethrow_exception(self->_error);
        }
        if (!self->_producing && self->_next >= self->_count) {
            co_return std::nullopt;
        }
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_signal);
        co_await waiting;
    }
    if (self->_cancelled) {
        co_return std::nullopt;
    }
    SpeechBufferedAudio audio = self->_queue.takeFirst();
    self->_buffered -= audio.duration;
    self->_bytes -= audio.bytes.size();
    // Taking a clip may have brought the queue below its limit, so loading resumes now and not at
    // the next take().
    self->_fill();
    co_return audio;
}

// Waits for a first reserve of audio. It doesn't throw: an error ends the wait and is left for
// take().
QCoro::Task<void> SpeechAudioBuffer::warmUp() {
    std::shared_ptr<SpeechAudioBuffer> self = shared_from_this();
    self->_fill();
    // The smaller target counts because the producer stops at aheadDuration(). With 8 s ahead and
    // a startup target of 12 s, waiting for 12 s might not end. Running out of clips ends the wait
    // too.
    while (!self->_cancelled && !self->_error && (self->_producing || self->_next < self->_count) &&
           !self->_atLimit(std::min(self->_policy->aheadDuration(), self->_policy->startupTarget()))) {
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_signal);
        co_await waiting;
        self->_fill();
    }
}

// Doesn't interrupt a load in flight; _produce() drops its result. The notice wakes a waiting
// take(), which then returns nullopt.
void SpeechAudioBuffer::cancel() {
    _cancelled = true;
    _queue.clear();
    _buffered = 0;
    _bytes = 0;
    _notify();
}

// ---- Players ----

struct SpeechOfflinePlayback::Clip {
    int index = 0;
    qint64 duration = 0;
    // Position in _players, 0 or 1; the following clip goes to the other one.
    int player = 0;
};

// Joins a SpeechClipPlayer to the file it has loaded, and turns its completed and failed signals
// into one result that play() awaits.
class SpeechOfflinePlayback::Player : public std::enable_shared_from_this<Player> {
public:
    explicit Player(std::unique_ptr<SpeechClipPlayer> player) : _player(std::move(player)) {}

    // Kept out of the constructor because weak_from_this() is empty until a shared_ptr owns the
    // object. The handlers hold weak pointers, as strong ones would make the player keep itself
    // alive through its own connections.
    void listen() {
        const std::weak_ptr<Player> weak = weak_from_this();
        QObject::connect(_player.get(), &SpeechClipPlayer::completed, _player.get(), [weak] {
            if (const std::shared_ptr<Player> p = weak.lock()) {
                p->complete();
            }
        });
        QObject::connect(_player.get(), &SpeechClipPlayer::failed, _player.get(), [weak](const QString& error) {
            if (const std::shared_ptr<Player> p = weak.lock()) {
                p->complete(std::make_exception_ptr(SpeechStateError(
                    error.isEmpty() ? QStringLiteral("离线音频播放失败，请重新尝试") : error)));
            }
        });
    }

    // Loads a file and deletes the previous one afterwards, once the player has moved off it. If
    // loading throws, the old file stays until the folder is removed. A closed player returns
    // quietly.
    QCoro::Task<void> prepare(QString file) {
        std::shared_ptr<Player> self = shared_from_this();
        if (self->_closed) {
            co_return;
        }
        const QString old = self->_file;
        self->_file = file;
        QCoro::Task<void> loading = self->_player->setSource(file);
        co_await std::move(loading);
        if (!old.isEmpty()) {
            QFile::remove(old); // failures ignored
        }
    }

    // Returns when the clip ends or the player is closed, and throws when it fails or overruns its
    // deadline.
    QCoro::Task<void> play(qint64 duration) {
        std::shared_ptr<Player> self = shared_from_this();
        if (self->_closed) {
            co_return;
        }
        auto c = std::make_shared<CompletionSignal>();
        // In place before resume(), so an end or failure reported while the clip starts isn't
        // lost.
        self->_completer = c;
        // Ends the wait if the player reports nothing: a clip of 3000000 µs gets 3000 ms plus
        // endGraceMs.
        std::unique_ptr<ClockTimer> deadline = Clock::instance().singleShot(speechMs(duration) + endGraceMs, [c] {
            c->complete(std::make_exception_ptr(SpeechStateError(QStringLiteral("离线音频播放超时，请重新尝试"))));
        });
        std::exception_ptr failure;
        try {
            QCoro::Task<void> starting = self->_player->resume();
            co_await std::move(starting);
            CompletionSignal::Awaiter ending = CompletionSignal::wait(c);
            co_await ending;
        } catch (...) {
            failure = std::current_exception();
        }
        deadline->cancel();
        // Cleared just if it is still this call's own; complete() may have taken it already.
        if (self->_completer == c) {
            self->_completer.reset();
        }
        // Covers the path where resume() threw and nothing has completed the signal.
        c->complete();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

    // The completer is taken out before it is completed, so a second event for the same clip finds
    // none and is ignored.
    void complete(std::exception_ptr error = nullptr) {
        std::shared_ptr<CompletionSignal> c = std::move(_completer);
        _completer.reset();
        if (c) {
            c->complete(error);
        }
    }

    // The first caller shuts the player down; later callers wait for the same end. From then on
    // prepare() and play() return at once.
    QCoro::Task<void> close() {
        std::shared_ptr<Player> self = shared_from_this();
        if (!self->_closing) {
            self->_closing = std::make_shared<CompletionSignal>();
            self->_closed = true;
            self->complete(); // a clip that plays counts as ended
            // A failing dispose() is swallowed, since _closing must complete or those waiting on
            // it would hang.
            try {
                QCoro::Task<void> disposing = self->_player->dispose();
                co_await std::move(disposing);
            } catch (...) {
            }
            QObject::disconnect(self->_player.get(), nullptr, nullptr, nullptr);
            self->_closing->complete();
        }
        CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_closing);
        co_await waiting;
    }

private:
    std::unique_ptr<SpeechClipPlayer> _player;
    // Set while play() waits for its clip to end; empty otherwise.
    std::shared_ptr<CompletionSignal> _completer;
    // Its presence marks that closing has begun.
    std::shared_ptr<CompletionSignal> _closing;
    // The file last given to the player, remembered so that the next prepare() can delete it.
    QString _file;
    bool _closed = false;
};

// ---- Playback ----

std::shared_ptr<SpeechOfflinePlayback> SpeechOfflinePlayback::create(Options options) {
    return std::shared_ptr<SpeechOfflinePlayback>(new SpeechOfflinePlayback(std::move(options)));
}

SpeechOfflinePlayback::SpeechOfflinePlayback(Options options) : _o(std::move(options)) {
    if (!_o.playerFactory) {
        _o.playerFactory = [] { return std::make_unique<AudioSpeechClipPlayer>(); };
    }
    // The callback is made before the buffer exists, so it gets a slot that is filled below. The
    // slot holds a weak pointer because the buffer owns the callback and would otherwise own
    // itself.
    auto buffer = std::make_shared<std::weak_ptr<SpeechAudioBuffer>>();
    SpeechAudioBuffer::OnReady onReady = [buffer](int index, qint64 render, qint64 audio) {
        const std::shared_ptr<SpeechAudioBuffer> b = buffer->lock();
        LogUtil::d(QStringLiteral("[speech] audioReady index=%1 waitMs=%2 audioMs=%3 aheadMs=%4")
                       .arg(index)
                       .arg(speechMs(render))
                       .arg(speechMs(audio))
                       .arg(speechMs(b ? b->buffered() : 0)));
    };
    _buffer = std::make_shared<SpeechAudioBuffer>(_o.count, _o.load, std::move(onReady), _o.policy, _o.start);
    *buffer = _buffer;
}

SpeechOfflinePlayback::~SpeechOfflinePlayback() = default;

// Without an isActive callback, cancellation alone decides.
bool SpeechOfflinePlayback::_active() const {
    return !_cancelled && (!_o.isActive || _o.isActive());
}

// Stops further clips and wakes a waiting take(), but leaves a sounding clip alone; stop() closes
// the players as well.
void SpeechOfflinePlayback::cancel() {
    _cancelled = true;
    _buffer->cancel();
}

// The first call starts the playback. Later calls join it and get the same end or the same error.
QCoro::Task<void> SpeechOfflinePlayback::play() {
    std::shared_ptr<SpeechOfflinePlayback> self = shared_from_this();
    if (!self->_playing) {
        self->_playing = std::make_shared<CompletionSignal>();
        // The object is passed as a parameter, not captured: the lambda is a temporary that is
        // gone when the coroutine resumes, while parameters live in the coroutine's frame.
        [[maybe_unused]] QCoro::Task<void> running = [](std::shared_ptr<SpeechOfflinePlayback> p) -> QCoro::Task<void> {
            try {
                QCoro::Task<void> playing = _play(p);
                co_await std::move(playing);
                p->_playing->complete();
            } catch (...) {
                p->_playing->complete(std::current_exception());
            }
        }(self);
    }
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_playing);
    co_await waiting;
}

// Cancels before closing the players: closing makes the current play() return, and _play() must
// then find itself inactive or it would go on to the next clip. A playback error is swallowed
// here, as those awaiting play() receive it.
QCoro::Task<void> SpeechOfflinePlayback::stop() {
    std::shared_ptr<SpeechOfflinePlayback> self = shared_from_this();
    self->cancel();
    QCoro::Task<void> disposing = self->_disposePlayers();
    co_await std::move(disposing);
    if (self->_playing) {
        try {
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_playing);
            co_await waiting;
        } catch (...) {
        }
    }
}

// Reached from both stop() and the end of _play(); whoever comes first closes the players and the
// other waits.
QCoro::Task<void> SpeechOfflinePlayback::_disposePlayers() {
    std::shared_ptr<SpeechOfflinePlayback> self = shared_from_this();
    if (!self->_disposing) {
        self->_disposing = std::make_shared<CompletionSignal>();
        std::vector<QCoro::Task<void>> closing;
        for (const std::shared_ptr<Player>& p : std::as_const(self->_players)) {
            // close() starts running when called, so both players shut down side by side and the
            // loop below just collects their ends.
            closing.push_back(p->close());
        }
        for (QCoro::Task<void>& c : closing) {
            co_await std::move(c);
        }
        self->_disposing->complete();
    }
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_disposing);
    co_await waiting;
}

// Moves one clip from the buffer to the given player. Returns nullopt when the clips run out or
// the playback is no longer active, which ends the loop in _play().
QCoro::Task<std::optional<SpeechOfflinePlayback::Clip>> SpeechOfflinePlayback::_prepare(
    std::shared_ptr<SpeechOfflinePlayback> self, int player) {
    // True while this call waits on an empty buffer, so _play() can tell late audio from a slow
    // player. It is set before take(), which may remove the clip at once.
    self->_starved = self->_buffer->isEmpty();
    QCoro::Task<std::optional<SpeechBufferedAudio>> taking = self->_buffer->take();
    std::optional<SpeechBufferedAudio> audio;
    try {
        audio = co_await std::move(taking);
    } catch (...) {
        self->_starved = false;
        throw;
    }
    self->_starved = false;
    if (!self->_active() || !audio || !self->_bufferDirectory) {
        co_return std::nullopt;
    }
    // Measured from after take(), so the time covers the file and the player, not the wait for
    // audio.
    const qint64 started = Clock::instance().monotonicUs();
    const QString path = self->_bufferDirectory->filePath(QString::number(audio->index) + QStringLiteral(".wav"));
    QFile file(path);
    // The folder is the playback's own: a name that exists already is refused, never reused.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(audio->bytes) != audio->bytes.size()) {
        throw SpeechFileSystemError(QStringLiteral("无法写入朗读音频"), path);
    }
    // Closing flushes QFile's buffer, so the player finds the whole clip when it opens the path.
    file.close();
    if (!self->_active()) {
        co_return std::nullopt;
    }
    QCoro::Task<void> loading = self->_players[player]->prepare(path);
    co_await std::move(loading);
    if (!self->_active()) {
        co_return std::nullopt;
    }
    const qint64 elapsed = speechMs(Clock::instance().monotonicUs() - started);
    if (elapsed >= 100) {
        LogUtil::d(QStringLiteral("[speech] load index=%1 elapsedMs=%2").arg(audio->index).arg(elapsed));
    }
    co_return Clip{audio->index, audio->duration, player};
}

// Runs beside the playing clip. The result is stored before the signal completes, and an error
// travels through the signal, so it surfaces in _play() when that waits for this clip.
QCoro::Task<void> SpeechOfflinePlayback::_prepareNext(std::shared_ptr<SpeechOfflinePlayback> self, int player) {
    const std::shared_ptr<CompletionSignal> done = self->_nextClip;
    const std::shared_ptr<std::optional<Clip>> result = self->_nextResult;
    try {
        QCoro::Task<std::optional<Clip>> preparing = _prepare(self, player);
        *result = co_await std::move(preparing);
        done->complete();
    } catch (...) {
        done->complete(std::current_exception());
    }
}

void SpeechOfflinePlayback::_logEnd() const {
    const SpeechBufferPolicy& p = *_o.policy;
    LogUtil::i(QStringLiteral("[speech] end segments=%1 synthMs=%2 audioMs=%3 underruns=%4 rtf=%5")
                   .arg(p.segments)
                   .arg(speechMs(p.synthesisTime))
                   .arg(speechMs(p.audioTime))
                   .arg(p.underruns)
                   .arg(speechRatio(p.realtimeRatio())));
}

QCoro::Task<void> SpeechOfflinePlayback::_play(std::shared_ptr<SpeechOfflinePlayback> self) {
    if (!self->_active()) {
        co_return;
    }
    Clock& clock = Clock::instance();
    const qint64 startup = clock.monotonicUs();
    // Two players, so that one can load while the other sounds.
    for (int i = 0; i < 2; ++i) {
        auto player = std::make_shared<Player>(self->_o.playerFactory());
        player->listen();
        self->_players.append(player);
    }
    std::exception_ptr failure;
    try {
        if (self->_o.onBuffering) {
            self->_o.onBuffering(self->_o.start);
        }
        auto folder = std::make_unique<QTemporaryDir>(self->_o.cacheDirectory + QStringLiteral("/tvlo-speech-buffer-XXXXXX"));
        if (!folder->isValid()) {
            throw SpeechFileSystemError(QStringLiteral("无法创建朗读缓冲目录"), self->_o.cacheDirectory);
        }
        self->_bufferDirectory = std::move(folder);
        std::optional<Clip> clip;
        if (self->_active()) {
            // Builds up a reserve before the first clip, which lowers the chance of a gap right
            // after the start.
            QCoro::Task<void> warming = self->_buffer->warmUp();
            co_await std::move(warming);
            QCoro::Task<std::optional<Clip>> first = _prepare(self, 0);
            clip = co_await std::move(first);
            if (self->_active() && clip) {
                LogUtil::i(QStringLiteral("[speech] ready startupMs=%1 aheadMs=%2")
                               .arg(speechMs(clock.monotonicUs() - startup))
                               .arg(speechMs(self->_buffer->buffered() + clip->duration)));
            }
        }
        while (self->_active() && clip) {
            self->_nextClip = std::make_shared<CompletionSignal>();
            self->_nextResult = std::make_shared<std::optional<Clip>>();
            // Started before the current clip sounds, which gives the loading that clip's whole
            // length. The index flips between 0 and 1.
            [[maybe_unused]] QCoro::Task<void> next = _prepareNext(self, 1 - clip->player);
            if (self->_o.onPlaying) {
                self->_o.onPlaying(clip->index);
            }
            QCoro::Task<void> playing = self->_players[clip->player]->play(clip->duration);
            co_await std::move(playing);
            if (!self->_active()) {
                break;
            }
            // Both values are read before the wait below, because _prepare() clears _starved as
            // soon as its audio arrives.
            const bool nextReady = self->_nextClip->isDone();
            const bool starved = !nextReady && self->_starved;
            const qint64 waitStart = clock.monotonicUs();
            // Not reported after the last clip: with a count of 5, index 4 gives 5 < 5, which is
            // false.
            if (!nextReady && clip->index + 1 < self->_o.count && self->_o.onBuffering) {
                self->_o.onBuffering(clip->index + 1);
            }
            const std::shared_ptr<std::optional<Clip>> result = self->_nextResult;
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_nextClip);
            co_await waiting;
            clip = *result;
            const qint64 waited = speechMs(clock.monotonicUs() - waitStart);
            // Waits under 200 ms are not reported. A wait of 350 ms counts as an underrun if the
            // buffer was empty, and is otherwise logged as the player's delay.
            if (self->_active() && clip && waited >= 200) {
                if (starved) {
                    self->_o.policy->underruns += 1;
                    LogUtil::i(QStringLiteral("[speech] rebuffer totalWaitMs=%1 aheadMs=%2 rtf=%3")
                                   .arg(waited)
                                   .arg(speechMs(self->_buffer->buffered() + clip->duration))
                                   .arg(speechRatio(self->_o.policy->realtimeRatio())));
                } else {
                    LogUtil::i(QStringLiteral("[speech] playerWait index=%1 elapsedMs=%2").arg(clip->index).arg(waited));
                }
            }
        }
    } catch (...) {
        // Kept for later, since C++ forbids co_await inside a catch block and the cleanup below
        // has to wait.
        failure = std::current_exception();
    }
    self->_logEnd();
    self->cancel();
    QCoro::Task<void> disposing = self->_disposePlayers();
    co_await std::move(disposing);
    // A preparation may still be writing its file or loading it, so the folder must outlast it.
    // The cancel() above wakes it if it waits for audio, and its own error is dropped here.
    if (self->_nextClip) {
        try {
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(self->_nextClip);
            co_await waiting;
        } catch (...) {
        }
    }
    self->_bufferDirectory.reset(); // removes the folder; failures ignored
    if (failure) {
        std::rethrow_exception(failure);
    }
}
