/*
 * Compares two chapters by value, giving up at the first difference; a null other never equals a
 * chapter.
 */
#include "entity/book/chapter_entity.h"

bool ChapterEntity::isEqualTo(const ChapterEntity* other) const {
    if (!other) {
        return false;
    }
    // A stored column added to the class must be added here too, or a change to it alone would
    // pass as equal.
    return id.value() == other->id.value() && bookId.value() == other->bookId.value() &&
           volumeId == other->volumeId && title.value() == other->title.value() &&
           content == other->content && lastInputPosition == other->lastInputPosition &&
           wordCount == other->wordCount && type == other->type && sort == other->sort && usn == other->usn &&
           conflict == other->conflict && dirty == other->dirty && expunged == other->expunged &&
           createdAt == other->createdAt && updatedAt == other->updatedAt && deletedAt == other->deletedAt;
}
