// Request numbers of claims and registrations in the real settings store: the key, fresh
// numbers, a simulated restart, the 7-day limit to the microsecond, records that do not read,
// and which answers a registration form shows again.
#include "services/youth/youth_pending_operation.h"
#include "utils/hive/hive_util.h"
#include "youth_fixture.h"

#include <QSet>

namespace {

// All tests share this one instance, so a record left behind by one call is visible to the next
// under the same key.
YouthPendingOperationStore& store() {
    return YouthPendingOperationStore::instance();
}

// User 42, kind registration, target 7. Tests look this key up in the settings directly, because
// an empty read() does not tell whether the record was removed.
const QString key42 = QStringLiteral("youthHomePendingOperation:42:registration:7");

} // namespace

class YouthPendingOperationTest : public YouthTest {};

TEST_F(YouthPendingOperationTest, KeysNameTheUserTheKindAndTheTarget) {
    // _key() takes the kind before the target, while save(), read() and clear() take the target
    // first. Without a user argument it uses the signed-in user, as the last check shows.
    EXPECT_EQ(store()._key(QStringLiteral("registration"), 7, 42), key42);
    EXPECT_EQ(store()._key(QStringLiteral("claim"), 7, 42), QStringLiteral("youthHomePendingOperation:42:claim:7"));
    EXPECT_FALSE(store()._key(QStringLiteral("claim"), 7).has_value()); // signed out
    // A target of 0 and an unknown kind give no key at all, even with a valid user.
    EXPECT_FALSE(store()._key(QStringLiteral("claim"), 0, 42).has_value());
    EXPECT_FALSE(store()._key(QStringLiteral("follow"), 7, 42).has_value());
    signIn(42);
    EXPECT_EQ(store()._key(QStringLiteral("registration"), 7), key42);
}

TEST_F(YouthPendingOperationTest, RequestNumbersAreFreshAndAnswersAreCopied) {
    QSet<QString> seen;
    for (int i = 0; i < 50; ++i) {
        const YouthPendingOperation op = store().create();
        EXPECT_TRUE(op.requestNo.startsWith(QStringLiteral("app-")));
        // The prefix "app-" takes 4 of the 40 characters, which leaves 36 for the part that
        // differs.
        EXPECT_EQ(op.requestNo.size(), 40);
        EXPECT_EQ(op.requestNo, op.requestNo.toLower());
        EXPECT_TRUE(op.answers.is_object() && op.answers.empty());
        seen.insert(op.requestNo);
    }
    EXPECT_EQ(seen.size(), 50);
}

TEST_F(YouthPendingOperationTest, ARecordSurvivesARestartWithItsNumberAnswersAndTime) {
    Json answers = Json::object();
    answers["b"] = "二";
    answers["a"] = Json::array({"C", "A"});
    const YouthPendingOperation op = store().create(answers);
    runSync(store().save(7, op, QStringLiteral("registration"), 42));
    // Closing and reopening the settings between save and read makes the result depend on what was
    // stored, not on objects still held in memory.
    HiveUtil::closeForTesting();
    runSync(HiveUtil::init());

    const std::optional<YouthPendingOperation> back = runSync(store().read(7, QStringLiteral("registration"), 42));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->requestNo, op.requestNo);
    // Comparing the dumps as text makes order count, so the array must come back as C, A.
    EXPECT_EQ(back->answers.dump(), answers.dump());
    EXPECT_EQ(back->createdAtUs(), op.createdAtUs());
    // Another user and the other kind see nothing.
    EXPECT_FALSE(runSync(store().read(7, QStringLiteral("registration"), 43)).has_value());
    EXPECT_FALSE(runSync(store().read(7, QStringLiteral("claim"), 42)).has_value());
    runSync(store().clear(7, QStringLiteral("registration"), 42));
    EXPECT_FALSE(HiveUtil().containsKey(key42));
}

TEST_F(YouthPendingOperationTest, ExactlySevenDaysIsValidAndOneMicrosecondMoreRemovesIt) {
    const qint64 t = 1'700'000'000'123;
    const qint64 sevenDaysMs = 7LL * 24 * 3600 * 1000;
    // The clock is set before create(), because the record takes its creation time from it and the
    // ages below are measured from t.
    clock.setNowMs(t);
    const YouthPendingOperation op = store().create();
    runSync(store().save(7, op, QStringLiteral("registration"), 42));
    clock.setNowMs(t - 1000); // a record from the future (the clock was set back) is valid
    EXPECT_TRUE(runSync(store().read(7, QStringLiteral("registration"), 42)).has_value());
    clock.setNowMs(t + sevenDaysMs);
    EXPECT_TRUE(runSync(store().read(7, QStringLiteral("registration"), 42)).has_value());

    YouthPendingOperation older = op; // created one microsecond before op
    // One millisecond back plus 999 microseconds is one microsecond earlier: (t - 1) * 1000 + 999
    // = t * 1000 - 1.
    older.createdAt.dateTime = op.createdAt.dateTime.addMSecs(-1);
    older.createdAt.microseconds = 999;
    ASSERT_EQ(older.createdAtUs(), op.createdAtUs() - 1);
    // This overwrites the record under the same key while the clock still stands at t plus 7 days.
    // Its age is now one microsecond over the limit, so read() returns nothing and deletes the
    // key.
    runSync(store().save(7, older, QStringLiteral("registration"), 42));
    EXPECT_FALSE(runSync(store().read(7, QStringLiteral("registration"), 42)).has_value());
    EXPECT_FALSE(HiveUtil().containsKey(key42));
}

