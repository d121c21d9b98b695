#pragma once
// What the sync engine needs to know of mind maps before and after a push: how dirty maps are
// cut into requests, whether a stored row is still the copy that went up, and which books own
// maps waiting to go up.
#include "entity/mind_map/book_mind_map_entity.h"

#include <QList>
#include <QStringList>

class MindMapSyncUtil {
public:
    static constexpr int maxBatchCount = 10;
    static constexpr qint64 maxBatchBytes = 4 * 1024 * 1024;
    // What a map weighs in a batch: the UTF-8 bytes of its title and document, plus 512.
    static qint64 pushSize(const BookMindMapEntity& mindMap);

    // Batches in order of at most 10 maps and 4 MiB; a batch closes before a map that would go
    // over either limit, so a map above 4 MiB travels alone.
    static QList<QList<BookMindMapEntity>> splitPushBatches(const QList<BookMindMapEntity>& mindMaps);
    // Id, book, title, document text, sort, expunged and the three times agree (usn, dirty and
    // userId may differ).
    static bool hasSameSnapshot(const BookMindMapEntity& a, const BookMindMapEntity& b);
    // The trimmed, non-empty book ids of the dirty maps not deleted for good, each once, in
    // first-seen order.
    static QStringList dirtyActiveParentBookIds(const QList<BookMindMapEntity>& mindMaps);
};
