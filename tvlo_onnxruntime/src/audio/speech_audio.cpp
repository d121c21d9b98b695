/*
 * Builds mono 16-bit WAV clips from float samples and reworks existing ones: shortens boundary
 * silence, evens out loudness, measures playing time. The functions that take a WAV first run
 * speechReadWave, which walks the chunks and yields the format fields plus the position of the
 * sample data; a clip that does not parse or fit comes back as it was, or without a duration.
 * Float samples and WAV samples share one silence rule, speechBoundaryRange, which sees them
 * through a predicate. There is no shared state. For playback, trimming comes before loudness, and
 * both parse the clip anew.
 */
#include "speech_audio.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The fields of the fmt chunk that are used here, plus the place of the data payload as a byte
// offset from the start of the file.
struct SpeechWaveInfo {
    quint16 format = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 bitsPerSample = 0;
    qint64 dataOffset = 0;
    qint64 dataLength = 0;
};

// No bounds check here or in the number readers below: the caller must know that the bytes at that
// offset exist.
bool speechWavTag(const QByteArray& wav, qint64 at, const char* tag) {
    return std::memcmp(wav.constData() + at, tag, 4) == 0;
}

quint16 speechWavU16(const QByteArray& wav, qint64 at) {
    return qFromLittleEndian<quint16>(wav.constData() + at);
}

quint32 speechWavU32(const QByteArray& wav, qint64 at) {
    return qFromLittleEndian<quint32>(wav.constData() + at);
}

// Header and chunk headers only; offsets and sizes in 64 bits so that a size near 2^32
// cannot wrap past the end.
std::optional<SpeechWaveInfo> speechReadWave(const QByteArray& wav) {
    const qint64 size = wav.size();
    if (size < 44 || !speechWavTag(wav, 0, "RIFF") || !speechWavTag(wav, 8, "WAVE")) {
        return std::nullopt;
    }
    SpeechWaveInfo info;
    bool haveFormat = false;
    bool haveData = false;
    qint64 at = 12;
    while (size - at >= 8) {
        const qint64 chunkSize = speechWavU32(wav, at + 4);
        const qint64 payload = at + 8;
        // A chunk that claims more bytes than remain makes the whole clip unusable; the data
        // length is not cut down to fit.
        if (payload + chunkSize > size) {
            return std::nullopt;
        }
        // A fmt chunk under 16 bytes is skipped like an unknown one, since the reads below reach
        // 16 bytes into it. If a fmt or data chunk occurs twice, the later one wins.
        if (speechWavTag(wav, at, "fmt ") && chunkSize >= 16) {
            info.format = speechWavU16(wav, payload);
            info.channels = speechWavU16(wav, payload + 2);
            info.sampleRate = speechWavU32(wav, payload + 4);
            info.byteRate = speechWavU32(wav, payload + 8);
            info.bitsPerSample = speechWavU16(wav, payload + 14);
            haveFormat = true;
        } else if (speechWavTag(wav, at, "data")) {
            info.dataOffset = payload;
            info.dataLength = chunkSize;
            haveData = true;
        }
        // Chunks are padded to an even length: a 5-byte payload advances by 6. With the pad byte
        // absent at the end of the file, this lands one past size, and the signed loop condition
        // ends the walk.
        at = payload + chunkSize + (chunkSize % 2);
    }
    if (!haveFormat || !haveData) {
        return std::nullopt;
    }
    return info;
}

struct SpeechRange {
    qint64 start;
    qint64 end;
};

// Works on sample indexes and returns the half-open range to keep. Boundary silence is cut down to
// a remainder, not removed, and just when it is long enough.
template <typename Silent>
SpeechRange speechBoundaryRange(qint64 count, double rate, Silent silent) {
    qint64 first = 0;
    while (first < count && silent(first)) {
        ++first;
    }
    // Nothing but silence, or no samples: keep the whole range, so that a clip is not trimmed to
    // nothing.
    if (first == count) {
        return {0, count};
    }
    qint64 last = count - 1;
    while (last > first && silent(last)) {
        --last;
    }
    // At 24000 Hz the lead must exceed 3840 samples to be cut, and 1920 of them stay: with the
    // first sound at 4800, start is 2880.
    const qint64 start =
        first > 0.16 * rate ? static_cast<qint64>(std::floor(first - 0.08 * rate)) : 0;
    // At 24000 Hz the tail must exceed 10800 samples, and 5280 stay: with 48000 samples and the
    // last sound at 29999, the tail is 18000 and end is 35280.
    const qint64 end =
        count - last - 1 > 0.45 * rate
            ? std::min(count, static_cast<qint64>(std::ceil(last + 1 + 0.22 * rate)))
            : count;
    return {start, end};
}

qint16 speechWavSample(const QByteArray& wav, qint64 at) {
    return qFromLittleEndian<qint16>(wav.constData() + at);
}

} // namespace

