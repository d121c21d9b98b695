#pragma once
// The player seam of the sound pools: the interface of one platform player and the player on
// the sound thread's streams (sound_output.h). Only the sound thread's files see the audio
// server's client library.
#include "platform/clock/completion_signal.h"

#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stdexcept>
#include <vector>

// The audio output (device or server) failed rather than the sound: every sound fails alike
// until the output is back.
class SoundOutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One platform player: plays one sound at a time.
class SoundEffectPlayer {
public:
    virtual ~SoundEffectPlayer() = default;
    // Completes when the sound has finished; fails when it cannot be played (with
    // SoundOutputError when the output failed). Returns at once once the player is disposed,
    // and a waiting play returns as soon as it is.
    virtual QCoro::Task<void> play(QString localPath, double rate, double volume) = 0;
    virtual QCoro::Task<void> dispose() = 0;
    // True once the current sound has played out while its play has not completed yet (a quiet
    // end, collected but not yet resumed): the player may take the next sound.
    virtual bool hasEnded() const { return false; }
};

// One long-lived stream of the sound output, opened with the player's first sound and kept
// until it is disposed: a play only queues the file there and waits for its end, so the UI
// thread never opens or waits on audio. The rate is carried by the (resampled) file.
class AudioSoundEffectPlayer : public SoundEffectPlayer {
public:
    // With quietEnds a sound that plays out wakes nobody: its play completes at the next
    // collectEnded() (a failure still completes it at once).
    explicit AudioSoundEffectPlayer(bool quietEnds = false);
    ~AudioSoundEffectPlayer() override;
    QCoro::Task<void> play(QString localPath, double rate, double volume) override;
    QCoro::Task<void> dispose() override;
    bool hasEnded() const override;
    // Decodes the file ahead of its first play, off the UI thread.
    static void prepare(const QString& localPath);
    // Completes the quiet plays whose sound has played out since (their waiters resume from the
    // event loop).
    static void collectEnded();

    // The player's state, shared with the replies from the sound thread.
    struct State;

private:
    std::shared_ptr<State> _s;
};
