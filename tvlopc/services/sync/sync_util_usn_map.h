#pragma once
// Inside the sync engine: the pushes answered with a usn map or a conflict (character groups,
// characters, relations, foreshadows, mind maps) and the pulls of the same types share these.
#include "data/account/account.h"
#include "data/local/sqlite/sqlite_database.h"
#include "services/sync/sync_util.h"
#include "services/sync/sync_util_members.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace syncusnmap {
using Transaction = tvlo::db::SqlTransaction;

// One pushed row: its id and the record as sent (with the signed-in user).
struct UsnMapRow {
    QString id;
    Json sent;
};

// A pulled or replied element that must be an object; anything else fails its page.
const Json& objectOf(const Json& element);

// Whether the stored row still holds what was sent (the user id is set only for sending).
template <typename Record> bool unchangedSince(const Record& stored, const Json& sent) {
    Json now = stored.toJson();
    now["userId"] = sent.value("userId", Json(0));
    return now == sent;
}

// A row changed while its request was out keeps its values and dirty flag; its usn only rises.
QCoro::Task<void> raiseUsn(Transaction& txn, std::string table, QString id, qint64 usn);

bool isConflict(const Json& data);
struct Conflict {
    QString id;                // the text form of conflictId; empty when absent
    QString reason;            // conflictReason as text, else the type's own text
    std::optional<Json> cloud; // the cloud's copy, when it still holds the row
    bool settleable = false;   // an id, and a cloud copy that is an object, null or absent
};
Conflict conflictOf(const Json& data, const std::string& cloudKey, const QString& defaultReason);

// The returned usn of an id, a number truncated to an integer; none when absent or another value.
std::optional<qint64> usnOf(const Json& usnMap, const QString& id);

// The distinct book ids of a page or of pushed rows, in order of first appearance.
QStringList bookIdsOfPage(const Json& page, bool skipEmpty);
QStringList bookIdsOfRows(const QList<UsnMapRow>& rows, bool skipEmpty = false);
} // namespace syncusnmap

struct SyncUtil::UsnMapPushMember {
    UsnMapPushMember(API a, SyncDataCategory c, QString type, std::string key)
        : api(std::move(a)), category(c), dataType(std::move(type)), cloudKey(std::move(key)) {}
    API api;
    SyncDataCategory category;
    QString dataType;     // the name handed to the repair of refused ids
    std::string cloudKey; // where a conflict reply carries the cloud's copy
    QString conflictText; // a conflict that cannot be settled, without a reason of its own
    QString localChangedText;
    QString saveFailedText;
    QString malformedText;
    // The rows waiting, in push order and without their texts, and the push rows of some of
    // them as they are now: a long list goes a request at a time, each read and converted off
    // the caller's thread.
    std::function<QCoro::Task<QList<SyncPushCandidate>>()> candidateIds;
    std::function<QCoro::Task<QList<SyncPushRow>>(QStringList ids)> rowsOf;
    // The local row takes the cloud's usn as a local change, and the cloud's version of other
    // writing stays as a titled copy; false when there is no local row.
    std::function<QCoro::Task<bool>(syncusnmap::Transaction&, QString id, Json cloud)> keepLocal;
    // The cloud deleted the row: the local one goes; answers the book to tell, or empty.
    std::function<QCoro::Task<QString>(syncusnmap::Transaction&, QString id)> dropLocal;
    std::function<void(const QString& bookId)> afterDropped;
    std::function<QCoro::Task<void>(syncusnmap::Transaction&, const syncusnmap::UsnMapRow&, qint64 usn)>
        acknowledge;
    std::function<void(const QList<syncusnmap::UsnMapRow>&)> afterAcknowledged;
};
