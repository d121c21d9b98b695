#pragma once
// The file names of exports and backups: a name that every file system takes, and the
// suggested name of an export, which tells the format in Chinese.
#include "services/book_io/book_export_scope.h"

#include <QString>

class BookFileNameUtil {
public:
    static constexpr qsizetype maxLength = 80;

    // Trimmed; < > : " / \ | ? * and U+0000 to U+001F become "_"; trailing dots and spaces go;
    // cut to 80 UTF-16 code units. The fallback when nothing is left.
    static QString sanitize(const QString& value, const QString& fallback = QString());

    // The export's name without extension: the sanitised field text, then for a book
    // "-专用格式" or "-通用格式" and, for a scope other than all, "-" and its label. The
    // suffixes come after the cut. Empty when the field sanitises to nothing.
    static QString exportFileName(const QString& fieldText, bool bookMode, bool dedicated,
                                  BookExportScope scope);
};
