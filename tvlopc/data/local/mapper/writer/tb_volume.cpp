/*
 * Stores and reads volumes in book_volume and reconciles them with the server's copies. Local
 * edits mark a row dirty with a new updatedAt, while pulled data is written clean, and
 * applySyncVolume weighs the dirty flag and usn to decide which side survives. Whole-record
 * updates first compare against the stored row through checkIgnoreUpdate; single-column edits skip
 * that and go straight to SQL built by WriterMapperUtil. Inserting, trashing, restoring and
 * acknowledging are delegated to the base class with this table's description.
 */
#include "data/local/mapper/writer/tb_volume.h"

#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/query_condition_builder.h"

using tvlo::db::sqlArgs;

namespace {
// Both the SET list and the bound values of updateVolume are built from this list, so placeholders
// and arguments keep the same order. A column left out, such as bookId or createdAt, is never
// written by that update.
const std::vector<std::string> kVolumeUpdateColumns{"title", "sort", "usn", "dirty", "expunged", "updatedAt",
                                              "deletedAt"};

QList<VolumeEntity> toVolumes(const TBBase::SqlRows& rows) {
    QList<VolumeEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(VolumeEntity::fromJson(row));
    }
    return out;
}
} // namespace

const SyncTable& TBVolume::table() {
    static const SyncTable t{"book_volume",
                             {"id", "bookId", "title", "sort", "usn", "dirty", "expunged", "createdAt", "updatedAt",
                              "deletedAt"}};
    return t;
}

QCoro::Task<QList<VolumeEntity>> TBVolume::findVolumeList(VolumeListFilter filter) const {
    QueryConditionBuilder where;
    if (filter.bookId) {
        where.addEquals("bookId", filter.bookId->toStdString());
    }
    where.addFlag("dirty", filter.isDirty);
    where.addIsDeleted(filter.isDeleted);
    where.addFlag("expunged", filter.isExpunged);
    const std::string sql = "SELECT * FROM book_volume WHERE " + where.joinConditions() + " ORDER BY sort";
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    QList<VolumeEntity> out = toVolumes(rows);
    co_return out;
}

