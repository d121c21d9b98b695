// The sync of mind maps. Each map carries a whole document, so the push goes in batches of
// at most 10 maps and 4 MiB, each acknowledged on its own. Nothing a writer made is lost to a
// conflict: a map changed on both sides keeps the local version and gains the cloud's as a
// copy; a map the cloud deleted while it was edited here lives on as a new map.
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_members.h"
#include "services/sync/sync_util_usn_map.h"
#include "utils/id_util.h"
#include "utils/mind_map/mind_map_document_util.h"
#include "utils/mind_map/mind_map_node_marker_config.h"
#include "utils/mind_map/mind_map_sync_util.h"
#include "utils/string_util.h"
#include "utils/time_util.h"

#include <stdexcept>

namespace syncmindmap {
using Transaction = tvlo::db::SqlTransaction;

const QString kUntitled = QStringLiteral("未命名脑图");
constexpr qsizetype kMaxTitleLength = 100;

// The suffix is kept whole and the title gives way. With either opening used here the suffix has
// 25 characters (8 for the opening with its space, 16 for the time, 1 for the closing bracket), so
// 75 of the 100 are left for the base. A title that is blank after trimming falls back to
// kUntitled, so a copy does not end up named by its suffix alone.
QString copyTitle(const QString& title, qint64 time, const QString& opening) {
    const QString suffix = opening + TimeUtil::format(time, QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("）");
    QString base = title.trimmed();
    if (base.isEmpty()) {
        base = kUntitled;
    }
    const qsizetype room = std::max<qsizetype>(0, kMaxTitleLength - StringUtil::getRuneLength(suffix));
    return StringUtil::limitStringLength(base, room) + suffix;
}

// A new local map made from a record: fresh id, the given title, the next free place of its
// book, never synced and waiting to go up.
QCoro::Task<BookMindMapEntity> insertCopy(TBBookMindMap& mapper, BookMindMapEntity source, QString title,
                                          qint64 time) {
    // Fields that are not reset below, the document and the book among them, come over through the
    // JSON form of the source.
    BookMindMapEntity copy = BookMindMapEntity::fromJson(source.toJson());
    copy.id = IDUtil::getId();
    copy.title = title;
    const QString bookId = copy.bookId;
    // The place is asked through the caller's mapper, so it is worked out inside the same
    // transaction as the insert. The sort of the source is dropped, because on a conflict the
    // original still holds that place.
    copy.sort = co_await mapper.nextSort(bookId);
    copy.usn = 0;
    copy.dirty = 1;
    // Clearing both deletion marks makes the copy a live map even when its source, such as a cloud
    // record in a conflict, was in the trash.
    copy.expunged = 0;
    copy.createdAt = time;
    copy.updatedAt = time;
    copy.deletedAt = 0;
    co_await mapper.createMindMap(copy, false, true);
    co_return copy;
}

// keptAny is set when an edit lived on.
QCoro::Task<void> applyPulled(Transaction& txn, const Json& element, std::shared_ptr<bool> keptAny) {
    // Reads and writes go through the one transaction, so a conflict copy and the change to the
    // original land together or not at all. The cases are tried in a fixed order: cloud deletion,
    // unknown map, old number, clean local row, equal content, and last the true conflict.
    TBBookMindMap maps(&txn);
    BookMindMapEntity pulled = BookMindMapEntity::fromJson(syncusnmap::objectOf(element));
    const QString id = pulled.id.value();
    const std::optional<BookMindMapEntity> local = co_await maps.findMindMap(id);
    if (pulled.expunged == 1) {
        if (!local) {
            co_return;
        }
        // A row that is clean, in the trash or already marked expunged holds no edit worth
        // keeping. It is removed outright instead of being marked, so no deletion is left here to
        // push back to a cloud that already has it.
        if (local->dirty != 1 || local->deletedAt != 0 || local->expunged == 1) {
            co_await maps.deleteMindMapFromDB(id);
            co_return;
        }
        const BookMindMapEntity kept = *local;
        co_await SyncUtil::_preserveLocalMindMapAfterCloudDeletion(maps, kept);
        *keptAny = true;
        co_return;
    }
    if (!local) {
        co_await maps.createMindMap(pulled, true);
        co_return;
    }
    // Guards against applying a record twice. With a local usn of 12, a pulled 12 or 11 stops here
    // and 13 goes on. This also skips the echo of a push whose number is already stored, even if
    // the map was edited again since, so a writer's own upload does not come back as a conflict.
    if (local->usn >= pulled.usn) {
        co_return;
    }
    if (local->dirty != 1) {
        co_await maps.updateMindMap(pulled, true);
        co_return;
    }
    // From here both sides have changed. The local record takes the cloud's number in either
    // outcome: a local 5 against a pulled 9 is stored as 9, so the same cloud record stops at the
    // check above if it is pulled again.
    BookMindMapEntity mine = *local;
    mine.usn = pulled.usn;
    // Both sides reached the same content, so there is nothing to copy. The row is stored with
    // true, as synced, and drops out of the push.
    if (SyncUtil::_sameMindMapContent(mine, pulled)) {
        co_await maps.updateMindMap(mine, true);
        co_return;
    }
    // The cloud version gets a fresh id and so cannot collide with the local row. The local row is
    // then written with false, which leaves it waiting to go up with its new base number; the copy
    // goes up as a map of its own.
    co_await SyncUtil::_createCloudMindMapConflictCopy(maps, pulled);
    co_await maps.updateMindMap(mine, false);
}

void fireChanged(const QStringList& bookIds) {
    for (const QString& bookId : bookIds) {
        eventBus().fire(MindMapDataChangedEvent(bookId));
    }
}
} // namespace syncmindmap

// ---- copies and comparison -------------------------------------------------------------------

QString SyncUtil::_mindMapConflictCopyTitle(const QString& title, qint64 time) {
    return syncmindmap::copyTitle(title, time, QStringLiteral("（云端冲突副本 "));
}

QString SyncUtil::_mindMapLocalConflictCopyTitle(const QString& title, qint64 time) {
    return syncmindmap::copyTitle(title, time, QStringLiteral("（本地保留副本 "));
}

QCoro::Task<BookMindMapEntity> SyncUtil::_createCloudMindMapConflictCopy(TBBookMindMap& mapper,
                                                                          BookMindMapEntity cloud) {
    // One reading of the clock serves the title and both timestamps of the copy, so they cannot
    // disagree.
    const qint64 now = TBBase::now();
    const QString title = _mindMapConflictCopyTitle(cloud.title, now);
    co_return co_await syncmindmap::insertCopy(mapper, cloud, title, now);
}

QCoro::Task<BookMindMapEntity> SyncUtil::_preserveLocalMindMapAfterCloudDeletion(TBBookMindMap& mapper,
                                                                                  BookMindMapEntity local) {
    // The old row goes first and the same content comes back under a new id, since the cloud has
    // deleted the old one. The record is a parameter held by value, so it outlives its row. Both
    // steps need the caller's transaction: a failure between them would otherwise lose the map.
    const QString id = local.id.value();
    co_await mapper.deleteMindMapFromDB(id);
    co_return co_await _keepLocalMindMapCopy(mapper, local);
}

// Only inserts the copy and leaves the original row as it is; removing or updating that row is up
// to the caller.
QCoro::Task<BookMindMapEntity> SyncUtil::_keepLocalMindMapCopy(TBBookMindMap& mapper, BookMindMapEntity local) {
    const qint64 now = TBBase::now();
    const QString title = _mindMapLocalConflictCopyTitle(local.title, now);
    co_return co_await syncmindmap::insertCopy(mapper, local, title, now);
}

// Compares by structure, not by text. Equal sizes plus each key of a found in b are enough to
// prove the key sets equal, so {"x":1,"y":2} matches {"y":2.0,"x":1}. Arrays are compared place by
// place, so [1,2] differs from [2,1].
bool SyncUtil::_sameJsonValue(const Json& a, const Json& b) {
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (auto it = a.begin(); it != a.end(); ++it) {
            auto other = b.find(it.key());
            if (other == b.end() || !_sameJsonValue(it.value(), *other)) {
                return false;
            }
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!_sameJsonValue(a[i], b[i])) {
                return false;
            }
        }
        return true;
    }
    // Plain values; numbers compare by value across integer and floating forms (5 == 5.0).
    return a == b;
}

