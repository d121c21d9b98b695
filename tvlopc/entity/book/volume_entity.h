#pragma once
// A volume of a book, holding its chapters in order once the book loader has filled it.
#include "entity/book/chapter_entity.h"

class VolumeEntity : public JsonRecord<VolumeEntity> {
public:
    static constexpr const char* typeName = "VolumeEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    Required<QString, "bookId"> bookId;
    Required<QString, "title"> title;
    qint64 sort = 0;
    // usn and expunged are text columns in the volume table; the integer rule reads them.
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0;
    qint64 deletedAt = 0;

    // Local.
    bool isExpanded = false;
    std::optional<quint64> key;
    QList<ChapterEntity> chapterList;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("bookId", s.bookId);
        v("title", s.title);
        v("sort", s.sort);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    bool isSynced() const { return usn != 0; }
    bool isDirty() const { return dirty == 1; }
    qint64 chapterCount() const { return chapterList.size(); }
    qint64 wordCount() const {
        qint64 sum = 0;
        for (const ChapterEntity& c : chapterList) {
            sum += c.wordCount;
        }
        return sum;
    }
};