TEST_F(YouthPendingOperationTest, RecordsThatDoNotReadAreRemovedAndAnEmptyTextStays) {
    struct Case {
        const char* name;
        QString stored;
        // True means that read() returns a record and its key stays; false means that it returns
        // nothing and the key is deleted.
        bool kept;
    };
    const QString created = QStringLiteral("2023-11-14T22:13:20.000");
    // A usable request number and a creation time decide whether a record is kept. Bad or absent
    // answers do not reject it; they become an empty object.
    const QList<Case> cases = {
        {"not JSON", QStringLiteral("{oops"), false},
        {"not a map", QStringLiteral("[1,2]"), false},
        {"blank request number", QStringLiteral(R"({"requestNo":"   ","answers":{},"createdAt":"%1"})").arg(created), false},
        {"no creation time", QStringLiteral(R"({"requestNo":"app-1","answers":{}})"), false},
        {"answers not a map", QStringLiteral(R"({"requestNo":" app-1 ","answers":[1],"createdAt":"%1"})").arg(created), true},
        {"no answers", QStringLiteral(R"({"requestNo":"app-1","createdAt":"%1"})").arg(created), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The text is written straight into the settings, past save(), so that broken records can
        // be planted. The number " app-1 " in one case must come back trimmed.
        runSync(HiveUtil().setBool(key42, HiveValue(c.stored)));
        const auto read = runSync(store().read(7, QStringLiteral("registration"), 42));
        EXPECT_EQ(read.has_value(), c.kept);
        EXPECT_EQ(HiveUtil().containsKey(key42), c.kept);
        if (read) {
            EXPECT_EQ(read->requestNo, QStringLiteral("app-1"));
            EXPECT_TRUE(read->answers.is_object() && read->answers.empty());
        }
    }
    // Empty text is treated as no record instead of a broken one: read() returns nothing but
    // leaves the key.
    runSync(HiveUtil().setBool(key42, HiveValue(QString())));
    EXPECT_FALSE(runSync(store().read(7, QStringLiteral("registration"), 42)).has_value());
    EXPECT_TRUE(HiveUtil().containsKey(key42));
}

TEST_F(YouthPendingOperationTest, WithoutAUserNothingIsReadWrittenOrRemoved) {
    // The record is unreadable and filed under user 0. If an absent user were taken as 0, read()
    // or clear() would remove it, and the last check would notice.
    runSync(HiveUtil().setBool(QStringLiteral("youthHomePendingOperation:0:claim:5"), HiveValue(QStringLiteral("{oops"))));
    EXPECT_FALSE(runSync(store().read(5, QStringLiteral("claim"))).has_value());
    runSync(store().save(5, store().create(), QStringLiteral("claim"), std::nullopt));
    runSync(store().clear(5, QStringLiteral("claim"), std::nullopt));
    EXPECT_TRUE(HiveUtil().containsKey(QStringLiteral("youthHomePendingOperation:0:claim:5")));
}

TEST(YouthRegistrationResumeTest, PendingAnswersWinAndAnotherAccountsAnswersAreNeverShown) {
    Json typed = {{"name", "小林"}};
    YouthPendingOperation pending;
    pending.requestNo = QStringLiteral("app-1");
    pending.answers = {{"name", "已提交"}};
    struct Case {
        const char* name;
        std::optional<YouthPendingOperation> pending;
        std::optional<qint64> loadedFor;
        Json answers;
        bool edited;
    };
    // The current user is 42 in each case. A pending attempt wins even over a form loaded for 43
    // and counts as unedited. Without one, typed answers are dropped only when the form was loaded
    // for a different user.
    const QList<Case> cases = {
        {"pending attempt shows what was sent", pending, 43, pending.answers, false},
        {"typed under another account", std::nullopt, 43, Json::object(), false},
        {"same user signs in again", std::nullopt, 42, typed, true},
        {"before the first load", std::nullopt, std::nullopt, typed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const YouthRegistrationResumeState s = resolveYouthRegistrationResumeState(42, typed, true, c.pending, c.loadedFor);
        EXPECT_EQ(s.answers, c.answers);
        EXPECT_EQ(s.edited, c.edited);
    }
}
