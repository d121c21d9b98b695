#pragma once
// The sound-effect player pool. No player exists until the sound service is built.
class AudioUtil {
public:
    static void shutdown() {}
};
