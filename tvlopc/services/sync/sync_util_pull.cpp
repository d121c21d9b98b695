// The pull chain of the sync engine: every data type is fetched page by page from its own
// endpoint and each page is applied in one transaction, all rows or none.
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_character_scan_meta.h"
#include "data/local/mapper/writer/tb_code_word_plan.h"
#include "data/local/mapper/writer/tb_feature_sync_state.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/tb_base.h"
#include "services/plan/code_word_plan_conflict_util.h"
#include "services/sync/sync_feedback_policy.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_members.h"
#include "utils/list_util.h"
#include "utils/log_util.h"

#include <QUrl>
#include <algorithm>
#include <stdexcept>

namespace {
// Brings the server's changes into the local database. _doPull runs the members one after another;
// a member is described by a PullMember (endpoint, row applier, hooks), and _pullMember drives it
// through request, apply, commit and progress event. A member's own cursor, where one is kept,
// rises in the same transaction as the rows it covers, so a cut pull resumes behind them. _doPull
// moves the global sync usn after the whole chain has succeeded and drops the member cursors with
// it. Row appliers report bad data by throwing, which rolls the transaction back and ends the
// chain. Pulled deletions of chapters and books first pass a check for unsent local writing.
const QString kTransactionFailed = QStringLiteral("事务操作失败");
// A full page that does not move the cursor would be asked for again without end.
const QString kStuckPage = QStringLiteral("服务器返回的同步数据顺序异常");

using Transaction = syncpull::Transaction;
using RowApplier = syncpull::RowApplier;
using PageStep = syncpull::PageStep;

// A pulled element as a record; anything but an object, or an object without the record's
// required fields, fails the page.
const Json& requireObject(const Json& element) {
    if (!element.is_object()) {
        throw std::runtime_error("云端数据格式错误");
    }
    // The same reference is handed back so that the check can sit inside a fromJson call; it stays
    // valid as long as the caller's element does.
    return element;
}

// A missing id, or one that is not a string, gives an empty QString. The element has to be an
// object, because the JSON library's value() throws on other kinds; the page loop calls this after
// the row applier has returned.
QString idOf(const Json& element) {
    const Json id = element.value("id", Json());
    return id.is_string() ? QString::fromStdString(id.get<std::string>()) : QString();
}

// Empty for a non-object as well as for a usn that parseInt rejects. At the end of a part that
// means the member's cursor is not raised; at the end of a full page it stops the pull.
std::optional<qint64> usnOf(const Json& element) {
    if (!element.is_object()) {
        return std::nullopt;
    }
    return TBBase::parseInt(element.value("usn", Json()));
}

template <typename Mapper, typename Record>
RowApplier applier(QCoro::Task<void> (Mapper::*apply)(Record) const) {
    // The mapper is built for the row on the running transaction, so its write commits or rolls
    // back with the rest of the part. Both template types are deduced from the pointer:
    // applier(&TBGroup::applySyncGroup) yields TBGroup and the record type that method takes.
    return [apply](Transaction& txn, const Json& element) -> QCoro::Task<void> {
        const Mapper mapper(&txn);
        Record record = Record::fromJson(requireObject(element));
        record.id.value(); // a row without an id fails here, not later
        co_await (mapper.*apply)(std::move(record));
    };
}

// The active plan of a page: the highest usn among its rows with status 1, the earlier row on
// equal usn. Elements that are not plans are left to the page's transaction.
std::optional<CodeWordPlanEntity> cloudPlanOf(const Json& page) {
    std::optional<CodeWordPlanEntity> best;
    for (const Json& element : page) {
        // A plan without a readable id must not raise a conflict question. A non-object passed
        // over here still fails the page later, in applyPlan.
        if (!element.is_object() || idOf(element).isEmpty()) {
            continue;
        }
        CodeWordPlanEntity plan = CodeWordPlanEntity::fromJson(element);
        // The strict comparison decides ties: active rows with usn 7, 9 and 9 leave the first of
        // the two nines in best.
        if (plan.status == 1 && (!best || plan.usn > best->usn)) {
            best = std::move(plan);
        }
    }
    return best;
}

QCoro::Task<void> applyChapter(Transaction& txn, const Json& element) {
    const TBChapter chapters(&txn);
    ChapterEntity record = ChapterEntity::fromJson(requireObject(element));
    const QString id = record.id.value();
    if (record.expunged == 1) {
        // Deleted elsewhere while this computer holds text it never sent: the text stays in
        // its book's trash, as the trash pull keeps it.
        const std::optional<ChapterEntity> local = co_await chapters.findChapterState(id);
        // Needs a live local row that is unsent or in conflict. Where the local row is missing,
        // already expunged or clean, there is no unsent text to keep, and the deletion goes
        // through applySyncChapter like any other change.
        if (local && local->expunged != 1 && (local->dirty == 1 || local->conflict == 1)) {
            const QStringList kept{id};
            co_await synctrash::keepUnsyncedChapters(txn, kept);
            // Has to leave here: going on to applySyncChapter would apply the deletion to the
            // chapter that was just kept.
            co_return;
        }
    }
    co_await chapters.applySyncChapter(std::move(record), false);
}

// A book deleted elsewhere that holds unsynced writing here goes to the bookshelf's trash
// under fresh ids instead; the replacements are gathered for the views.
QCoro::Task<void> applyBook(Transaction& txn, const Json& element,
                            std::shared_ptr<IdReplacementsByType> rehomed) {
    const TBBook books(&txn);
    BookEntity pulled = BookEntity::fromJson(requireObject(element));
    const QString id = pulled.id.value();
    if (pulled.expunged == 1) {
        const std::optional<BookEntity> local = co_await books.findBook(id);
        const bool live = local && local->expunged != 1;
        // Asked inside the page's transaction and just for a live local book, so the answer still
        // holds when rehomeBook or applySyncBook acts on it.
        const bool unsynced = live ? co_await synctrash::hasUnsyncedWriting(txn, id) : false;
        if (unsynced) {
            const IdReplacementsByType maps = co_await synctrash::rehomeBook(txn, id);
            // Joins the maps of earlier rows of the page. The afterCommit step of _pullBook
            // announces them, so a page that rolls back announces nothing.
            synctrash::mergeReplacements(*rehomed, maps);
            co_return;
        }
    }
    co_await books.applySyncBook(std::move(pulled));
}

// The books whose chapter texts a page brought get their mention scan marked stale, once each.
QCoro::Task<void> markScansStale(Transaction& txn, const Json& page) {
    QStringList books;
    for (const Json& element : page) {
        // A chapter without a type counts as type 0, while a type that parseInt rejects becomes -1
        // and is passed over.
        const Json type = element.value("type", Json(0));
        if (TBBase::parseInt(type).value_or(-1) == 0) {
            const Json book = element.value("bookId", Json());
            const QString id = book.is_string() ? QString::fromStdString(book.get<std::string>()) : QString();
            if (!books.contains(id)) {
                books.append(id);
            }
        }
    }
    // Runs as the afterRows step in the transaction that stored the chapters, so the new texts and
    // the stale marks commit together.
    TBCharacterScanMeta scans(&txn);
    for (const QString& id : books) {
        co_await scans.markStale(id);
    }
}

QCoro::Task<void> applyPlan(Transaction& txn, const Json& element) {
    const TBCodeWordPlan plans(&txn);
    CodeWordPlanEntity pulled = CodeWordPlanEntity::fromJson(requireObject(element));
    // A pulled plan is created when unknown, replaces a clean local copy, and replaces a dirty one
    // just by a higher usn: a dirty copy at usn 12 survives a pulled row with usn 12 or lower and
    // is overwritten by one with 13.
    const auto local = co_await plans.findById(pulled.id.value());
    if (!local) {
        co_await plans.createPlan(pulled, true);
    } else if (local->dirty != 1 || local->usn < pulled.usn) {
        co_await plans.updatePlan(pulled, true);
    }
}
} // namespace

