#pragma once
// The .tvlobook container: the archive JSON, gzip-compressed, written as Base64 in numbered
// data lines between begin and end lines, with the SHA-256 of the compressed bytes. Both
// directions are pure and run on background workers; failures are BookFormatException.
#include <QString>
#include <optional>

struct BookArchiveData;

class BookArchiveCodec {
public:
    // From the begin line to the end line, every line ended by LF (no marker line).
    static QString encode(const BookArchiveData& archive);
    // The first container in the text, or nothing when the text holds none (no marker, or
    // the marker not followed by the begin line).
    static std::optional<BookArchiveData> decode(const QString& text);

    static constexpr qsizetype maxJsonBytes = 104'857'600;
    static constexpr qsizetype maxCompressedBytes = 20'971'520;
    static constexpr qsizetype chunkLength = 4096;

    static inline const QString marker = QStringLiteral("###TVLO-BOOK-ARCHIVE###");
    static inline const QString beginLine = QStringLiteral("#TVLO-BOOK-ARCHIVE-BEGIN#");
    static inline const QString versionPrefix = QStringLiteral("#TVLO-BOOK-ARCHIVE-VERSION#");
    static inline const QString digestPrefix = QStringLiteral("#TVLO-BOOK-ARCHIVE-SHA256#");
    static inline const QString dataPrefix = QStringLiteral("#TVLO-BOOK-ARCHIVE-DATA#");
    static inline const QString endLine = QStringLiteral("#TVLO-BOOK-ARCHIVE-END#");

    // Inflates a gzip stream, failing as soon as the output passes maxBytes.
    static std::string _inflateCapped(const QByteArray& compressed, qsizetype maxBytes);
};
