#pragma once
// gzip framing through zlib, for the large sync pushes and for replies that the request road
// asked to be compressed.
#include "extension/json_util.h"

#include <QByteArray>
#include <optional>

class GZipUtil {
public:
    // The JSON text of the value, UTF-8, gzip at level 9 with memory level 9. Throws
    // std::invalid_argument when the value cannot be written as JSON.
    static QByteArray gzipEncodeData(const Json& value);
    static QByteArray gzipEncode(const QByteArray& bytes, int level = 9);
    // Inflates a gzip or zlib stream (several gzip members are joined); nullopt when the bytes
    // are not a valid stream.
    static std::optional<QByteArray> decode(const QByteArray& bytes);
};
