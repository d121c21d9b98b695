/*
 * Turns a book archive into lines of text and back. Encoding dumps the archive as JSON, compresses
 * it with gzip, writes it as Base64 in numbered chunks and puts a version and a SHA-256 digest in
 * front. Decoding finds that block inside a larger text, collects and orders the chunks, checks
 * sizes and digest, and inflates under a cap before it parses the records. Text without the
 * opening lines yields nullopt, while a block that has begun but is damaged throws
 * BookFormatException.
 */
#include "services/book_io/book_archive_codec.h"

#include "data/http/gzip_util.h"
#include "extension/number_parse.h"
#include "model/book_archive_data.h"
#include "model/book_archive_read_rules.h"
#include "model/book_format_exception.h"

#include <QCryptographicHash>
#include <QStringView>
#include <algorithm>
#include <limits>
#include <map>
#include <zlib.h>

namespace {

// Being noreturn, it lets callers use an optional right after the test that calls it, without a
// further branch.
[[noreturn]] void failContainer(const QString& message) {
    throw BookFormatException(message);
}

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Capitals are refused because the later comparison is exact and sha256Hex yields lowercase.
bool isLowerHexDigest(QStringView text) {
    if (text.size() != 64) {
        return false;
    }
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f'))) {
            return false;
        }
    }
    return true;
}

// Accepts = at any position; whether the padding is in the right place is decided once the joined
// chunks are decoded.
bool isBase64Char(char16_t u) {
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
           u == u'/' || u == u'=';
}

// ASCII digits from pos on; nothing when there are none. Sets overflow for values past 64 bits.
std::optional<qint64> readDigits(QStringView text, qsizetype& pos, bool& overflow) {
    const qsizetype start = pos;
    qint64 value = 0;
    while (pos < text.size() && text[pos] >= u'0' && text[pos] <= u'9') {
        const int digit = text[pos].unicode() - u'0';
        // Tests before multiplying, so the sum itself cannot overflow: after 922337203685477580 a
        // 7 still fits, the largest 64-bit value, while an 8 sets the flag. The scan goes on past
        // the overflow so that pos ends behind the whole number; the value is then meaningless.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10) {
            overflow = true;
        } else {
            value = value * 10 + digit;
        }
        ++pos;
    }
    if (pos == start) {
        return std::nullopt;
    }
    return value;
}

// The chunk is a view into the text given to decode, so it must not outlive that text.
struct DataLine {
    qint64 index = 0;
    qint64 count = 0;
    QStringView chunk;
};

// "<i>/<n>#<Base64 characters>" after the prefix, as the whole rest of the line.
DataLine parseDataLine(QStringView rest) {
    // For example, 2/5#QUJD gives index 2, count 5 and the chunk QUJD. Ranges are not judged here:
    // 0/0#QUJD passes and is refused by decode.
    const QString invalid = QStringLiteral("书籍归档分片无效");
    qsizetype pos = 0;
    bool overflow = false;
    const std::optional<qint64> index = readDigits(rest, pos, overflow);
    if (!index || pos >= rest.size() || rest[pos] != u'/') {
        failContainer(invalid);
    }
    ++pos;
    const std::optional<qint64> count = readDigits(rest, pos, overflow);
    if (!count || pos >= rest.size() || rest[pos] != u'#') {
        failContainer(invalid);
    }
    ++pos;
    const QStringView chunk = rest.mid(pos);
    if (chunk.isEmpty()) {
        failContainer(invalid);
    }
    for (QChar c : chunk) {
        if (!isBase64Char(c.unicode())) {
            failContainer(invalid);
        }
    }
    // Tested last, so that a line of the wrong shape is reported as such even when its numbers are
    // also too large.
    if (overflow) {
        failContainer(QStringLiteral("书籍归档分片序号无效"));
    }
    return {*index, *count, chunk};
}

// Lines end at LF, CR LF or a lone CR; the terminator is not part of the line.
template <typename Visit> void eachLine(QStringView text, const Visit& visit) {
    qsizetype start = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r') {
            visit(text.mid(start, i - start));
            // Skips the LF of a CR LF pair, which would otherwise count as an extra empty line.
            if (c == u'\r' && i + 1 < size && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    visit(text.mid(start));
}

} // namespace

