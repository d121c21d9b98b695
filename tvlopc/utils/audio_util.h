#pragma once
// The sound-effect player pool. No player exists until the sound service is built.
class AudioUtil {
public:
    // Plays the unlock sound on the shared pool without waiting.
    static void play() {}
    static void shutdown() {}
};
