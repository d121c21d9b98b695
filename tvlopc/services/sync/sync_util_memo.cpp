// The memo notebook in the sync cycle: the pull of groups, notes and picture records (a note
// changed on both sides ends as two notes), and the push of groups, pictures, notes and
// picture records after repairs that keep the server from refusing rows whose parent is gone.
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/mapper/writer/writer_mapper_util.h"
#include "data/local/memo_picture_copy.h"
#include "data/local/sync_identity_repair_util.h"
#include "data/local/tb_base.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "extension/text_ext.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_members.h"
#include "services/upload/qny_util.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <stdexcept>
#include <vector>

using tvlo::db::sqlArgs;

namespace syncmemo {
using Transaction = tvlo::db::SqlTransaction;

// Reaches the user as an error event: a lane puts it in the result's message when a picture has no
// readable file, and _uploadMemoImages fires the text once all lanes have ended.
const QString kMissingImage = QStringLiteral("备忘录图片文件缺失，请重新插入图片");
// The keys under which rehomeNote files its id maps; _announceRehomedMemoNotes finds the notes
// again by the first. The push members pass the same spellings as their dataType, so a changed
// spelling has to change there too.
const QString kNoteType = QStringLiteral("memoNote");
const QString kAssetType = QStringLiteral("memoAsset");
// Counted in graphemes and including the suffix that _memoConflictCopyTitle adds.
constexpr int kCopyTitleLimit = 40;

// Throws instead of skipping, so an applier stops before its first query when an element is no
// object. The reference returned is the argument itself and lives only as long as it does.
const Json& requireRecord(const Json& element) {
    if (!element.is_object()) {
        throw std::runtime_error("云端数据格式错误");
    }
    return element;
}

// A missing key is passed on as a null Json, so an absent column and a NULL one read the same.
QString textAt(const Json& row, const char* key) {
    return syncpush::text(row.value(key, Json()));
}

// Missing, NULL and unparsable values all read as 0. The callers use it for usn and expunged,
// where 0 stands for "no usn from the server yet" and "not deleted".
qint64 intAt(const Json& row, const char* key) {
    return TBBase::parseInt(row.value(key, Json())).value_or(0);
}

// ---- pull -------------------------------------------------------------------------------

QCoro::Task<void> applyGroup(Transaction& txn, const Json& element) {
    // The format check comes before any database call, so a malformed element changes nothing by
    // itself.
    MemoGroupEntity pulled = MemoGroupEntity::fromJson(requireRecord(element));
    const QString id = pulled.id.value();
    TBMemoGroup groups(&txn);
    if (pulled.expunged == 1) {
        TBMemoNote notes(&txn);
        // The notes let go of the group before its row is deleted, both in the page's transaction,
        // so that no note is left naming a group that is gone.
        co_await notes.clearGroupBinding(id);
        co_await groups.deleteMemoGroupFromDB(id);
        co_return;
    }
    // Without a local row the group is created; with a lower local usn it is updated; otherwise
    // nothing happens. A page applied twice is therefore harmless: after usn 12 is stored, the
    // same element compares 12 < 12 and is skipped.
    const std::optional<MemoGroupEntity> local = co_await groups.findMemoGroup(id);
    if (!local) {
        co_await groups.createMemoGroup(pulled, false, true);
    } else if (local->usn < pulled.usn) {
        co_await groups.updateMemoGroup(pulled, true);
    }
}

// Whether a live note holds writing the server has not seen: itself or one of its live
// pictures (a picture's own deletion loses nothing).
QCoro::Task<bool> holdsUnsyncedWork(Transaction& txn, QString noteId) {
    // The query yields one row holding 0 or 1. Both branches ask for a note with expunged=0, so a
    // note that is deleted here or missing answers false whatever its pictures hold. The id is
    // bound three times because each placeholder takes its own argument.
    const TBBase base(&txn);
    const std::string id = JsonUtil::s(noteId);
    const TBBase::SqlRows rows = co_await base.rawQuery(
        "SELECT EXISTS(SELECT 1 FROM memo_note WHERE id=? AND expunged=0 AND dirty=1)"
        " OR (EXISTS(SELECT 1 FROM memo_note WHERE id=? AND expunged=0)"
        " AND EXISTS(SELECT 1 FROM memo_asset WHERE noteId=? AND dirty=1 AND expunged=0)) AS unsynced",
        sqlArgs(id, id, id));
    co_return TBBase::firstInt(rows) > 0;
}

// A note the cloud deleted while it still holds unsynced writing: the note and its live
// pictures take fresh ids (usn 0, dirty) and the pictures' references in its text follow. The
// note stays where the writer left it (a live note stays in the list). Its permanently
// deleted pictures go with the old id.
QCoro::Task<IdReplacementsByType> rehomeNote(Transaction& txn, QString noteId) {
    // One time for every step, so that the note, its pictures and the rewritten references carry
    // the same change time.
    const qint64 now = TBBase::now();
    const TBBase base(&txn);
    // Only live pictures are listed. Those left out keep the old note id, and the delete further
    // down finds them by it.
    const TBBase::SqlRows assetRows =
        co_await base.rawQuery("SELECT id FROM memo_asset WHERE noteId=? AND expunged=0 ORDER BY createdAt",
                               sqlArgs(JsonUtil::s(noteId)));
    QStringList assetIds;
    for (const Json& row : assetRows) {
        assetIds.append(textAt(row, "id"));
    }
    const std::string noteTable = "memo_note";
    const std::string assetTable = "memo_asset";
    const QStringList noteIds{noteId};
    const QSet<QString> noneForbidden;
    // This gives the map from old to new id; the rows themselves take the new ids in
    // _replacePrimaryKeys below.
    const IdReplacements notes =
        co_await SyncIdentityRepairUtil::_createReplacements(txn, noteTable, noteIds, noneForbidden);
    // Stays empty for a note without live pictures; the result then has an entry for the note
    // only.
    IdReplacements assets;
    if (!assetIds.isEmpty()) {
        assets =
            co_await SyncIdentityRepairUtil::_createReplacements(txn, assetTable, assetIds, noneForbidden);
    }
    IdReplacementsByType maps;
    maps.insert(kNoteType, notes);
    co_await SyncIdentityRepairUtil::_replacePrimaryKeys(txn, noteTable, notes, now);
    if (!assets.isEmpty()) {
        maps.insert(kAssetType, assets);
        co_await SyncIdentityRepairUtil::_replacePrimaryKeys(txn, assetTable, assets, now);
    }
    // Runs after both key changes and with both maps at once, because the references go both ways:
    // a picture names its note in noteId, and the note's text names its pictures.
    co_await SyncIdentityRepairUtil::_rewriteAllReferences(txn, maps, now);
    // Counts on the rewrite having moved the live pictures to the new note id, so that the old id
    // matches only the deleted ones. Placed before the rewrite, this would take the live pictures
    // as well.
    co_await base.rawDelete("DELETE FROM memo_asset WHERE noteId=?", sqlArgs(JsonUtil::s(noteId)));
    // The row is found by its new id, since the old one no longer exists. Being dirty, it is among
    // the rows the next note push reads.
    co_await base.rawUpdate("UPDATE memo_note SET dirty=1, updatedAt=? WHERE id=?",
                            sqlArgs(now, JsonUtil::s(notes.value(noteId))));
    co_return maps;
}

// One batch can rehome several notes, so pairs are added per type instead of replacing the type's
// whole map: {memoNote: a→b} merged with {memoNote: c→d} keeps both. For an old id present in
// both, the pair from more wins.
void mergeInto(IdReplacementsByType& target, const IdReplacementsByType& more) {
    for (auto it = more.begin(); it != more.end(); ++it) {
        IdReplacements& pairs = target[it.key()];
        for (auto pair = it.value().begin(); pair != it.value().end(); ++pair) {
            pairs.insert(pair.key(), pair.value());
        }
    }
}

// The rehomed notes of a batch: collected inside its transaction, announced once it
// committed (a failed batch ends the member, so nothing of it is announced).
struct NotePullState {
    // Filled by applyNote, then taken and emptied by the member's afterCommit in _pullMemoNote.
    IdReplacementsByType pending;
};

// Cases are tried in a fixed order: unknown here, deleted in the cloud, deleted here, changed on
// both sides, simply newer. The cloud's deletion has to be weighed before the local one, so that a
// note deleted on both sides leaves the database instead of waiting for a push.
QCoro::Task<void> applyNote(Transaction& txn, const Json& element, std::shared_ptr<NotePullState> state) {
    MemoNoteEntity pulled = MemoNoteEntity::fromJson(requireRecord(element));
    const QString id = pulled.id.value();
    TBMemoNote notes(&txn);
    const std::optional<MemoNoteEntity> local = co_await notes.findMemoNote(id);
    if (!local) {
        // A deletion of a note this device does not hold needs no row.
        if (pulled.expunged != 1) {
            co_await notes.createMemoNote(pulled, false, true);
        }
        co_return;
    }
    if (pulled.expunged == 1) {
        // Asked inside the batch's transaction, so the answer still holds when the note is deleted
        // or rehomed. A note already deleted here answers false and is dropped.
        const bool unsynced = co_await holdsUnsyncedWork(txn, id);
        if (unsynced) {
            const IdReplacementsByType maps = co_await rehomeNote(txn, id);
            mergeInto(state->pending, maps);
        } else {
            co_await notes.deleteMemoNoteFromDB(id);
        }
        co_return;
    }
    if (local->expunged == 1) {
        co_return; // the local deletion goes up with the push
    }
    // An equal usn does not count as newer, so an element that was already applied changes
    // nothing.
    const bool newer = local->usn < pulled.usn;
    // Only title and contentDelta make a conflict. A dirty note that was merely pinned or moved to
    // another group goes on to the plain update below, without a second note.
    const bool differs = local->title != pulled.title || local->contentDelta != pulled.contentDelta;
    if (local->dirty == 1 && newer && differs) {
        // Both sides changed: the local note keeps its writing and goes up over the cloud
        // version, which survives as a note of its own.
        MemoNoteEntity copy;
        // The cloud version needs an id of its own because the local note keeps the shared one.
        copy.id = IDUtil::getId();
        copy.groupId = pulled.groupId;
        copy.title = SyncUtil::_memoConflictCopyTitle(pulled);
        // The text still names the pictures of the original note. _ownSharedMemoPictures later
        // gives the copy pictures of its own, before the push.
        copy.contentDelta = pulled.contentDelta;
        copy.plainText = pulled.plainText;
        copy.pinnedAt = pulled.pinnedAt;
        const qint64 now = TBBase::now();
        copy.createdAt = now;
        copy.updatedAt = now;
        co_await notes.createMemoNote(copy, true, false);
        const TBBase base(&txn);
        // Only the usn moves, so the local writing stays dirty and goes up. It also prevents a
        // second copy: with local usn 5 and pulled usn 9 the row becomes 9, and the same element
        // pulled again compares 9 < 9 and is not newer.
        co_await base.rawUpdate("UPDATE memo_note SET usn=? WHERE id=?",
                                sqlArgs(pulled.usn, JsonUtil::s(id)));
        co_return;
    }
    if (newer) {
        co_await notes.updateMemoNote(pulled, true);
    }
}

QCoro::Task<void> applyAsset(Transaction& txn, const Json& element) {
    MemoAssetEntity pulled = MemoAssetEntity::fromJson(requireRecord(element));
    pulled.localPath.clear(); // the file is this device's own: a server never names it
    const QString id = pulled.id.value();
    TBMemoAsset assets(&txn);
    const std::optional<MemoAssetEntity> local = co_await assets.findMemoAsset(id);
    if (local) {
        // A deletion is applied whatever the two usns are; the usn comparison decides only about
        // updates.
        if (pulled.expunged == 1) {
            co_await assets.deleteMemoAssetFromDB(id);
        } else if (local->usn < pulled.usn) {
            co_await assets.updateMemoAsset(pulled);
        }
    } else if (pulled.expunged != 1) {
        // Reached only when the picture is unknown here; a deletion of an unknown picture leaves
        // no row behind.
        co_await assets.createMemoAsset(pulled, false, true);
    }
}

// ---- push -------------------------------------------------------------------------------

// The pushed record when the stored row still holds what was sent; otherwise (changed while
// in flight) only the row's usn is raised and none is answered, as for a row that is gone.
template <typename Record>
QCoro::Task<std::optional<Record>> settlePushed(Transaction& txn, std::string table, SyncPushRow row,
                                                qint64 usn) {
    // The row is read again inside the acknowledgement's transaction, because the writer may have
    // gone on editing while the request was under way.
    const TBBase base(&txn);
    const std::string id = JsonUtil::s(row.id);
    const TBBase::SqlRows rows =
        co_await base.rawQuery("SELECT * FROM " + table + " WHERE id=?", sqlArgs(id));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    const Json& stored = rows.front();
    // The stored row passes through Record as row.read did, so that both sides of the comparison
    // have the same fields and value types.
    const Json current = Record::fromJson(stored).toJson();
    if (WriterMapperUtil::sameColumns(stored, current, row.read)) {
        // Built from read and not from sent: a deleted note is sent with its texts blanked, and
        // the record handed back should be the row as it was stored.
        Record pushed = Record::fromJson(row.read);
        pushed.usn = usn;
        co_return pushed;
    }
    // dirty is not touched, so the newer writing goes up with a later push. MAX keeps a usn that
    // rose meanwhile: stored 7 and answered 9 gives 9, stored 12 and answered 9 stays 12. A NULL
    // counts as 0.
    co_await base.rawUpdate("UPDATE " + table + " SET usn=MAX(COALESCE(usn,0),?) WHERE id=?",
                            sqlArgs(usn, id));
    co_return std::nullopt;
}

// A picture waits for an upload only while it is live, has a local file path and has no key. One
// with neither key nor path is not waiting, so _pushMemoAsset does send it. The picture query in
// _repairCloudDeletedLocalMemoNotesBeforePush spells out the same condition in SQL; the two must
// agree.
bool needsUpload(const MemoAssetEntity& asset) {
    return asset.qiniuKey.isEmpty() && !asset.localPath.isEmpty() && asset.expunged != 1;
}

// Every other type, an empty one included, goes up with the extension jpg. The request still
// carries the picture's mimeType unchanged beside it.
QString extForMimeType(const QString& mimeType) {
    if (mimeType == QLatin1String("image/png")) {
        return QStringLiteral("png");
    }
    if (mimeType == QLatin1String("image/webp")) {
        return QStringLiteral("webp");
    }
    if (mimeType == QLatin1String("image/gif")) {
        return QStringLiteral("gif");
    }
    return QStringLiteral("jpg");
}

// The pictures the repairs look at: the dirty live ones, and those waiting for an upload.
struct AssetCandidates {
    // A new picture can be in both lists, being dirty and without a key.
    // _repairOrphanMemoAssetsBeforePush merges the two by id.
    QList<MemoAssetEntity> dirty;
    QList<MemoAssetEntity> uploads;
};

QCoro::Task<AssetCandidates> readAssetCandidates() {
    TBMemoAsset assets;
    MemoAssetListFilter dirtyFilter;
    dirtyFilter.isDirty = true;
    // Deleted pictures are left out: their rows have to go up as deletions and need no living
    // note.
    dirtyFilter.isExpunged = false;
    AssetCandidates out;
    out.dirty = co_await assets.findMemoAssetList(dirtyFilter);
    MemoAssetListFilter uploadFilter;
    uploadFilter.needUpload = true;
    // A second query outside any transaction: a row may have changed since the first one, which is
    // why the merge prefers this reading.
    out.uploads = co_await assets.findMemoAssetList(uploadFilter);
    co_return out;
}

// The remembered answer for the parent id, else the answer of ask; answers of none (no
// cloud answer) are not remembered.
template <typename Ask>
QCoro::Task<std::optional<bool>> askOnce(QMap<QString, bool>& answers, QString id, Ask ask) {
    // False is remembered just like true, so ten notes of one lost group cost a single cloud
    // question. The map is held by reference across the await, so the caller must keep it until
    // the task has ended.
    if (answers.contains(id)) {
        co_return answers.value(id);
    }
    QCoro::Task<std::optional<bool>> asking = ask(id);
    const std::optional<bool> answer = co_await std::move(asking);
    if (answer) {
        answers.insert(id, *answer);
    }
    co_return answer;
}

// The comparison is made at the start of a string, and all that follows is taken as the asset id.
// The query in _ownSharedMemoPictures contains the same scheme as literal text, so both have to
// change together.
const QString kMemoImageScheme = QStringLiteral("memo-image://");

// The asset ids of the memo-image:// strings in a stored Delta, each once, in order.
void collectImageIds(const Json& value, QStringList& ids) {
    if (value.is_string()) {
        const QString text = JsonUtil::q(value.get<std::string>());
        if (text.startsWith(kMemoImageScheme) && !ids.contains(text.mid(kMemoImageScheme.size()))) {
            ids.append(text.mid(kMemoImageScheme.size()));
        }
    } else if (value.is_array() || value.is_object()) {
        for (const Json& child : value) {
            collectImageIds(child, ids);
        }
    }
}

// Edits the tree in place and answers whether anything changed, so that the caller writes the note
// only when needed. An id without an entry in the map keeps its string.
bool replaceImageIds(Json& value, const QMap<QString, QString>& replaced) {
    bool changed = false;
    if (value.is_string()) {
        const QString text = JsonUtil::q(value.get<std::string>());
        if (text.startsWith(kMemoImageScheme)) {
            const auto it = replaced.find(text.mid(kMemoImageScheme.size()));
            if (it != replaced.end()) {
                value = JsonUtil::s(kMemoImageScheme + it.value());
                changed = true;
            }
        }
    } else if (value.is_array() || value.is_object()) {
        for (Json& child : value) {
            // The call has to stand left of the ||. The other way round, the first change would
            // short-circuit the calls for the later children, and their pictures would keep the
            // old ids.
            changed = replaceImageIds(child, replaced) || changed;
        }
    }
    return changed;
}

// Blank ids are dropped, since notes without a group have one. The trimming serves the test only;
// the id is stored as it came. First-seen order is kept, and the repairs work through the ids in
// that order.
void appendOnce(QStringList& ids, const QString& id) {
    if (!id.trimmed().isEmpty() && !ids.contains(id)) {
        ids.append(id);
    }
}
} // namespace syncmemo

