/*
 * Stores the records of memo images, with separate column lists for creating a row, taking over a
 * full record and saving an upload's result. The lists decide what each write may touch: the local
 * path is set only on creation, and the usn is left out when upload results are saved. Deletion
 * either removes a row or marks it expunged and dirty for the next push, and deleting by note
 * spares images that another live note still shows.
 */
#include "data/local/mapper/writer/tb_memo_asset.h"

#include "data/local/memo_image_refs.h"

#include "data/local/mapper/writer/record_columns.h"
#include "data/local/query_condition_builder.h"
#include "data/local/writer_schema_sql.h"

using tvlo::db::sqlArgs;

namespace {

// The order is binding: insertValues fills position 3, counted from 0, with the local path. A
// column added before localPath would shift it and put the path in the wrong column.
const std::vector<std::string> kAssetInsert{
    "id",     "noteId", "qiniuKey", "localPath", "mimeType", "sizeBytes", "sha256",    "width",
    "height", "status", "usn",      "dirty",     "expunged", "createdAt", "updatedAt", "deletedAt"};
// localPath and createdAt are left out, so a record without a path cannot wipe out where this
// device keeps the file.
const std::vector<std::string> kAssetUpdate{"noteId",   "qiniuKey",  "mimeType", "sizeBytes", "sha256",
                                       "width",    "height",    "status",   "usn",       "dirty",
                                       "expunged", "updatedAt", "deletedAt"};
// usn and noteId are not listed, so saving an upload leaves the row's sync number and its owner as
// they are.
const std::vector<std::string> kUploadState{"qiniuKey", "mimeType", "sizeBytes", "sha256",   "width",
                                            "height",   "status",   "dirty",     "updatedAt"};

// The record's JSON form leaves the local path out (it is never sent); the row keeps it.
tvlo::db::SqlArgs insertValues(const MemoAssetEntity& asset) {
    tvlo::db::SqlArgs args = RecordColumns::values(asset, kAssetInsert);
    args[3] = JsonUtil::s(asset.localPath);
    return args;
}

} // namespace

const std::string& TBMemoAsset::createTableSQL() {
    return WriterSchemaSql::memoAsset.createTableSQL;
}
const std::string& TBMemoAsset::createIndexSQL() {
    return WriterSchemaSql::memoAsset.createIndexSQL;
}

QCoro::Task<QList<MemoAssetEntity>> TBMemoAsset::findMemoAssetList(ListFilter filter) {
    QueryConditionBuilder where;
    if (filter.noteId) {
        where.addEquals("noteId", JsonUtil::s(*filter.noteId));
    }
    where.addFlag("dirty", filter.isDirty);
    where.addFlag("expunged", filter.isExpunged);
    // Picks images that have a file here but no key yet; expunged ones are skipped, as uploading
    // them would be wasted. These conditions add to the filters above and do not replace them.
    if (filter.needUpload) {
        where.conditions.push_back("qiniuKey = ''");
        where.conditions.push_back("localPath != ''");
        where.conditions.push_back("expunged = 0");
    }
    const auto rows = co_await rawQuery("SELECT * FROM memo_asset WHERE " + where.joinConditions() +
                                            " ORDER BY createdAt ASC",
                                        where.arguments);
    QList<MemoAssetEntity> out;
    for (const auto& row : rows) {
        out.append(MemoAssetEntity::fromJson(row));
    }
    co_return out;
}

QCoro::Task<std::optional<MemoAssetEntity>> TBMemoAsset::findMemoAsset(QString id) {
    const auto rows = co_await rawQuery("SELECT * FROM memo_asset WHERE id=?", sqlArgs(JsonUtil::s(id)));
    std::optional<MemoAssetEntity> out;
    if (!rows.empty()) {
        out = MemoAssetEntity::fromJson(rows.front());
    }
    co_return out;
}

QCoro::Task<qint64> TBMemoAsset::createMemoAsset(MemoAssetEntity& asset, bool isMergeData, bool isSyncData) {
    // This must run before the values are collected, since it works on the asset itself and the
    // row is built from the result. The caller's object is passed by reference and sees the
    // changes too.
    RecordColumns::applyCreateRule(asset, isMergeData, isSyncData);
    const tvlo::db::SqlArgs args = insertValues(asset);
    co_return co_await rawInsert(RecordColumns::insertSql("memo_asset", kAssetInsert), args);
}

