/*
 * Stateless helpers around a push: one cuts maps into batches by count and weight, one compares
 * two copies of a map, and one collects the books that own unsent maps.
 */
#include "utils/mind_map/mind_map_sync_util.h"

#include "extension/json_util.h"

qint64 MindMapSyncUtil::pushSize(const BookMindMapEntity& mindMap) {
    return qint64(JsonUtil::s(mindMap.title).size()) + qint64(JsonUtil::s(mindMap.documentJson).size()) + 512;
}

QList<QList<BookMindMapEntity>> MindMapSyncUtil::splitPushBatches(const QList<BookMindMapEntity>& mindMaps) {
    QList<QList<BookMindMapEntity>> batches;
    QList<BookMindMapEntity> current;
    qint64 bytes = 0;
    for (const BookMindMapEntity& mindMap : mindMaps) {
        const qint64 size = pushSize(mindMap);
        // Without the empty check, an oversized first map would produce an empty batch. Maps of 3,
        // 2 and 1 MiB go as 3 and then 2 + 1, because 3 + 2 exceeds 4.
        if (!current.isEmpty() && (current.size() >= maxBatchCount || bytes + size > maxBatchBytes)) {
            batches.append(current);
            current.clear();
            bytes = 0;
        }
        current.append(mindMap);
        bytes += size;
    }
    if (!current.isEmpty()) {
        batches.append(current);
    }
    return batches;
}

bool MindMapSyncUtil::hasSameSnapshot(const BookMindMapEntity& a, const BookMindMapEntity& b) {
    return a.id.value() == b.id.value() && a.bookId == b.bookId && a.title == b.title &&
           a.documentJson == b.documentJson && a.sort == b.sort && a.expunged == b.expunged &&
           a.createdAt == b.createdAt && a.updatedAt == b.updatedAt && a.deletedAt == b.deletedAt;
}

QStringList MindMapSyncUtil::dirtyActiveParentBookIds(const QList<BookMindMapEntity>& mindMaps) {
    QStringList ids;
    for (const BookMindMapEntity& mindMap : mindMaps) {
        // A map with deletedAt set still counts as long as it is not expunged.
        if (mindMap.dirty != 1 || mindMap.expunged == 1) {
            continue;
        }
        const QString id = mindMap.bookId.trimmed();
        if (!id.isEmpty() && !ids.contains(id)) {
            ids.append(id);
        }
    }
    return ids;
}
