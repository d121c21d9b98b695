#pragma once
// The planning and memo mapper tests run on the signed-out writing database of a fresh data
// home, with a clock they move themselves.
#include "data/local/tb_base.h"
#include "local_db/local_db_fixture.h"
#include "support/manual_clock.h"

class PlanningTest : public LocalDbTest {
protected:
    ManualClock clock{1'700'000'000'000};
    void SetUp() override {
        LocalDbTest::SetUp();
        Clock::setInstance(&clock);
    }
    void TearDown() override {
        LocalDbTest::TearDown();
        Clock::setInstance(nullptr);
    }

    // A statement on the current database, as the mappers run them.
    tvlo::db::SqlRows query(const std::string& sql, tvlo::db::SqlArgs args = {}) {
        return tvlo::test::runSync(_raw.rawQuery(sql, std::move(args)));
    }
    void exec(const std::string& sql, tvlo::db::SqlArgs args = {}) {
        tvlo::test::runSync(_raw.rawUpdate(sql, std::move(args)));
    }
    Json row(const std::string& table, const std::string& id) {
        auto rows = query("SELECT * FROM " + table + " WHERE id=?", tvlo::db::sqlArgs(id));
        return rows.empty() ? Json() : rows.front();
    }

private:
    TBBase _raw;
};
