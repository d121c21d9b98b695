#pragma once
// A chapter text (type 0) or an outline item (types 1 to 6); also a row of the conflict table.
#include "generated/json/json_fields.h"

#include <optional>

class ChapterEntity : public JsonRecord<ChapterEntity> {
public:
    static constexpr const char* typeName = "ChapterEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    Required<QString, "bookId"> bookId;
    QString volumeId; // empty = loose chapter or outline item
    Required<QString, "title"> title;
    QString content;               // empty when read without its content
    qint64 lastInputPosition = -1; // caret offset at the last input; -1 = none
    qint64 wordCount = 0;
    qint64 type = 0; // 0 = chapter text, 1 to 6 = an outline kind
    qint64 sort = 0;
    qint64 usn = 0;
    qint64 conflict = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    // Local: not part of the JSON mapping.
    bool isSelected = false;
    std::optional<quint64> key; // identity a list view gives the row across rebuilds

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("bookId", s.bookId);
        v("volumeId", s.volumeId);
        v("title", s.title);
        v("content", s.content);
        v("lastInputPosition", s.lastInputPosition);
        v("wordCount", s.wordCount);
        v("type", s.type);
        v("sort", s.sort);
        v("usn", s.usn);
        v("conflict", s.conflict);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    bool isSynced() const { return usn != 0; }
    bool isConflict() const { return conflict == 1; }
    // Whether every stored column equals other's (userId, selection and key aside); the
    // chapter mapper skips updates that would change nothing.
    bool isEqualTo(const ChapterEntity* other) const;
};
