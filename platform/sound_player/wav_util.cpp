/*
 * Reads and writes PCM WAV files in memory and converts their samples. decode() walks the file's
 * chunks into a Pcm and encode() writes one back behind a 44-byte header. resample() changes the
 * number of frames and toPlayable() reduces the format to 16 bits and at most two channels; where
 * they convert, both go through wavSample(), which brings each sample width to one floating-point
 * scale.
 */
#include "platform/sound_player/wav_util.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace {
// Copied with memcpy because the offset need not be aligned for a 32-bit read.
quint32 wavU32(const QByteArray& b, qsizetype at) {
    quint32 v = 0;
    std::memcpy(&v, b.constData() + at, 4);
    return qFromLittleEndian(v);
}
quint16 wavU16(const QByteArray& b, qsizetype at) {
    quint16 v = 0;
    std::memcpy(&v, b.constData() + at, 2);
    return qFromLittleEndian(v);
}
void wavPut32(QByteArray& b, quint32 v) {
    v = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&v), 4);
}
void wavPut16(QByteArray& b, quint16 v) {
    v = qToLittleEndian(v);
    b.append(reinterpret_cast<const char*>(&v), 2);
}
// One sample as -1 … 1.
double wavSample(const uchar* p, int bytes) {
    // 8-bit samples are unsigned around 128, so 0 gives -1 and 128 gives 0; the wider ones are
    // signed little-endian. 24-bit samples are shifted into the top three bytes so that their sign
    // lands in bit 31: bytes 00 00 40 become 0x40000000, which is 0.5.
    switch (bytes) {
    case 1:
        return (p[0] - 128) / 128.0;
    case 2:
        return static_cast<qint16>(p[0] | (p[1] << 8)) / 32768.0;
    case 3:
        return static_cast<qint32>((p[0] << 8) | (p[1] << 16) | (p[2] << 24)) / 2147483648.0;
    default:
        return static_cast<qint32>(p[0] | (p[1] << 8) | (p[2] << 16) | (quint32(p[3]) << 24)) / 2147483648.0;
    }
}
}  // namespace

std::optional<WavUtil::Pcm> WavUtil::decode(const QByteArray& bytes) {
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE") {
        return std::nullopt;
    }
    Pcm pcm;
    bool haveFormat = false;
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(at, 4);
        const quint32 size = wavU32(bytes, at + 4);
        const qsizetype body = at + 8;
        // A chunk that claims more bytes than remain rejects the whole file. The loop condition
        // keeps the subtraction from going negative.
        if (size > static_cast<quint64>(bytes.size() - body)) {
            return std::nullopt;
        }
        if (id == "fmt ") {
            if (size < 16 || wavU16(bytes, body) != 1) {
                return std::nullopt;  // PCM only
            }
            pcm.channels = wavU16(bytes, body + 2);
            pcm.sampleRate = static_cast<int>(wavU32(bytes, body + 4));
            pcm.bitsPerSample = wavU16(bytes, body + 14);
            haveFormat = true;
        } else if (id == "data") {
            // The data cannot be cut into frames without the format, so "fmt " has to come first.
            if (!haveFormat) {
                return std::nullopt;
            }
            pcm.data = bytes.mid(body, size);
            const int bits = pcm.bitsPerSample;
            const int frame = pcm.channels * bits / 8;
            // Checked before the modulo below, which needs a frame size other than zero; data
            // shorter than one frame is rejected too.
            if (pcm.channels < 1 || pcm.sampleRate < 1 || (bits != 8 && bits != 16 && bits != 24 && bits != 32) ||
                pcm.data.size() < frame) {
                return std::nullopt;
            }
            // Drops a partial last frame: with 4-byte frames, 10 bytes become 8.
            pcm.data.truncate(pcm.data.size() - pcm.data.size() % frame);
            return pcm;
        }
        // Chunks are padded to an even length that the size leaves out: a 5-byte body at 20 puts
        // the next chunk at 26.
        at = body + size + (size & 1);
    }
    return std::nullopt;
}

QByteArray WavUtil::encode(const Pcm& pcm) {
    const int blockAlign = pcm.channels * pcm.bitsPerSample / 8;
    QByteArray out;
    out.reserve(44 + pcm.data.size());
    out.append("RIFF");
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the format chunk and 8
    // for the data header make 36.
    wavPut32(out, static_cast<quint32>(36 + pcm.data.size()));
    out.append("WAVEfmt ");
    wavPut32(out, 16);
    wavPut16(out, 1);
    wavPut16(out, static_cast<quint16>(pcm.channels));
    wavPut32(out, static_cast<quint32>(pcm.sampleRate));
    wavPut32(out, static_cast<quint32>(pcm.sampleRate * blockAlign));
    wavPut16(out, static_cast<quint16>(blockAlign));
    wavPut16(out, static_cast<quint16>(pcm.bitsPerSample));
    out.append("data");
    wavPut32(out, static_cast<quint32>(pcm.data.size()));
    out.append(pcm.data);
    return out;
}

