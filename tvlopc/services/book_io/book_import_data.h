#pragma once
// A parsed imported book on its way to the import writer: the book with its outline items,
// loose chapters and volumes in memory and, for archives, the three planning parts.
#include "entity/book/book_entity.h"
#include "model/book_archive_character_data.h"
#include "model/book_archive_foreshadow_data.h"
#include "model/book_archive_mind_map_data.h"

#include <optional>

enum class BookImportFormat { archiveV1, legacyDedicatedText, commonText };

// The chapter rows (chapters and outline items) one imported book may bring: far beyond any
// novel, and as many as the writing database keeps quick for one book. The text parsers
// count before they build and refuse more with BookTooLargeException(tooManyChaptersMessage()).
inline constexpr qsizetype maxImportChapters = 100'000;
inline QString tooManyChaptersMessage() {
    return QStringLiteral("章节数量超过") + QString::number(maxImportChapters) + QStringLiteral("，无法导入");
}

struct BookImportData {
    BookImportFormat format = BookImportFormat::commonText;
    BookEntity book;
    std::optional<BookArchiveCharacterData> characterData;
    std::optional<BookArchiveForeshadowData> foreshadowData;
    std::optional<BookArchiveMindMapData> mindMapData;
};
