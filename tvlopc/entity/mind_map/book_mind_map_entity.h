/*
 * Describes one stored mind map as a row: its owner and book, its document and the bookkeeping
 * columns. The two queries at the end look at one column each.
 */
#pragma once
// A stored mind map of a book; the document is kept as the mind-map engine's JSON text.
#include "generated/json/json_fields.h"

class BookMindMapEntity : public JsonRecord<BookMindMapEntity> {
public:
    static constexpr const char* typeName = "BookMindMapEntity";

    Required<QString, "id"> id;
    qint64 userId = 0;
    QString bookId;
    QString title;
    // Held as opaque text; nothing here parses or checks it.
    QString documentJson;
    qint64 sort = 0;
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
        v("title", s.title);
        v("documentJson", s.documentJson);
        v("sort", s.sort);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
        v("deletedAt", s.deletedAt);
    }

    // Looks at usn alone: a row with usn 5 and dirty 1 still counts as synced, so test dirty
    // separately for pending changes.
    bool isSynced() const { return usn != 0; }
    bool isDeleted() const { return deletedAt != 0; }
};