// Highest usn the server has acknowledged to this process. A reference is returned so that
// advanceCursor can raise the value; it is kept in memory and starts at 0 again with the next
// process.
qint64& syncpush::acknowledgedUsnCeiling() {
    static qint64 ceiling = 0;
    return ceiling;
}

// The prefix plus the last segment of the endpoint's path: /a/b/pullX gives the prefix followed by
// pullX. Two endpoints with the same last segment would share a cursor, and the common prefix is
// what lets _doPull delete the cursors in one go.
std::string syncpull::memberCursorKey(const API& api) {
    const QString path = QUrl(api.url).path();
    return std::string(kMemberCursorPrefix) + path.section(QLatin1Char('/'), -1).toStdString();
}

QCoro::Task<qint64> syncpull::memberStart(std::optional<std::string> cursorKey, qint64 afterUsn) {
    if (!cursorKey) {
        co_return afterUsn;
    }
    TBFeatureSyncState states;
    const qint64 stored = co_await states.findLastUsn(*cursorKey);
    // The later position wins: with afterUsn 100 and a stored 250 the member goes on at 250, while
    // a stored value behind afterUsn has no effect.
    co_return std::max(afterUsn, stored);
}

std::optional<std::string> SyncUtil::_memberCursorKey(const API& api) const {
    // A member goes on after the pages a cut pull already stored, and the chain after those
    // of the first full pulls.
    return _pullKeepsMemberCursors ? std::optional<std::string>(syncpull::memberCursorKey(api)) : std::nullopt;
}