// Writes the fixed header field by field and then the samples. The array starts uninitialized, so
// each of the 44 header bytes has to be written: 24000 samples give a data size of 48000, a RIFF
// size of 48036 and a file of 48044 bytes.
QByteArray SpeechAudio::encodeWav(std::span<const float> samples) {
    const quint32 dataSize = static_cast<quint32>(samples.size() * 2);
    QByteArray wav(44 + qsizetype(dataSize), Qt::Uninitialized);
    char* p = wav.data();
    std::memcpy(p, "RIFF", 4);
    qToLittleEndian<quint32>(dataSize + 36, p + 4);
    std::memcpy(p + 8, "WAVEfmt ", 8);
    qToLittleEndian<quint32>(16, p + 16);
    qToLittleEndian<quint16>(1, p + 20);
    qToLittleEndian<quint16>(1, p + 22);
    qToLittleEndian<quint32>(sampleRate, p + 24);
    qToLittleEndian<quint32>(sampleRate * 2, p + 28);
    qToLittleEndian<quint16>(2, p + 32);
    qToLittleEndian<quint16>(16, p + 34);
    std::memcpy(p + 36, "data", 4);
    qToLittleEndian<quint32>(dataSize, p + 40);
    char* out = p + 44;
    for (const float sample : samples) {
        // NaN compares false both ways and would survive clamp; it is silence.
        const float clamped = std::isnan(sample) ? 0.0f : std::clamp(sample, -1.0f, 1.0f);
        // Scaling by 32767 keeps both ends in range: 1 becomes 32767, -1 becomes -32767, and 0.5
        // gives 16383.5, rounded to 16384.
        qToLittleEndian<qint16>(static_cast<qint16>(std::round(clamped * 32767.0f)), out);
        out += 2;
    }
    return wav;
}

// The result points into the caller's samples, which must outlive it. A NaN is not below the
// threshold, so it counts as sound here.
std::span<const float> SpeechAudio::trimSamples(std::span<const float> samples) {
    constexpr float threshold = 32.0f / 32767.0f;
    const SpeechRange range =
        speechBoundaryRange(qint64(samples.size()), sampleRate,
                            [&](qint64 i) { return std::fabs(samples[size_t(i)]) < threshold; });
    if (range.start == 0 && range.end == qint64(samples.size())) {
        return samples;
    }
    return samples.subspan(size_t(range.start), size_t(range.end - range.start));
}

QByteArray SpeechAudio::prepareForPlayback(const QByteArray& wav) {
    return normalize(trimBoundarySilence(wav));
}

// Rebuilds the clip from three pieces: the bytes up to the data payload, the kept samples, and
// whatever follows the old payload.
QByteArray SpeechAudio::trimBoundarySilence(const QByteArray& wav) {
    const std::optional<SpeechWaveInfo> info = speechReadWave(wav);
    if (!info || info->format != 1 || info->bitsPerSample != 16 || info->channels != 1 ||
        info->sampleRate < 1 || info->dataLength % 2 != 0) {
        return wav;
    }
    const qint64 count = info->dataLength / 2;
    const qint64 base = info->dataOffset;
    // Widening to int before abs matters for -32768, whose magnitude does not fit 16 bits.
    const SpeechRange range = speechBoundaryRange(count, info->sampleRate, [&](qint64 i) {
        return std::abs(int(speechWavSample(wav, base + 2 * i))) < 32;
    });
    if (range.start == 0 && range.end == count) {
        return wav;
    }
    const qint64 newData = (range.end - range.start) * 2;
    QByteArray out;
    out.reserve(wav.size() + newData - info->dataLength);
    out.append(wav.constData(), base);
    out.append(wav.constData() + base + range.start * 2, newData);
    out.append(wav.constData() + base + info->dataLength,
               wav.size() - base - info->dataLength);
    // Both sizes must follow the new length: the RIFF size leaves out its own 8-byte header, and
    // the data size sits in the 4 bytes just before the payload.
    qToLittleEndian<quint32>(quint32(out.size() - 8), out.data() + 4);
    qToLittleEndian<quint32>(quint32(newData), out.data() + base - 4);
    return out;
}

// Applies one gain to the samples of whatever channels there are, so their balance is kept.
QByteArray SpeechAudio::normalize(const QByteArray& wav) {
    const std::optional<SpeechWaveInfo> info = speechReadWave(wav);
    if (!info || info->format != 1 || info->bitsPerSample != 16 || info->dataLength < 2 ||
        info->dataLength % 2 != 0) {
        return wav;
    }
    const qint64 count = info->dataLength / 2;
    const qint64 base = info->dataOffset;
    int peak = 0;
    double sumSquares = 0;
    for (qint64 i = 0; i < count; ++i) {
        const int s = speechWavSample(wav, base + 2 * i);
        peak = std::max(peak, std::abs(s));
        sumSquares += double(s) * double(s);
    }
    // Digital silence has no level to scale from, and would divide by zero below.
    if (peak == 0 || sumSquares == 0) {
        return wav;
    }
    const double rms = std::sqrt(sumSquares / double(count)) / 32768.0;
    // The smallest limit wins. RMS 0.05 with peak 8000 offers 2, 3.65 and 4, so the gain is 2;
    // with peak 20000 the second limit is 1.46 and wins. A gain below 1 makes a loud clip quieter.
    const double gain = std::min({0.1 / rms, 29162.63 / peak, 4.0});
    if (std::fabs(gain - 1.0) < 0.001) {
        return wav;
    }
    QByteArray out = wav;
    char* data = out.data() + base;
    for (qint64 i = 0; i < count; ++i) {
        const double scaled = std::round(speechWavSample(wav, base + 2 * i) * gain);
        qToLittleEndian<qint16>(qint16(std::clamp(scaled, -32768.0, 32767.0)), data + 2 * i);
    }
    return out;
}

std::optional<qint64> SpeechAudio::duration(const QByteArray& wav) {
    const std::optional<SpeechWaveInfo> info = speechReadWave(wav);
    if (!info || info->format != 1 || info->byteRate == 0 || info->dataLength == 0) {
        return std::nullopt;
    }
    // Multiplying first keeps the precision, and a 32-bit length times a million fits 64 bits.
    // 48000 bytes at 48000 bytes per second give 1000000.
    return info->dataLength * 1000000 / info->byteRate;
}
