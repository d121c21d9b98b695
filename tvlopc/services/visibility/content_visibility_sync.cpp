// The visibility sync: its own pull cursor, push receipts and run state, apart from the
// pull and push of the other writing data. One run pushes the waiting rows (when asked),
// pulls the server's changes page by page up to the first page's bound, then reports whether
// rows are blocked.
#include "data/account/account.h"
#include "data/http/api.h"
#include "data/http/http.h"
#include "data/local/mapper/writer/tb_content_visibility.h"
#include "data/local/sqlite/sqlite_database.h"
#include "data/local/writer_db.h"
#include "services/visibility/content_visibility_backend.h"
#include "services/visibility/content_visibility_sync_scheduler.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <memory>
#include <stdexcept>

namespace {
// The narrow strings are thrown inside a run and caught in _run. The two QString texts at the end
// are the only ones that reach state.error, and so the only ones error() hands out.
const char* const kVisibilityUploadFailed = "显隐设置上传失败";
const char* const kVisibilityReceiptIncomplete = "显隐同步回执不完整";
const char* const kVisibilityReceiptMismatch = "显隐同步回执不匹配";
const char* const kVisibilityDownloadFailed = "显隐设置下载失败";
const char* const kVisibilityBadCursor = "显隐同步游标不正确";
const char* const kVisibilityBadItem = "显隐同步数据不正确";
const QString kVisibilityRunFailed = QStringLiteral("显隐设置未同步，请稍后重试");
const QString kVisibilityRowsBlocked = QStringLiteral("部分显隐设置待处理，可在更多操作中重试");

// What the latest run left behind, kept per process but valid for one session only. Readers must
// compare latestGeneration with the current session before they use the other two fields, as
// error() and hasBlockedChanges() do.
struct VisibilityRunState {
    std::optional<int> latestGeneration;
    QString error;
    // Survives a failed run of the same session: _run clears error at its start, but replaces this
    // flag only after the check for blocked rows has succeeded.
    bool hasBlockedChanges = false;
};

VisibilityRunState& visibilityRunState() {
    static VisibilityRunState state;
    return state;
}

// A check between the steps found the run's session gone.
struct VisibilityRunEnded {};

// Ends the run by exception when the session it began with is no longer current. It stands on both
// sides of the network requests because the account can change during a wait; _run turns the
// exception into a silent false.
void visibilityRequireCurrent(int generation) {
    if (!ContentVisibilityServiceBackend::_isCurrent(generation)) {
        throw VisibilityRunEnded{};
    }
}

// The type is tested first because get<std::string>() throws on a value that is not a string. The
// comparison is case-sensitive, so "OK" is refused.
bool isVisibilityStatus(const Json& status) {
    static const QStringList statuses{"ok", "conflict", "forbidden", "missing", "deleted"};
    return status.is_string() && statuses.contains(QString::fromStdString(status.get<std::string>()));
}

// Takes the integers 0 and 1 only. JSON true and 1.0 both fail, as neither is stored as an
// integer.
bool isVisibilityFlag(const Json& value) {
    return value.is_number_integer() && (value.get<qint64>() == 0 || value.get<qint64>() == 1);
}

// A missing key reads as null and so fails like a text or a fraction does, with the message the
// caller chose. The page must already be known to be an object, since value() throws on anything
// else.
qint64 visibilityInteger(const Json& page, const char* key, const char* failure) {
    const Json value = page.value(key, Json());
    if (!value.is_number_integer()) {
        throw std::runtime_error(failure);
    }
    return value.get<qint64>();
}

// A pulled item as a row; anything outside the protocol fails the page.
ContentVisibilityEntity pulledItem(const Json& item, qint64 cursor, qint64 next) {
    if (!item.is_object()) {
        throw std::runtime_error(kVisibilityBadItem);
    }
    const Json type = item.value("targetType", Json());
    const Json id = item.value("targetId", Json());
    const Json usn = item.value("usn", Json());
    // The order matters: each type test guards the get() after it. The usn must lie in the
    // half-open range after cursor up to next. With cursor 40 and next 50, 41 to 50 pass while 40
    // and 51 fail the page.
    const bool valid = type.is_string() && ContentVisibilityKind::isValid(type.get<std::string>()) &&
                       id.is_string() && !id.get<std::string>().empty() && isVisibilityFlag(item.value("hidden", Json())) &&
                       isVisibilityFlag(item.value("expunged", Json())) && usn.is_number_integer() &&
                       usn.get<qint64>() > cursor && usn.get<qint64>() <= next;
    // An absent updatedAt counts as 0 and passes, whereas an explicit null is returned as it
    // stands and is refused below.
    const Json updatedAt = item.value("updatedAt", Json(0));
    if (!valid || !updatedAt.is_number_integer()) {
        throw std::runtime_error(kVisibilityBadItem);
    }
    return ContentVisibilityEntity::fromJson(item);
}

// The array keeps the order of the batch, which acknowledgeVisibilityBatch relies on when it pairs
// receipts with rows by index. baseUsn tells the server which usn the local row was based on.
Json visibilityPushBody(const QList<ContentVisibilityEntity>& batch) {
    Json body = Json::array();
    for (const ContentVisibilityEntity& row : batch) {
        body.push_back(Json{{"targetType", JsonUtil::s(row.targetType)},
                            {"targetId", JsonUtil::s(row.targetId)},
                            {"hidden", row.hidden},
                            {"baseUsn", row.usn}});
    }
    return body;
}

// Requires as many receipts as batch rows; pushVisibility checks this before it opens the
// transaction. The lists are taken by value so that they live in the coroutine frame across the
// waits, while txn must be kept alive by the caller.
QCoro::Task<void> acknowledgeVisibilityBatch(tvlo::db::SqlTransaction& txn, QList<ContentVisibilityEntity> batch,
                                             Json receipts) {
    const TBContentVisibility visibility(&txn);
    for (qsizetype i = 0; i < batch.size(); ++i) {
        const Json& receipt = receipts[size_t(i)];
        // A receipt that is not an object becomes null here, so it ends as a mismatch below
        // instead of a JSON type error from value().
        const Json state = receipt.is_object() ? receipt.value("state", Json()) : Json();
        const Json status = receipt.is_object() ? receipt.value("status", Json()) : Json();
        if (!state.is_object() || !isVisibilityStatus(status)) {
            throw std::runtime_error(kVisibilityReceiptMismatch);
        }
        const ContentVisibilityEntity server = ContentVisibilityEntity::fromJson(state);
        // Position alone is not enough: the receipt must name the same target as the row, or the
        // state of one target would be stored under another.
        if (server.targetType != batch[i].targetType || server.targetId != batch[i].targetId) {
            throw std::runtime_error(kVisibilityReceiptMismatch);
        }
        co_await visibility.acknowledge(batch[i], server, QString::fromStdString(status.get<std::string>()));
    }
    co_await visibility.advanceContentSyncUsn();
}

// The items, the cursor and the content usn are written through one transaction, so the cursor is
// not saved apart from the rows it stands for. saveCursor gets true as its second argument only
// for the last page.
QCoro::Task<void> applyVisibilityPage(tvlo::db::SqlTransaction& txn, QList<ContentVisibilityEntity> items,
                                      qint64 next, bool more) {
    const TBContentVisibility visibility(&txn);
    for (const ContentVisibilityEntity& item : items) {
        co_await visibility.applyCloud(item);
    }
    co_await visibility.saveCursor(next, !more);
    co_await visibility.advanceContentSyncUsn();
}

// Reads the waiting rows once, then sends and acknowledges them batch by batch. Each batch has its
// own transaction, so a failure in the third batch leaves the first two acknowledged. With no
// waiting rows, no request is sent.
QCoro::Task<void> pushVisibility(int generation) {
    auto rows = std::make_shared<QList<ContentVisibilityEntity>>();
    // The transaction body returns no value, so the rows leave it through the shared list.
    auto read = [rows](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        const TBContentVisibility visibility(&txn);
        // Rows whose target is gone for good would only be refused.
        co_await visibility.discardDeletedLocalTargets();
        *rows = co_await visibility.pending(false);
    };
    QCoro::Task<void> reading = ContentVisibilityServiceBackend::_accountTransaction(generation, read);
    co_await reading;
    const qsizetype size = ContentVisibilityServiceBackend::pushBatchSize;
    for (qsizetype at = 0; at < rows->size(); at += size) {
        // mid() shortens the last slice by itself: with a batch size of 100, 250 rows would go out
        // as 100, 100 and 50.
        const QList<ContentVisibilityEntity> batch = rows->mid(at, size);
        // Checked before each request, so that rows read for one session are not sent after
        // another has taken over.
        visibilityRequireCurrent(generation);
        HttpRequestArgs args;
        args.data = visibilityPushBody(batch);
        const API api = API::pushContentVisibility();
        const ResponseEntity reply = co_await Http::request(api, std::move(args));
        visibilityRequireCurrent(generation);
        if (reply.status != 200 || !reply.data.is_array()) {
            throw std::runtime_error(kVisibilityUploadFailed);
        }
        // An equal count is what allows receipts to be read by batch index later; a shorter array
        // would be read past its end.
        if (qsizetype(reply.data.size()) != batch.size()) {
            throw std::runtime_error(kVisibilityReceiptIncomplete);
        }
        const Json receipts = reply.data;
        auto acknowledge = [batch, receipts](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            co_await acknowledgeVisibilityBatch(txn, batch, receipts);
        };
        QCoro::Task<void> writing = ContentVisibilityServiceBackend::_accountTransaction(generation, acknowledge);
        co_await writing;
    }
}

// Sets changed once a page with items was applied.
QCoro::Task<void> pullVisibility(int generation, std::shared_ptr<bool> changed) {
    // The stored cursor is the starting point, so a pull resumes after the last page whose
    // transaction went through, even if that run failed later.
    auto readCursor = [](WriterDatabase db) -> QCoro::Task<qint64> {
        const TBContentVisibility visibility(db.get());
        QCoro::Task<qint64> reading = visibility.cursor();
        const qint64 value = co_await reading;
        co_return value;
    };
    QCoro::Task<qint64> reading = WriterDB::instance().useOnlineDatabase(std::move(readCursor));
    qint64 cursor = co_await reading;
    // Empty for the first request only. The first reply's untilUsn then bounds all further pages,
    // so changes made on the server during the pull wait for a later run. Example: cursor 40,
    // reply nextUsn 50, untilUsn 75, hasMore true; the second request asks after 50 until 75, and
    // nextUsn 75 without hasMore ends the loop.
    std::optional<qint64> until;
    // The loop must end: while more is promised, next has to grow, and it may not pass the fixed
    // bound.
    for (;;) {
        visibilityRequireCurrent(generation);
        HttpRequestArgs args;
        args.queryParameters = Json{{"afterUsn", cursor}, {"count", ContentVisibilityServiceBackend::pullPageSize}};
        if (until) {
            args.queryParameters["untilUsn"] = *until;
        }
        const API api = API::pullContentVisibility();
        const ResponseEntity reply = co_await Http::request(api, std::move(args));
        visibilityRequireCurrent(generation);
        if (reply.status != 200 || !reply.data.is_object()) {
            throw std::runtime_error(kVisibilityDownloadFailed);
        }
        const Json& page = reply.data;
        const qint64 next = visibilityInteger(page, "nextUsn", kVisibilityBadCursor);
        const qint64 bound = until ? *until : visibilityInteger(page, "untilUsn", kVisibilityBadCursor);
        // Only a JSON true continues the pull. A missing hasMore, null or 1 makes this the last
        // page.
        const bool more = page.value("hasMore", Json()) == Json(true);
        // A page that goes back, past the bound, or promises more without moving on.
        if (next < cursor || bound < next || (more && next == cursor)) {
            throw std::runtime_error(kVisibilityBadCursor);
        }
        // A missing list counts as an empty page, but an explicit null is refused.
        const Json itemsJson = page.value("items", Json::array());
        if (!itemsJson.is_array()) {
            throw std::runtime_error(kVisibilityBadItem);
        }
        // The whole page is converted before anything is written, so one bad item stops it ahead
        // of its transaction.
        QList<ContentVisibilityEntity> items;
        for (const Json& item : itemsJson) {
            items.append(pulledItem(item, cursor, next));
        }
        if (!items.isEmpty()) {
            // An editor's delayed save must not bring back what the page hides.
            QCoro::Task<void> flush = PendingSaveUtil::flushAll();
            co_await flush;
            visibilityRequireCurrent(generation);
        }
        auto apply = [items, next, more](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            co_await applyVisibilityPage(txn, items, next, more);
        };
        // Also runs for a page without items, because the cursor still has to be saved.
        QCoro::Task<void> writing = ContentVisibilityServiceBackend::_accountTransaction(generation, apply);
        co_await writing;
        *changed = *changed || !items.isEmpty();
        // Moves on only after the page has been stored, which keeps the next request in step with
        // the saved cursor.
        cursor = next;
        if (!more) {
            break;
        }
        until = bound;
    }
}

// Looks through the pending rows for one with dirty equal to 2, the value treated as blocked here,
// and stops at the first. The session is checked again after the read so that the answer is not
// recorded for a different account.
QCoro::Task<bool> hasBlockedVisibilityRows(int generation) {
    visibilityRequireCurrent(generation);
    auto read = [](WriterDatabase db) -> QCoro::Task<bool> {
        const TBContentVisibility visibility(db.get());
        QCoro::Task<QList<ContentVisibilityEntity>> reading = visibility.pending(true);
        const QList<ContentVisibilityEntity> rows = co_await reading;
        for (const ContentVisibilityEntity& row : rows) {
            if (row.dirty == 2) {
                co_return true;
            }
        }
        co_return false;
    };
    QCoro::Task<bool> reading = WriterDB::instance().useOnlineDatabase(std::move(read));
    const bool blocked = co_await reading;
    visibilityRequireCurrent(generation);
    co_return blocked;
}
} // namespace