QCoro::Task<bool> SyncUtil::_doPull(qint64 afterUsn, bool isFull, qint64 serverUsn) {
    // The character, foreshadow and mind-map members join the chain when their apply rules
    // exist.
    using Member = QCoro::Task<bool> (SyncUtil::*)(qint64, bool);
    // Members run from front to back and the first failure ends the chain. Groups stand before
    // books, and books before volumes and chapters, so a parent is stored ahead of the rows that
    // point to it.
    static const Member members[] = {
        &SyncUtil::_pullTrash,          &SyncUtil::_pullGroup,         &SyncUtil::_pullBook,
        &SyncUtil::_pullVolume,         &SyncUtil::_pullChapter,       &SyncUtil::_pullStatistic,
        &SyncUtil::_pullCodeWordPlan,   &SyncUtil::_pullMemoGroup,     &SyncUtil::_pullMemoNote,
        &SyncUtil::_pullMemoAsset,      &SyncUtil::_pullCharacterGroup, &SyncUtil::_pullCharacter,
        &SyncUtil::_pullCharacterRelation, &SyncUtil::_pullForeshadow, &SyncUtil::_pullMindMap};
    std::weak_ptr<SyncUtil*> self = _self;
    std::optional<_MemberCursorScope> cursors;
    cursors.emplace(*this);
    bool ok = true;
    for (Member member : members) {
        ok = co_await (this->*member)(afterUsn, isFull);
        if (!ok) {
            break;
        }
    }
    cursors.reset();
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    if (!ok) {
        co_return false; // the members' cursors stay for the next cycle to go on from
    }
    // The cursor takes the usn read before the first member: rows that other devices commit
    // while the chain runs may lie behind a member that has already paged past them, and come
    // again with the next cycle. The members' own cursors end with it.
    auto action = [serverUsn](Transaction& txn) -> QCoro::Task<void> {
        TBSync sync(&txn);
        co_await sync.updateSyncUsn(serverUsn);
        TBFeatureSyncState states(&txn);
        // Shares the transaction with the usn: were the cursors dropped while the usn stayed
        // behind, the next pull would page the members again from the old position.
        co_await states.deleteByPrefix(syncpull::kMemberCursorPrefix);
    };
    const bool committed = co_await TBBase::runTransaction(action);
    if (!committed) {
        _fireEvent(SyncStateUpdateEvent(kTransactionFailed, SyncStatus::error));
        co_return false;
    }
    co_return true;
}

