/*
 * Carries a group between JSON and memory through one field list, and adds what a bookshelf query
 * knows beyond the stored row. fromJson reads the listed fields first, then takes the visibility
 * values from the same map. Since fields() names neither those values nor bookList, writing
 * through that list leaves them out.
 */
#pragma once
// A bookshelf group.
#include "entity/book/book_entity.h"
#include "entity/visibility/visibility_columns.h"

class GroupEntity : public JsonRecord<GroupEntity> {
public:
    static constexpr const char* typeName = "GroupEntity";

    // Local: set by fromJson from the visibility columns of a query, never written.
    bool visibilityHidden = false;
    QString visibilitySyncError;

    Required<QString, "id"> id;
    qint64 userId = 0;
    Required<QString, "name"> name;
    qint64 sort = 0;
    qint64 usn = 0;
    qint64 dirty = 0;
    qint64 expunged = 0;
    qint64 createdAt = 0;
    qint64 updatedAt = 0; // a group has no deletedAt

    // Local: the group's books, filled by the bookshelf.
    QList<BookEntity> bookList;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("name", s.name);
        v("sort", s.sort);
        v("usn", s.usn);
        v("dirty", s.dirty);
        v("expunged", s.expunged);
        v("createdAt", s.createdAt);
        v("updatedAt", s.updatedAt);
    }

    static GroupEntity fromJson(const Json& map) {
        GroupEntity group = JsonFields::read<GroupEntity>(map);
        group.visibilityHidden = VisibilityColumns::hidden(map, "visibilityHidden");
        group.visibilitySyncError = VisibilityColumns::syncError(map);
        return group;
    }

    // An empty string means the group is visible; visibilitySyncError has no influence on the
    // label.
    QString visibilityLabel() const { return visibilityHidden ? QStringLiteral("已隐藏") : QString(); }
    bool isSynced() const { return usn != 0; }
    // Just the value 1 counts as set, here and in isDirty; a 2 would read as false.
    bool isExpunged() const { return expunged == 1; }
    bool isDirty() const { return dirty == 1; }
};
