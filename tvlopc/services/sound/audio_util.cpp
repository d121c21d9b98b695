/*
 * Plays notice sounds through one pool that pool() creates on demand and both play overloads
 * share. After shutdown the disposed pool stays in place, so a later play reaches it and no new
 * one is made.
 */
#include "services/sound/audio_util.h"

#include <memory>

namespace {
std::unique_ptr<SoundEffectPool>& audioUtilPool() {
    static std::unique_ptr<SoundEffectPool> pool;
    return pool;
}
SoundEffectPoolOptions audioUtilDefaultOptions() {
    SoundEffectPoolOptions options;
    options.maxPlayers = AudioUtil::maxPlayers;
    return options;
}
}  // namespace

SoundEffectPool& AudioUtil::pool() {
    std::unique_ptr<SoundEffectPool>& p = audioUtilPool();
    if (!p) {
        p = std::make_unique<SoundEffectPool>(QStringLiteral("提示音效"), audioUtilDefaultOptions());
    }
    return *p;
}

void AudioUtil::play() {
    // Dropping the task does not stop the sound: a QCoro task starts at once and runs on without
    // its handle.
    [[maybe_unused]] QCoro::Task<void> playing = pool().play(QString::fromLatin1(unlockSound));
}

QCoro::Task<void> AudioUtil::play(QString asset, double volume, double playbackRate) {
    QCoro::Task<void> playing = pool().play(asset, volume, playbackRate);
    co_await playing;
}

QCoro::Task<void> AudioUtil::shutdown() {
    CompletionSignal::Awaiter disposed = CompletionSignal::wait(pool().dispose());
    co_await disposed;
}

void AudioUtil::resetForTesting(SoundEffectPoolOptions options) {
    if (audioUtilPool()) {
        audioUtilPool()->dispose();
    }
    // The caller's player limit is overridden, so tests run with the same three players.
    options.maxPlayers = maxPlayers;
    audioUtilPool() = std::make_unique<SoundEffectPool>(QStringLiteral("提示音效"), std::move(options));
}