// ---- pull members -------------------------------------------------------------------------

QString SyncUtil::_memoConflictCopyTitle(const MemoNoteEntity& pulled) {
    // The cloud version's own change time, shown in this computer's time zone and without the
    // year.
    const QString stamp =
        QDateTime::fromMSecsSinceEpoch(pulled.updatedAt).toString(QStringLiteral("MM-dd HH:mm"));
    const QString suffix = QStringLiteral("（云端版本 ") + stamp + QStringLiteral("）");
    // The title gives way, not the suffix. The suffix is 6 graphemes before the stamp, 11 for the
    // stamp and 1 closing bracket, 18 in all, which leaves 40 - 18 = 22 for the title.
    const qsizetype room = syncmemo::kCopyTitleLimit - TextExt::graphemeLength(suffix);
    return TextExt::leftWhole(pulled.displayTitle(), room, TextExt::LengthUnit::grapheme) + suffix;
}

QCoro::Task<bool> SyncUtil::_pullMemoGroup(qint64 afterUsn, bool isFull) {
    // The two empty strings leave a failed fetch and a failed transaction unlogged. applyGroup
    // needs no state between rows, so the plain function serves as the applier.
    const PullMember member{API::pullMemoGroup(), SyncDataCategory::memoGroup, QString(), QString(),
                            &syncmemo::applyGroup};
    co_return co_await _pullMember(member, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullMemoNote(qint64 afterUsn, bool isFull) {
    // Shared by the two lambdas below: the applier fills it inside a transaction, and afterCommit
    // empties it once that transaction is stored.
    auto state = std::make_shared<syncmemo::NotePullState>();
    PullMember member{API::pullMemoNote(), SyncDataCategory::memoNote, QString(), QString(),
                      [state](syncpull::Transaction& txn, const Json& element) -> QCoro::Task<void> {
                          co_await syncmemo::applyNote(txn, element, state);
                      }};
    // Each batch has its own transaction, so afterCommit runs once per batch and finds only the
    // notes which that batch rehomed.
    member.splitBatches = true;
    // The engine can go away while the pull waits, so the lambda holds a weak handle and looks it
    // up on each run.
    std::weak_ptr<SyncUtil*> self = _self;
    member.afterCommit = [state, self]() -> QCoro::Task<void> {
        // Taken and cleared before anything is awaited, so that the next batch starts empty and no
        // note is announced twice.
        const IdReplacementsByType maps = state->pending;
        state->pending.clear();
        auto s = self.lock();
        if (maps.isEmpty() || !s || !*s) {
            co_return;
        }
        SyncUtil* engine = *s;
        QCoro::Task<void> announcing = engine->_announceRehomedMemoNotes(maps);
        co_await announcing;
    };
    const bool ok = co_await _pullMember(member, afterUsn, isFull);
    co_return ok;
}

QCoro::Task<bool> SyncUtil::_pullMemoAsset(qint64 afterUsn, bool isFull) {
    const PullMember member{API::pullMemoAsset(), SyncDataCategory::memoAsset, QString(), QString(),
                            &syncmemo::applyAsset};
    co_return co_await _pullMember(member, afterUsn, isFull);
}

QCoro::Task<void> SyncUtil::_announceRehomedMemoNotes(IdReplacementsByType maps) {
    // The caller must have committed the new ids already, because listeners may read the rows
    // under them.
    const SyncIdentityRepairResult result{maps};
    // Done before the first await, while the engine is certain to be there.
    _rememberIdentityRepair(result);
    const IdReplacements notes = maps.value(syncmemo::kNoteType);
    for (auto it = notes.begin(); it != notes.end(); ++it) {
        LogUtil::i(QStringLiteral("云端已删除的备忘录条目仍有未同步内容，已换新标识保留: noteId=") +
                   it.key() + QStringLiteral(", newNoteId=") + it.value());
    }
    // Copied into the coroutine before the await: afterwards this may be gone, and reading _self
    // through it would be too late.
    std::weak_ptr<SyncUtil*> self = _self;
    QCoro::Task<void> notifying = _notifyIdentityRepairListeners(result);
    co_await notifying;
    if (auto s = self.lock(); !s || !*s) {
        co_return;
    }
    // Spawned and not awaited, so the sync does not wait for the message. It appears once per
    // call, however many notes were rehomed.
    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(SyncUtil::keptMemoNoteText)));
}