// Decides whether a conflict is real. The number, the dirty flag and the created and updated times
// are left out, because they differ between two sides that hold the same map. The deletion time
// does count, so a map trashed on one side only is a difference.
bool SyncUtil::_sameMindMapContent(const BookMindMapEntity& a, const BookMindMapEntity& b) {
    if (a.bookId != b.bookId || a.title != b.title || a.sort != b.sort || a.expunged != b.expunged ||
        a.deletedAt != b.deletedAt) {
        return false;
    }
    // Decoding first means that spacing and key order in the stored text do not turn into a false
    // conflict.
    const std::optional<Json> first = MindMapDocumentUtil::_decode(a.documentJson);
    const std::optional<Json> second = MindMapDocumentUtil::_decode(b.documentJson);
    // Without two decoded documents there is nothing to walk through: one readable side against
    // one unreadable side counts as different, two unreadable sides as equal.
    if (!first || !second) {
        return !first && !second;
    }
    return _sameJsonValue(*first, *second);
}

// ---- pull -------------------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pullMindMap(qint64 afterUsn, bool isFull) {
    // Shared by the two callbacks below: applying a record sets the flag, and the progress step
    // reads it to tell the writer.
    auto kept = std::make_shared<bool>(false);
    PullRules rules{API::pullMindMap(), SyncDataCategory::mindMap,
                    [kept](syncmindmap::Transaction& txn, const Json& element) -> QCoro::Task<void> {
                        co_await syncmindmap::applyPulled(txn, element, kept);
                    },
                    3};
    rules.transactionFailureText = QStringLiteral("保存云端脑图失败，请重新同步");
    rules.afterProgress = [kept](const Json& page) {
        syncmindmap::fireChanged(syncusnmap::bookIdsOfPage(page, true));
        // The flag is cleared once it has been told, so a later page brings up the toast only if
        // it kept an edit itself.
        if (*kept) {
            *kept = false;
            _toastKept(keptMindMapText);
        }
    };
    co_return co_await _pullWithRules(rules, afterUsn, isFull);
}

