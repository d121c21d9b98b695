#pragma once
// Shared by the local database tests: a fresh data home per test, the writing database
// singleton closed and signed out around each test, a log catcher, and sync inspection of
// real files.
#include "data/account/account_session_state.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "data/local/writer_db.h"
#include "extension/json_util.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "utils/log_util.h"
#include "support/temp_app_support.h"

#include <QFile>
#include <QStringList>
#include <gtest/gtest.h>
#include <mutex>

class LocalDbTest : public ::testing::Test {
protected:
    void SetUp() override { AccountSessionState::instance().clear(); }
    void TearDown() override {
        tvlo::test::runSync(WriterDB::instance().closeOnlineDB());
        tvlo::test::runSync(WriterDB::instance().closeOfflineDB());
        AccountSessionState::instance().clear();
    }

    TempAppSupport appSupport;
};

// Schema facts read straight from a file.
inline tvlo::db::SqlRows sqlRows(const QString& path, const std::string& sql,
                                 const tvlo::db::SqlArgs& args = {}) {
    tvlo::db::SqliteConnection c(path);
    return c.query(sql, args);
}

inline int userVersionOf(const QString& path) {
    tvlo::db::SqliteConnection c(path);
    return c.userVersion();
}
