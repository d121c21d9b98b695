/*
 * Each add method appends one condition with a single "?" and its value together, so both lists
 * stay in step and the joined text can run with the arguments as they stand.
 */
#include "data/local/query_condition_builder.h"

std::string QueryConditionBuilder::joinConditions() const {
    if (conditions.empty()) {
        return "1=1";
    }
    std::string out;
    for (size_t i = 0; i < conditions.size(); ++i) {
        if (i > 0) {
            out += " AND ";
        }
        out += conditions[i];
    }
    return out;
}

void QueryConditionBuilder::addFlag(const std::string& column, std::optional<bool> value) {
    if (value) {
        conditions.push_back(column + " = ?");
        arguments.emplace_back(*value ? 1 : 0);
    }
}

void QueryConditionBuilder::addIsDeleted(std::optional<bool> isDeleted) {
    if (isDeleted) {
        conditions.push_back(*isDeleted ? "deletedAt > ?" : "deletedAt = ?");
        arguments.emplace_back(0);
    }
}

// A Json null still adds "column = ?", and in SQL a comparison with NULL matches no row.
void QueryConditionBuilder::addEquals(const std::string& column, const Json& value) {
    conditions.push_back(column + " = ?");
    arguments.push_back(value);
}