// ---- lookups ------------------------------------------------------------------------------

QCoro::Task<std::optional<MemoGroupEntity>> SyncUtil::_findActiveLocalMemoGroup(QString groupId) {
    // A blank id is the normal case of a note without a group and costs no query.
    if (groupId.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    TBMemoGroup groups;
    const std::optional<MemoGroupEntity> group = co_await groups.findMemoGroup(groupId);
    // A row that is only marked deleted, waiting for its push, counts as missing just like one
    // that was never here. Callers cannot tell the two apart from the answer.
    if (!group || group->expunged == 1) {
        co_return std::nullopt;
    }
    co_return group;
}

QCoro::Task<std::optional<MemoNoteEntity>> SyncUtil::_findActiveLocalMemoNote(QString noteId) {
    if (noteId.trimmed().isEmpty()) {
        co_return std::nullopt;
    }
    TBMemoNote notes;
    const std::optional<MemoNoteEntity> note = co_await notes.findMemoNote(noteId);
    // As for groups, a note marked deleted is no parent: the picture repair treats its pictures as
    // orphans.
    if (!note || note->expunged == 1) {
        co_return std::nullopt;
    }
    co_return note;
}

QCoro::Task<SyncUtil::_CloudMemoGroupLookupResult> SyncUtil::_lookupActiveCloudMemoGroup(QString groupId) {
    const API pullApi = API::pullMemoGroup();
    const QString failureLog = QStringLiteral("查询云端备忘录父分组失败: groupId=");
    // Tells the shared lookup which of the engine's page stores belongs to groups. The repairs
    // empty that store when they start, so the lookups of one run can share what was fetched.
    _CloudPages SyncUtil::*const pages = &SyncUtil::_cloudMemoGroupPages;
    co_return co_await _lookupActiveCloudRecord(pullApi, pages, groupId, failureLog, "memo_group");
}

QCoro::Task<SyncUtil::_CloudMemoNoteLookupResult> SyncUtil::_lookupActiveCloudMemoNote(QString noteId) {
    const API pullApi = API::pullMemoNote();
    const QString failureLog = QStringLiteral("查询云端备忘录父条目失败: noteId=");
    // The notes' own page store; mixing it up with the groups' would look note ids up among
    // groups.
    _CloudPages SyncUtil::*const pages = &SyncUtil::_cloudMemoNotePages;
    co_return co_await _lookupActiveCloudRecord(pullApi, pages, noteId, failureLog, "memo_note");
}

QCoro::Task<std::optional<bool>> SyncUtil::_hasActiveCloudMemoGroup(QString groupId) {
    const _CloudLookupResult lookup = co_await _lookupActiveCloudMemoGroup(groupId);
    // Three answers have to stay apart: true for a live record in the cloud, false for a finished
    // lookup without one, and none for a lookup that did not finish. Only false may lead to a
    // local deletion.
    if (!lookup.completed) {
        co_return std::nullopt;
    }
    co_return lookup.record.has_value();
}

QCoro::Task<std::optional<bool>> SyncUtil::_hasActiveCloudMemoNote(QString noteId) {
    const _CloudLookupResult lookup = co_await _lookupActiveCloudMemoNote(noteId);
    // Turning this into false would make the repairs remove local notes whenever the cloud cannot
    // be reached.
    if (!lookup.completed) {
        co_return std::nullopt;
    }
    co_return lookup.record.has_value();
}

QCoro::Task<std::optional<bool>> SyncUtil::_recoverParentMemoGroupBeforeNotePush(QString groupId) {
    // Brings the parent group back from the cloud before its note goes up. True means the cloud's
    // record was stored here, false that the cloud has no live one, none that nothing was learned
    // or stored.
    const _CloudLookupResult lookup = co_await _lookupActiveCloudMemoGroup(groupId);
    if (!lookup.completed) {
        co_return std::nullopt;
    }
    if (!lookup.record) {
        co_return false;
    }
    const Json record = *lookup.record;
    auto action = [record](syncmemo::Transaction& txn) -> QCoro::Task<void> {
        TBMemoGroup groups(&txn);
        MemoGroupEntity group = MemoGroupEntity::fromJson(record);
        // The callers found no live group, but a row marked deleted may still hold this id, or the
        // group may have appeared since. Creating blindly could then collide with it.
        const std::optional<MemoGroupEntity> existing = co_await groups.findMemoGroup(group.id.value());
        if (existing) {
            co_await groups.updateMemoGroup(group, true);
        } else {
            co_await groups.createMemoGroup(group, false, true);
        }
    };
    const bool committed = co_await TBBase::runTransaction(action);
    // A failed transaction answers like a failed lookup: askOnce does not remember it, and the
    // child waits for another cycle.
    if (!committed) {
        co_return std::nullopt;
    }
    co_return true;
}

QCoro::Task<std::optional<bool>> SyncUtil::_recoverParentMemoNoteBeforeAssetPush(QString noteId) {
    // Works like the recovery of a group, with one step more: the note's own group is restored
    // before the note, so that the note does not come back without its parent.
    const _CloudLookupResult lookup = co_await _lookupActiveCloudMemoNote(noteId);
    if (!lookup.completed) {
        co_return std::nullopt;
    }
    if (!lookup.record) {
        co_return false;
    }
    const Json record = *lookup.record;
    std::weak_ptr<SyncUtil*> self = _self;
    const QString groupId = syncmemo::textAt(record, "groupId");
    if (!groupId.trimmed().isEmpty()) {
        // A group that is live here is left as it is, with no cloud lookup and no overwriting of
        // local changes.
        const std::optional<MemoGroupEntity> group = co_await _findActiveLocalMemoGroup(groupId);
        if (!group) {
            const std::optional<bool> recovered = co_await _recoverParentMemoGroupBeforeNotePush(groupId);
            // Only a missing answer stops the recovery. When the cloud has no such group either
            // (false), the note is still restored, because its pictures need it.
            if (auto s = self.lock(); !s || !*s || !recovered) {
                co_return std::nullopt;
            }
        }
    }
    auto action = [record](syncmemo::Transaction& txn) -> QCoro::Task<void> {
        TBMemoNote notes(&txn);
        MemoNoteEntity note = MemoNoteEntity::fromJson(record);
        // The id may still belong to a row marked deleted here, so the choice between update and
        // create is made inside the transaction.
        const std::optional<MemoNoteEntity> existing = co_await notes.findMemoNote(note.id.value());
        if (existing) {
            co_await notes.updateMemoNote(note, true);
        } else {
            co_await notes.createMemoNote(note, false, true);
        }
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!committed) {
        co_return std::nullopt;
    }
    co_return true;
}

// ---- repairs ------------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_deleteCloudDeletedLocalMemoGroup(QString groupId) {
    // Carries the action's finding out of the transaction. It counts only together with committed,
    // because the action may set it and the commit may still fail.
    auto removed = std::make_shared<bool>(false);
    auto action = [groupId, removed](syncmemo::Transaction& txn) -> QCoro::Task<void> {
        TBMemoGroup groups(&txn);
        const std::optional<MemoGroupEntity> group = co_await groups.findMemoGroup(groupId);
        if (!group) {
            co_return;
        }
        TBMemoNote notes(&txn);
        // Only the binding is cleared: the notes themselves stay, and just the group's row is
        // deleted.
        co_await notes.clearGroupBinding(groupId);
        co_await groups.deleteMemoGroupFromDB(groupId);
        *removed = true;
    };
    const bool committed = co_await TBBase::runTransaction(action);
    co_return committed&&* removed;
}

