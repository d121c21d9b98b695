#pragma once
// The title proposed for a new chapter, continuing the numbering of the last one
// (第12章 → 第13章, 第二十章 → 第二十一章, "12 开端" → "13").
#include "entity/book/chapter_entity.h"

#include <QList>
#include <QString>

class NextChapterTitleUtil {
public:
    // `chapters` are those of one volume, or the loose chapters, in stored order.
    static QString parseNextChapterTitle(const QList<ChapterEntity>& chapters);
    // The same rule for a single title (the last chapter's with a sort above 0).
    static QString fromTitle(const QString& title);
};