// Without a login, a ready session and ready data there is no key, and the scheduler then answers
// true without starting a run.
std::optional<int> ContentVisibilityServiceBackend::_sessionKey() {
    const Account& account = Account::instance();
    if (!account.isLogin() || !account.sessionReady() || !account.dataReady()) {
        return std::nullopt;
    }
    return account.sessionGeneration();
}

// One static instance, because the slot for the run in flight only works if all callers share it.
ContentVisibilitySyncScheduler& ContentVisibilityServiceBackend::scheduler() {
    static ContentVisibilitySyncScheduler instance(&ContentVisibilityServiceBackend::_sessionKey,
                                                   &ContentVisibilityServiceBackend::_run);
    return instance;
}

QCoro::Task<bool> ContentVisibilityServiceBackend::run(bool push) {
    QCoro::Task<bool> scheduled = scheduler().run(push);
    const bool ok = co_await scheduled;
    co_return ok;
}

// After a change of session this answers false until a run of the new session has found blocked
// rows, even though the old flag is still stored.
bool ContentVisibilityServiceBackend::hasBlockedChanges() {
    const VisibilityRunState& state = visibilityRunState();
    return state.latestGeneration && _isCurrent(*state.latestGeneration) && state.hasBlockedChanges;
}

QString ContentVisibilityServiceBackend::error() {
    const VisibilityRunState& state = visibilityRunState();
    return state.latestGeneration && _isCurrent(*state.latestGeneration) ? state.error : QString();
}

