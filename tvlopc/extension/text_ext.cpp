#include "extension/text_ext.h"

#include <QTextBoundaryFinder>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace TextExt {

namespace {

// Writes units [0, n) as UTF-8 at w (room for 3 bytes a unit) and returns the end; a pair split
// by n is not joined here, callers cut before a high surrogate.
char* textExtEncodeUtf8(const char16_t* p, qsizetype n, char* w) {
    for (qsizetype i = 0; i < n; ++i) {
        char32_t cp = p[i];
        if (cp < 0x80) {
            *w++ = static_cast<char>(cp);
            continue;
        }
        if (QChar::isHighSurrogate(cp) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            cp = QChar::surrogateToUcs4(p[i], p[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(cp)) {
            cp = 0xFFFD;
        }
        if (cp < 0x800) {
            *w++ = static_cast<char>(0xC0 | (cp >> 6));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *w++ = static_cast<char>(0xE0 | (cp >> 12));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *w++ = static_cast<char>(0xF0 | (cp >> 18));
            *w++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *w++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *w++ = static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return w;
}

// The length textExtEncodeUtf8 writes for units [0, n); branch-free but for surrogates.
qsizetype textExtUtf8Length(const char16_t* p, qsizetype n) {
    qsizetype bytes = 0;
    qsizetype surrogates = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        bytes += 1 + (u >= 0x80) + (u >= 0x800);
        surrogates += char16_t(u - 0xD800) < 0x800;
    }
    if (surrogates == 0) {
        return bytes;
    }
    // A pair was counted as two lone halves of 3 bytes; it takes 4.
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (QChar::isHighSurrogate(p[i]) && QChar::isLowSurrogate(p[i + 1])) {
            bytes -= 2;
            ++i;
        }
    }
    return bytes;
}

// Ends the digest, frees the context and answers it in lower-case hex.
QString textExtFinishSha256(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

} // namespace

QByteArray toUtf8(const QString& text) {
    // Written through a raw pointer into room for the worst case (3 bytes per unit): appending
    // byte by byte made saving a long chapter several times slower.
    const qsizetype n = text.size();
    QByteArray out(n * 3, Qt::Uninitialized);
    char* w = textExtEncodeUtf8(reinterpret_cast<const char16_t*>(text.utf16()), n, out.data());
    out.truncate(w - out.data());
    return out;
}

qsizetype commonPrefix(const char16_t* a, const char16_t* b, qsizetype n) {
    if (a == b) {
        return n;
    }
    constexpr qsizetype block = 256;
    qsizetype at = 0;
    while (at + block <= n && std::memcmp(a + at, b + at, block * sizeof(char16_t)) == 0) {
        at += block;
    }
    while (at < n && a[at] == b[at]) {
        ++at;
    }
    return at;
}

qsizetype commonSuffix(const char16_t* aEnd, const char16_t* bEnd, qsizetype n) {
    constexpr qsizetype block = 256;
    qsizetype at = 0;
    while (at + block <= n && std::memcmp(aEnd - at - block, bEnd - at - block, block * sizeof(char16_t)) == 0) {
        at += block;
    }
    while (at < n && aEnd[-at - 1] == bEnd[-at - 1]) {
        ++at;
    }
    return at;
}

QByteArray toUtf8Reusing(const QString& text, const QString& earlier, const QByteArray& earlierBytes) {
    const auto* a = reinterpret_cast<const char16_t*>(earlier.utf16());
    const auto* b = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype m = earlier.size();
    const qsizetype n = text.size();
    qsizetype prefix = commonPrefix(a, b, std::min(m, n));
    // A half of a pair is written with its neighbour: the shared parts end and start on whole
    // characters, so that each is written as it would be within the whole text.
    if (prefix > 0 && QChar::isHighSurrogate(b[prefix - 1])) {
        --prefix;
    }
    qsizetype suffix = commonSuffix(a + m, b + n, std::min(m, n) - prefix);
    if (suffix > 0 && QChar::isLowSurrogate(b[n - suffix])) {
        --suffix;
    }
    // Neither cut splits a pair, so the bytes before a cut and after it add up to the whole:
    // each count runs over the shorter side (typing at the end counts only the last units).
    const qsizetype total = earlierBytes.size();
    const auto bytesBefore = [&](qsizetype cut) {
        return cut <= m - cut ? textExtUtf8Length(a, cut) : total - textExtUtf8Length(a + cut, m - cut);
    };
    const qsizetype prefixBytes = bytesBefore(prefix);
    const qsizetype suffixBytes = total - bytesBefore(m - suffix);
    const qsizetype middle = n - prefix - suffix;
    QByteArray out(prefixBytes + middle * 3 + suffixBytes, Qt::Uninitialized);
    char* w = out.data();
    std::memcpy(w, earlierBytes.constData(), size_t(prefixBytes));
    w = textExtEncodeUtf8(b + prefix, middle, w + prefixBytes);
    std::memcpy(w, earlierBytes.constData() + earlierBytes.size() - suffixBytes, size_t(suffixBytes));
    out.truncate(w + suffixBytes - out.data());
    return out;
}

QString sha256HexOfUtf8(QStringView text) {
    // Encoded a slice at a time into one small buffer: a long chapter is hashed after every save,
    // and a whole UTF-8 copy of it would cost megabytes each time. OpenSSL uses the CPU's SHA
    // instructions where Qt's own digest does not.
    constexpr qsizetype slice = 16 * 1024;
    char buffer[slice * 3];
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype at = 0; at < n;) {
        qsizetype take = std::min(slice, n - at);
        if (at + take < n && take > 1 && QChar::isHighSurrogate(p[at + take - 1])) {
            --take; // keep a pair in one slice
        }
        char* end = textExtEncodeUtf8(p + at, take, buffer);
        EVP_DigestUpdate(ctx, buffer, size_t(end - buffer));
        at += take;
    }
    return textExtFinishSha256(ctx);
}

QString sha256Hex(QByteArrayView bytes) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, bytes.data(), size_t(bytes.size()));
    return textExtFinishSha256(ctx);
}

