#pragma once
// PCM WAV files (8, 16, 24 or 32 bit, any channel count): reading, writing, speed change and
// the conversion to what the audio output plays.
#include <QByteArray>
#include <optional>

class WavUtil {
public:
    struct Pcm {
        int channels = 0;
        int sampleRate = 0;
        int bitsPerSample = 0;
        QByteArray data;  // interleaved frames, as in the file
    };
    // nullopt when the bytes are not a PCM WAV with at least one frame.
    static std::optional<Pcm> decode(const QByteArray& bytes);
    static QByteArray encode(const Pcm& pcm);
    // The sound played rate times faster (pitch follows), by linear interpolation.
    static Pcm resample(const Pcm& pcm, double rate);
    // The sound as the audio output plays it: 16-bit, at most two channels (those past the
    // second are dropped), its own sample rate; no data without a frame.
    static Pcm toPlayable(const Pcm& pcm);
};
