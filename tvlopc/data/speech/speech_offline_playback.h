#pragma once
// Gapless playback of a package-voice reading: the buffer pulls synthesised clips in sentence
// order into a bounded queue as far ahead as the buffer policy asks, and the playback starts
// once enough audio is buffered, playing the clips through two players that take turns: while
// one plays sentence n, the other is already loaded with sentence n + 1. Clips are written to
// a folder of the playback's own ("tvlo-speech-buffer-…") that is gone when play() ends.
#include "data/speech/speech_synthesis_cache.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class CompletionSignal;
class QTemporaryDir;
class SpeechClipPlayer;

struct SpeechBufferedAudio {
    int index = 0;
    QByteArray bytes;
    qint64 duration = 0; // microseconds
};

class SpeechAudioBuffer : public std::enable_shared_from_this<SpeechAudioBuffer> {
public:
    using Load = std::function<QCoro::Task<QByteArray>(int index)>;
    using OnReady = std::function<void(int index, qint64 renderUs, qint64 audioUs)>;

    static constexpr int maxClips = 128;
    static constexpr qint64 maxBytes = 8'388'608;
    static constexpr qint64 maxDuration = 60'000'000;

    SpeechAudioBuffer(int count, Load load, OnReady onReady, std::shared_ptr<SpeechBufferPolicy> policy, int start);

    // Returns once enough audio is buffered to start (or no more can come); never fails.
    QCoro::Task<void> warmUp();
    // The next clip in order; none when no more will come or the buffer was cancelled. Fails
    // with the failure that stopped loading.
    QCoro::Task<std::optional<SpeechBufferedAudio>> take();
    void cancel();
    bool isEmpty() const { return _queue.isEmpty(); }
    qint64 buffered() const { return _buffered; }

private:
    static QCoro::Task<void> _produce(std::shared_ptr<SpeechAudioBuffer> self);
    void _fill();
    void _notify();
    bool _atLimit(qint64 target) const;
    bool _full() const;

    int _count;
    Load _load;
    OnReady _onReady;
    std::shared_ptr<SpeechBufferPolicy> _policy;
    QList<SpeechBufferedAudio> _queue;
    qint64 _buffered = 0;
    qint64 _bytes = 0;
    int _next;
    bool _producing = false;
    bool _cancelled = false;
    std::exception_ptr _error;
    std::shared_ptr<CompletionSignal> _signal;
};

class SpeechOfflinePlayback : public std::enable_shared_from_this<SpeechOfflinePlayback> {
public:
    using PlayerFactory = std::function<std::unique_ptr<SpeechClipPlayer>()>;
    struct Options {
        QString cacheDirectory; // where the playback's own folder is made
        int count = 0;
        int start = 0;
        std::shared_ptr<SpeechBufferPolicy> policy;
        std::function<bool()> isActive;
        SpeechAudioBuffer::Load load;
        std::function<void(int index)> onBuffering;
        std::function<void(int index)> onPlaying;
        PlayerFactory playerFactory; // the platform's player when empty
    };
    // A clip whose end does not arrive this long after its length fails the playback.
    static constexpr qint64 endGraceMs = 30'000;

    static std::shared_ptr<SpeechOfflinePlayback> create(Options options);
    ~SpeechOfflinePlayback();

    // Every call awaits the same run: it ends when the last sentence played or the playback
    // was cancelled, and fails with the first failure.
    QCoro::Task<void> play();
    void cancel();
    // Cancels, releases the players and waits for play() to end (its failure ignored).
    QCoro::Task<void> stop();

    class Player;
    struct Clip;

private:
    explicit SpeechOfflinePlayback(Options options);
    static QCoro::Task<void> _play(std::shared_ptr<SpeechOfflinePlayback> self);
    static QCoro::Task<std::optional<Clip>> _prepare(std::shared_ptr<SpeechOfflinePlayback> self, int player);
    static QCoro::Task<void> _prepareNext(std::shared_ptr<SpeechOfflinePlayback> self, int player);
    QCoro::Task<void> _disposePlayers();
    bool _active() const;
    void _logEnd() const;

    Options _o;
    std::shared_ptr<SpeechAudioBuffer> _buffer;
    QList<std::shared_ptr<Player>> _players;
    std::unique_ptr<QTemporaryDir> _bufferDirectory;
    bool _cancelled = false;
    bool _starved = false;
    std::shared_ptr<CompletionSignal> _playing;
    std::shared_ptr<CompletionSignal> _disposing;
    // The preparation of the following clip: its signal and what it gave.
    std::shared_ptr<CompletionSignal> _nextClip;
    std::shared_ptr<std::optional<Clip>> _nextResult;
};
