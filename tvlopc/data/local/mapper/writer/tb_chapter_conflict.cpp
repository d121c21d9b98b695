/*
 * Points the inherited chapter operations at a second table with identical columns.
 */
#include "data/local/mapper/writer/tb_chapter_conflict.h"

const SyncTable& TBChapterConflict::conflictTable() {
    static const SyncTable t{"book_chapter_conflict", chapterTable().columns};
    return t;
}
