#pragma once
// gzip framing through zlib, for the large sync pushes and for replies that the request road
// asked to be compressed.
#include "extension/json_util.h"

#include <QByteArray>
#include <optional>

struct GZipInflated {
    std::optional<QByteArray> bytes; // nullopt when the stream is invalid or too large
    bool tooLarge = false;           // inflating stopped at the limit
};

class GZipUtil {
public:
    // No reply inflates past this: a small compressed body can expand a thousandfold.
    static constexpr qsizetype maxInflatedSize = 64 * 1024 * 1024;

    // The JSON text of the value, UTF-8, gzip at level 9 with memory level 9. Throws
    // std::invalid_argument when the value cannot be written as JSON.
    static QByteArray gzipEncodeData(const Json& value);
    static QByteArray gzipEncode(const QByteArray& bytes, int level = 9);
    // Inflates a gzip or zlib stream (several gzip members are joined) in bounded steps, never
    // holding more than limit bytes of output.
    static GZipInflated inflateBounded(const QByteArray& bytes, qsizetype limit = maxInflatedSize);
    // The same with the default limit; nullopt when the bytes are not a valid stream or
    // inflate past it.
    static std::optional<QByteArray> decode(const QByteArray& bytes) { return inflateBounded(bytes).bytes; }
};
