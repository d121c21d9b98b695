#pragma once
// The line-based backup text of earlier versions ("###书籍信息###", "###大纲内容###",
// "###章节内容###" sections) as import data. Read only; fails only for more chapter rows
// than an import takes (BookTooLargeException), before any is built.
#include "services/book_io/book_import_data.h"

#include <QString>
#include <optional>

class LegacyBookImportParser {
public:
    static BookImportData parse(const QString& text);

    struct _ChapterHeader {
        QString title;
        std::optional<QString> volumeTitle;
    };
    static BookEntity _parseLegacyText(const QString& text);
    // The outline items and chapters the text would give.
    static qsizetype _countChapterRows(const QString& text);
    static std::optional<_ChapterHeader> _parseChapterHeader(const QString& line);
    static void _removeTrailingNewLines(BookEntity& book);
};
