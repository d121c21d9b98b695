/*
 * Runs raw SQL through one mapper and waits for it, so that plain test code can arrange rows and a
 * failed statement throws in the test itself.
 */
#pragma once
// A fresh signed-out writing database per test, a pinned clock, and raw SQL helpers for
// arranging and inspecting rows.
#include "data/local/tb_base.h"
#include "local_db/local_db_fixture.h"
#include "support/manual_clock.h"

class WriterMapperTest : public LocalDbTest {
protected:
    ManualClock clock{1'700'000'000'000};
    TBBase base;

    void SetUp() override {
        LocalDbTest::SetUp();
        Clock::setInstance(&clock);
    }
    void TearDown() override {
        // The shared pointer must be cleared before the member clock is destroyed.
        Clock::setInstance(nullptr);
        LocalDbTest::TearDown();
    }

    void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
        tvlo::test::runSync(base.rawUpdate(sql, args));
    }
    tvlo::db::SqlRows rows(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
        return tvlo::test::runSync(base.rawQuery(sql, args));
    }
    Json row(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
        auto r = rows(sql, args);
        // No row gives a null Json, since front() needs at least one.
        return r.empty() ? Json() : r.front();
    }
    qint64 count(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
        return TBBase::firstInt(rows(sql, args));
    }
};