QSet<int>& ContentVisibilityServiceBackend::_displaySessions() {
    static QSet<int> sessions;
    return sessions;
}

void ContentVisibilityServiceBackend::_resetForTesting() {
    visibilityRunState() = VisibilityRunState();
    _displaySessions().clear();
}

// Runs push, pull and the check for blocked rows in that order, and turns their exceptions into a
// result. It is called through the scheduler, which keeps runs of one session from overlapping on
// the shared state.
QCoro::Task<bool> ContentVisibilityServiceBackend::_run(bool push) {
    const int generation = Account::instance().sessionGeneration();
    VisibilityRunState& state = visibilityRunState();
    // An empty latestGeneration also differs from any number, so the first run passes here too. A
    // repeat within the same session keeps the last known flag.
    if (state.latestGeneration != generation) {
        state.hasBlockedChanges = false;
    }
    state.latestGeneration = generation;
    state.error.clear();
    // Shared with pullVisibility so that the flag survives an exception: if page one was applied
    // and page two failed, the notify at the end still reports a change.
    auto displayChanged = std::make_shared<bool>(false);
    std::exception_ptr failure;
    try {
        visibilityRequireCurrent(generation);
        if (push) {
            QCoro::Task<void> pushing = pushVisibility(generation);
            co_await pushing;
        }
        QCoro::Task<void> pulling = pullVisibility(generation, displayChanged);
        co_await pulling;
        QCoro::Task<bool> checking = hasBlockedVisibilityRows(generation);
        const bool blocked = co_await checking;
        state.hasBlockedChanges = blocked;
        if (blocked) {
            state.error = kVisibilityRowsBlocked;
        }
        ContentVisibilityPreferences::notify(*displayChanged);
        // Blocked rows make the run answer false although push and pull both went through.
        co_return state.error.isEmpty();
    } catch (const VisibilityRunEnded&) {
        // A run whose session has ended leaves no error text, writes no log line and sends no
        // notification.
        co_return false;
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return false;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!_isCurrent(generation)) {
        co_return false; // another session's failure is not this one's to report
    }
    // The user sees a general text; the cause goes to the log only.
    state.error = kVisibilityRunFailed;
    LogUtil::e(QStringLiteral("内容显隐同步失败：") + ErrorZone::describe(failure), std::nullopt, false);
    ContentVisibilityPreferences::notify(*displayChanged);
    co_return false;
}