QString BookArchiveCodec::encode(const BookArchiveData& archive) {
    QByteArray json = QByteArray::fromStdString(JsonUtil::dump(archive.toJson()));
    if (json.size() > maxJsonBytes) {
        failContainer(QStringLiteral("书籍归档数据过大"));
    }
    const QByteArray compressed = GZipUtil::gzipEncode(json, 9);
    // Frees the JSON before the Base64 copy and the output text are allocated.
    json = QByteArray();
    if (compressed.size() > maxCompressedBytes) {
        failContainer(QStringLiteral("书籍归档压缩数据过大"));
    }
    const QByteArray base64 = compressed.toBase64();
    // Rounds up so that a remainder gets its own chunk: if the chunk length were 100, 250
    // characters would give (250 + 99) / 100 = 3 chunks.
    const qsizetype count = (base64.size() + chunkLength - 1) / chunkLength;
    const QString countText = QString::number(count);

    QString out;
    // Per chunk line this counts the prefix, two numbers no longer than the count's digits, and
    // the three characters /, # and the line feed; the 256 is room for the other lines.
    out.reserve(base64.size() + count * (dataPrefix.size() + 2 * countText.size() + 3) + 256);
    out += beginLine + u'\n';
    out += versionPrefix + u'1' + u'\n';
    // The digest covers the compressed bytes, not the JSON, which lets decode check it before
    // inflating anything.
    out += digestPrefix + sha256Hex(compressed) + u'\n';
    for (qsizetype i = 0; i < count; ++i) {
        out += dataPrefix;
        out += QString::number(i + 1);
        out += u'/';
        out += countText;
        out += u'#';
        out += QLatin1String(base64.constData() + i * chunkLength,
                             std::min(chunkLength, base64.size() - i * chunkLength));
        out += u'\n';
    }
    out += endLine + u'\n';
    return out;
}

std::optional<BookArchiveData> BookArchiveCodec::decode(const QString& text) {
    // Only the first marker in the text is tried; if the begin line does not follow it after
    // optional line breaks, the text is not taken for an archive.
    const qsizetype markerAt = text.indexOf(marker);
    if (markerAt < 0) {
        return std::nullopt;
    }
    qsizetype pos = markerAt + marker.size();
    while (pos < text.size() && (text[pos] == u'\r' || text[pos] == u'\n')) {
        ++pos;
    }
    if (!QStringView(text).mid(pos).startsWith(beginLine)) {
        return std::nullopt;
    }
    const qsizetype bodyStart = pos + beginLine.size();
    // Whatever stands after the first end line is ignored.
    const qsizetype endAt = text.indexOf(endLine, bodyStart);
    if (endAt < 0) {
        failContainer(QStringLiteral("书籍归档结束标记缺失"));
    }

    std::vector<QStringView> versions;
    std::vector<QStringView> digests;
    std::vector<QStringView> dataLines;
    // Lines with none of the three prefixes are skipped without an error. The collected entries
    // are views into text, which stays alive for the whole call.
    eachLine(QStringView(text).mid(bodyStart, endAt - bodyStart), [&](QStringView line) {
        if (line.startsWith(versionPrefix)) {
            versions.push_back(line.mid(versionPrefix.size()));
        } else if (line.startsWith(digestPrefix)) {
            digests.push_back(line.mid(digestPrefix.size()));
        } else if (line.startsWith(dataPrefix)) {
            dataLines.push_back(line.mid(dataPrefix.size()));
        }
    });
    if (versions.size() != 1 || digests.size() != 1 || dataLines.empty()) {
        failContainer(QStringLiteral("书籍归档头信息不完整"));
    }
    const std::optional<qint64> version = NumberParse::parseInteger(versions.front().trimmed());
    // An optional without a value also differs from 1, so a version that is not a number fails
    // here and is reported as null.
    if (version != 1) {
        failContainer(QStringLiteral("不支持的书籍归档容器版本: ") +
                      (version ? QString::number(*version) : QStringLiteral("null")));
    }
    const QStringView digest = digests.front();
    if (!isLowerHexDigest(digest)) {
        failContainer(QStringLiteral("书籍归档校验值无效"));
    }

    // Ordered by index, so the chunk lines may stand in any order in the text.
    std::map<qint64, QStringView> chunks;
    qint64 expectedCount = -1;
    qsizetype base64Length = 0;
    for (QStringView line : dataLines) {
        const DataLine data = parseDataLine(line);
        // The first line fixes the count, as expectedCount is still -1 then; later lines must
        // repeat it. A duplicate index is refused, not overwritten.
        if (data.index < 1 || data.count < 1 || data.index > data.count ||
            (expectedCount >= 0 && data.count != expectedCount) || chunks.count(data.index) != 0) {
            failContainer(QStringLiteral("书籍归档分片序号无效"));
        }
        expectedCount = data.count;
        chunks.emplace(data.index, data.chunk);
        base64Length += data.chunk.size();
    }
    if (static_cast<qint64>(chunks.size()) != expectedCount) {
        failContainer(QStringLiteral("书籍归档分片缺失"));
    }
    // Four Base64 characters carry three bytes: refuse oversized data before decoding it.
    if (base64Length > (maxCompressedBytes + 2) / 3 * 4) {
        failContainer(QStringLiteral("书籍归档压缩数据过大"));
    }
    QByteArray base64;
    base64.reserve(base64Length);
    for (const auto& [index, chunk] : chunks) {
        base64 += chunk.toLatin1();
    }
    // With this option a stray character or misplaced padding is an error; by default Qt would
    // skip invalid characters.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    base64 = QByteArray();
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok) {
        failContainer(QStringLiteral("书籍归档Base64数据无效"));
    }
    QByteArray compressed = std::move(decoded.decoded);
    // The length test above rounds up to whole groups: with a limit of 10 bytes it lets 16
    // characters pass, which can hold 12 bytes. The exact size is therefore tested again.
    if (compressed.size() > maxCompressedBytes) {
        failContainer(QStringLiteral("书籍归档压缩数据过大"));
    }
    if (sha256Hex(compressed) != digest) {
        failContainer(QStringLiteral("书籍归档校验失败"));
    }
    Json document;
    {
        // The inflated text goes before the records are built beside the tree.
        const std::string json = _inflateCapped(compressed, maxJsonBytes);
        compressed = QByteArray();
        try {
            document = JsonUtil::parse(json, BookArchiveRead::documentLimits());
        } catch (const std::exception& e) {
            failContainer(QStringLiteral("书籍归档数据无法解析: ") + QString::fromUtf8(e.what()));
        }
    }
    return BookArchiveData::fromJson(std::move(document));
}

