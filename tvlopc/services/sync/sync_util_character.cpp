// The sync of a book's planning data: character groups, characters, their relations and
// foreshadows are pulled page by page and pushed a request at a time (cut by size), each answered
// with a usn map or with a conflict on one row against the cloud's copy of it. A conflict is
// settled once per push: when the cloud still holds the row, the local row goes up again on
// the cloud's usn; when the cloud deleted it, the local row goes too. Mind maps follow in
// sync_util_mind_map.cpp.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_group.h"
#include "data/local/mapper/writer/tb_book_character_mention.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "generated/json/json_convert.h"
#include "services/sync/sync_feedback_policy.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_usn_map.h"
#include "extension/text_ext.h"
#include "services/sync/sync_util_members.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/time_util.h"

#include <QDateTime>
#include <cmath>
#include <stdexcept>

namespace synccharacter {
using Transaction = tvlo::db::SqlTransaction;
using syncusnmap::UsnMapRow;

const QString kSaveFailed = QStringLiteral("保存角色同步结果失败，请重新同步");
const QString kLocalChanged = QStringLiteral("本地角色状态已变化，请重新同步");
const QString kMalformed = QStringLiteral("角色同步响应异常，请重新同步");

bool sameWriting(const Json& a, const Json& b);

// The versioned rule of the pulled rows of these types: an expunged row goes (with what
// hangs on it); a missing one is inserted clean; a newer one overwrites a clean local row,
// while a dirty local row keeps its values, takes the pulled usn and stays dirty, to go up
// over the cloud's at the next push. The cloud's version, when it holds other writing, stays
// as a titled copy, as the push's conflict keeps it: the other computer's edit is not lost.
template <typename Mapper, typename Record> struct PullRule {
    QCoro::Task<std::optional<Record>> (Mapper::*find)(QString);
    QCoro::Task<qint64> (Mapper::*create)(Record&, bool, bool);
    QCoro::Task<int> (Mapper::*update)(Record&, bool);
    // Removes an expunged row and what hangs on it; the row may be missing.
    std::function<QCoro::Task<void>(Transaction&, QString id)> purge;
    // Runs first for every pulled row.
    std::function<QCoro::Task<void>(Transaction&, const Record&)> before;
    // The cloud's version of other writing than the dirty local row's, kept as a new row.
    std::function<QCoro::Task<void>(Transaction&, Record cloud)> keepCloudCopy;
};

template <typename Mapper, typename Record>
std::function<QCoro::Task<void>(Transaction&, const Json&)> applier(PullRule<Mapper, Record> rule) {
    return [rule](Transaction& txn, const Json& element) -> QCoro::Task<void> {
        Record pulled = Record::fromJson(syncusnmap::objectOf(element));
        const QString id = pulled.id.value();
        if (rule.before) {
            co_await rule.before(txn, pulled);
        }
        if (pulled.expunged == 1) {
            co_await rule.purge(txn, id);
            co_return;
        }
        Mapper mapper(&txn);
        std::optional<Record> local = co_await (mapper.*rule.find)(id);
        if (!local) {
            co_await (mapper.*rule.create)(pulled, true, false);
            co_return;
        }
        if (local->usn >= pulled.usn) {
            co_return;
        }
        if (local->dirty == 1) {
            Record mine = *local;
            mine.usn = pulled.usn;
            if (rule.keepCloudCopy && local->expunged != 1 &&
                !sameWriting(local->toJson(), pulled.toJson())) {
                QCoro::Task<void> keeping = rule.keepCloudCopy(txn, pulled);
                co_await keeping;
            }
            co_await (mapper.*rule.update)(mine, false);
            co_return;
        }
        co_await (mapper.*rule.update)(pulled, true);
    };
}

// The relations at either end of a character, its mentions and its row, outright.
QCoro::Task<void> purgeCharacter(Transaction& txn, QString id) {
    TBBookCharacterRelation relations(&txn);
    co_await relations.deleteByCharacter(id);
    TBBookCharacterMention mentions(&txn);
    co_await mentions.deleteByCharacter(id);
    TBBookCharacter characters(&txn);
    co_await characters.deleteCharacterFromDB(id);
}

// The group's characters become ungrouped (dirty), then the group row goes.
QCoro::Task<void> purgeGroup(Transaction& txn, QString id) {
    TBBookCharacter characters(&txn);
    co_await characters.clearGroupBinding(id);
    TBBookCharacterGroup groups(&txn);
    co_await groups.deleteGroupFromDB(id);
}

QCoro::Task<void> purgeRelation(Transaction& txn, QString id) {
    TBBookCharacterRelation relations(&txn);
    co_await relations.deleteRelationFromDB(id);
}

QCoro::Task<void> purgeForeshadow(Transaction& txn, QString id) {
    TBBookForeshadow foreshadows(&txn);
    co_await foreshadows.deleteForeshadowFromDB(id);
}

constexpr qsizetype kCopyTitleLimit = 40;
constexpr qsizetype kForeshadowCopyTitleLimit = kCopyTitleLimit;

// What the writer edits of a foreshadow; the sync columns and the trash mark aside.
bool sameForeshadowText(const BookForeshadowEntity& a, const BookForeshadowEntity& b) {
    return a.bookId == b.bookId && a.title == b.title && a.note == b.note && a.status == b.status &&
           a.plantChapterId == b.plantChapterId && a.plantText == b.plantText &&
           a.plantOffsetHint == b.plantOffsetHint && a.plantPrefix == b.plantPrefix &&
           a.plantSuffix == b.plantSuffix && a.payoffChapterId == b.payoffChapterId &&
           a.payoffText == b.payoffText && a.payoffOffsetHint == b.payoffOffsetHint &&
           a.payoffPrefix == b.payoffPrefix && a.payoffSuffix == b.payoffSuffix && a.completedAt == b.completedAt;
}

// A title followed by the suffix, cut so that both fit the limit in graphemes; no limit for 0.
QString titledCopy(const QString& title, const QString& suffix, qsizetype limit) {
    if (limit <= 0) {
        return title + suffix;
    }
    const qsizetype room = std::max<qsizetype>(0, limit - TextExt::graphemeLength(suffix));
    return TextExt::leftWhole(title.trimmed(), room, TextExt::LengthUnit::grapheme) + suffix;
}

// The suffix of a cloud version kept beside the local one, as memo copies are titled.
QString cloudCopySuffix(qint64 updatedAt) {
    const QString stamp = QDateTime::fromMSecsSinceEpoch(updatedAt).toString(QStringLiteral("MM-dd HH:mm"));
    return QStringLiteral("（云端版本 ") + stamp + QStringLiteral("）");
}

// The cloud's version of a row changed here too, stored as a new row (fresh id, never synced,
// waiting to go up) whose titled field ends with the cloud-version suffix.
template <typename Mapper, typename Record>
QCoro::Task<Record> insertCloudCopy(Transaction& txn, Record cloud, QString Record::*titled, qsizetype limit,
                                    QCoro::Task<qint64> (Mapper::*create)(Record&, bool, bool)) {
    Record copy = cloud;
    copy.id = IDUtil::getId();
    copy.*titled = titledCopy(cloud.*titled, cloudCopySuffix(cloud.updatedAt), limit);
    copy.usn = 0;
    copy.expunged = 0;
    const qint64 now = TBBase::now();
    copy.createdAt = now;
    copy.updatedAt = now;
    Mapper mapper(&txn);
    co_await (mapper.*create)(copy, false, true);
    co_return copy;
}

QCoro::Task<void> insertCloudForeshadowCopy(Transaction& txn, BookForeshadowEntity cloud) {
    co_await insertCloudCopy(txn, std::move(cloud), &BookForeshadowEntity::title, kForeshadowCopyTitleLimit,
                             &TBBookForeshadow::createForeshadow);
}

QCoro::Task<void> insertCloudGroupCopy(Transaction& txn, BookCharacterGroupEntity cloud) {
    QCoro::Task<BookCharacterGroupEntity> inserting =
        insertCloudCopy(txn, std::move(cloud), &BookCharacterGroupEntity::name, kCopyTitleLimit,
                        &TBBookCharacterGroup::createGroup);
    co_await inserting;
}

// The pulled character's book is marked stale for the mention scan before its rule runs.
QCoro::Task<void> insertCloudCharacterCopy(Transaction& txn, BookCharacterEntity cloud) {
    QCoro::Task<BookCharacterEntity> inserting =
        insertCloudCopy(txn, std::move(cloud), &BookCharacterEntity::name, kCopyTitleLimit,
                        &TBBookCharacter::createCharacter);
    co_await inserting;
}

// A relation has no title: its description carries the suffix, nothing of it cut.
QCoro::Task<void> insertCloudRelationCopy(Transaction& txn, BookCharacterRelationEntity cloud) {
    QCoro::Task<BookCharacterRelationEntity> inserting =
        insertCloudCopy(txn, std::move(cloud), &BookCharacterRelationEntity::description, 0,
                        &TBBookCharacterRelation::createRelation);
    co_await inserting;
}

// Whether two versions of a row hold the same writing: the sync columns, the times and the
// trash marks aside.
bool sameWriting(const Json& a, const Json& b) {
    static const char* const ignored[] = {"userId",    "usn",       "dirty",   "expunged",
                                          "createdAt", "updatedAt", "deletedAt"};
    Json left = a;
    Json right = b;
    for (const char* key : ignored) {
        left.erase(key);
        right.erase(key);
    }
    return left == right;
}

// The pull rule of foreshadows: as the other planning types, but neither side's writing is
// lost. A cloud deletion meets an unsent local edit: the edit lives on as a new foreshadow. A
// newer cloud version meets an unsent local edit of other text: the local one still goes up
// over it, and the cloud's survives as a copy.
// keptAny is set when an edit lived on.
QCoro::Task<void> applyForeshadow(Transaction& txn, const Json& element, std::shared_ptr<bool> keptAny) {
    BookForeshadowEntity pulled = BookForeshadowEntity::fromJson(syncusnmap::objectOf(element));
    const QString id = pulled.id.value();
    TBBookForeshadow foreshadows(&txn);
    if (pulled.expunged == 1) {
        const std::optional<QString> kept = co_await keepEditedForeshadow(txn, id);
        if (!kept) {
            co_await foreshadows.deleteForeshadowFromDB(id);
        } else {
            *keptAny = true;
        }
        co_return;
    }
    const std::optional<BookForeshadowEntity> local = co_await foreshadows.findForeshadow(id);
    if (!local) {
        co_await foreshadows.createForeshadow(pulled, true, false);
        co_return;
    }
    if (local->usn >= pulled.usn) {
        co_return;
    }
    if (local->dirty != 1) {
        co_await foreshadows.updateForeshadow(pulled, true);
        co_return;
    }
    BookForeshadowEntity mine = *local;
    mine.usn = pulled.usn;
    if (local->expunged != 1 && !sameForeshadowText(*local, pulled)) {
        co_await insertCloudForeshadowCopy(txn, pulled);
    }
    co_await foreshadows.updateForeshadow(mine, false);
}

QCoro::Task<std::optional<QString>> keepEditedForeshadow(Transaction& txn, QString id) {
    TBBookForeshadow foreshadows(&txn);
    const std::optional<BookForeshadowEntity> local = co_await foreshadows.findForeshadow(id);
    if (!local || local->dirty != 1 || local->expunged == 1 || local->deletedAt != 0) {
        co_return std::nullopt;
    }
    BookForeshadowEntity kept = *local;
    co_await foreshadows.deleteForeshadowFromDB(id);
    kept.id = IDUtil::getId();
    kept.usn = 0;
    const qint64 now = TBBase::now();
    // Titled as kept mind maps are, so that it is not taken for the deleted one.
    const QString suffix = QStringLiteral("（本地保留副本 ") +
                           TimeUtil::format(now, QStringLiteral("yyyy-MM-dd HH:mm")) + QStringLiteral("）");
    kept.title = titledCopy(local->title, suffix, kForeshadowCopyTitleLimit);
    kept.createdAt = now;
    kept.updatedAt = now;
    co_await foreshadows.createForeshadow(kept, false, true);
    LogUtil::w(QStringLiteral("云端已删除的伏笔含未同步内容，已换新标识保留 oldId=%1, newId=%2")
                   .arg(id, kept.id.value()));
    co_return kept.bookId;
}

QCoro::Task<void> markCharacterScanStale(Transaction& txn, const BookCharacterEntity& character) {
    TBCharacterScanMeta scans(&txn);
    const QString bookId = character.bookId;
    co_await scans.markStale(bookId);
}

// The failure texts the character types share.
void useCharacterTexts(SyncUtil::UsnMapPushMember& member) {
    member.localChangedText = kLocalChanged;
    member.saveFailedText = kSaveFailed;
    member.malformedText = kMalformed;
}

// The same type's push rules: what is read, how the local row wins a conflict, what a cloud
// deletion removes and how an acknowledged row is written.
template <typename Mapper, typename Record> struct PushRule {
    QCoro::Task<std::optional<Record>> (Mapper::*find)(QString);
    QCoro::Task<int> (Mapper::*update)(Record&, bool);
    // The dirty rows' ids and the bytes of their texts, in push order.
    std::string candidates;
    // An acknowledged expunged row: the row and what hangs on it.
    std::function<QCoro::Task<void>(Transaction&, QString id)> purgeAcknowledged;
    std::string table;
    // The cloud's version of other writing than the local row's, kept as a new row.
    std::function<QCoro::Task<void>(Transaction&, Record cloud)> keepCloudCopy;
};

template <typename Mapper, typename Record>
void fill(SyncUtil::UsnMapPushMember& member, PushRule<Mapper, Record> rule) {
    const std::string candidates = rule.candidates;
    member.candidateIds = [candidates]() -> QCoro::Task<QList<SyncPushCandidate>> {
        return syncpush::candidatesOf(candidates);
    };
    const std::string table = rule.table;
    member.rowsOf = [table](QStringList ids) -> QCoro::Task<QList<SyncPushRow>> {
        return syncpush::dirtyPushRows<Record>(table, std::move(ids));
    };
    // The pull's rule for a row changed on both sides: the local version goes up on the cloud's
    // usn and the cloud's version stays as a copy, so that neither is lost.
    member.keepLocal = [rule](Transaction& txn, QString id, Json cloudJson) -> QCoro::Task<bool> {
        Mapper mapper(&txn);
        std::optional<Record> local = co_await (mapper.*rule.find)(id);
        if (!local) {
            co_return false;
        }
        Record mine = *local;
        mine.usn = TBBase::parseInt(cloudJson.value("usn", Json())).value_or(0);
        const Record cloud = Record::fromJson(cloudJson);
        if (rule.keepCloudCopy && local->expunged != 1 && cloud.expunged != 1 &&
            !sameWriting(local->toJson(), cloud.toJson())) {
            co_await rule.keepCloudCopy(txn, cloud);
        }
        co_await (mapper.*rule.update)(mine, false);
        co_return true;
    };
    member.acknowledge = [rule](Transaction& txn, const UsnMapRow& row, qint64 usn) -> QCoro::Task<void> {
        Mapper mapper(&txn);
        const QString id = row.id;
        std::optional<Record> stored = co_await (mapper.*rule.find)(id);
        if (!stored) {
            co_return;
        }
        if (!syncusnmap::unchangedSince(*stored, row.sent)) {
            // Edited while the request was out: it goes up again with the next push.
            co_await syncusnmap::raiseUsn(txn, rule.table, id, usn);
            co_return;
        }
        if (stored->expunged == 1) {
            co_await rule.purgeAcknowledged(txn, id);
            co_return;
        }
        Record synced = *stored;
        synced.usn = usn;
        co_await (mapper.*rule.update)(synced, true);
    };
}

} // namespace synccharacter

