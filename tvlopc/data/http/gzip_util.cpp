#include "data/http/gzip_util.h"

#include <stdexcept>
#include <zlib.h>

QByteArray GZipUtil::gzipEncodeData(const Json& value) {
    const std::string text = JsonUtil::dump(value);
    return gzipEncode(QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())));
}

QByteArray GZipUtil::gzipEncode(const QByteArray& bytes, int level) {
    z_stream zs{};
    // 15 + 16: a gzip header and trailer instead of the zlib ones.
    if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("gzip 压缩初始化失败");
    }
    QByteArray out;
    out.resize(static_cast<qsizetype>(deflateBound(&zs, static_cast<uLong>(bytes.size()))) + 32);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    const auto written = static_cast<qsizetype>(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("gzip 压缩失败");
    }
    out.resize(written);
    return out;
}

std::optional<QByteArray> GZipUtil::decode(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return QByteArray();
    }
    z_stream zs{};
    // 15 + 32: detect gzip or zlib framing from the header.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {
        return std::nullopt;
    }
    QByteArray out;
    out.reserve(bytes.size() * 4);
    char buffer[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    int rc = Z_OK;
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            return std::nullopt;
        }
        out.append(buffer, static_cast<qsizetype>(sizeof(buffer) - zs.avail_out));
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                break;
            }
            // Another gzip member follows.
            if (inflateReset(&zs) != Z_OK) {
                inflateEnd(&zs);
                return std::nullopt;
            }
        } else if (zs.avail_in == 0 && zs.avail_out != 0) {
            // Truncated stream.
            inflateEnd(&zs);
            return std::nullopt;
        }
    }
    inflateEnd(&zs);
    return out;
}
