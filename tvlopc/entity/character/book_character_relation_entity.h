/*
 * Stores a relation between two characters as a single record that can be read from either end.
 * With aToBLabel "teacher" and bToALabel "pupil", A is B's teacher and B is A's pupil. Whoever
 * swaps the two character ids must swap the labels as well, or the meaning is reversed.
 */
#pragma once
// A directed pair of labels between two characters of a book.
#include "generated/json/json_fields.h"

class BookCharacterRelationEntity : public JsonRecord<BookCharacterRelationEntity> {
public:
    static constexpr const char* typeName = "BookCharacterRelationEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString bookId;
    QString characterAId;
    QString characterBId;
    QString aToBLabel; // what A is to B
    QString bToALabel; // what B is to A
    QString description;
    QString color;
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("bookId", s.bookId);
        v("characterAId", s.characterAId);
        v("characterBId", s.characterBId);
        v("aToBLabel", s.aToBLabel);
        v("bToALabel", s.bToALabel);
        v("description", s.description);
        v("color", s.color);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    // Depends on deletedAt alone; a record with expunged set but deletedAt at 0 still counts as
    // not deleted.
    bool isDeleted() const { return deletedAt != 0; }
};