// ---- push -------------------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pushMindMap(QSet<QString> handledConflictIds) {
    // The object may be gone by the time a co_await returns. The handle is tested through this
    // local copy, which lives in the coroutine frame, and a failed test ends the push with false.
    std::weak_ptr<SyncUtil*> self = _self;
    // Held outside the loop and passed to each batch, so a restart remembers which conflicts were
    // already settled. Without it a map that conflicts again after being settled could keep the
    // push going round.
    auto handled = std::make_shared<QSet<QString>>(std::move(handledConflictIds));
    for (;;) {
        // Ids first: the maps of one batch's worth are read and made records on a worker just
        // before they go, so only about one batch of documents is held at a time.
        QCoro::Task<QList<SyncPushCandidate>> listing = syncpush::candidatesOf(
            "SELECT id, " + syncpush::textBytes({"documentJson", "title"}) +
            " AS bytes FROM book_mind_map WHERE dirty=1 ORDER BY sort ASC, createdAt ASC");
        const QList<SyncPushCandidate> candidates = co_await listing;
        if (auto s = self.lock(); !s || !*s) {
            co_return false;
        }
        // Having nothing dirty is a success; after a restart this is also how the loop ends when
        // the settling left nothing to send.
        if (candidates.isEmpty()) {
            co_return true;
        }
        bool restart = false;
        const QList<QStringList> parts =
            syncpush::partsOf(candidates, MindMapSyncUtil::maxBatchCount, MindMapSyncUtil::maxBatchBytes);
        for (const QStringList& part : parts) {
            std::function<BookMindMapEntity(const Json&)> record = [](const Json& row) {
                return BookMindMapEntity::fromJson(row);
            };
            // The dirty condition is repeated because time passes between listing and reading. A
            // row that became clean or vanished meanwhile is not sent, and a part may therefore
            // come back empty.
            QCoro::Task<QList<BookMindMapEntity>> reading =
                syncpush::readByIds<BookMindMapEntity>("*", "book_mind_map", part, "dirty=1", record);
            QList<BookMindMapEntity> found = co_await reading;
            auto dirty = std::make_shared<QList<BookMindMapEntity>>(std::move(found));
            if (dirty->isEmpty()) {
                continue;
            }
            // Cleaning comes before the split because it changes the documents, and with them
            // their sizes. It also has to reach both the table and this list, since the
            // acknowledgement later compares the stored row with the record that was sent.
            const bool cleaned = co_await _sanitizeDirtyMindMapMarkers(dirty);
            if (auto s = self.lock(); !cleaned || !s || !*s) {
                co_return false;
            }
            const qint64 userId = Account::instance().userId();
            // The records go up under the account signed in now, whatever user id their rows held.
            for (BookMindMapEntity& mindMap : *dirty) {
                mindMap.userId = userId;
            }
            // The stored sizes decide the batch, the texts' estimate only the part read.
            const QList<QList<BookMindMapEntity>> batches = MindMapSyncUtil::splitPushBatches(*dirty);
            // The batches hold the records from here on, so this list is released before the
            // requests begin.
            dirty.reset();
            for (const QList<BookMindMapEntity>& batch : batches) {
                const _MindMapPushBatchStatus status = co_await _pushMindMapBatch(batch, handled);
                if (auto s = self.lock(); !s || !*s) {
                    co_return false;
                }
                if (status == _MindMapPushBatchStatus::error) {
                    co_return false;
                }
                // A repair or a settled conflict may have changed ids and added copies, so the ids
                // listed above are out of date. The flag carries the break through both inner
                // loops to a fresh listing. Batches acknowledged before it are stored as synced
                // and are not listed again unless they were edited since.
                if (status == _MindMapPushBatchStatus::restart) {
                    restart = true;
                    break;
                }
            }
            if (restart) {
                break;
            }
        }
        // A full pass without a restart ends the step without listing again. Maps edited while
        // their batch was out stay dirty and wait for a later push.
        if (!restart) {
            co_return true;
        }
    }
}