// ---- pull -----------------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pullCharacterGroup(qint64 afterUsn, bool isFull) {
    synccharacter::PullRule<TBBookCharacterGroup, BookCharacterGroupEntity> rule{
        &TBBookCharacterGroup::findGroup,
        &TBBookCharacterGroup::createGroup,
        &TBBookCharacterGroup::updateGroup,
        &synccharacter::purgeGroup,
        {},
        &synccharacter::insertCloudGroupCopy};
    PullRules rules{API::pullCharacterGroup(), SyncDataCategory::characterGroup, synccharacter::applier(rule)};
    co_return co_await _pullWithRules(rules, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullCharacter(qint64 afterUsn, bool isFull) {
    synccharacter::PullRule<TBBookCharacter, BookCharacterEntity> rule{
        &TBBookCharacter::findCharacter,        &TBBookCharacter::createCharacter,
        &TBBookCharacter::updateCharacter,      &synccharacter::purgeCharacter,
        &synccharacter::markCharacterScanStale, &synccharacter::insertCloudCharacterCopy};
    PullRules rules{API::pullCharacter(), SyncDataCategory::character, synccharacter::applier(rule)};
    co_return co_await _pullWithRules(rules, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullCharacterRelation(qint64 afterUsn, bool isFull) {
    synccharacter::PullRule<TBBookCharacterRelation, BookCharacterRelationEntity> rule{
        &TBBookCharacterRelation::findRelation,
        &TBBookCharacterRelation::createRelation,
        &TBBookCharacterRelation::updateRelation,
        &synccharacter::purgeRelation,
        {},
        &synccharacter::insertCloudRelationCopy};
    PullRules rules{API::pullCharacterRelation(), SyncDataCategory::characterRelation,
                    synccharacter::applier(rule)};
    co_return co_await _pullWithRules(rules, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullForeshadow(qint64 afterUsn, bool isFull) {
    auto kept = std::make_shared<bool>(false);
    PullRules rules{API::pullForeshadow(), SyncDataCategory::foreshadow,
                    [kept](synccharacter::Transaction& txn, const Json& element) -> QCoro::Task<void> {
                        co_await synccharacter::applyForeshadow(txn, element, kept);
                    }};
    rules.transactionFailureText = QStringLiteral("保存云端伏笔失败，请重新同步");
    rules.afterProgress = [kept](const Json& page) {
        for (const QString& bookId : syncusnmap::bookIdsOfPage(page, false)) {
            eventBus().fire(ForeshadowDataChangedEvent(bookId));
        }
        if (*kept) {
            *kept = false;
            _toastKept(keptForeshadowText);
        }
    };
    co_return co_await _pullWithRules(rules, afterUsn, isFull);
}

// ---- push -----------------------------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pushCharactersAndMindMaps() {
    std::weak_ptr<SyncUtil*> self = _self;
    using Step = QCoro::Task<bool> (SyncUtil::*)(QSet<QString>);
    static const Step steps[] = {&SyncUtil::_pushCharacterGroup, &SyncUtil::_pushCharacter,
                                 &SyncUtil::_pushCharacterRelation, &SyncUtil::_pushForeshadow,
                                 &SyncUtil::_pushMindMap};
    for (Step step : steps) {
        const QSet<QString> none;
        const bool ok = co_await (this->*step)(none);
        auto s = self.lock();
        if (!ok || !s || !*s) {
            co_return false;
        }
    }
    co_return true;
}

QCoro::Task<bool> SyncUtil::_pushCharacterGroup(QSet<QString> handledConflictIds) {
    UsnMapPushMember member{API::pushCharacterGroup(), SyncDataCategory::characterGroup,
                            QStringLiteral("characterGroup"), "cloudCharacterGroup"};
    member.conflictText = QStringLiteral("角色分组同步冲突");
    synccharacter::useCharacterTexts(member);
    synccharacter::PushRule<TBBookCharacterGroup, BookCharacterGroupEntity> rule{
        &TBBookCharacterGroup::findGroup, &TBBookCharacterGroup::updateGroup,
        "SELECT id, " + syncpush::textBytes({"name"}) +
            " AS bytes FROM book_character_group WHERE dirty=1 ORDER BY sort ASC, createdAt ASC, id ASC",
        &synccharacter::purgeGroup, "book_character_group",
        [](synccharacter::Transaction& txn, BookCharacterGroupEntity cloud) -> QCoro::Task<void> {
            co_await synccharacter::insertCloudCopy(txn, std::move(cloud), &BookCharacterGroupEntity::name,
                                                    synccharacter::kCopyTitleLimit,
                                                    &TBBookCharacterGroup::createGroup);
        }};
    synccharacter::fill(member, rule);
    member.dropLocal = [](synccharacter::Transaction& txn, QString id) -> QCoro::Task<QString> {
        co_await synccharacter::purgeGroup(txn, id);
        co_return QString();
    };
    co_return co_await _pushUsnMapMember(member, handledConflictIds);
}

QCoro::Task<bool> SyncUtil::_pushCharacter(QSet<QString> handledConflictIds) {
    UsnMapPushMember member{API::pushCharacter(), SyncDataCategory::character, QStringLiteral("character"),
                            "cloudCharacter"};
    member.conflictText = QStringLiteral("角色同步冲突");
    synccharacter::useCharacterTexts(member);
    synccharacter::PushRule<TBBookCharacter, BookCharacterEntity> rule{
        &TBBookCharacter::findCharacter, &TBBookCharacter::updateCharacter,
        "SELECT id, " + syncpush::textBytes({"name", "aliasesJson", "summary", "tagsJson", "attributesJson"}) +
            " AS bytes FROM book_character WHERE dirty=1 ORDER BY sort, createdAt, id",
        // Synced relations become tombstones for the relation step that follows.
        [](synccharacter::Transaction& txn, QString id) -> QCoro::Task<void> {
            TBBookCharacterRelation relations(&txn);
            co_await relations.hardDeleteByCharacter(id);
            TBBookCharacterMention mentions(&txn);
            co_await mentions.deleteByCharacter(id);
            TBBookCharacter characters(&txn);
            co_await characters.deleteCharacterFromDB(id);
        },
        "book_character",
        [](synccharacter::Transaction& txn, BookCharacterEntity cloud) -> QCoro::Task<void> {
            const BookCharacterEntity copy = co_await synccharacter::insertCloudCopy(
                txn, std::move(cloud), &BookCharacterEntity::name, synccharacter::kCopyTitleLimit,
                &TBBookCharacter::createCharacter);
            co_await synccharacter::markCharacterScanStale(txn, copy);
        }};
    synccharacter::fill(member, rule);
    member.dropLocal = [](synccharacter::Transaction& txn, QString id) -> QCoro::Task<QString> {
        TBBookCharacter characters(&txn);
        const std::optional<BookCharacterEntity> local = co_await characters.findCharacter(id);
        if (local) {
            co_await synccharacter::markCharacterScanStale(txn, *local);
        }
        co_await synccharacter::purgeCharacter(txn, id);
        co_return QString();
    };
    co_return co_await _pushUsnMapMember(member, handledConflictIds);
}

QCoro::Task<bool> SyncUtil::_pushCharacterRelation(QSet<QString> handledConflictIds) {
    UsnMapPushMember member{API::pushCharacterRelation(), SyncDataCategory::characterRelation,
                            QStringLiteral("characterRelation"), "cloudRelation"};
    member.conflictText = QStringLiteral("角色关系同步冲突");
    synccharacter::useCharacterTexts(member);
    synccharacter::PushRule<TBBookCharacterRelation, BookCharacterRelationEntity> rule{
        &TBBookCharacterRelation::findRelation, &TBBookCharacterRelation::updateRelation,
        "SELECT id, " + syncpush::textBytes({"aToBLabel", "bToALabel", "description"}) +
            " AS bytes FROM book_character_relation WHERE dirty=1 ORDER BY updatedAt DESC",
        &synccharacter::purgeRelation, "book_character_relation",
        // A relation has no title: its description carries the suffix, nothing of it cut.
        [](synccharacter::Transaction& txn, BookCharacterRelationEntity cloud) -> QCoro::Task<void> {
            co_await synccharacter::insertCloudCopy(txn, std::move(cloud), &BookCharacterRelationEntity::description,
                                                    0, &TBBookCharacterRelation::createRelation);
        }};
    synccharacter::fill(member, rule);
    member.dropLocal = [](synccharacter::Transaction& txn, QString id) -> QCoro::Task<QString> {
        co_await synccharacter::purgeRelation(txn, id);
        co_return QString();
    };
    co_return co_await _pushUsnMapMember(member, handledConflictIds);
}

QCoro::Task<bool> SyncUtil::_pushForeshadow(QSet<QString> handledConflictIds) {
    UsnMapPushMember member{API::pushForeshadow(), SyncDataCategory::foreshadow, QStringLiteral("foreshadow"),
                            "cloudForeshadow"};
    member.conflictText = QStringLiteral("伏笔同步冲突");
    member.localChangedText = QStringLiteral("本地伏笔状态已变化，请重新同步");
    member.saveFailedText = QStringLiteral("保存伏笔同步结果失败，请重新同步");
    member.malformedText = QStringLiteral("伏笔同步响应异常，请重新同步");
    synccharacter::PushRule<TBBookForeshadow, BookForeshadowEntity> rule{
        &TBBookForeshadow::findForeshadow, &TBBookForeshadow::updateForeshadow,
        "SELECT id, " + syncpush::textBytes({"title", "note", "plantText", "payoffText"}) +
            " AS bytes FROM book_foreshadow WHERE dirty=1 ORDER BY status ASC, updatedAt DESC, createdAt DESC",
        &synccharacter::purgeForeshadow, "book_foreshadow", &synccharacter::insertCloudForeshadowCopy};
    synccharacter::fill(member, rule);
    // The open foreshadow lists of the book reload, also when the cloud's deletion removed one.
    // An unsent edit the cloud's deletion meets lives on as a new foreshadow, as in the pull.
    auto keptAny = std::make_shared<bool>(false);
    member.dropLocal = [keptAny](synccharacter::Transaction& txn, QString id) -> QCoro::Task<QString> {
        const std::optional<QString> kept = co_await synccharacter::keepEditedForeshadow(txn, id);
        if (kept) {
            *keptAny = true;
            co_return *kept;
        }
        TBBookForeshadow foreshadows(&txn);
        const std::optional<BookForeshadowEntity> local = co_await foreshadows.findForeshadow(id);
        co_await synccharacter::purgeForeshadow(txn, id);
        co_return local ? local->bookId : QString();
    };
    member.afterDropped = [keptAny](const QString& bookId) {
        if (!bookId.isEmpty()) {
            eventBus().fire(ForeshadowDataChangedEvent(bookId));
        }
        if (*keptAny) {
            *keptAny = false;
            _toastKept(keptForeshadowText);
        }
    };
    member.afterAcknowledged = [](const QList<syncusnmap::UsnMapRow>& rows) {
        for (const QString& bookId : syncusnmap::bookIdsOfRows(rows)) {
            eventBus().fire(ForeshadowDataChangedEvent(bookId));
        }
    };
    co_return co_await _pushUsnMapMember(member, handledConflictIds);
}

// ---- the usn-map push of one type -------------------------------------------------------------

QCoro::Task<bool> SyncUtil::_pushUsnMapMember(const UsnMapPushMember& member,
                                              QSet<QString> handledConflictIds) {
    const UsnMapPushMember m = member;
    std::weak_ptr<SyncUtil*> self = _self;
    auto alive = [self] {
        auto s = self.lock();
        return s && *s;
    };
    QSet<QString> handled = std::move(handledConflictIds);
    for (;;) {
        QCoro::Task<QList<SyncPushCandidate>> listing = m.candidateIds();
        const QList<SyncPushCandidate> candidates = co_await listing;
        if (!alive()) {
            co_return false;
        }
        if (candidates.isEmpty()) {
            co_return true;
        }
        // The requests are read and cut as they go; a conflict or a repair of refused ids reads
        // the rows still waiting again.
        syncpush::PartRequests requests(candidates, m.rowsOf);
        bool restart = false;
        for (;;) {
            QCoro::Task<QList<SyncPushRow>> taking = requests.next();
            QList<SyncPushRow> request = co_await taking;
            if (!alive()) {
                co_return false;
            }
            if (request.isEmpty()) {
                break;
            }
            QList<syncusnmap::UsnMapRow> rows;
            rows.reserve(request.size());
            for (SyncPushRow& row : request) {
                rows.append(syncusnmap::UsnMapRow{row.id, std::move(row.sent)});
            }
            request.clear();
            Json body = Json::array();
            QStringList ids;
            for (const syncusnmap::UsnMapRow& row : rows) {
                body.push_back(row.sent);
                ids.append(row.id);
            }
            SyncRequest push;
            push.data = std::move(body);
            const ResponseEntity reply = co_await _requestSync(m.api, push);
            if (!alive()) {
                co_return false;
            }
            if (reply.status != 200 || !reply.data.is_object()) {
                const _IdentityRepairStatus status =
                    co_await _repairIdentityConflict(reply, m.category, m.dataType, ids);
                if (!alive()) {
                    co_return false;
                }
                if (status == _IdentityRepairStatus::repaired) {
                    restart = true;
                    break;
                }
                if (status == _IdentityRepairStatus::notConflict) {
                    _fireEvent(SyncStateUpdateEvent(_pushRefusalText(reply), SyncStatus::error));
                }
                co_return false;
            }
            const Json data = reply.data;
            if (syncusnmap::isConflict(data)) {
                const syncusnmap::Conflict conflict =
                    syncusnmap::conflictOf(data, m.cloudKey, m.conflictText);
                if (conflict.settleable && !ids.contains(conflict.id)) {
                    // A conflict on a row this push did not send names nothing here to settle.
                    LogUtil::e(QStringLiteral("同步冲突指向未上传的数据: dataType=") + m.dataType +
                               QStringLiteral(", conflictId=") + conflict.id);
                    _fireEvent(SyncStateUpdateEvent(QString::fromUtf8(SyncFeedbackPolicy::cloudDataErrorText),
                                                    SyncStatus::error));
                    co_return false;
                }
                if (!conflict.settleable || handled.contains(conflict.id)) {
                    _fireEvent(SyncStateUpdateEvent(conflict.reason, SyncStatus::error));
                    co_return false;
                }
                handled.insert(conflict.id);
                const QString id = conflict.id;
                auto missing = std::make_shared<bool>(false);
                auto droppedBook = std::make_shared<QString>();
                bool committed = false;
                if (conflict.cloud) {
                    const Json cloud = *conflict.cloud;
                    auto keep = m.keepLocal;
                    auto action = [keep, id, cloud,
                                   missing](synccharacter::Transaction& txn) -> QCoro::Task<void> {
                        const bool found = co_await keep(txn, id, cloud);
                        *missing = !found;
                    };
                    committed = co_await TBBase::runTransaction(action);
                } else {
                    auto drop = m.dropLocal;
                    auto action = [drop, id,
                                   droppedBook](synccharacter::Transaction& txn) -> QCoro::Task<void> {
                        *droppedBook = co_await drop(txn, id);
                    };
                    committed = co_await TBBase::runTransaction(action);
                }
                if (!alive()) {
                    co_return false;
                }
                if (!committed) {
                    _fireEvent(SyncStateUpdateEvent(m.saveFailedText, SyncStatus::error));
                    co_return false;
                }
                if (*missing) {
                    _fireEvent(SyncStateUpdateEvent(m.localChangedText, SyncStatus::error));
                    co_return false;
                }
                if (m.afterDropped) {
                    m.afterDropped(*droppedBook);
                }
                restart = true;
                break;
            }
            if (!data.contains("usnMap") || !data["usnMap"].is_object()) {
                _fireEvent(SyncStateUpdateEvent(m.malformedText, SyncStatus::error));
                co_return false;
            }
            const Json usnMap = data["usnMap"];
            const auto acknowledge = m.acknowledge;
            auto action = [rows, usnMap, acknowledge](synccharacter::Transaction& txn) -> QCoro::Task<void> {
                QList<qint64> usns;
                for (const syncusnmap::UsnMapRow& row : rows) {
                    const std::optional<qint64> usn = syncusnmap::usnOf(usnMap, row.id);
                    if (!usn) {
                        // The rest stays dirty and the cursor where it is; the next push sends them.
                        co_return;
                    }
                    const qint64 value = *usn;
                    co_await acknowledge(txn, row, value);
                    usns.append(value);
                }
                co_await SyncUtil::_advanceLastSyncUsn(txn, usns);
            };
            const bool committed = co_await TBBase::runTransaction(action);
            if (!alive()) {
                co_return false;
            }
            if (!committed) {
                _fireEvent(SyncStateUpdateEvent(m.saveFailedText, SyncStatus::error));
                co_return false;
            }
            SyncStateUpdateEvent progress(reply.message, SyncStatus::syncing);
            progress.syncDataDirection = SyncDataDirection::push;
            progress.syncDataCategory = m.category;
            progress.syncDataIdList = ids;
            _fireEvent(progress);
            if (m.afterAcknowledged) {
                m.afterAcknowledged(rows);
            }
        }
        if (!restart) {
            co_return true;
        }
    }
}
