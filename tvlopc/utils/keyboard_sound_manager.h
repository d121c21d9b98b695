#pragma once
// The keyboard-sound manager singleton. The sounds themselves come with the sound service;
// until then it plays nothing and has nothing to release.
#include <QString>

class KeyboardSoundManager {
public:
    static KeyboardSoundManager& instance();
    void initialize() { _initialized = true; }
    void shutdown() { _initialized = false; }
    bool isInitialized() const { return _initialized; }
    // The writer's sound preferences: on or off, the set's name, volume and playback rate.
    void setupSoundConfig(bool enabled, const QString& setName, double volume, double playbackRate) {
        Q_UNUSED(enabled);
        Q_UNUSED(setName);
        Q_UNUSED(volume);
        Q_UNUSED(playbackRate);
    }
    // One sample of the current set at the current volume and rate.
    void testPlaySound() {}

private:
    KeyboardSoundManager() = default;
    bool _initialized = false;
};
