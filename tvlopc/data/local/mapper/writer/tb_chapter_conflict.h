#pragma once
// book_chapter_conflict: the server's copy of a chapter in conflict, under the chapter's id,
// kept until the writer resolves the conflict.
#include "data/local/mapper/writer/tb_chapter.h"

class TBChapterConflict : public TBChapter {
public:
    using TBChapter::TBChapter;

    static const SyncTable& conflictTable();
    const SyncTable& table() const override { return conflictTable(); }
};
