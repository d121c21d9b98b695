#pragma once
// The speech WAV clip (RIFF/WAVE, PCM, mono, 16-bit little-endian, 24000 Hz, 44-byte header)
// and the pure functions on it. None of them fails on bad input: what is not a usable clip is
// returned unchanged, or has no duration.
#include <QByteArray>
#include <optional>
#include <span>

class SpeechAudio {
public:
    static constexpr int sampleRate = 24000;

    // The clip of the samples: each limited to -1..1, scaled by 32767 and rounded.
    static QByteArray encodeWav(std::span<const float> samples);
    // The samples without long leading and trailing silence; a view of the input, or the input.
    static std::span<const float> trimSamples(std::span<const float> samples);
    // normalize(trimBoundarySilence(wav)).
    static QByteArray prepareForPlayback(const QByteArray& wav);
    // Shortens long boundary silences of a mono 16-bit PCM clip; later chunks are kept.
    static QByteArray trimBoundarySilence(const QByteArray& wav);
    // Scales a 16-bit PCM clip towards an RMS of 0.1, under a peak ceiling and a gain of 4.
    static QByteArray normalize(const QByteArray& wav);
    // Playing time in microseconds; none when the clip is no usable PCM WAV.
    static std::optional<qint64> duration(const QByteArray& wav);
};
