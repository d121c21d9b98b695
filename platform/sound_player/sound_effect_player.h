#pragma once
// The player seam of the sound pools: the interface of one platform player and the
// QSoundEffect player. Only the player's own file sees Qt
// Multimedia.
#include "platform/clock/completion_signal.h"

#include <QString>
#include <coroutine>
#include <exception>
#include <memory>
#include <qcoro/qcorotask.h>
#include <vector>

// One platform player: plays one sound at a time.
class SoundEffectPlayer {
public:
    virtual ~SoundEffectPlayer() = default;
    // Completes when the sound has finished; fails when it cannot be played. Returns at once
    // once the player is disposed, and a waiting play returns as soon as it is.
    virtual QCoro::Task<void> play(QString localPath, double rate, double volume) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

// The QSoundEffect player: one effect, played once, the source set only when the file
// changes. The rate is carried by the (resampled) file.
class AudioSoundEffectPlayer : public SoundEffectPlayer {
public:
    AudioSoundEffectPlayer();
    ~AudioSoundEffectPlayer() override;
    QCoro::Task<void> play(QString localPath, double rate, double volume) override;
    QCoro::Task<void> dispose() override;

private:
    struct State;
    std::shared_ptr<State> _s;
};