qsizetype codePointLength(const QString& text) {
    qsizetype count = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (text[i].isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            ++i;
        }
        ++count;
    }
    return count;
}

namespace {
bool isRegionalIndicator(QStringView text, qsizetype at) {
    if (at + 1 >= text.size() || !text[at].isHighSurrogate() || !text[at + 1].isLowSurrogate()) {
        return false;
    }
    const char32_t cp = QChar::surrogateToUcs4(text[at], text[at + 1]);
    return cp >= 0x1F1E6 && cp <= 0x1F1FF;
}
} // namespace

QList<qsizetype> graphemeEnds(QStringView text) {
    QList<qsizetype> ends;
    if (text.isEmpty()) {
        return ends;
    }
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    qsizetype from = 0;
    bool openFlag = false; // the last character is a lone regional indicator
    for (qsizetype to = finder.toNextBoundary(); to != -1; from = to, to = finder.toNextBoundary()) {
        if (to == from) {
            continue;
        }
        const bool lone = to - from == 2 && isRegionalIndicator(text, from);
        if (lone && openFlag) {
            ends.last() = to;
            openFlag = false;
            continue;
        }
        ends.append(to);
        openFlag = lone;
    }
    return ends;
}

qsizetype graphemeLength(const QString& text) {
    return graphemeEnds(text).size();
}

qsizetype lengthIn(const QString& text, LengthUnit unit) {
    switch (unit) {
    case LengthUnit::utf16:
        return text.size();
    case LengthUnit::codePoint:
        return codePointLength(text);
    case LengthUnit::grapheme:
        return graphemeLength(text);
    }
    return text.size();
}

QString leftWhole(const QString& text, qsizetype limit, LengthUnit unit) {
    if (limit <= 0) {
        return {};
    }
    // Every unit counts at least one UTF-16 unit: a text this short fits as it is.
    if (text.size() <= limit) {
        return text;
    }
    // A cut by units or code points keeps at most 2 x limit units: the finder needs to see little
    // more than that (a long log line is not scanned whole).
    const QStringView window =
        unit == LengthUnit::grapheme ? QStringView(text) : QStringView(text).left(2 * limit + 64);
    qsizetype end = 0;
    qsizetype used = 0;
    for (const qsizetype next : graphemeEnds(window)) {
        const QStringView cluster = window.mid(end, next - end);
        qsizetype size = 1;
        if (unit == LengthUnit::utf16) {
            size = cluster.size();
        } else if (unit == LengthUnit::codePoint) {
            size = codePointLength(cluster.toString());
        }
        if (used + size > limit) {
            break;
        }
        used += size;
        end = next;
    }
    return text.left(end);
}

}  // namespace TextExt
