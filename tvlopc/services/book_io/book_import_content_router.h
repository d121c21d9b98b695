#pragma once
// Which of the three book formats an imported text holds (told by the text, never by the
// file name), and the parse of that format.
#include "services/book_io/book_import_data.h"

#include <QHash>
#include <QString>
#include <optional>

class BookImportContentRouter {
public:
    static BookImportFormat detectFormat(const QString& text);
    // Nothing for an empty text; format errors pass through.
    static std::optional<BookImportData> parse(const QString& text, BookImportFormat format);

    // The names that cross to the parsing worker.
    static QString formatName(BookImportFormat format);
    static std::optional<BookImportFormat> formatFromName(const QString& name);
};

// The parsing worker's entry: "content" (normalised text) and "format" (a format name).
std::optional<BookImportData> _parseImportBookContentInBackground(const QHash<QString, QString>& message);
