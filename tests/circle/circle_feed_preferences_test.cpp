// The feed preferences in a real settings file: normalised sort types and a change counter
// that moves only for real changes.
#include "circle_fixture.h"

#include "services/community/circle_feed_preferences.h"
#include "utils/hive/hive_util.h"

using tvlo::test::runSync;

TEST_F(CircleTest, FeedPreferencesNormaliseAndCountOnlyRealChanges) {
    EXPECT_EQ(CircleFeedPreferences::sortType(), "default");
    EXPECT_FALSE(CircleFeedPreferences::simpleMode());
    // setBool takes a HiveValue, so despite its name it stores a string or a number here. Writing
    // past saveSortType puts values into the file that the reader has to turn into "default".
    runSync(HiveUtil().setBool(QStringLiteral("circle_feed_sort_type"), HiveValue(QStringLiteral("foo"))));
    EXPECT_EQ(CircleFeedPreferences::sortType(), "default");
    runSync(HiveUtil().setBool(QStringLiteral("circle_feed_sort_type"), HiveValue(qint64(3))));
    EXPECT_EQ(CircleFeedPreferences::sortType(), "default") << "a value of another type";

    int heard = 0;
    // Declared after heard, so it is destroyed first and ends the connection to the shared
    // instance before the counter goes.
    QObject context;
    QObject::connect(&CircleFeedPreferences::instance(), &CircleFeedPreferences::versionChanged, &context,
                     [&](int) { ++heard; });
    const int start = CircleFeedPreferences::version();
    // The file still holds the number 3, which reads as "default". The save is therefore compared
    // with the normalised value, not with the raw one.
    runSync(CircleFeedPreferences::saveSortType(QStringLiteral("default")));
    EXPECT_EQ(CircleFeedPreferences::version(), start) << "the stored value again";
    runSync(CircleFeedPreferences::saveSortType(QStringLiteral("replyTime")));
    runSync(CircleFeedPreferences::saveSortType(QStringLiteral("replyTime")));
    EXPECT_EQ(CircleFeedPreferences::version(), start + 1);
    EXPECT_EQ(HiveUtil().getString(QStringLiteral("circle_feed_sort_type")), "replyTime");
    runSync(CircleFeedPreferences::saveSimpleMode(false));
    runSync(CircleFeedPreferences::saveSimpleMode(true));
    EXPECT_TRUE(CircleFeedPreferences::simpleMode());
    EXPECT_EQ(CircleFeedPreferences::version(), start + 2);
    // The signal came once for each real change: one sort type and one mode.
    EXPECT_EQ(heard, 2);
}