QCoro::Task<int> TBMemoAsset::updateMemoAsset(MemoAssetEntity& asset) {
    // The row is stored clean whatever the caller had set, so this is not the way to save a local
    // edit; that would never be pushed. asset.id must be set, as it is read without a check.
    asset.dirty = 0;
    tvlo::db::SqlArgs args = RecordColumns::values(asset, kAssetUpdate);
    args.emplace_back(JsonUtil::s(*asset.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("memo_asset", kAssetUpdate), args);
}

QCoro::Task<int> TBMemoAsset::updateUploadState(MemoAssetEntity& asset) {
    // The opposite of updateMemoAsset: the result of an upload is a local change, so the row
    // becomes dirty with a new time and goes out with the next push. The caller's asset is changed
    // as well.
    asset.dirty = 1;
    asset.updatedAt = now();
    tvlo::db::SqlArgs args = RecordColumns::values(asset, kUploadState);
    args.emplace_back(JsonUtil::s(*asset.id));
    co_return co_await rawUpdate(RecordColumns::updateSql("memo_asset", kUploadState), args);
}

QCoro::Task<int> TBMemoAsset::deleteMemoAssetFromDB(QString id) {
    co_return co_await rawDelete("DELETE FROM memo_asset WHERE id=?", sqlArgs(JsonUtil::s(id)));
}

QCoro::Task<void> TBMemoAsset::deleteBatchMemoAssetFromDB(QList<QString> ids) {
    for (const auto& id : ids) {
        co_await deleteMemoAssetFromDB(id);
    }
}

QCoro::Task<int> TBMemoAsset::hardDeleteMemoAsset(QString id, bool neverSynced) {
    // Without a server copy there is nobody to tell, so the row goes at once. Otherwise it stays
    // as a dirty, expunged record that carries the deletion to the server.
    if (neverSynced) {
        co_return co_await deleteMemoAssetFromDB(id);
    }
    const qint64 updatedAt = now();
    const qint64 deletedAt = now();
    co_return co_await rawUpdate(
        "UPDATE memo_asset SET status=?, expunged=?, dirty=?, updatedAt=?, deletedAt=? WHERE id=?",
        sqlArgs(2, 1, 1, updatedAt, deletedAt, JsonUtil::s(id)));
}

QCoro::Task<int> TBMemoAsset::hardDeleteMemoAssetsByNoteId(QString noteId) {
    const qint64 updatedAt = now();
    const qint64 deletedAt = now();
    // An image belongs to one note but may be shown by others. If note A owns it and live note B
    // refers to it, it stays untouched when A is deleted; if B is expunged, it is marked along
    // with the rest. The owner's own references are excluded by n.id != memo_asset.noteId, or they
    // would keep the image alive. Rows are only marked here, even those never synced.
    co_return co_await rawUpdate(
        "UPDATE memo_asset SET status=?, expunged=?, dirty=?, updatedAt=?, deletedAt=? WHERE noteId=? AND NOT EXISTS "
        "(SELECT 1 FROM memo_image_ref r JOIN memo_note n ON n.rowid = r.noteRowid WHERE r.assetId = memo_asset.id "
        "AND n.id != memo_asset.noteId AND n.expunged = 0)",
        sqlArgs(2, 1, 1, updatedAt, deletedAt, JsonUtil::s(noteId)));
}

QCoro::Task<bool> TBMemoAsset::isShownByOtherNote(QString assetId, QString noteId) {
    // The asset id is bound first and the note id second; both are strings, so a swap would go
    // unnoticed and give a wrong answer.
    const SqlRows rows = co_await rawQuery(MemoImageRefs::namedElsewhereSql(),
                                           sqlArgs(JsonUtil::s(assetId), JsonUtil::s(noteId)));
    co_return !rows.empty();
}

QCoro::Task<qint64> TBMemoAsset::getTotalRow(std::optional<bool> isDirty) {
    co_return co_await TBBase::getTotalRow("memo_asset", isDirty);
}