// Steps through the source by rate frames per output frame and blends the two neighbours linearly.
// The sample rate field stays as it was, so a rate of 2 plays in half the time and sounds higher.
// Needs at least one whole frame, which decode() ensures, and a rate above 0.
WavUtil::Pcm WavUtil::resample(const Pcm& pcm, double rate) {
    const int bytes = pcm.bitsPerSample / 8;
    const int frameSize = pcm.channels * bytes;
    const qsizetype frames = pcm.data.size() / frameSize;
    const auto* src = reinterpret_cast<const uchar*>(pcm.data.constData());
    const auto sampleAt = [&](qsizetype frame, int channel) {
        return wavSample(src + frame * frameSize + channel * bytes, bytes);
    };
    Pcm out = pcm;
    const qsizetype outFrames = std::max<qsizetype>(1, static_cast<qsizetype>(std::floor(frames / rate)));
    out.data = QByteArray(outFrames * frameSize, Qt::Uninitialized);
    auto* dst = reinterpret_cast<uchar*>(out.data.data());
    for (qsizetype i = 0; i < outFrames; ++i) {
        const double pos = i * rate;
        // At rate 1.25, output frame 3 sits at 3.75: a quarter of frame 3 plus three quarters of
        // frame 4. Past the end both indexes stop at the last frame, which is then held.
        const qsizetype a = std::min<qsizetype>(static_cast<qsizetype>(pos), frames - 1);
        const qsizetype b = std::min<qsizetype>(a + 1, frames - 1);
        const double t = pos - a;
        for (int c = 0; c < pcm.channels; ++c) {
            const double v = std::clamp(sampleAt(a, c) * (1 - t) + sampleAt(b, c) * t, -1.0, 1.0);
            uchar* p = dst + i * frameSize + c * bytes;
            if (bytes == 1) {
                p[0] = static_cast<uchar>(std::lround(v * 127.0) + 128);
                continue;
            }
            // Scaled by the largest positive value so that 1.0 still fits. The cast to unsigned
            // keeps the two's complement bits, so -32767 is written as bytes 01 80.
            const qint64 scaled = std::llround(v * (bytes == 2 ? 32767.0 : 2147483647.0));
            const auto u = static_cast<quint32>(scaled);
            if (bytes == 2) {
                p[0] = u & 0xFF;
                p[1] = (u >> 8) & 0xFF;
            } else if (bytes == 3) {
                // The value was scaled to 32 bits, so its lowest byte is dropped.
                p[0] = (u >> 8) & 0xFF;
                p[1] = (u >> 16) & 0xFF;
                p[2] = (u >> 24) & 0xFF;
            } else {
                p[0] = u & 0xFF;
                p[1] = (u >> 8) & 0xFF;
                p[2] = (u >> 16) & 0xFF;
                p[3] = (u >> 24) & 0xFF;
            }
        }
    }
    return out;
}

WavUtil::Pcm WavUtil::toPlayable(const Pcm& pcm) {
    const int bytes = pcm.bitsPerSample / 8;
    const int frameSize = pcm.channels * bytes;
    const qsizetype frames = frameSize > 0 ? pcm.data.size() / frameSize : 0;
    Pcm out;
    if (frames < 1 || pcm.sampleRate < 1) {
        return out;
    }
    out.channels = std::min(pcm.channels, 2);
    out.sampleRate = pcm.sampleRate;
    out.bitsPerSample = 16;
    // Already in the target format: the bytes are passed on without rounding, less any partial
    // last frame.
    if (bytes == 2 && pcm.channels <= 2) {
        out.data = pcm.data.left(frames * frameSize);
        return out;
    }
    const auto* src = reinterpret_cast<const uchar*>(pcm.data.constData());
    out.data = QByteArray(frames * out.channels * 2, Qt::Uninitialized);
    auto* dst = reinterpret_cast<qint16*>(out.data.data());
    for (qsizetype i = 0; i < frames; ++i) {
        // Channels beyond the second are left out, not mixed in, while frameSize still steps over
        // them.
        for (int c = 0; c < out.channels; ++c) {
            const double v = wavSample(src + i * frameSize + c * bytes, bytes);
            dst[i * out.channels + c] = qToLittleEndian(static_cast<qint16>(std::lround(std::clamp(v, -1.0, 1.0) * 32767.0)));
        }
    }
    return out;
}