QCoro::Task<bool> SyncUtil::_deleteCloudDeletedLocalMemoNote(QString noteId) {
    // True means that the old id is gone from this device, whether the note was deleted or lives
    // on under a new id. maps tells the two apart: it stays empty after a plain deletion.
    auto removed = std::make_shared<bool>(false);
    auto maps = std::make_shared<IdReplacementsByType>();
    auto action = [noteId, removed, maps](syncmemo::Transaction& txn) -> QCoro::Task<void> {
        const TBBase base(&txn);
        const std::string id = JsonUtil::s(noteId);
        const TBBase::SqlRows note =
            co_await base.rawQuery("SELECT id FROM memo_note WHERE id=?", sqlArgs(id));
        if (note.empty()) {
            co_return;
        }
        // Writing that never reached the server must not vanish with the cloud's deletion.
        const bool unsynced = co_await syncmemo::holdsUnsyncedWork(txn, noteId);
        if (unsynced) {
            *maps = co_await syncmemo::rehomeNote(txn, noteId);
        } else {
            // Pictures marked deleted are read too, so that their rows do not outlive the note.
            const TBBase::SqlRows assets =
                co_await base.rawQuery("SELECT id FROM memo_asset WHERE noteId=?", sqlArgs(id));
            TBMemoAsset assetRows(&txn);
            for (const Json& asset : assets) {
                // A picture another note shows stays for that note.
                const QString assetId = syncmemo::textAt(asset, "id");
                QCoro::Task<bool> asking = assetRows.isShownByOtherNote(assetId, noteId);
                const bool shown = co_await asking;
                if (!shown) co_await assetRows.deleteMemoAssetFromDB(assetId);
            }
            TBMemoNote notes(&txn);
            co_await notes.deleteMemoNoteFromDB(noteId);
        }
        *removed = true;
    };
    std::weak_ptr<SyncUtil*> self = _self;
    const bool committed = co_await TBBase::runTransaction(action);
    // False covers a failed transaction and a note that was already gone; the callers then neither
    // count nor log it.
    if (!committed || !*removed) {
        co_return false;
    }
    // Announced only now, because before the commit the new ids might still have been rolled back.
    if (!maps->isEmpty()) {
        if (auto s = self.lock(); !s || !*s) {
            // The stored result stands even though nobody is left to hear of it, so the answer is
            // still true.
            co_return true;
        }
        QCoro::Task<void> announcing = _announceRehomedMemoNotes(*maps);
        co_await announcing;
    }
    co_return true;
}

QCoro::Task<bool> SyncUtil::_moveOrphanMemoNoteToDefaultGroup(QString noteId) {
    auto moved = std::make_shared<bool>(false);
    auto action = [noteId, moved](syncmemo::Transaction& txn) -> QCoro::Task<void> {
        const TBBase base(&txn);
        // Note and group are checked again inside the transaction, because the caller's list is
        // older than the cloud lookups it waited for. A note deleted meanwhile is left alone.
        const TBBase::SqlRows rows = co_await base.rawQuery(
            "SELECT groupId, expunged FROM memo_note WHERE id=?", sqlArgs(JsonUtil::s(noteId)));
        if (rows.empty() || syncmemo::intAt(rows.front(), "expunged") == 1) {
            co_return;
        }
        const QString groupId = syncmemo::textAt(rows.front(), "groupId");
        if (!groupId.trimmed().isEmpty()) {
            const TBBase::SqlRows group = co_await base.rawQuery(
                "SELECT id FROM memo_group WHERE id=? AND expunged=0", sqlArgs(JsonUtil::s(groupId)));
            if (!group.empty()) {
                co_return; // the group has come back
            }
        }
        // With an empty groupId the note counts as ungrouped, and the orphan query no longer
        // selects it. dirty=1 makes sure that the server learns of the move.
        co_await base.rawUpdate("UPDATE memo_note SET groupId=?, dirty=?, updatedAt=? WHERE id=?",
                                sqlArgs(std::string(), 1, TBBase::now(), JsonUtil::s(noteId)));
        *moved = true;
    };
    const bool committed = co_await TBBase::runTransaction(action);
    co_return committed&&* moved;
}

