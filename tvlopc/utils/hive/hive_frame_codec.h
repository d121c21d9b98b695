#pragma once
// The byte format of the settings store's data file: a sequence of frames, one per write.
//   u32 frame length (the whole frame, itself and the checksum included, at least 8)
//   u8 key type (0 = u32 integer key, 1 = text key: u8 byte count + UTF-8)
//   value: absent for a deletion, else a type byte and its encoding
//   u32 CRC-32 (IEEE) of every preceding byte of the frame
// All integers little-endian; integer values are stored as 64-bit doubles.
#include "utils/hive/hive_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <variant>

// A key as the file holds it. The API speaks only text keys; integer keys read from a file
// are kept so that a rewrite does not drop them.
using HiveKey = std::variant<quint32, QString>;

struct HiveFrame {
    HiveKey key;
    std::optional<HiveValue> value; // nullopt: the key was deleted
};

namespace HiveFrameCodec {

inline constexpr qsizetype minFrameLength = 8;
inline constexpr int maxKeyBytes = 255;

// The frame that stores value under key, or a deletion frame when value is null. Throws
// std::invalid_argument when a text key is longer than 255 bytes in UTF-8.
QByteArray encodeFrame(const HiveKey& key, const HiveValue* value);

// The type byte and encoding of one value. Throws std::invalid_argument when mixed lists and
// maps nest deeper than a reader accepts.
void encodeValue(QByteArray& out, const HiveValue& value);

enum class ReadStatus {
    ok,         // frame holds a decoded frame
    end,        // no bytes left
    damaged,    // incomplete, shorter than 8 bytes or failing its checksum: reading stops here
    unreadable, // checksum correct but the content is not a frame we understand: skipped
};

struct ReadResult {
    ReadStatus status = ReadStatus::end;
    qsizetype length = 0; // bytes the frame occupies (ok and unreadable)
    HiveFrame frame;
};

// Reads the frame that starts at offset.
ReadResult readFrame(QByteArrayView data, qsizetype offset);

quint32 crc32(QByteArrayView data);

} // namespace HiveFrameCodec
