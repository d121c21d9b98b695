/*
 * Builds INSERT and UPDATE texts with one mark per column, in the order of the given list, and
 * reads integers out of rows. Both statements need at least one column.
 */
#include "data/local/mapper/writer/record_columns.h"

namespace RecordColumns {

std::string insertSql(const std::string& table, const std::vector<std::string>& columns) {
    std::string names;
    std::string marks;
    for (const auto& column : columns) {
        names += (names.empty() ? "" : ",") + column;
        marks += marks.empty() ? "?" : ",?";
    }
    return "INSERT INTO " + table + "(" + names + ") VALUES(" + marks + ")";
}

std::string updateSql(const std::string& table, const std::vector<std::string>& columns) {
    std::string sets;
    for (const auto& column : columns) {
        sets += (sets.empty() ? "" : ",") + column + "=?";
    }
    // The id's mark comes last, so the id must be bound after all column values.
    return "UPDATE " + table + " SET " + sets + " WHERE id=?";
}

qint64 intOr(const Json& row, const char* key, qint64 fallback) {
    auto it = row.find(key);
    if (it == row.end()) {
        return fallback;
    }
    return TBBase::parseInt(*it).value_or(fallback);
}

} // namespace RecordColumns