QCoro::Task<bool> SyncUtil::_sanitizeDirtyMindMapMarkers(std::shared_ptr<QList<BookMindMapEntity>> dirty) {
    // A plain text search picks out the documents that can hold a marker at all, so most work, and
    // the whole transaction, is skipped when none does. Expunged maps are passed over, as they are
    // only going up to be deleted.
    const QString markerText = MindMapDocumentUtil::markerClassPrefix;
    QList<qsizetype> candidates;
    for (qsizetype i = 0; i < dirty->size(); ++i) {
        const BookMindMapEntity& mindMap = dirty->at(i);
        if (mindMap.expunged != 1 && mindMap.documentJson.contains(markerText)) {
            candidates.append(i);
        }
    }
    if (candidates.isEmpty()) {
        co_return true;
    }
    auto cleaned = std::make_shared<QMap<qsizetype, BookMindMapEntity>>();
    // The transaction works on its own copy of the records, and the results are gathered by index.
    // The caller's list stays untouched until the commit is known.
    const QList<BookMindMapEntity> records = *dirty;
    auto action = [records, candidates, cleaned](syncmindmap::Transaction& txn) -> QCoro::Task<void> {
        const TBBase base(&txn);
        TBBookMindMap maps(&txn);
        // Caches one lookup per book, with three states: no entry means not looked up yet, an
        // empty optional means the book row is missing, and a map holds the marker names by id.
        QMap<QString, std::optional<QMap<QString, QString>>> namesByBook;
        for (qsizetype index : candidates) {
            BookMindMapEntity record = records.at(index);
            const QString bookId = record.bookId;
            if (!namesByBook.contains(bookId)) {
                const TBBase::SqlArgs args = tvlo::db::sqlArgs(JsonUtil::s(bookId));
                const TBBase::SqlRows rows =
                    co_await base.rawQuery("SELECT mindMapMarkerJson FROM book WHERE id=?", args);
                std::optional<QMap<QString, QString>> names;
                if (!rows.empty()) {
                    // The built-in names go in first and the book's own items after them, so an
                    // item stored under a built-in id replaces its default name.
                    names.emplace();
                    const QStringList& ids = MindMapNodeMarkerConfig::builtinIds();
                    for (qsizetype i = 0; i < ids.size(); ++i) {
                        names->insert(ids[i], MindMapNodeMarkerConfig::builtinNames().value(i));
                    }
                    const Json stored = rows.front().value("mindMapMarkerJson", Json());
                    const QString text = stored.is_string() ? JsonUtil::q(stored.get<std::string>()) : QString();
                    for (const MindMapNodeMarkerItem& item : MindMapNodeMarkerConfig::decode(text).items) {
                        names->insert(item.id, item.name);
                    }
                }
                namesByBook.insert(bookId, names);
            }
            const std::optional<QMap<QString, QString>> names = namesByBook.value(bookId);
            if (!names) {
                continue; // the book is gone
            }
            // An empty result leaves the record as it was read: no write, and no entry in the list
            // of cleaned maps.
            const std::optional<QString> document = MindMapDocumentUtil::sanitizeNodeMarkers(record.documentJson, *names);
            if (!document) {
                continue;
            }
            record.documentJson = *document;
            // Written with false so the row stays dirty; it is still on its way up.
            co_await maps.updateMindMap(record, false);
            cleaned->insert(index, record);
        }
    };
    std::weak_ptr<SyncUtil*> self = _self;
    const bool committed = co_await TBBase::runTransaction(action);
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    if (!committed) {
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("清理失效脑图节点标记失败，请重新同步"), SyncStatus::error));
        co_return false;
    }
    // Runs only after the commit, so the records about to be sent match the rows in the table.
    for (auto it = cleaned->constBegin(); it != cleaned->constEnd(); ++it) {
        (*dirty)[it.key()] = it.value();
    }
    co_return true;
}