// Takes one member from its start cursor to the end of its list: request a page, settle a plan
// conflict, apply the rows, announce progress, move the cursor. True means that the end of the
// list was reached. False means an error announced by an event, a plan question left open, or an
// engine that has gone.
QCoro::Task<bool> SyncUtil::_pullMember(const PullMember& member, qint64 afterUsn, bool isFull) {
    const PullMember& m = member;
    // The engine can be destroyed while this coroutine is suspended. The weak handle is copied
    // into the frame beforehand, so it can be tested afterwards without reading a member of the
    // engine.
    std::weak_ptr<SyncUtil*> self = _self;
    const std::optional<std::string> cursorKey = _memberCursorKey(m.api);
    QCoro::Task<qint64> resuming = syncpull::memberStart(cursorKey, afterUsn);
    qint64 cursor = co_await resuming;
    if (auto s = self.lock(); !s || !*s) {
        co_return false;
    }
    for (;;) {
        SyncRequest request;
        request.queryParameters = Json{{"afterUsn", cursor}, {"count", m.count}, {"isFull", isFull}};
        if (m.chapterMinSize) {
            request.queryParameters["minSize"] = 2097152;
        }
        const ResponseEntity reply = co_await _requestSync(m.api, request);
        if (reply.status != 200 || !reply.data.is_array()) {
            if (!m.fetchFailureLog.isEmpty()) {
                LogUtil::e(m.fetchFailureLog + reply.message);
            }
            _fireEvent(SyncStateUpdateEvent(reply.message, SyncStatus::error));
            co_return false;
        }
        const Json& page = reply.data;
        // Ends the member without touching its cursor, and makes page.back() below valid.
        if (page.empty()) {
            co_return true;
        }
        // A copy for this page, because a kept local plan wraps it below; m.applyRow stays as it
        // is for the next page.
        RowApplier applyRow = m.applyRow;
        if (m.isPlan) {
            TBCodeWordPlan plans;
            const auto active = co_await plans.findActivePlan();
            const auto cloud = cloudPlanOf(page);
            // The question arises just for a local active plan with unsent changes that clashes
            // with the page's active plan. With a clean local plan, or no active plan on one side,
            // the rows go to applyPlan as they are.
            if (active && active->dirty == 1 && cloud &&
                CodeWordPlanConflictUtil::hasConflict(*active, *cloud)) {
                // The writer chooses before the page is applied; the cycle waits for it.
                const std::optional<bool> keptLocal = co_await _resolveCodeWordPlanConflict(*active, *cloud);
                // Without an answer the member ends before a row of this page is stored and
                // without an error event; since the cursor has not moved, the same rows come again
                // with the next pull.
                if (!keptLocal) {
                    co_return false;
                }
                if (*keptLocal) {
                    // The kept plan's cloud copy must not overwrite it.
                    const QString keptId = active->id.value();
                    // The wrapper needs its own copy of the previous applier; holding applyRow by
                    // reference would make it call itself.
                    const RowApplier apply = applyRow;
                    applyRow = [apply, keptId](Transaction& txn, const Json& element) -> QCoro::Task<void> {
                        // Skips the row with the kept id and status 1. Other plans of the page,
                        // and a row with that id but another status, still go through applyPlan.
                        const bool keptCopy = element.is_object() && idOf(element) == keptId &&
                                              TBBase::parseInt(element.value("status", Json())).value_or(0) == 1;
                        if (!keptCopy) {
                            co_await apply(txn, element);
                        }
                    };
                }
            }
        }
        QList<Json> batches;
        // With splitBatches a part has its own transaction and event, so parts committed before a
        // failing one stay stored. A part's last usn raises the member's cursor, which requires
        // the parts to follow the order of the page.
        if (m.splitBatches) {
            const QList<Json> elements(page.begin(), page.end());
            QCoro::Task<QList<QList<Json>>> splitting = ListUtil::splitListBySize(elements);
            const QList<QList<Json>> split = co_await splitting;
            for (const QList<Json>& batch : split) {
                Json part = Json::array();
                for (const Json& element : batch) {
                    part.push_back(element);
                }
                batches.append(std::move(part));
            }
        }
        const qsizetype partCount = m.splitBatches ? batches.size() : 1;
        for (qsizetype at = 0; at < partCount; ++at) {
            const Json& part = m.splitBatches ? batches[at] : page;
            // Shared with the transaction's coroutine, which fills both, and read here after it
            // has ended.
            auto ids = std::make_shared<QStringList>();
            auto unreadable = std::make_shared<std::optional<QString>>();
            PageStep afterRows = m.afterRows;
            const std::optional<qint64> partEnd = part.empty() ? std::nullopt : usnOf(part.back());
            auto action = [part, applyRow, afterRows, ids, unreadable, cursorKey,
                           partEnd](Transaction& txn) -> QCoro::Task<void> {
                for (const Json& element : part) {
                    // Only the database fails for reasons of its own; anything else a row
                    // raises is the row not being what the client can store.
                    try {
                        co_await applyRow(txn, element);
                    } catch (const tvlo::db::SqliteError&) {
                        // Handlers are tried from top to bottom, so the three database cases have
                        // to stand before std::exception; otherwise a failing database would be
                        // reported as bad cloud data.
                        throw;
                    } catch (const WriterDatabaseSessionChangedException&) {
                        throw;
                    } catch (const DatabaseOperationGateClosingException&) {
                        throw;
                    } catch (const std::exception& e) {
                        *unreadable = QString::fromUtf8(e.what());
                        // Thrown on after the text is noted, so the transaction still rolls back.
                        // The note is what separates unreadable data from a failed transaction
                        // below.
                        throw;
                    }
                    ids->append(idOf(element));
                }
                if (afterRows) {
                    // An exception from this step rolls the rows back as well, but is not noted as
                    // unreadable data.
                    co_await afterRows(txn, part);
                }
                // The cursor rises together with the rows it covers, so a pull that is cut off
                // leaves both stored or neither.
                if (cursorKey && partEnd) {
                    TBFeatureSyncState states(&txn);
                    co_await states.raiseLastUsn(*cursorKey, *partEnd);
                }
            };
            const bool committed = co_await TBBase::runTransaction(action);
            if (auto s = self.lock(); !s || !*s) {
                co_return false;
            }
            if (!committed && unreadable->has_value()) {
                LogUtil::e(QStringLiteral("云端数据无法读取，本页未写入 url=%1, afterUsn=%2, error=%3")
                               .arg(m.api.url)
                               .arg(cursor)
                               .arg(**unreadable));
                _fireEvent(SyncStateUpdateEvent(QString::fromUtf8(SyncFeedbackPolicy::cloudDataErrorText),
                                                SyncStatus::error));
                co_return false;
            }
            if (!committed) {
                if (!m.transactionFailureLog.isEmpty()) {
                    LogUtil::e(m.transactionFailureLog);
                }
                const QString failure =
                    m.transactionFailureText.isEmpty() ? kTransactionFailed : m.transactionFailureText;
                _fireEvent(SyncStateUpdateEvent(failure, SyncStatus::error));
                co_return false;
            }
            if (m.afterCommit) {
                co_await m.afterCommit();
                if (auto s = self.lock(); !s || !*s) {
                    co_return false;
                }
            }
            SyncStateUpdateEvent progress(reply.message, SyncStatus::syncing);
            progress.syncDataDirection = SyncDataDirection::pull;
            progress.syncDataCategory = m.category;
            progress.syncDataIdList = *ids;
            _fireEvent(progress);
        }
        if (m.isPlan) {
            eventBus().fire(CodeWordPlanUpdatedEvent());
        }
        if (m.afterProgress) {
            m.afterProgress(page);
        }
        // A page shorter than requested is the last one. With a count of 100, 40 rows end the
        // member at once, while exactly 100 lead to one more request, which may come back empty.
        if (static_cast<int>(page.size()) < m.count) {
            co_return true;
        }
        const auto last = usnOf(page.back());
        // The rows of this page are stored already; what stops is the paging. With the cursor at
        // 300, a full page ending at 300 would be requested again unchanged.
        if (!last || *last <= cursor) {
            LogUtil::e(QStringLiteral("同步分页未前进 url=%1, afterUsn=%2").arg(m.api.url).arg(cursor));
            _fireEvent(SyncStateUpdateEvent(kStuckPage, SyncStatus::error));
            co_return false;
        }
        cursor = *last;
    }
}

