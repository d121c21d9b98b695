/*
 * Sorts an imported text by its opening marker into one of three formats and hands it to the
 * parser for that format. Detection and parsing are separate calls and each normalises the text
 * itself, so both accept raw text and a marker still counts after blank lines. For the worker, the
 * format travels as a name and is turned back into the enum before parsing.
 */
#include "services/book_io/book_import_content_router.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_archive_import_parser.h"
#include "services/book_io/book_import_normalizer.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/legacy_book_import_parser.h"

#include <QHash>

BookImportFormat BookImportContentRouter::detectFormat(const QString& text) {
    const QString normalized = BookImportNormalizer::normalizeContent(text);
    if (normalized.startsWith(QStringLiteral("###TVLO-BOOK-ARCHIVE###"))) {
        return BookImportFormat::archiveV1;
    }
    if (normalized.startsWith(QStringLiteral("###书籍信息###"))) {
        return BookImportFormat::legacyDedicatedText;
    }
    // Text without a marker falls through to here, so detection always yields a format.
    return BookImportFormat::commonText;
}

std::optional<BookImportData> BookImportContentRouter::parse(const QString& text, BookImportFormat format) {
    const QString normalized = BookImportNormalizer::normalizeContent(text);
    // Checked before the switch so that an empty text gives nothing for every format; an archive
    // would otherwise reach the throw below.
    if (normalized.isEmpty()) {
        return std::nullopt;
    }
    switch (format) {
    case BookImportFormat::commonText: {
        BookImportData data;
        data.format = BookImportFormat::commonText;
        data.book = CommonBookTextCodec::decode(normalized);
        return data;
    }
    case BookImportFormat::legacyDedicatedText:
        return LegacyBookImportParser::parse(normalized);
    case BookImportFormat::archiveV1:
        break;
    }
    std::optional<BookImportData> data = BookArchiveImportParser::parse(normalized);
    // An archive parser result without data becomes an exception, while the legacy parser's result
    // is passed on as it is.
    if (!data) {
        throw BookFormatException(QStringLiteral("书籍归档主体缺失"));
    }
    return data;
}

QString BookImportContentRouter::formatName(BookImportFormat format) {
    switch (format) {
    case BookImportFormat::archiveV1:
        return QStringLiteral("archiveV1");
    case BookImportFormat::legacyDedicatedText:
        return QStringLiteral("legacyDedicatedText");
    case BookImportFormat::commonText:
        break;
    }
    return QStringLiteral("commonText");
}

std::optional<BookImportFormat> BookImportContentRouter::formatFromName(const QString& name) {
    // Searching through formatName keeps both directions in step. The match is exact, and a new
    // format must join this list to be found.
    for (const BookImportFormat format :
         {BookImportFormat::archiveV1, BookImportFormat::legacyDedicatedText, BookImportFormat::commonText}) {
        if (formatName(format) == name) {
            return format;
        }
    }
    return std::nullopt;
}

std::optional<BookImportData> _parseImportBookContentInBackground(const QHash<QString, QString>& message) {
    const std::optional<BookImportFormat> format =
        BookImportContentRouter::formatFromName(message.value("format"));
    // A message without "format" yields an empty name, which matches nothing and ends here too.
    if (!format) {
        throw BookFormatException(QStringLiteral("未知的导入格式"));
    }
    return BookImportContentRouter::parse(message.value(QStringLiteral("content")), *format);
}
