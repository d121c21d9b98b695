#pragma once
// Short notice sounds (the unlock sound when the writing lock ends) on one shared pool of
// three players, created on first use.
#include "services/sound/sound_effect_pool.h"

#include <QString>
#include <qcoro/qcorotask.h>

class AudioUtil {
public:
    static constexpr int maxPlayers = 3;
    static constexpr const char* unlockSound = "sounds/unlock.wav";

    // Plays the unlock sound on the shared pool without waiting.
    static void play();
    // Plays an asset ("sounds/…") on the shared pool; completes when it finished or was
    // dropped, never fails.
    static QCoro::Task<void> play(QString asset, double volume = 1.0, double playbackRate = 1.0);
    // Disposes the shared pool; nothing plays afterwards.
    static QCoro::Task<void> shutdown();

    static SoundEffectPool& pool();
    // Tests: a fresh shared pool with these options.
    static void resetForTesting(SoundEffectPoolOptions options);
};
