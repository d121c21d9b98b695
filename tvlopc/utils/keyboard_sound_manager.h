#pragma once
// The keyboard-sound manager singleton. The sounds themselves come with the sound service;
// until then it plays nothing and has nothing to release.
class KeyboardSoundManager {
public:
    static KeyboardSoundManager& instance();
    void initialize() { _initialized = true; }
    void shutdown() { _initialized = false; }
    bool isInitialized() const { return _initialized; }

private:
    KeyboardSoundManager() = default;
    bool _initialized = false;
};
