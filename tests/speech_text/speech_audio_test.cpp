/*
 * Checks the WAV writer, the silence trimming, the loudness step and the duration reader of
 * SpeechAudio, down to single bytes and samples. Input comes from encodeWav or from handWav, which
 * lays out a clip independently of the writer. The samples are then read back at fixed offsets,
 * counting on a 44-byte header. Clips that a function cannot or need not change must come back
 * byte for byte, so many checks compare output with input.
 */
#include "tvlo_onnxruntime/src/audio/speech_audio.h"

#include <QtEndian>
#include <gtest/gtest.h>
#include <vector>

namespace {

quint32 wavU32(const QByteArray& wav, qsizetype at) {
    return qFromLittleEndian<quint32>(wav.constData() + at);
}

// The count must fit in the clip, as nothing here checks the end of the data.
std::vector<qint16> wavSamples(const QByteArray& wav, qsizetype offset, qsizetype count) {
    std::vector<qint16> out;
    for (qsizetype i = 0; i < count; ++i) {
        out.push_back(qFromLittleEndian<qint16>(wav.constData() + offset + 2 * i));
    }
    return out;
}

// A PCM clip written by hand, so the readers are not checked against the writer alone.
QByteArray handWav(const std::vector<qint16>& samples, int channels = 1, int bits = 16,
                   const QByteArray& trailingChunk = {}) {
    QByteArray data;
    for (const qint16 s : samples) {
        char le[2];
        qToLittleEndian(s, le);
        data.append(le, 2);
    }
    QByteArray fmt(16, '\0');
    // A block is one sample for every channel: 2 bytes for 16-bit mono, 4 for stereo, 1 for 8-bit
    // mono. The channels and bits arguments change only this header; the payload is written as
    // 16-bit values in any case.
    const int block = channels * bits / 8;
    qToLittleEndian<quint16>(1, fmt.data());
    qToLittleEndian<quint16>(quint16(channels), fmt.data() + 2);
    qToLittleEndian<quint32>(24000, fmt.data() + 4);
    qToLittleEndian<quint32>(quint32(24000 * block), fmt.data() + 8);
    qToLittleEndian<quint16>(quint16(block), fmt.data() + 12);
    qToLittleEndian<quint16>(quint16(bits), fmt.data() + 14);
    const auto chunk = [](const char* id, const QByteArray& payload) {
        QByteArray out(id, 4);
        char size[4];
        qToLittleEndian<quint32>(quint32(payload.size()), size);
        out.append(size, 4);
        out.append(payload);
        // RIFF chunks start on even offsets. The padding byte is not counted in the chunk's size
        // field, which was written above.
        if (payload.size() % 2 != 0) {
            out.append('\0');
        }
        return out;
    };
    QByteArray body = QByteArray("WAVE") + chunk("fmt ", fmt) + chunk("data", data) + trailingChunk;
    char riff[4];
    // The RIFF size leaves out its own 8 bytes of id and size, so it equals the length of the
    // body.
    qToLittleEndian<quint32>(quint32(body.size()), riff);
    return QByteArray("RIFF") + QByteArray(riff, 4) + body;
}

// Silence, then sound of the given count, then silence.
std::vector<qint16> framed(int leading, int sound, int trailing, qint16 level = 3000) {
    std::vector<qint16> out(size_t(leading), 0);
    out.insert(out.end(), size_t(sound), level);
    out.insert(out.end(), size_t(trailing), 0);
    return out;
}

TEST(SpeechAudioWav, WrittenHeaderIsByteExactAndTimed) {
    const std::vector<float> samples(24000, 0.5f);
    const QByteArray wav = SpeechAudio::encodeWav(samples);
    // The sizes are little-endian: 0xBBA4 is 48036, the 36 header bytes after the RIFF size plus
    // 48000 of data. 0x5DC0 is the rate of 24000, and 0xBB80 is 48000, both the bytes per second
    // and the data size.
    const unsigned char header[44] = {
        'R', 'I', 'F', 'F', 0xA4, 0xBB, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 1, 0, 0xC0, 0x5D, 0x00, 0x00, 0x80, 0xBB, 0x00, 0x00,
        2, 0, 16, 0, 'd', 'a', 't', 'a', 0x80, 0xBB, 0x00, 0x00};
    ASSERT_EQ(wav.size(), 44 + 48000);
    EXPECT_EQ(wav.first(44), QByteArray(reinterpret_cast<const char*>(header), 44));
    // Durations are in microseconds, so 24000 samples give one million. A well-formed clip without
    // samples has no duration, rather than zero.
    EXPECT_EQ(SpeechAudio::duration(wav), 1000000);
    EXPECT_EQ(SpeechAudio::duration(handWav({})), std::nullopt);
}

TEST(SpeechAudioWav, SamplesAreClampedAndRoundedHalfAwayFromZero) {
    const std::vector<float> samples = {2.0f, -2.0f, 0.5f, -0.5f, 0.0f};
    // Clamping is symmetric: -2.0 becomes -32767, and -32768 is not used.
    const QByteArray wav = SpeechAudio::encodeWav(samples);
    // 0.5 × 32767 = 16383.5 rounds away from zero.
    EXPECT_EQ(wavSamples(wav, 44, 5), (std::vector<qint16>{32767, -32767, 16384, -16384, 0}));
}

TEST(SpeechAudioTrim, FloatBoundarySilence) {
    const auto trimmed = [](int leading, int trailing) {
        std::vector<float> samples(size_t(leading), 0.0f);
        samples.insert(samples.end(), 100, 0.3f);
        samples.insert(samples.end(), size_t(trailing), 0.0f);
        const std::span<const float> kept = SpeechAudio::trimSamples(samples);
        // The subtraction is valid because the result is a view into samples, not a copy; the view
        // must not outlive that vector.
        const qint64 start = kept.data() - samples.data();
        return std::pair{start, qint64(kept.size())};
    };
    // 0.1 s before and 0.3 s after: kept whole, the same memory.
    EXPECT_EQ(trimmed(2400, 7200), (std::pair<qint64, qint64>{0, 2400 + 100 + 7200}));
    // 1 s before: starts 1920 samples before the sound; 1 s after: 5280 kept.
    EXPECT_EQ(trimmed(24000, 24000), (std::pair<qint64, qint64>{24000 - 1920, 1920 + 100 + 5280}));
    // These values are not zero but count as silence. With no sound to keep, the whole input is
    // returned instead of an empty span.
    const std::vector<float> silent(48000, 0.0005f);
    EXPECT_EQ(SpeechAudio::trimSamples(silent).size(), silent.size());
}

TEST(SpeechAudioTrim, ClipBoundarySilenceKeepsLaterChunks) {
    // The chunk has 3 bytes of payload and one of padding, 12 in all, and must survive behind the
    // shortened data.
    const QByteArray extra = QByteArray("LIST", 4) + QByteArray("\x03\0\0\0abc\0", 8);
    const QByteArray wav = handWav(framed(24000, 100, 24000), 1, 16, extra);
    const QByteArray out = SpeechAudio::trimBoundarySilence(wav);
    const qint64 kept = 1920 + 100 + 5280;
    // Kept are 7300 samples, or 14600 bytes, so the file is 44 + 14600 + 12 = 14656 bytes long and
    // its RIFF size is 14648. Both size fields must be rewritten after the cut.
    ASSERT_EQ(out.size(), 44 + 2 * kept + extra.size());
    EXPECT_EQ(wavU32(out, 4), quint32(out.size() - 8));
    EXPECT_EQ(wavU32(out, 40), quint32(2 * kept));
    EXPECT_TRUE(out.endsWith(extra));
    // Sample 1919 is the last silent one and 1920 the first with sound, which pins the cut to the
    // exact sample.
    EXPECT_EQ(wavSamples(out, 44 + 2 * 1919, 2), (std::vector<qint16>{0, 3000}));
    EXPECT_EQ(SpeechAudio::duration(out), 2 * kept * 1000000 / 48000);

    // Short silences, all silence, stereo and 8-bit clips come back unchanged.
    for (const QByteArray& same :
         {handWav(framed(2400, 100, 7200)), handWav(framed(24000, 0, 0)),
          handWav(framed(24000, 100, 24000), 2), handWav(framed(24000, 100, 24000), 1, 8)}) {
        // The stereo and 8-bit clips have the same long silences that are cut in 16-bit mono, so
        // it is their format that keeps them whole.
        EXPECT_EQ(SpeechAudio::trimBoundarySilence(same), same);
    }
}

TEST(SpeechAudioNormalize, GainIsBoundedByLoudnessPeakAndFour) {
    // RMS 0.01 of full scale wants gain 10; only 4 is given.
    const std::vector<qint16> quiet(1000, 328);
    // 328 × 4 = 1312.
    EXPECT_EQ(wavSamples(SpeechAudio::normalize(handWav(quiet)), 44, 1)[0], 1312);
    // A full peak ends at the ceiling or below.
    std::vector<qint16> loud(1000, 100);
    // The two peaks lift the RMS to about 1469, and loudness alone would ask for a gain near 2.2,
    // far beyond 16 bits. The peak limit has to win and bring the gain below 1: 0.89 × 32767 is
    // about 29163.
    loud[10] = 32767;
    loud[11] = -32768;
    const std::vector<qint16> scaled = wavSamples(SpeechAudio::normalize(handWav(loud)), 44, 1000);
    EXPECT_LE(*std::max_element(scaled.begin(), scaled.end()), 29163);
    EXPECT_GE(*std::min_element(scaled.begin(), scaled.end()), -29163);
    // Stereo is normalised over all samples.
    const QByteArray stereo = handWav(quiet, 2);
    EXPECT_EQ(wavSamples(SpeechAudio::normalize(stereo), 44, 2),
              (std::vector<qint16>{1312, 1312}));
    // Silence, and a clip already at the target, stay as they are.
    const QByteArray zero = handWav(std::vector<qint16>(100, 0));
    EXPECT_EQ(SpeechAudio::normalize(zero), zero);
    // 3277 is a tenth of full scale, so the wanted gain is practically 1 and the bytes stay as
    // they are.
    const QByteArray target = handWav(std::vector<qint16>(100, 3277));
    EXPECT_EQ(SpeechAudio::normalize(target), target);
}

TEST(SpeechAudioWav, BrokenClipsAreNoWavForEveryReader) {
    // This clip would be trimmed if it were valid, so an unchanged result shows that the damaged
    // copies were refused.
    const QByteArray good = handWav(framed(24000, 100, 24000));
    QByteArray overlong = good;
    // The data size now claims 44 bytes more than follow the header.
    qToLittleEndian<quint32>(quint32(good.size()), overlong.data() + 40);
    QByteArray nearWrap = good;
    // Added to the 44-byte header in 32 bits, this size wraps round to 36 and would look as if it
    // fitted.
    qToLittleEndian<quint32>(0xFFFFFFF8u, nearWrap.data() + 40);
    QByteArray notWave = good;
    notWave[8] = 'X';
    // The cut clip is one byte short of a full header, and the empty array has none.
    for (const QByteArray& bad : {overlong, nearWrap, notWave, good.first(43), QByteArray()}) {
        EXPECT_EQ(SpeechAudio::duration(bad), std::nullopt);
        EXPECT_EQ(SpeechAudio::trimBoundarySilence(bad), bad);
        EXPECT_EQ(SpeechAudio::normalize(bad), bad);
        EXPECT_EQ(SpeechAudio::prepareForPlayback(bad), bad);
    }
}

} // namespace
