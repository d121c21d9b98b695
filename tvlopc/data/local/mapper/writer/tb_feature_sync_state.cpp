/*
 * Keeps one row per feature name with two separate facts: whether the feature is initialized and
 * how far its usn cursor has come. The order of calls matters, because markInitialized replaces
 * the row and with it the cursor, whereas raiseLastUsn leaves initialized as it is. Reads treat a
 * missing row or an unreadable number as "not initialized" or 0.
 */
#include "data/local/mapper/writer/tb_feature_sync_state.h"

#include "data/local/writer_schema_sql.h"

const std::string& TBFeatureSyncState::createTableSQL() {
    return WriterSchemaSql::featureSyncState.createTableSQL;
}
const std::string& TBFeatureSyncState::createIndexSQL() {
    return WriterSchemaSql::featureSyncState.createIndexSQL;
}

QCoro::Task<bool> TBFeatureSyncState::isInitialized(std::string feature) {
    const auto rows = co_await rawQuery("SELECT initialized FROM feature_sync_state WHERE feature=?",
                                        tvlo::db::sqlArgs(feature));
    if (rows.empty()) {
        co_return false;
    }
    co_return parseInt(rows.front().value("initialized", Json())).value_or(0) == 1;
}

// Call this before raiseLastUsn for the same feature; the other way round the raised cursor is
// lost.
QCoro::Task<qint64> TBFeatureSyncState::markInitialized(std::string feature) {
    co_return co_await rawInsert(
        "INSERT OR REPLACE INTO feature_sync_state(feature,initialized,initializedAt) VALUES(?,1,?)",
        tvlo::db::sqlArgs(feature, now()));
}

QCoro::Task<qint64> TBFeatureSyncState::findLastUsn(std::string feature) {
    const auto rows = co_await rawQuery("SELECT lastUsn FROM feature_sync_state WHERE feature=?",
                                        tvlo::db::sqlArgs(feature));
    if (rows.empty()) {
        co_return 0;
    }
    co_return parseInt(rows.front().value("lastUsn", Json())).value_or(0);
}

QCoro::Task<void> TBFeatureSyncState::raiseLastUsn(std::string feature, qint64 usn) {
    // A feature first seen here gets a row with initialized 0, so raising the cursor does not
    // count as a finished first pull. With 20 stored, raising to 15 keeps 20.
    co_await rawInsert("INSERT INTO feature_sync_state(feature,initialized,initializedAt,lastUsn) VALUES(?,0,?,?) "
                       "ON CONFLICT(feature) DO UPDATE SET "
                       "lastUsn=MAX(COALESCE(feature_sync_state.lastUsn,0), excluded.lastUsn), "
                       "initializedAt=excluded.initializedAt",
                       tvlo::db::sqlArgs(feature, now(), usn));
}

QCoro::Task<void> TBFeatureSyncState::deleteByPrefix(std::string prefix) {
    // Comparing with substr takes % and _ in the prefix literally, which LIKE would not. An empty
    // prefix matches every row.
    co_await rawDelete("DELETE FROM feature_sync_state WHERE substr(feature,1,length(?))=?",
                       tvlo::db::sqlArgs(prefix, prefix));
}