QCoro::Task<bool> SyncUtil::_markOrphanMemoAssetExpunged(QString assetId) {
    auto marked = std::make_shared<bool>(false);
    auto action = [assetId, marked](syncmemo::Transaction& txn) -> QCoro::Task<void> {
        const TBBase base(&txn);
        // The row is read afresh, since the caller's copy dates from before its cloud lookups; the
        // usn used below comes from this reading.
        const TBBase::SqlRows rows = co_await base.rawQuery(
            "SELECT noteId, usn, expunged FROM memo_asset WHERE id=?", sqlArgs(JsonUtil::s(assetId)));
        if (rows.empty() || syncmemo::intAt(rows.front(), "expunged") == 1) {
            co_return;
        }
        const QString noteId = syncmemo::textAt(rows.front(), "noteId");
        // A picture with a blank noteId cannot have a living note, so that check is skipped.
        if (!noteId.trimmed().isEmpty()) {
            const TBBase::SqlRows note = co_await base.rawQuery(
                "SELECT id FROM memo_note WHERE id=? AND expunged=0", sqlArgs(JsonUtil::s(noteId)));
            if (!note.empty()) {
                co_return; // the note has come back
            }
        }
        TBMemoAsset assets(&txn);
        QCoro::Task<bool> asking = assets.isShownByOtherNote(assetId, noteId);
        const bool shown = co_await asking;
        if (shown) {
            co_return; // another note shows it
        }
        // The flag is true for a picture the server has given no usn: usn 0 passes true, usn 31
        // passes false. The distinction matters because only a picture known to the server has a
        // deletion to report.
        co_await assets.hardDeleteMemoAsset(assetId, syncmemo::intAt(rows.front(), "usn") == 0);
        *marked = true;
    };
    const bool committed = co_await TBBase::runTransaction(action);
    co_return committed&&* marked;
}

QCoro::Task<int> SyncUtil::_repairCloudDeletedLocalMemoGroupsBeforePush() {
    _cloudMemoGroupPages.clear(); // the cloud may have changed since the last run
    const TBBase base;
    // Groups with usn 0 are left out: they have never been up, so their absence from the cloud
    // says nothing. Clean groups enter only through the second query, as parents of notes about to
    // be pushed.
    const TBBase::SqlRows groupRows = co_await base.rawQuery(
        "SELECT id FROM memo_group WHERE dirty=1 AND expunged=0 AND usn<>0 ORDER BY sort");
    const TBBase::SqlRows noteRows = co_await base.rawQuery(
        "SELECT groupId FROM memo_note WHERE dirty=1 AND expunged=0 ORDER BY updatedAt DESC");
    QStringList ids;
    for (const Json& row : groupRows) {
        syncmemo::appendOnce(ids, syncmemo::textAt(row, "id"));
    }
    for (const Json& row : noteRows) {
        syncmemo::appendOnce(ids, syncmemo::textAt(row, "groupId"));
    }
    std::weak_ptr<SyncUtil*> self = _self;
    int count = 0;
    for (const QString& id : ids) {
        // The ids taken from notes were not filtered, so liveness and usn are checked here for all
        // of them. A group missing here is left to _repairOrphanMemoNotesBeforePush.
        const std::optional<MemoGroupEntity> local = co_await _findActiveLocalMemoGroup(id);
        if (!local || local->usn == 0) {
            continue;
        }
        const std::optional<bool> inCloud = co_await _hasActiveCloudMemoGroup(id);
        if (auto s = self.lock(); !s || !*s) {
            co_return count;
        }
        // Continues on no answer and on true. Only a finished lookup that found no live group
        // leads to the deletion.
        if (!inCloud || *inCloud) {
            continue;
        }
        const bool removed = co_await _deleteCloudDeletedLocalMemoGroup(id);
        if (removed) {
            LogUtil::i(
                QStringLiteral("检测到云端已删除本地旧备忘录分组，上传前已清理本地分组和子数据: groupId=") +
                id);
            ++count;
        }
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已清理%1个云端已删除的本地旧备忘录分组，避免旧设备重新上传已删除数据")
                       .arg(count));
    }
    co_return count;
}

QCoro::Task<int> SyncUtil::_repairCloudDeletedLocalMemoNotesBeforePush() {
    _cloudMemoNotePages.clear(); // the cloud may have changed since the last run
    // Ids alone: the synced live notes that are dirty, then those of the dirty live pictures
    // and of the pictures waiting for an upload, in the order the notes and pictures are read
    // elsewhere; a note's text is never read here.
    const TBBase base;
    const TBBase::SqlRows noteRows = co_await base.rawQuery(
        "SELECT id FROM memo_note WHERE dirty=1 AND expunged=0 AND usn<>0 ORDER BY updatedAt DESC");
    // k puts the notes of dirty pictures before those of waiting uploads. A picture that is both
    // comes up twice, and appendOnce keeps the first mention.
    const TBBase::SqlRows assetRows = co_await base.rawQuery(
        "SELECT noteId FROM (SELECT noteId, 0 AS k, createdAt FROM memo_asset WHERE dirty=1 AND expunged=0"
        " UNION ALL SELECT noteId, 1, createdAt FROM memo_asset WHERE qiniuKey='' AND localPath<>'' AND "
        "expunged=0) ORDER BY k, createdAt");
    QStringList ids;
    // The two lists are told apart by address, because the note's id stands in a different column
    // in each.
    for (const TBBase::SqlRows* rows : {&noteRows, &assetRows}) {
        for (const Json& row : *rows) {
            syncmemo::appendOnce(ids, syncmemo::textAt(row, rows == &noteRows ? "id" : "noteId"));
        }
    }
    std::weak_ptr<SyncUtil*> self = _self;
    int count = 0;
    for (const QString& id : ids) {
        // Read again for each id, as earlier turns waited on the cloud. It also filters the ids
        // that came from pictures, whose notes may be gone or not yet pushed (usn 0).
        const TBBase::SqlRows local = co_await base.rawQuery(
            "SELECT usn FROM memo_note WHERE id=? AND expunged=0", sqlArgs(JsonUtil::s(id)));
        if (local.empty() || syncmemo::intAt(local.front(), "usn") == 0) {
            continue;
        }
        const std::optional<bool> inCloud = co_await _hasActiveCloudMemoNote(id);
        if (auto s = self.lock(); !s || !*s) {
            co_return count;
        }
        // As with the groups, an unanswered lookup leaves the note untouched.
        if (!inCloud || *inCloud) {
            continue;
        }
        const bool removed = co_await _deleteCloudDeletedLocalMemoNote(id);
        // The deletion may have waited for listeners through its announcement, so the engine is
        // checked again before the loop uses it.
        if (auto s = self.lock(); !s || !*s) {
            co_return count;
        }
        if (removed) {
            LogUtil::i(
                QStringLiteral("检测到云端已删除本地旧备忘录条目，上传前已清理本地条目和资源: noteId=") + id);
            ++count;
        }
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已清理%1条云端已删除的本地旧备忘录条目，避免旧设备重新上传已删除数据")
                       .arg(count));
    }
    co_return count;
}

QCoro::Task<int> SyncUtil::_repairOrphanMemoNotesBeforePush() {
    _cloudMemoGroupPages.clear(); // the cloud may have changed since the last run
    // Only the dirty live notes whose group is not live here, without their texts.
    const TBBase base;
    const TBBase::SqlRows list = co_await base.rawQuery(
        "SELECT n.id, n.groupId, n.usn FROM memo_note n WHERE n.dirty=1 AND n.expunged=0 AND "
        "trim(COALESCE(n.groupId,''))<>'' AND NOT EXISTS(SELECT 1 FROM memo_group g WHERE g.id=n.groupId "
        "AND g.expunged=0) ORDER BY n.updatedAt DESC");
    std::weak_ptr<SyncUtil*> self = _self;
    // Keeps the answer per group for this run, so that the notes of one group share a single
    // recovery.
    QMap<QString, bool> recovered;
    int count = 0;
    for (const Json& note : list) {
        const QString id = syncmemo::textAt(note, "id");
        const QString groupId = syncmemo::textAt(note, "groupId");
        if (groupId.trimmed().isEmpty()) {
            continue;
        }
        // Runs only when no answer is remembered for the group yet.
        const auto recover = [this](QString parentId) {
            return _recoverParentMemoGroupBeforeNotePush(parentId);
        };
        const std::optional<bool> answer = co_await syncmemo::askOnce(recovered, groupId, recover);
        if (auto s = self.lock(); !s || !*s) {
            co_return count;
        }
        if (!answer) {
            continue; // no cloud answer: the note waits for the next cycle
        }
        if (*answer) {
            // The answer may have been remembered from an earlier note, and the group may be gone
            // again since, so the local row has the last word.
            const std::optional<MemoGroupEntity> back = co_await _findActiveLocalMemoGroup(groupId);
            if (back) {
                LogUtil::i(QStringLiteral("已恢复孤儿备忘录条目的父分组，继续上传条目: noteId=") + id +
                           QStringLiteral(", groupId=") + groupId);
                continue;
            }
        }
        // Reached when the cloud has no live group of that id, or when it was recovered but is not
        // live here after all.
        const bool moved = co_await _moveOrphanMemoNoteToDefaultGroup(id);
        if (moved) {
            LogUtil::i(QStringLiteral("检测到孤儿备忘录条目，已改为未分组并继续同步: noteId=") + id +
                       QStringLiteral(", groupId=") + groupId +
                       QStringLiteral(", usn=%1").arg(syncmemo::intAt(note, "usn")));
            ++count;
        }
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已修复%1条孤儿备忘录条目，避免上传条目时因父分组不存在失败").arg(count));
    }
    co_return count;
}

