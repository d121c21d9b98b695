#pragma once
// The WHERE conditions of one list query and their bound values, in placeholder order.
#include "data/local/sqlite/sqlite_connection.h"

#include <optional>
#include <string>
#include <vector>

class QueryConditionBuilder {
public:
    std::vector<std::string> conditions;
    tvlo::db::SqlArgs arguments;

    // The conditions joined with " AND ", or "1=1" when there are none.
    std::string joinConditions() const;

    // "column = ?" with 1 or 0; nothing when the filter is absent.
    void addFlag(const std::string& column, std::optional<bool> value);
    // "deletedAt > ?" (in the trash) or "deletedAt = ?" (live), always with 0.
    void addIsDeleted(std::optional<bool> isDeleted);
    void addEquals(const std::string& column, const Json& value);
};
