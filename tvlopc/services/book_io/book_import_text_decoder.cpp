/*
 * Turns the bytes of a book file into text by working out their encoding. A byte-order mark
 * settles it as UTF-8 or UTF-16, and a failure there is final; without a mark, strict UTF-8 is
 * tried first and GBK second. That order matters because the GBK step replaces bad bytes instead
 * of refusing them, so it would also take UTF-8 text. The decoded text must then pass a limit on
 * control and replacement characters.
 */
#include "services/book_io/book_import_text_decoder.h"

#include <QStringDecoder>
#include <cerrno>
#include <iconv.h>
#include <memory>

std::optional<QString> BookImportTextDecoder::decode(const QByteArray& bytes) {
    if (bytes.isEmpty()) {
        return QString();
    }
    std::optional<QString> text;
    if (_startsWith(bytes, {0xEF, 0xBB, 0xBF})) {
        text = _decodeUtf8(QByteArrayView(bytes).sliced(3));
    } else if (_startsWith(bytes, {0xFF, 0xFE})) {
        text = _decodeUtf16(bytes, true);
    } else if (_startsWith(bytes, {0xFE, 0xFF})) {
        text = _decodeUtf16(bytes, false);
    } else {
        text = _decodeUtf8(bytes);
        if (!text) {
            text = _decodeGbk(bytes);
        }
    }
    if (!text || !_looksLikeText(*text)) {
        return std::nullopt;
    }
    // Only a mark at the very start is one; a U+FEFF further on is the writer's text.
    if (text->startsWith(QChar(0xFEFF))) {
        text->remove(0, 1);
    }
    return text;
}

std::optional<QString> BookImportTextDecoder::_decodeUtf8(QByteArrayView bytes) {
    // ConvertInitialBom: a second mark after the first stays text, as the caller expects.
    // Stateless: the bytes of an unfinished last sequence are an error, not kept for a next
    // call that never comes.
    QStringDecoder decoder(QStringConverter::Utf8,
                           QStringConverter::Flag::ConvertInitialBom | QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> BookImportTextDecoder::_decodeUtf16(QByteArrayView bytes, bool littleEndian) {
    // An odd byte count can't be whole 16-bit units. The mark alone passes and gives an empty
    // text.
    if (bytes.size() < 2 || bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    const qsizetype count = (bytes.size() - 2) / 2;
    QString text(count, Qt::Uninitialized);
    char16_t* out = reinterpret_cast<char16_t*>(text.data());
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data()) + 2;
    for (qsizetype i = 0; i < count; ++i) {
        const unsigned char a = in[2 * i];
        const unsigned char b = in[2 * i + 1];
        // The little-endian bytes 2D 4E become 0x4E2D; big-endian files hold the same unit as 4E
        // 2D.
        out[i] = littleEndian ? char16_t(b << 8 | a) : char16_t(a << 8 | b);
    }
    for (qsizetype i = 0; i < count; ++i) {
        const char16_t unit = out[i];
        // Valid pairs are stepped over as a whole below, so a low surrogate met here has no high
        // one before it.
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= count || out[i + 1] < 0xDC00 || out[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            ++i;
        }
    }
    return text;
}

std::optional<QString> BookImportTextDecoder::_decodeGbk(QByteArrayView bytes) {
    // glibc's GBK table; every byte it refuses becomes one U+FFFD and decoding goes on.
    iconv_t cd = iconv_open("UTF-16LE", "GBK");
    // iconv_open reports failure as -1, not null, so this test must come before the closer takes
    // ownership.
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    const std::unique_ptr<void, int (*)(iconv_t)> closer(cd, iconv_close);
    QString text;
    // One or two GBK bytes give one UTF-16 unit and a refused byte gives one U+FFFD, so the byte
    // count is room enough.
    text.reserve(bytes.size());
    char buffer[65536];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = size_t(bytes.size());
    while (inLeft > 0) {
        char* out = buffer;
        size_t outLeft = sizeof buffer;
        const size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        // Read at once, before the append below can change errno.
        const int error = rc == size_t(-1) ? errno : 0;
        // What was converted before a stop is already in the buffer, so it is appended before the
        // error is handled.
        text.append(reinterpret_cast<const QChar*>(buffer), qsizetype(out - buffer) / 2);
        if (rc != size_t(-1)) {
            continue;
        }
        // The buffer was full. iconv has advanced in and inLeft, so the next round goes on with an
        // empty buffer.
        if (error == E2BIG) {
            continue;
        }
        // EILSEQ is an invalid sequence, EINVAL one cut off by the end of input. Just one byte is
        // skipped, so the byte after it is read afresh, and each round shortens the input.
        if (error == EILSEQ || error == EINVAL) {
            text.append(QChar(0xFFFD));
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        return std::nullopt;
    }
    return text;
}

// Counts U+FFFD and control characters below 0x20 other than tab, LF and CR. A text of 200 units
// may hold two of them, one under 100 units none.
bool BookImportTextDecoder::_looksLikeText(const QString& text) {
    if (text.isEmpty()) {
        return true;
    }
    qsizetype count = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u <= 0x08 || u == 0x0B || u == 0x0C || (u >= 0x0E && u <= 0x1F) || u == 0xFFFD) {
            ++count;
        }
    }
    // count / size <= 1 %, in integers.
    return count * 100 <= text.size();
}

bool BookImportTextDecoder::_startsWith(QByteArrayView bytes, std::initializer_list<unsigned char> prefix) {
    if (bytes.size() < qsizetype(prefix.size())) {
        return false;
    }
    qsizetype i = 0;
    for (const unsigned char b : prefix) {
        // The cast is needed where char is signed: 0xEF would compare as a negative number and
        // never match.
        if (static_cast<unsigned char>(bytes[i++]) != b) {
            return false;
        }
    }
    return true;
}