// Inflates one or more gzip members into one string and throws as soon as the output would exceed
// maxBytes, so a small input cannot expand without bound. Empty or truncated input throws as well.
std::string BookArchiveCodec::_inflateCapped(const QByteArray& compressed, qsizetype maxBytes) {
    z_stream stream{};
    // 15 is the largest window size, and adding 16 makes zlib accept only the gzip format.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        failContainer(QStringLiteral("书籍归档解压失败"));
    }
    // Releases zlib's state on every way out, including the exceptions thrown in the loop.
    struct End {
        z_stream* s;
        ~End() { inflateEnd(s); }
    } end{&stream};

    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.constData()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[64 * 1024];
    const size_t limit = static_cast<size_t>(maxBytes) + sizeof(buffer);
    // The gzip trailer states the size (mod 2^32): a fitting reservation avoids regrowth.
    if (compressed.size() >= 4) {
        const auto* tail = reinterpret_cast<const uchar*>(compressed.constData() + compressed.size() - 4);
        // The four bytes are little-endian: 00 00 01 00 reads as 65536. The number is only a hint;
        // a false one costs at most a reservation up to limit, and the loop counts the real
        // output.
        const size_t stated =
            size_t(tail[0]) | size_t(tail[1]) << 8 | size_t(tail[2]) << 16 | size_t(tail[3]) << 24;
        out.reserve(std::min(stated + sizeof(buffer), limit));
    }
    for (;;) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof(buffer);
        const int status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            failContainer(QStringLiteral("书籍归档解压失败"));
        }
        const size_t produced = sizeof(buffer) - stream.avail_out;
        // Tested before appending, so out never grows past maxBytes.
        if (static_cast<qsizetype>(out.size() + produced) > maxBytes) {
            failContainer(QStringLiteral("书籍归档解压数据过大"));
        }
        if (out.capacity() < out.size() + produced) {
            // Doubling keeps the number of copies low. The cap at limit still leaves enough room,
            // because the needed size has just been found to be within maxBytes.
            out.reserve(std::min(std::max(out.capacity() * 2, out.size() + produced), limit));
        }
        out.append(buffer, produced);
        if (status == Z_STREAM_END) {
            if (stream.avail_in == 0) {
                break;
            }
            // Another gzip member follows.
            if (inflateReset(&stream) != Z_OK) {
                failContainer(QStringLiteral("书籍归档解压失败"));
            }
            continue;
        }
        if (status == Z_BUF_ERROR || (produced == 0 && stream.avail_in == 0)) {
            // No progress possible: the stream ended early.
            failContainer(QStringLiteral("书籍归档解压失败"));
        }
    }
    return out;
}
