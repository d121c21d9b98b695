#pragma once
// The bytes of an imported text file as text: a byte order mark decides the encoding alone;
// without one strict UTF-8 is tried, then GBK. Results that do not look like text (more
// than 1 % control codes or replacement characters) are refused. Pure; runs on workers.
#include <QByteArray>
#include <QString>
#include <optional>

class BookImportTextDecoder {
public:
    // Nothing when the bytes cannot be read as text. Never throws for bad input.
    static std::optional<QString> decode(const QByteArray& bytes);

    static std::optional<QString> _decodeUtf8(QByteArrayView bytes);
    // bytes include the two mark bytes, which are skipped.
    static std::optional<QString> _decodeUtf16(QByteArrayView bytes, bool littleEndian);
    // Undecodable bytes become U+FFFD, which the text test then counts.
    static std::optional<QString> _decodeGbk(QByteArrayView bytes);
    static bool _looksLikeText(const QString& text);
    static bool _startsWith(QByteArrayView bytes, std::initializer_list<unsigned char> prefix);
};
