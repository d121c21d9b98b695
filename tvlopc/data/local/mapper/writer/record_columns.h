#pragma once
// Column lists of a record written by hand: the planning and memo mappers name their
// columns in a fixed order (their INSERT and UPDATE statements), so these helpers only turn
// a record into that many bound values.
#include "data/local/tb_base.h"

#include <string>
#include <vector>

namespace RecordColumns {

// The record's values for the columns, in order; a column the record does not write is NULL.
template <typename R> tvlo::db::SqlArgs values(const R& record, const std::vector<std::string>& columns) {
    const Json row = RowCodec<R>::encode(record);
    tvlo::db::SqlArgs args;
    args.reserve(columns.size());
    for (const auto& column : columns) {
        auto it = row.find(column);
        args.push_back(it == row.end() ? Json(nullptr) : *it);
    }
    return args;
}

// "INSERT INTO table(a,b) VALUES(?,?)".
std::string insertSql(const std::string& table, const std::vector<std::string>& columns);
// "UPDATE table SET a=?,b=? WHERE id=?".
std::string updateSql(const std::string& table, const std::vector<std::string>& columns);

// The create rule on a record: from the server dirty 0 and times as received; otherwise
// dirty 1 and, unless the row moves in from the signed-out file, both times from one reading
// of the clock.
template <typename R> void applyCreateRule(R& record, bool isMergeData, bool isSyncData) {
    if (isSyncData) {
        record.dirty = 0;
        return;
    }
    record.dirty = 1;
    if (!isMergeData) {
        const qint64 t = TBBase::now();
        record.createdAt = t;
        record.updatedAt = t;
    }
}

// The write rule of the updates that never compare: server data dirty 0, a local change
// dirty 1 and updatedAt now.
template <typename R> void applyUpdateRule(R& record, bool isSyncData) {
    if (isSyncData) {
        record.dirty = 0;
        return;
    }
    record.dirty = 1;
    record.updatedAt = TBBase::now();
}

// A number read from a row (integer or its text), or the fallback when absent or no number.
qint64 intOr(const Json& row, const char* key, qint64 fallback);

} // namespace RecordColumns
