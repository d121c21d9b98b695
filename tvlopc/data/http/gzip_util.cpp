#include "data/http/gzip_util.h"

#include <algorithm>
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

GZipInflated GZipUtil::inflateBounded(const QByteArray& bytes, qsizetype limit) {
    GZipInflated result;
    if (bytes.isEmpty()) {
        result.bytes = QByteArray();
        return result;
    }
    z_stream zs{};
    // 15 + 32: detect gzip or zlib framing from the header.
    if (inflateInit2(&zs, 15 + 32) != Z_OK) {
        return result;
    }
    QByteArray out;
    // The compressed size says little about the inflated one: grow as the output comes.
    out.reserve(std::min<qsizetype>(bytes.size() * 4, limit));
    char buffer[64 * 1024];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    zs.avail_in = static_cast<uInt>(bytes.size());
    while (true) {
        zs.next_out = reinterpret_cast<Bytef*>(buffer);
        zs.avail_out = sizeof(buffer);
        const int rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            break;
        }
        const auto produced = static_cast<qsizetype>(sizeof(buffer) - zs.avail_out);
        if (out.size() + produced > limit) {
            result.tooLarge = true;
            break;
        }
        if (out.size() + produced > out.capacity()) {
            // Doubling, but never past the limit: a reply inflating towards it would otherwise
            // hold twice the limit while the last doubling copies.
            out.reserve(std::min(limit, std::max(out.capacity() * 2, out.size() + produced)));
        }
        out.append(buffer, produced);
        if (rc == Z_STREAM_END) {
            if (zs.avail_in == 0) {
                result.bytes = std::move(out);
                break;
            }
            // Another gzip member follows.
            if (inflateReset(&zs) != Z_OK) {
                break;
            }
        } else if (zs.avail_in == 0 && zs.avail_out != 0) {
            break; // truncated stream
        }
    }
    inflateEnd(&zs);
    return result;
}