QCoro::Task<bool> SyncUtil::_pullGroup(qint64 afterUsn, bool isFull) {
    const PullMember member{API::pullGroup(), SyncDataCategory::group, QStringLiteral("下载分组失败:"),
                            QStringLiteral("下载分组数据成功，更新本地数据事务操作失败"),
                            applier(&TBGroup::applySyncGroup)};
    co_return co_await _pullMember(member, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullBook(qint64 afterUsn, bool isFull) {
    // Filled by the row applier and emptied by afterCommit, page by page, which is why both
    // lambdas hold the same object.
    auto rehomed = std::make_shared<IdReplacementsByType>();
    PullMember member{API::pullBook(), SyncDataCategory::book, QStringLiteral("下载书籍失败:"),
                      QStringLiteral("下载书籍数据成功，更新本地数据事务操作失败"),
                      [rehomed](Transaction& txn, const Json& element) -> QCoro::Task<void> {
                          co_await applyBook(txn, element, rehomed);
                      }};
    std::weak_ptr<SyncUtil*> self = _self;
    member.afterCommit = [rehomed, self]() -> QCoro::Task<void> {
        // Copied and cleared before the announcement, so the next page starts with an empty map
        // and no replacement is announced twice.
        const IdReplacementsByType maps = *rehomed;
        rehomed->clear();
        auto s = self.lock();
        if (maps.isEmpty() || !s || !*s) {
            co_return;
        }
        SyncUtil* engine = *s;
        QCoro::Task<void> announcing = engine->_announceRehomedBooks(maps);
        co_await announcing;
    };
    const bool ok = co_await _pullMember(member, afterUsn, isFull);
    if (!ok) {
        co_return false;
    }
    // A book whose group the server deleted moves to the top level of the shelf.
    const TBBook books;
    co_await books.repairOrphanedGroupBindings();
    co_return true;
}

QCoro::Task<bool> SyncUtil::_pullVolume(qint64 afterUsn, bool isFull) {
    const PullMember member{API::pullVolume(), SyncDataCategory::volume, QStringLiteral("下载分卷失败:"),
                            QStringLiteral("下载分卷数据成功，更新本地数据事务操作失败"),
                            applier(&TBVolume::applySyncVolume)};
    co_return co_await _pullMember(member, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullChapter(qint64 afterUsn, bool isFull) {
    PullMember member{API::pullChapter(),
                      SyncDataCategory::chapter,
                      QStringLiteral("下载章节失败:"),
                      QStringLiteral("下载章节数据成功，更新本地数据事务操作失败"),
                      &applyChapter,
                      &markScansStale};
    member.chapterMinSize = true;
    co_return co_await _pullMember(member, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullStatistic(qint64 afterUsn, bool isFull) {
    const PullMember member{API::pullStatistic(), SyncDataCategory::statistic,
                            QStringLiteral("下载统计失败:"),
                            QStringLiteral("下载统计数据成功，更新本地数据事务操作失败"),
                            applier(&TBStatistic::applySyncStatistic)};
    co_return co_await _pullMember(member, afterUsn, isFull);
}

QCoro::Task<bool> SyncUtil::_pullCodeWordPlan(qint64 afterUsn, bool isFull) {
    PullMember member{API::pullCodeWordPlan(), SyncDataCategory::codeWordPlan,
                      QStringLiteral("下载码字计划失败:"), QString(), &applyPlan};
    // Switches on the conflict question before a page is applied and the CodeWordPlanUpdatedEvent
    // after it.
    member.isPlan = true;
    co_return co_await _pullMember(member, afterUsn, isFull);
}

// Builds the member from rules that the caller supplies. The two log texts stay empty, so a failed
// download or transaction shows in the event without a log line from here; unreadable rows and a
// page that does not advance are still logged.
QCoro::Task<bool> SyncUtil::_pullWithRules(PullRules rules, qint64 afterUsn, bool isFull) {
    PullMember member{rules.api, rules.category, QString(), QString(), rules.applyRow};
    member.count = rules.count;
    member.transactionFailureText = rules.transactionFailureText;
    member.afterProgress = rules.afterProgress;
    co_return co_await _pullMember(member, afterUsn, isFull);
}