QCoro::Task<int> SyncUtil::_repairOrphanMemoAssetsBeforePush() {
    _cloudMemoNotePages.clear(); // the cloud may have changed since the last run
    const syncmemo::AssetCandidates assets = co_await syncmemo::readAssetCandidates();
    // Each asset once, a later reading of it in the place of the first.
    QList<MemoAssetEntity> candidates;
    // Maps each id to its place in candidates, so that a later reading replaces the earlier one
    // without moving it: dirty [a, b] and uploads [b', c] give [a, b', c].
    QMap<QString, qsizetype> at;
    for (const QList<MemoAssetEntity>* part : {&assets.dirty, &assets.uploads}) {
        for (const MemoAssetEntity& asset : *part) {
            const QString id = asset.id.value();
            if (at.contains(id)) {
                candidates[at.value(id)] = asset;
            } else {
                at.insert(id, candidates.size());
                candidates.append(asset);
            }
        }
    }
    std::weak_ptr<SyncUtil*> self = _self;
    // Two separate memories, because the questions differ: recovered holds the outcome of fetching
    // a missing note back, inCloud only whether a note that is present here still lives in the
    // cloud.
    QMap<QString, bool> recovered;
    QMap<QString, bool> inCloud;
    QSet<QString> removedNotes;
    int count = 0;
    for (const MemoAssetEntity& asset : candidates) {
        if (asset.expunged == 1) {
            continue;
        }
        const QString id = asset.id.value();
        const QString noteId = asset.noteId;
        if (removedNotes.contains(noteId)) {
            continue; // gone (or rehomed) with its note
        }
        const std::optional<MemoNoteEntity> note = co_await _findActiveLocalMemoNote(noteId);
        if (!note) {
            if (!noteId.trimmed().isEmpty()) {
                const auto recover = [this](QString parentId) {
                    return _recoverParentMemoNoteBeforeAssetPush(parentId);
                };
                const std::optional<bool> answer = co_await syncmemo::askOnce(recovered, noteId, recover);
                if (auto s = self.lock(); !s || !*s) {
                    co_return count;
                }
                // Without an answer the picture stays as it is and is looked at again in a later
                // cycle.
                if (!answer) {
                    continue;
                }
                if (*answer) {
                    // A remembered true says that the note was stored once in this run, not that
                    // it is still live now.
                    const std::optional<MemoNoteEntity> back = co_await _findActiveLocalMemoNote(noteId);
                    if (back) {
                        LogUtil::i(QStringLiteral("已恢复孤儿备忘录资源的父条目，继续上传资源: assetId=") +
                                   id + QStringLiteral(", noteId=") + noteId);
                        continue;
                    }
                }
            }
            // What remains is a picture with a blank noteId, a note the cloud does not have, or a
            // recovered note that is not live here. The method checks once more in its transaction
            // and spares a picture that another note shows.
            const bool marked = co_await _markOrphanMemoAssetExpunged(id);
            if (marked) {
                LogUtil::i(QStringLiteral("检测到孤儿备忘录资源，已转为彻底删除并交给云同步清理: assetId=") +
                           id + QStringLiteral(", noteId=") + noteId +
                           QStringLiteral(", usn=%1").arg(asset.usn));
                ++count;
            }
            continue;
        }
        if (note->usn == 0 || note->dirty == 1) {
            continue; // the cloud's answer could not remove this note
        }
        const auto lookUp = [this](QString parentId) { return _hasActiveCloudMemoNote(parentId); };
        const std::optional<bool> answer = co_await syncmemo::askOnce(inCloud, noteId, lookUp);
        if (auto s = self.lock(); !s || !*s) {
            co_return count;
        }
        // A clean note is checked only because one of its pictures is about to go up. No answer
        // leaves both in place.
        if (answer && !*answer) {
            const bool removed = co_await _deleteCloudDeletedLocalMemoNote(noteId);
            if (auto s = self.lock(); !s || !*s) {
                co_return count;
            }
            if (removed) {
                // The note's other pictures are skipped from here on. Each of them would otherwise
                // search for a note that no longer lives under this id, and ask the cloud to
                // recover it.
                removedNotes.insert(noteId);
                LogUtil::i(QStringLiteral("检测到云端已删除本地旧备忘录条目，已清理本地条目和资源: noteId=") +
                           noteId + QStringLiteral(", dirtyAssetId=") + id);
                ++count;
            }
        }
    }
    if (count > 0) {
        LogUtil::i(QStringLiteral("已修复%1条孤儿备忘录资源，避免上传资源时因父条目不存在失败").arg(count));
    }
    co_return count;
}

// ---- pictures -----------------------------------------------------------------------------

// The pictures of one upload run, shared by its lanes: the queue oldest first, where the
// next lane takes from, and how the run ended.
struct SyncUtil::_MemoUploadRun {
    // The fields have no lock: the lanes are coroutines that change them between their awaits, so
    // all lanes must run on one thread. The queue itself is not changed once the lanes have
    // started.
    QList<MemoAssetEntity> queue;
    // A lane advances it before its first await, so no two lanes get the same picture.
    qsizetype next = 0;
    // The earliest failed picture in queue order and its text; once set, no new upload starts.
    std::optional<std::pair<qsizetype, QString>> failure;
    bool transactionFailed = false;
    bool gone = false; // the engine went away
    // Asked before a lane takes a picture, not during an upload: one already under way runs to its
    // end and may still store its key.
    bool ended() const { return failure || transactionFailed || gone; }
};