QCoro::Task<SyncUtil::_MindMapPushBatchStatus>
SyncUtil::_pushMindMapBatch(QList<BookMindMapEntity> batch, std::shared_ptr<QSet<QString>> handledConflictIds) {
    std::weak_ptr<SyncUtil*> self = _self;
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    Json body = Json::array();
    // Kept in batch order. The numbers are gathered in this same order below and matched to the
    // batch by index.
    QStringList ids;
    for (const BookMindMapEntity& mindMap : batch) {
        body.push_back(mindMap.toJson());
        ids.append(mindMap.id.value());
    }
    SyncRequest push;
    push.data = std::move(body);
    const API api = API::pushMindMap();
    const ResponseEntity reply = co_await _requestSync(api, push);
    if (!alive()) {
        co_return _MindMapPushBatchStatus::error;
    }
    // A refusal may be an identity conflict. If it was repaired, the caller lists and reads the
    // rows afresh instead of resending this batch. Only a plain refusal is reported from here; the
    // remaining outcomes end the push with no event of their own.
    if (reply.status != 200 || !reply.data.is_object()) {
        const _IdentityRepairStatus status =
            co_await _repairIdentityConflict(reply, SyncDataCategory::mindMap, QStringLiteral("mindMap"), ids);
        if (!alive()) {
            co_return _MindMapPushBatchStatus::error;
        }
        if (status == _IdentityRepairStatus::repaired) {
            co_return _MindMapPushBatchStatus::restart;
        }
        if (status == _IdentityRepairStatus::notConflict) {
            _fireEvent(SyncStateUpdateEvent(_pushRefusalText(reply), SyncStatus::error));
        }
        co_return _MindMapPushBatchStatus::error;
    }
    const Json data = reply.data;
    if (syncusnmap::isConflict(data)) {
        const syncusnmap::Conflict conflict =
            syncusnmap::conflictOf(data, "cloudMindMap", QStringLiteral("脑图同步冲突"));
        // A map is settled once per push. The first conflict on an id is resolved and the batch
        // restarts; a second one on the same id, or one that cannot be settled, is reported and
        // stops the push.
        if (!conflict.settleable || handledConflictIds->contains(conflict.id)) {
            _fireEvent(SyncStateUpdateEvent(conflict.reason, SyncStatus::error));
            co_return _MindMapPushBatchStatus::error;
        }
        handledConflictIds->insert(conflict.id);
        const QString id = conflict.id;
        const std::optional<Json> cloudJson = conflict.cloud;
        auto kept = std::make_shared<bool>(false);
        auto action = [id, cloudJson, kept](syncmindmap::Transaction& txn) -> QCoro::Task<void> {
            TBBookMindMap maps(&txn);
            const std::optional<BookMindMapEntity> found = co_await maps.findMindMap(id);
            // The row was there when the batch was read, so its absence means it was removed
            // during the request. Throwing abandons the transaction, and the writer sees the
            // message of the failure branch below.
            if (!found) {
                throw std::runtime_error("本地脑图状态已变化");
            }
            BookMindMapEntity local = *found;
            if (cloudJson) {
                const BookMindMapEntity cloud = BookMindMapEntity::fromJson(*cloudJson);
                // The same settlement as in the pull: the local row takes the cloud's number,
                // equal content is stored as synced, and otherwise the cloud version becomes a
                // copy while the local one stays dirty for the restart.
                local.usn = cloud.usn;
                if (SyncUtil::_sameMindMapContent(local, cloud)) {
                    co_await maps.updateMindMap(local, true);
                } else {
                    co_await SyncUtil::_createCloudMindMapConflictCopy(maps, cloud);
                    co_await maps.updateMindMap(local, false);
                }
            } else if (local.expunged == 1 || local.deletedAt != 0) {
                // No cloud record came with the conflict, and here the map is deleted or trashed
                // locally too, so the row can simply go.
                co_await maps.deleteMindMapFromDB(id);
            } else {
                // A live map is kept under a new id, which the restarted push then sends as a new
                // map.
                co_await SyncUtil::_preserveLocalMindMapAfterCloudDeletion(maps, local);
                *kept = true;
            }
        };
        const bool committed = co_await TBBase::runTransaction(action);
        if (!alive()) {
            co_return _MindMapPushBatchStatus::error;
        }
        if (!committed) {
            _fireEvent(SyncStateUpdateEvent(QStringLiteral("本地脑图状态已变化，请重新同步"), SyncStatus::error));
            co_return _MindMapPushBatchStatus::error;
        }
        // Told only after the commit, so the writer does not hear of a copy that was rolled back.
        if (*kept) {
            _toastKept(keptMindMapText);
        }
        co_return _MindMapPushBatchStatus::restart;
    }
    const Json usnMap = data.value("usnMap", Json());
    QList<qint64> usns;
    for (const QString& id : ids) {
        // Each id must have a number before anything is written. One gap fails the whole batch:
        // its rows stay dirty and go up again with the next sync.
        const std::optional<qint64> usn = usnMap.is_object() ? syncusnmap::usnOf(usnMap, id) : std::nullopt;
        if (!usn) {
            _fireEvent(SyncStateUpdateEvent(QStringLiteral("脑图同步响应异常，请重新同步"), SyncStatus::error));
            co_return _MindMapPushBatchStatus::error;
        }
        usns.append(*usn);
    }
    auto action = [batch, usns](syncmindmap::Transaction& txn) -> QCoro::Task<void> {
        TBBookMindMap maps(&txn);
        const TBBase base(&txn);
        for (qsizetype i = 0; i < batch.size(); ++i) {
            BookMindMapEntity pushed = batch.at(i);
            const QString id = pushed.id.value();
            const qint64 usn = usns.at(i);
            // Read again inside the transaction, because the writer could edit or delete the map
            // while the request was out. A missing row is fine if its deletion was what went up;
            // otherwise the whole batch's result is abandoned.
            const std::optional<BookMindMapEntity> stored = co_await maps.findMindMap(id);
            if (!stored) {
                if (pushed.expunged != 1) {
                    throw std::runtime_error("本地脑图已在同步期间删除");
                }
                continue;
            }
            if (!MindMapSyncUtil::hasSameSnapshot(*stored, pushed)) {
                // Edited while the batch was out: only the number, and it goes up again later.
                co_await syncusnmap::raiseUsn(txn, "book_mind_map", id, usn);
                continue;
            }
            // The server has taken the deletion, so the marked row has done its work and is
            // removed for good.
            if (pushed.expunged == 1) {
                const TBBase::SqlArgs args = tvlo::db::sqlArgs(JsonUtil::s(id));
                co_await base.rawDelete("DELETE FROM book_mind_map WHERE id=?", args);
                continue;
            }
            pushed.usn = usn;
            co_await maps.updateMindMap(pushed, true);
        }
        // Runs in the same transaction as the rows, so the cursor cannot move without them. It is
        // given the numbers of the whole batch, including those of rows that were skipped above.
        co_await SyncUtil::_advanceLastSyncUsn(txn, usns);
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!alive()) {
        co_return _MindMapPushBatchStatus::error;
    }
    if (!committed) {
        _fireEvent(SyncStateUpdateEvent(QStringLiteral("保存脑图同步结果失败，请重新同步"), SyncStatus::error));
        co_return _MindMapPushBatchStatus::error;
    }
    SyncStateUpdateEvent progress(reply.message, SyncStatus::syncing);
    progress.syncDataDirection = SyncDataDirection::push;
    progress.syncDataCategory = SyncDataCategory::mindMap;
    progress.syncDataIdList = ids;
    _fireEvent(progress);
    QStringList bookIds;
    // One event per book, in order of first appearance: maps of books A, B, A give A, B. Maps
    // without a book are left out.
    for (const BookMindMapEntity& mindMap : batch) {
        if (!mindMap.bookId.isEmpty() && !bookIds.contains(mindMap.bookId)) {
            bookIds.append(mindMap.bookId);
        }
    }
    syncmindmap::fireChanged(bookIds);
    co_return _MindMapPushBatchStatus::success;
}