QCoro::Task<std::optional<VolumeEntity>> TBVolume::findVolume(QString id, std::optional<bool> isDeleted,
                                                              std::optional<bool> isExpunged) const {
    QueryConditionBuilder where;
    where.addEquals("id", id.toStdString());
    // Only true adds a condition; false behaves like no filter, so a lookup by id alone also finds
    // trashed rows.
    if (isDeleted.value_or(false)) {
        where.addIsDeleted(true);
    }
    where.addFlag("expunged", isExpunged);
    const std::string sql = "SELECT * FROM book_volume WHERE " + where.joinConditions();
    const SqlRows rows = co_await rawQuery(sql, where.arguments);
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<VolumeEntity> out = VolumeEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<qint64> TBVolume::createVolume(VolumeEntity& volume, bool isSyncData, bool isMergeData) const {
    // The flags are passed merge first, then sync, the reverse of this method's parameter order;
    // both are bool, so a mix-up would compile unnoticed.
    co_return co_await insertRecord(table(), volume, isMergeData, isSyncData);
}

// Compares the two records as dumped JSON, so a difference in any encoded field, dirty and
// updatedAt included, counts as a change. A missing row gives false; updateVolume then runs an
// UPDATE that matches nothing.
QCoro::Task<bool> TBVolume::checkIgnoreUpdate(VolumeEntity volume) const {
    const auto stored = co_await findVolume(volume.id.value());
    if (!stored) {
        co_return false;
    }
    VolumeEntity current = *stored;
    current.userId = volume.userId; // not a column
    co_return JsonUtil::dump(current.toJson()) == JsonUtil::dump(volume.toJson());
}

QCoro::Task<int> TBVolume::updateVolume(VolumeEntity& volume, bool isSyncData) const {
    const bool unchanged = co_await checkIgnoreUpdate(volume);
    // This check must come before dirty and updatedAt are set below: a fresh timestamp would make
    // a local save of identical data look changed and queue it for another push.
    if (unchanged) {
        co_return 0;
    }
    if (isSyncData) {
        volume.dirty = 0;
    } else {
        volume.dirty = 1;
        volume.updatedAt = now();
    }
    const std::string sql = WriterMapperUtil::updateByIdSql("book_volume", kVolumeUpdateColumns);
    const SqlArgs args = WriterMapperUtil::updateByIdArgs(volume.toJson(), kVolumeUpdateColumns);
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<int> TBVolume::softDeleteVolume(QString id) const {
    co_return co_await softDeleteRow(table(), Json(id.toStdString()));
}

QCoro::Task<int> TBVolume::restoreVolume(QString id) const {
    co_return co_await restoreRow(table(), Json(id.toStdString()));
}

QCoro::Task<int> TBVolume::hardDeleteVolume(QString id, bool neverSynced) const {
    co_return co_await hardDeleteRow(table(), Json(id.toStdString()), neverSynced);
}

QCoro::Task<int> TBVolume::deleteVolumeFromDB(QString id) const {
    co_return co_await deleteRowFromDB("book_volume", Json(id.toStdString()));
}

QCoro::Task<void> TBVolume::deleteBatchVolumeFromDB(QList<QString> ids) const {
    for (const QString& id : ids) {
        co_await deleteVolumeFromDB(id);
    }
}

QCoro::Task<qint64> TBVolume::getVolumeMaxSort(QString bookId) const {
    const SqlRows rows =
        co_await rawQuery("SELECT MAX(sort) FROM book_volume WHERE bookId = ?", sqlArgs(bookId.toStdString()));
    // MAX over no rows still yields one row holding NULL, so a book without volumes gets past this
    // check and receives its 0 from value_or below.
    if (rows.empty() || rows.front().empty()) {
        co_return 0;
    }
    co_return parseInt(rows.front().begin().value()).value_or(0);
}

QCoro::Task<qint64> TBVolume::getTotalRow(std::optional<bool> isDirty) const {
    co_return co_await TBBase::getTotalRow("book_volume", isDirty);
}

QCoro::Task<int> TBVolume::updateVolumeTitle(QString id, QString title) const {
    // Unlike the sort update below, this has no comparison or live-row condition: saving the same
    // title again still sets dirty and updatedAt.
    static const std::vector<std::string> columns{"title"};
    const std::string sql = WriterMapperUtil::changeColumnsSql("book_volume", columns);
    const SqlArgs args = WriterMapperUtil::changeColumnsArgs({Json(title.toStdString())}, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<int> TBVolume::updateVolumeSort(QString id, qint64 sort) const {
    static const std::vector<std::string> columns{"sort"};
    const std::string sql = WriterMapperUtil::changeDifferingColumnsSql("book_volume", columns);
    const SqlArgs args = WriterMapperUtil::changeDifferingColumnsArgs({Json(sort)}, now(), id.toStdString());
    co_return co_await rawUpdate(sql, args);
}

QCoro::Task<void> TBVolume::applySyncVolume(VolumeEntity pulled) const {
    const QString id = pulled.id.value();
    const auto local = co_await findVolume(id);
    // A deletion from the server is handled before the dirty check, so it removes the local row
    // even when that row has unpushed edits.
    if (pulled.expunged == 1) {
        if (local) {
            co_await deleteVolumeFromDB(id);
        }
        co_return;
    }
    if (!local) {
        co_await createVolume(pulled, true);
        co_return;
    }
    // With a dirty local row at usn 7, a pulled usn of 7 or lower is dropped, while 8 goes on to
    // the steps below.
    if (local->dirty == 1 && local->usn >= pulled.usn) {
        co_return; // the local change stays and is pushed later
    }
    // Reached only when the pulled usn is newer than the local one. The row takes the pulled
    // title, sort and usn but keeps its tombstone and local deletedAt.
    if (local->expunged == 1 && local->dirty == 1) {
        // As a book deleted for good here: it stays deleted with the cloud's fields.
        pulled.expunged = 1;
        pulled.deletedAt = local->deletedAt;
        co_await updateVolume(pulled, true);
        // updateVolume has just written the row clean as sync data, so dirty is set again;
        // otherwise the local permanent deletion would not count as an unpushed change.
        co_await rawUpdate("UPDATE book_volume SET dirty=1 WHERE id=?", tvlo::db::sqlArgs(id.toStdString()));
        co_return;
    }
    co_await updateVolume(pulled, true);
}

QCoro::Task<void> TBVolume::acknowledgeSync(VolumeEntity pushed, qint64 usn) const {
    const std::vector<std::string> ignored;
    // The base class must be named here because this method hides the inherited one of the same
    // name. The empty list leaves no column out of the comparison.
    QCoro::Task<void> acknowledging = TBBase::acknowledgeSync(table(), pushed, usn, ignored);
    co_await std::move(acknowledging);
}
