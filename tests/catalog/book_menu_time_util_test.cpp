/*
 * Checks the time text shown for a chapter and the stored choice between its created and changed
 * time. One chapter is formatted under both choices, with a time of 0 read as unknown, and the
 * choice is then refused for a session that has ended.
 */
#include "data/account/account_session_state.h"
#include "pages/book/utils/book_menu_time_util.h"
#include "support/coro.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace {

class BookMenuTimeUtilTest : public AppSupportTest {
protected:
    void SetUp() override { tvlo::test::runSync(HiveUtil::init()); }
    void TearDown() override { HiveUtil::closeForTesting(); }
};

TEST_F(BookMenuTimeUtilTest, FormatsTheChosenTime) {
    ChapterEntity c;
    // Built in local time, so the text expected below holds in whatever time zone the test runs.
    const qint64 created = QDateTime(QDate(2024, 3, 3), QTime(9, 5, 40)).toMSecsSinceEpoch();
    c.createdAt = created;
    c.updatedAt = 0;
    EXPECT_EQ(BookMenuTimeUtil::format(c), QStringLiteral("修改时间未知"));

    int seen = 0;
    const QMetaObject::Connection connection =
        QObject::connect(&BookMenuTimeUtil::changes(), &BookMenuTimeChanges::changed, [&](int) { ++seen; });
    // Taken before the session is cleared. The second store passes this same number, which by then
    // is out of date.
    const int generation = AccountSessionState::instance().generation();
    EXPECT_TRUE(tvlo::test::runSync(BookMenuTimeUtil::setShowCreatedAt(true, generation)));
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(BookMenuTimeUtil::format(c), QStringLiteral("2024-03-03 09:05"));
    c.createdAt = 0;
    EXPECT_EQ(BookMenuTimeUtil::format(c), QStringLiteral("创建时间未知"));

    // A session change in between: nothing is stored.
    AccountSessionState::instance().clear();
    EXPECT_FALSE(tvlo::test::runSync(BookMenuTimeUtil::setShowCreatedAt(false, generation)));
    EXPECT_TRUE(BookMenuTimeUtil::showCreatedAt());
    EXPECT_EQ(seen, 1);
    // The lambda refers to the local counter, while the sender lives on after the test.
    QObject::disconnect(connection);
}

} // namespace