QCoro::Task<bool> SyncUtil::_uploadMemoImages() {
    std::weak_ptr<SyncUtil*> self = _self;
    TBMemoAsset assets;
    MemoAssetListFilter filter;
    filter.needUpload = true;
    auto run = std::make_shared<_MemoUploadRun>();
    run->queue = co_await assets.findMemoAssetList(filter);
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    // A few pictures go up at once, each through its three round trips; the lanes take the
    // next picture in order until the queue is done or a picture failed.
    std::vector<QCoro::Task<void>> lanes;
    // No more lanes than pictures. An empty queue starts none, and the method then answers true,
    // so the push goes on.
    const qsizetype laneCount = std::min<qsizetype>(maxMemoUploadsInFlight, run->queue.size());
    for (qsizetype i = 0; i < laneCount; ++i) {
        // A QCoro task starts when it is called and runs to its first suspension, so the lanes
        // overlap from here on. The loop below only waits for them.
        lanes.push_back(_uploadMemoImageLane(run));
    }
    // Every lane is awaited, even after a failure, because the others may still be uploading or
    // storing a key.
    for (QCoro::Task<void>& lane : lanes) {
        co_await lane;
    }
    if (auto s = self.lock(); !s || !*s || run->gone) {
        co_return false;
    }
    // When a picture failed and a transaction failed too, the picture's reason is the one shown.
    // Either way a run fires a single error event.
    if (run->failure) {
        // The note would reach the other computer without its picture: the push stops here
        // with the reason, and the picture (dirty, keyless) goes up with the next cycle.
        _fireEvent(SyncStateUpdateEvent(run->failure->second, SyncStatus::error));
        co_return false;
    }
    if (run->transactionFailed) {
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("事务操作失败"), SyncStatus::error));
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> SyncUtil::_uploadMemoImageLane(std::shared_ptr<_MemoUploadRun> run) {
    std::weak_ptr<SyncUtil*> self = _self;
    // Each turn takes one picture through upload, storing and progress event. The lane ends when
    // the queue is used up or when any lane has ended the run.
    while (!run->ended() && run->next < run->queue.size()) {
        const qsizetype at = run->next++;
        const MemoAssetEntity asset = run->queue.at(at);
        const QString assetId = asset.id.value();
        // The stored path is relative to the application-support folder; anything that leaves
        // it is treated as a missing file, never read.
        const std::optional<QString> file = FileUtil::resolveInside(asset.localPath);
        QnyResourceResult uploaded;
        if (!file || !QFileInfo(*file).isFile()) {
            // Sets only the message. ok keeps its initial value, which the check below has to read
            // as a failure.
            uploaded.message = syncmemo::kMissingImage;
        } else {
            QnyResourceRequest resource;
            resource.resourceType = QStringLiteral("memo_image");
            resource.businessId = asset.noteId;
            resource.resourceId = assetId;
            resource.ext = syncmemo::extForMimeType(asset.mimeType);
            resource.file = *file;
            resource.mimeType = asset.mimeType;
            resource.sha256 = asset.sha256;
            QCoro::Task<QnyResourceResult> uploading = _uploadResource(resource, asset.sizeBytes);
            uploaded = co_await uploading;
            // this may be gone after the await, so the lane leaves before it touches a member. run
            // is shared and can still be written.
            if (auto s = self.lock(); !s || !*s) {
                run->gone = true;
                co_return;
            }
        }
        if (!uploaded.ok) {
            const QString reason =
                uploaded.message.isEmpty() ? QStringLiteral("备忘录图片上传失败，请重新同步") : uploaded.message;
            LogUtil::e(QStringLiteral("备忘录图片上传失败，本次同步停止: assetId=") + assetId +
                       QStringLiteral(", noteId=") + asset.noteId + QStringLiteral(", message=") + reason);
            // Lanes finish in any order, so the lowest queue position wins: if picture 2 fails
            // first and picture 0 after it, the reason of picture 0 is reported.
            if (!run->failure || at < run->failure->first) {
                run->failure = std::make_pair(at, reason);
            }
            co_return;
        }
        // The key goes to the row read again: only a picture still waiting for this upload.
        const QString key = uploaded.key;
        // Kept so that the transaction can tell whether the row still points at the file that was
        // uploaded.
        const QString localPath = asset.localPath;
        auto action = [assetId, key, localPath](syncmemo::Transaction& txn) -> QCoro::Task<void> {
            TBMemoAsset rows(&txn);
            std::optional<MemoAssetEntity> current = co_await rows.findMemoAsset(assetId);
            // A picture deleted, given another file or already keyed in the meantime is no error:
            // the action ends without writing, and the lane reports progress and goes on.
            if (!current || !syncmemo::needsUpload(*current) || current->localPath != localPath) {
                co_return;
            }
            current->qiniuKey = key;
            current->status = 1;
            co_await rows.updateUploadState(*current);
        };
        const bool committed = co_await TBBase::runTransaction(action);
        if (auto s = self.lock(); !s || !*s) {
            run->gone = true;
            co_return;
        }
        if (!committed) {
            run->transactionFailed = true;
            co_return;
        }
        // Has no text, only the picture's id under memoAsset, and is fired after the key is
        // stored.
        SyncStateUpdateEvent progress(QString(), SyncStatus::syncing);
        progress.syncDataDirection = SyncDataDirection::push;
        progress.syncDataCategory = SyncDataCategory::memoAsset;
        progress.syncDataIdList = QStringList{assetId};
        _fireEvent(progress);
    }
}

namespace syncmemo {
// A dirty note and the pictures its Delta names.
struct NotePictures {
    QString id;
    // Each id once, in the order of the text; empty when the Delta cannot be parsed or names no
    // picture.
    QStringList assetIds;
};

// Gives each of the notes that shows another note's picture an asset of its own, reading the
// note again inside the transaction; the files copied are added to copiedFiles.
QCoro::Task<void> ownPicturesOf(Transaction& txn, QStringList noteIds, std::shared_ptr<QStringList> copiedFiles) {
    const TBBase base(&txn);
    TBMemoAsset assets(&txn);
    const qint64 now = TBBase::now();
    for (const QString& noteId : noteIds) {
        // The condition is repeated because the note was chosen before this transaction began; one
        // pushed or deleted since then is left out.
        const TBBase::SqlRows rows = co_await base.rawQuery(
            "SELECT contentDelta FROM memo_note WHERE id=? AND dirty=1 AND expunged=0", sqlArgs(JsonUtil::s(noteId)));
        if (rows.empty()) {
            continue;
        }
        std::optional<Json> delta = JsonUtil::tryParse(textAt(rows.front(), "contentDelta"));
        // A text that cannot be parsed stays exactly as it is stored.
        if (!delta) {
            continue;
        }
        QStringList referenced;
        collectImageIds(*delta, referenced);
        QMap<QString, QString> replaced;
        for (const QString& assetId : referenced) {
            const std::optional<MemoAssetEntity> shared = co_await assets.findMemoAsset(assetId);
            // Skips the note's own pictures, and ids without a row here, for which there is
            // nothing to copy.
            if (!shared || shared->noteId == noteId) {
                continue;
            }
            // The id is made first, because both the copied file and the new row are created for
            // it.
            const QString ownId = IDUtil::getId();
            const QString copied = memopicture::copyFileFor(*shared, ownId, noteId);
            // Noted as soon as the file exists: a rollback undoes the rows but not the files, and
            // the caller removes what stands in this list.
            if (!copied.isEmpty()) copiedFiles->append(FileUtil::absolutePath(copied));
            std::optional<MemoAssetEntity> owned = memopicture::ownRow(*shared, ownId, noteId, copied, now);
            // Without a row of its own the note keeps its reference to the other note's picture;
            // nothing is added to replaced.
            if (!owned) continue;
            MemoAssetEntity own = *owned;
            co_await assets.createMemoAsset(own, true, false);
            replaced.insert(assetId, own.id.value());
            LogUtil::i(QStringLiteral("备忘录条目引用了其他条目的图片，已复制为本条目的图片: noteId=") + noteId +
                       QStringLiteral(", assetId=") + assetId + QStringLiteral(", newAssetId=") + own.id.value());
        }
        // All replacements of a note go into its text in one pass and one update, after its last
        // picture.
        if (!replaced.isEmpty() && replaceImageIds(*delta, replaced)) {
            co_await base.rawUpdate("UPDATE memo_note SET contentDelta=?, dirty=1, updatedAt=? WHERE id=?",
                                    sqlArgs(JsonUtil::dump(*delta), now, JsonUtil::s(noteId)));
        }
    }
}

// Of the notes, those that name a picture another note owns.
QCoro::Task<QStringList> notesShowingOthersPictures(QList<NotePictures> notes) {
    const TBBase base;
    QStringList out;
    for (const NotePictures& note : notes) {
        // Each query carries at most 500 picture ids and the note's id, 501 placeholders. 1200 ids
        // are asked as 500, 500 and 200.
        for (qsizetype at = 0; at < note.assetIds.size(); at += 500) {
            std::string marks;
            // The note's id goes first because its placeholder, noteId<>?, stands before the list
            // in the query.
            tvlo::db::SqlArgs args{JsonUtil::s(note.id)};
            for (const QString& id : note.assetIds.mid(at, 500)) {
                marks += marks.empty() ? "?" : ",?";
                args.emplace_back(JsonUtil::s(id));
            }
            const TBBase::SqlRows rows = co_await base.rawQuery(
                "SELECT EXISTS(SELECT 1 FROM memo_asset WHERE noteId<>? AND id IN (" + marks + ")) AS shared", args);
            if (TBBase::firstInt(rows) > 0) {
                out.append(note.id);
                // One hit settles the note. Without the break, a hit in a later slice would list
                // it twice.
                break;
            }
        }
    }
    co_return out;
}
} // namespace syncmemo

