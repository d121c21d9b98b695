#pragma once
// A small bounded pool of players for short sounds (typing clicks, the unlock sound). Playing
// never queues: when every player is busy the sound is dropped, so a caller on the keystroke
// road never waits. A slot that last played the same file is reused without loading it again.
// An asset that cannot be loaded or played is skipped for 30 s and logged once per window; a
// failed audio output silences the whole pool for 30 s at a time and is logged once until a
// sound plays again.
//
// Assets are read from the compiled-in assets (":/assets/" + key), copied once per process to
// the staging folder and checked to be PCM WAV. The platform player has no playback rate,
// so a rate other than 1 plays a copy resampled once per asset and rate (to 0.01).
#include "platform/sound_player/sound_effect_player.h"
#include "platform/sound_player/wav_util.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

using SoundEffectPlayerFactory = std::function<std::unique_ptr<SoundEffectPlayer>()>;

struct SoundEffectPoolOptions {
    int maxPlayers = 8;
    // Empty: AudioSoundEffectPlayer.
    SoundEffectPlayerFactory playerFactory;
    // Where asset keys are looked up; ":/assets/" unless a test points elsewhere.
    QString assetRoot = QStringLiteral(":/assets/");
    // For callers that never wait on a sound (typing): the end of a sound wakes nobody, and the
    // pool learns of it at its next play. Only AudioSoundEffectPlayer has quiet ends.
    bool quietEnds = false;
};

class SoundEffectPool {
public:
    static constexpr int defaultMaxPlayers = 8;
    static constexpr qint64 skipWindowMs = 30'000;
    static constexpr qint64 playTimeoutMs = 60'000;
    static constexpr double minRate = 0.5;
    static constexpr double maxRate = 2.0;

    explicit SoundEffectPool(QString name, SoundEffectPoolOptions options = {});
    ~SoundEffectPool();
    SoundEffectPool(const SoundEffectPool&) = delete;
    SoundEffectPool& operator=(const SoundEffectPool&) = delete;

    const QString& name() const;
    int maxPlayers() const;

    // Completes when the sound finished, was dropped or failed; never fails.
    QCoro::Task<void> play(QString asset, double volume = 1.0, double playbackRate = 1.0);
    // Resolves each distinct key to its local file, one after another; never fails.
    QCoro::Task<void> preload(QStringList assets);
    // The one disposal: every call answers the same completion.
    std::shared_ptr<CompletionSignal> dispose();
    bool isDisposed() const;

    // The rate a request plays at: clamped to 0.5 … 2.0, 1.0 when not finite, to 0.01.
    static double effectiveRate(double rate);
    // Slots now in the pool (disposing ones included) and those playing.
    int slotCount() const;
    int busyCount() const;
    // Plays asked for that have neither reached a player nor been dropped yet.
    int playsUnderway() const;
    // The assets whose loading started, in that order (each again after a failure).
    QStringList loadedAssets() const;

    // The pool's state, shared with its running plays so that they outlive the pool object.
    struct Impl;

private:
    std::shared_ptr<Impl> _d;
};
