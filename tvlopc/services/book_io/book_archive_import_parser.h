#pragma once
// An archive file's text as import data: a new book with fresh ids for the book, its outline
// items, chapters and volumes (list positions kept, so the archive refs keep their meaning),
// and the three planning parts as read. Runs on the import pipeline's worker.
#include "services/book_io/book_import_data.h"

#include <QString>
#include <optional>

struct BookArchiveData;

class BookArchiveImportParser {
public:
    // Nothing when the text holds no archive container; format errors pass unchanged.
    static std::optional<BookImportData> parse(const QString& text);

    static BookEntity _createBook(const BookArchiveData& archive);
};
