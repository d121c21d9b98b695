#pragma once
// Makes imported book data storable. Text-born data is repaired: default names, kinds and
// sorts in range, texts cut to the application's lengths, long chapter titles shortened with
// the rest moved into the text. Archive data is validated instead and refused when bad.
#include "services/book_io/book_import_data.h"

struct BookImportPreparation {
    BookImportData data;
    int truncatedTitleCount = 0;
};

class BookImportNormalizer {
public:
    // Line ends as LF and one leading U+FEFF dropped; blank lines and indentation before an
    // archive or legacy section marker are dropped too, before other text they stay.
    static QString normalizeContent(const QString& text);
    // Throws BookFormatException when archive data fails validation.
    static BookImportPreparation prepareForWrite(BookImportData data);
    // Titles over 255 code points keep the first 255; the rest, LF and the old text become
    // the content. True when the title was cut.
    static bool normalizeChapterTitle(ChapterEntity& chapter);

    static void _normalizeLooseBookStructure(BookEntity& book);
    static void _normalizeBookFields(BookEntity& book);
    static QString _normalizeQuickInput(const QString& quickInput);
    static int _normalizeBookChapterTitles(BookEntity& book);
    static BookArchiveCharacterData _normalizeLooseCharacterData(const BookArchiveCharacterData& data,
                                                                 qsizetype outlineCount);
    static QList<Json> _normalizeAliases(const QList<Json>& aliases);
    static QList<Json> _normalizeAttributes(const QList<Json>& attributes);
};