// A note that shows a picture of another note (a conflict copy the pull made, a picture
// pasted on another version of the program) gets its own asset before the push. The notes that
// name a picture are read a part at a time and their Deltas parsed on a worker; only those
// showing another note's picture are written, in one transaction per part.
QCoro::Task<bool> SyncUtil::_ownSharedMemoPictures() {
    std::weak_ptr<SyncUtil*> self = _self;
    // The instr test is only a coarse filter that saves reading notes without pictures. It also
    // lets through a text that merely mentions the scheme; the parsed Delta decides later.
    QCoro::Task<QList<SyncPushCandidate>> listing = syncpush::candidatesOf(
        "SELECT id, " + syncpush::textBytes({"contentDelta"}) +
        " AS bytes FROM memo_note WHERE dirty=1 AND expunged=0 AND instr(contentDelta, 'memo-image://')>0 "
        "ORDER BY updatedAt DESC");
    const QList<SyncPushCandidate> candidates = co_await listing;
    for (const QStringList& part : syncpush::partsOf(candidates)) {
        // Captures nothing, as it runs on a worker beside the database work.
        std::function<syncmemo::NotePictures(const Json&)> parse = [](const Json& row) {
            syncmemo::NotePictures note{syncmemo::textAt(row, "id"), {}};
            const std::optional<Json> delta = JsonUtil::tryParse(syncmemo::textAt(row, "contentDelta"));
            if (delta) {
                syncmemo::collectImageIds(*delta, note.assetIds);
            }
            return note;
        };
        // The condition is checked again while reading, so a note pushed or deleted since the
        // listing drops out of its part.
        QCoro::Task<QList<syncmemo::NotePictures>> reading = syncpush::readByIds<syncmemo::NotePictures>(
            "id, contentDelta", "memo_note", part, "dirty=1 AND expunged=0", parse);
        QList<syncmemo::NotePictures> read = co_await reading;
        QList<syncmemo::NotePictures> showing;
        for (syncmemo::NotePictures& note : read) {
            if (!note.assetIds.isEmpty()) {
                showing.append(std::move(note));
            }
        }
        // Only a preliminary choice made outside a transaction; ownPicturesOf looks at each
        // picture's owner again before it copies.
        QCoro::Task<QStringList> checking = syncmemo::notesShowingOthersPictures(std::move(showing));
        const QStringList owners = co_await checking;
        if (auto s = self.lock(); !s || !*s) {
            co_return false;
        }
        if (owners.isEmpty()) {
            continue;
        }
        auto copiedFiles = std::make_shared<QStringList>();
        auto action = [owners, copiedFiles](syncmemo::Transaction& txn) -> QCoro::Task<void> {
            copiedFiles->clear();
            co_await syncmemo::ownPicturesOf(txn, owners, copiedFiles);
        };
        const bool committed = co_await TBBase::runTransaction(action);
        if (auto s = self.lock(); !s || !*s) {
            co_return false;
        }
        if (!committed) {
            // The new rows are rolled back, so the files copied for them would belong to nothing.
            // Parts committed earlier keep their pictures and files.
            for (const QString& file : *copiedFiles) {
                QFile::remove(file);
            }
            _fireEvent(SyncStateUpdateEvent(QStringLiteral("事务操作失败"), SyncStatus::error));
            co_return false;
        }
    }
    co_return true;
}

// ---- pushes -------------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pushMemoGroup() {
    // The empty label keeps this step out of the logs.
    PushMember member{API::pushMemoGroup(), SyncDataCategory::memoGroup, QStringLiteral("memoGroup"),
                      QString()};
    member.ackChunk = 1;
    // Read and converted a request at a time, as the notes.
    member.candidateIds = []() -> QCoro::Task<QList<SyncPushCandidate>> {
        // Deleted groups are listed as well, since their deletion has to reach the server. Only
        // the length of the name is read here, not the row.
        return syncpush::candidatesOf("SELECT id, " + syncpush::textBytes({"name"}) +
                                      " AS bytes FROM memo_group WHERE dirty=1 ORDER BY sort ASC, createdAt ASC");
    };
    member.rowsOf = [](QStringList ids) -> QCoro::Task<QList<SyncPushRow>> {
        return syncpush::dirtyPushRows<MemoGroupEntity>("memo_group", std::move(ids));
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const std::string table = "memo_group";
        QCoro::Task<std::optional<MemoGroupEntity>> settling =
            syncmemo::settlePushed<MemoGroupEntity>(txn, table, row, usn);
        std::optional<MemoGroupEntity> pushed = co_await std::move(settling);
        // None means that the group is gone or was changed while in flight; settlePushed has
        // already done what is needed for the usn.
        if (!pushed) {
            co_return;
        }
        TBMemoGroup groups(&txn);
        // A deleted group keeps its row until the server has confirmed the deletion. Dropping it
        // earlier would lose the only trace that still has to be sent.
        if (pushed->expunged == 1) {
            TBMemoNote notes(&txn);
            co_await notes.clearGroupBinding(row.id);
            co_await groups.deleteMemoGroupFromDB(row.id);
        } else {
            co_await groups.updateMemoGroup(*pushed, true);
        }
    };
    co_return co_await _pushMember(member);
}

QCoro::Task<bool> SyncUtil::_pushMemoNote() {
    PushMember member{API::pushMemoNote(), SyncDataCategory::memoNote, QStringLiteral("memoNote"), QString()};
    member.ackChunk = 1;
    member.batched = true;
    // Thousands of notes are read and converted a request at a time, off the caller's thread.
    member.candidateIds = []() -> QCoro::Task<QList<SyncPushCandidate>> {
        // A deleted note counts as 0 bytes because rowsOf blanks its texts before sending. However
        // long its text, it therefore takes up none of the byte limit when the notes are cut into
        // parts.
        return syncpush::candidatesOf(
            "SELECT id, CASE WHEN expunged=1 THEN 0 ELSE " +
            syncpush::textBytes({"contentDelta", "plainText", "title"}) +
            " END AS bytes FROM memo_note WHERE dirty=1 ORDER BY updatedAt DESC");
    };
    member.rowsOf = [](QStringList ids) -> QCoro::Task<QList<SyncPushRow>> {
        // Changes only what is sent. The row kept for comparison retains its texts, so
        // settlePushed can still recognise an unchanged deleted note.
        return syncpush::dirtyPushRows<MemoNoteEntity>("memo_note", std::move(ids), [](Json& sent) {
            if (syncmemo::intAt(sent, "expunged") == 1) {
                sent["contentDelta"] = ""; // the server needs only the deletion
                sent["plainText"] = "";
            }
        });
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const std::string table = "memo_note";
        QCoro::Task<std::optional<MemoNoteEntity>> settling =
            syncmemo::settlePushed<MemoNoteEntity>(txn, table, row, usn);
        std::optional<MemoNoteEntity> pushed = co_await std::move(settling);
        if (!pushed) {
            co_return;
        }
        TBMemoNote notes(&txn);
        // As with groups, the row of a deleted note goes only after the server has the deletion; a
        // live one is stored again with its new usn.
        if (pushed->expunged == 1) {
            co_await notes.deleteMemoNoteFromDB(row.id);
        } else {
            co_await notes.updateMemoNote(*pushed, true);
        }
    };
    co_return co_await _pushMember(member);
}

QCoro::Task<bool> SyncUtil::_pushMemoAsset() {
    PushMember member{API::pushMemoAsset(), SyncDataCategory::memoAsset, QStringLiteral("memoAsset"),
                      QString()};
    member.ackChunk = 1;
    // Read all at once and not in parts: a picture's row holds a key, paths and sizes, not the
    // picture itself.
    member.candidates = []() -> QCoro::Task<QList<SyncPushRow>> {
        TBMemoAsset assets;
        MemoAssetListFilter filter;
        // isExpunged is not set, unlike in readAssetCandidates, so deleted pictures come along and
        // their deletion goes up.
        filter.isDirty = true;
        const QList<MemoAssetEntity> list = co_await assets.findMemoAssetList(filter);
        // A picture still waiting for its upload has no key the server could keep.
        co_return syncpush::pushRows<MemoAssetEntity>(
            list, [](const MemoAssetEntity& asset) { return !syncmemo::needsUpload(asset); });
    };
    member.acknowledge = [](syncpush::Transaction& txn, const SyncPushRow& row,
                            qint64 usn) -> QCoro::Task<void> {
        const std::string table = "memo_asset";
        QCoro::Task<std::optional<MemoAssetEntity>> settling =
            syncmemo::settlePushed<MemoAssetEntity>(txn, table, row, usn);
        std::optional<MemoAssetEntity> pushed = co_await std::move(settling);
        if (!pushed) {
            co_return;
        }
        TBMemoAsset assets(&txn);
        // The record is written back only when the stored row still matches what was read, so a
        // key or change stored during the push is not overwritten.
        if (pushed->expunged == 1) {
            co_await assets.deleteMemoAssetFromDB(row.id);
        } else {
            co_await assets.updateMemoAsset(*pushed);
        }
    };
    // Refused picture ids got new ids, and so did the references in their notes' text: those
    // notes go up first, so that the server holds each picture's note before the picture.
    std::weak_ptr<SyncUtil*> self = _self;
    member.beforeRestart = [self]() -> QCoro::Task<bool> {
        // The repair that ran before may have outlasted the engine. False then fails the step
        // instead of restarting it.
        auto s = self.lock();
        if (!s || !*s) {
            co_return false;
        }
        SyncUtil* engine = *s;
        QCoro::Task<bool> pushing = engine->_pushMemoNote();
        const bool pushed = co_await pushing;
        // If the notes do not go up, the picture push is not started again, because the server
        // might then refuse pictures for want of their notes.
        co_return pushed;
    };
    co_return co_await _pushMember(member);
}
