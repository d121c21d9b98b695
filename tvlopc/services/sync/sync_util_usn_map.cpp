/*
 * Reads what sync replies say about sent rows: whether one met a conflict, and which usn an id
 * received. The readers work on the JSON alone and share no state, while raiseUsn writes through
 * the caller's transaction. Badly typed fields mostly turn into false, empty text or no value;
 * objectOf throws instead.
 */
#include "services/sync/sync_util_usn_map.h"

#include "data/local/tb_base.h"
#include "generated/json/json_convert.h"

#include <cmath>
#include <stdexcept>

namespace syncusnmap {

const Json& objectOf(const Json& element) {
    if (!element.is_object()) {
        throw std::runtime_error("云端数据格式错误");
    }
    return element;
}

QCoro::Task<void> raiseUsn(Transaction& txn, std::string table, QString id, qint64 usn) {
    const TBBase base(&txn);
    // Never lowers the number: a stored 12 stays 12 when 9 arrives, and a null becomes 9. The
    // table name is joined into the SQL, so it must be a fixed name.
    const std::string sql = "UPDATE " + table + " SET usn=MAX(CAST(COALESCE(usn,0) AS INTEGER),?) WHERE id=?";
    const TBBase::SqlArgs args = tvlo::db::sqlArgs(usn, JsonUtil::s(id));
    co_await base.rawUpdate(sql, args);
}

bool isConflict(const Json& data) {
    auto it = data.find("conflict");
    return it != data.end() && it->is_boolean() && it->get<bool>();
}

namespace {
// Absent or null gives the empty text; a number counts by its text form.
QString usnMapTextOf(const Json& data, const char* key) {
    auto it = data.find(key);
    if (it == data.end() || it->is_null()) {
        return QString();
    }
    return it->is_string() ? JsonUtil::q(it->get<std::string>()) : JsonConvert::textForm(*it);
}
} // namespace

Conflict conflictOf(const Json& data, const std::string& cloudKey, const QString& defaultReason) {
    Conflict conflict;
    conflict.id = usnMapTextOf(data, "conflictId");
    const auto reason = data.find("conflictReason");
    // A reason sent as empty text is kept; only an absent or null one takes the default.
    conflict.reason = reason == data.end() || reason->is_null() ? defaultReason : usnMapTextOf(data, "conflictReason");
    auto cloud = data.find(cloudKey);
    bool wellFormed = true;
    if (cloud != data.end() && !cloud->is_null()) {
        if (cloud->is_object()) {
            conflict.cloud = *cloud;
        } else {
            wellFormed = false; // a malformed reply deletes nothing
        }
    }
    // A missing or null cloud row can still be settled, provided the conflict has an id.
    conflict.settleable = wellFormed && !conflict.id.isEmpty();
    return conflict;
}

std::optional<qint64> usnOf(const Json& usnMap, const QString& id) {
    auto it = usnMap.find(JsonUtil::s(id));
    if (it == usnMap.end() || !it->is_number()) {
        return std::nullopt;
    }
    if (it->is_number_float()) {
        const double value = std::trunc(it->get<double>());
        // 12.9 gives 12. The bound lies within the range of qint64, so the cast is defined.
        if (!std::isfinite(value) || std::abs(value) > 9.0e18) {
            return std::nullopt;
        }
        return static_cast<qint64>(value);
    }
    return it->get<qint64>();
}

namespace {
void addBookId(QStringList& ids, const Json& record, bool skipEmpty) {
    const Json book = record.is_object() ? record.value("bookId", Json()) : Json();
    const QString id = book.is_string() ? JsonUtil::q(book.get<std::string>()) : QString();
    // Without skipEmpty, records lacking a book add one empty id.
    if ((skipEmpty && id.isEmpty()) || ids.contains(id)) {
        return;
    }
    ids.append(id);
}
} // namespace

QStringList bookIdsOfPage(const Json& page, bool skipEmpty) {
    QStringList ids;
    for (const Json& element : page) {
        addBookId(ids, element, skipEmpty);
    }
    return ids;
}

QStringList bookIdsOfRows(const QList<UsnMapRow>& rows, bool skipEmpty) {
    QStringList ids;
    for (const UsnMapRow& row : rows) {
        addBookId(ids, row.sent, skipEmpty);
    }
    return ids;
}
} // namespace syncusnmap
