#pragma once
// Creates one outline item of a book: the writer picks its kind and types a title; the new
// row (type 1 to 6, no volume, at the end of the book's outline) is handed to the caller.
#include "entity/book/chapter_entity.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CreateOutlineDialog {
public:
    static constexpr const char* tag = "createOutlineDialog";
    static constexpr const char* dropdownTag = "createOutlineTypeDropdown";
    static constexpr int titleMaxLength = 40;

    // Centred, closed by a click on the mask; `initialType` is 1 to 6.
    static void show(QString bookId, int initialType, std::function<void(const ChapterEntity&)> onCreated);

    // The write behind "确定": none (and nothing written) when the title is blank after
    // trimming; otherwise the inserted item, sorted after every earlier outline item of the
    // book, trashed ones included.
    static QCoro::Task<std::optional<ChapterEntity>> createOutline(QString bookId, int type, QString title,
                                                                   bool indent);
};
