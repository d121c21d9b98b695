// The portal's request road over a scripted server: the bodies sent, the envelopes turned into
// records or failures in the server's words, lenient reading of odd data, the sign-in gate
// and the one-request guard.
#include "services/youth/youth_home_repository.h"
#include "services/youth/youth_request_guard.h"
#include "utils/log/log_sanitizer.h"
#include "youth_fixture.h"

namespace {

// Calls the repository's coroutines to their end with runSync and compares both sides of the
// exchange: the request the server recorded and the record, value or exception the caller gets.
// Replies are scripted per method and path before the call, and a later script for the same path
// replaces the earlier one. Failures arrive as YouthApiException, whose network flag separates an
// open outcome from a definite refusal. The sign-in gate, the request guard and the log sanitizer
// are checked beside it, as they surround these calls.
const YouthHomeRepository& repo() {
    return YouthHomeRepository::instance();
}

// Turns a thrown YouthApiException into a value the test can inspect, and gives nullopt when the
// call succeeds. Another exception type passes through and fails the test.
template <class T> std::optional<YouthApiException> failureOf(QCoro::Task<T>&& task) {
    try {
        runSync(std::move(task));
    } catch (const YouthApiException& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

class YouthRepositoryTest : public YouthTest {};

TEST_F(YouthRepositoryTest, ListBodiesSendOnlyTheKeysThatHoldValuesInOrder) {
    server.answer("POST /app/youth-home/contents/list", ok(page(1, 1, 0, Json::array())));
    server.answer("POST /app/youth-home/venues/list", ok(page(1, 1, 0, Json::array())));
    // The absent district and venue type leave their keys out of the body altogether and are not
    // sent as null.
    runSync(repo().getContents(QStringLiteral("service"), 2, QStringLiteral("CN"), std::nullopt,
                               QStringLiteral("hot"), std::nullopt));
    // With both filled in, venueTypeId goes before sortType in the body, although the sort is the
    // earlier argument of the call.
    runSync(repo().getContents(QStringLiteral("voucher"), 1, QStringLiteral("310100"), QStringLiteral("310101"),
                               QStringLiteral("comprehensive"), 4));
    // The false flag still has to be sent, because false is a value and only a missing one is
    // dropped. The sort key in this body comes from the repository, as the call passes none.
    runSync(repo().getVenues(false, 1, QStringLiteral("CN"), std::nullopt));
    const auto contents = sent("POST", "/app/youth-home/contents/list");
    ASSERT_EQ(contents.size(), 2);
    EXPECT_EQ(contents[0].json(), Json({{"contentType", "service"}, {"page", 2}, {"pageSize", 10}, {"regionCode", "CN"},
                                        {"sortType", "hot"}}));
    EXPECT_EQ(keysOf(contents[0]), QStringList({"contentType", "page", "pageSize", "regionCode", "sortType"}));
    EXPECT_EQ(keysOf(contents[1]),
              QStringList({"contentType", "page", "pageSize", "regionCode", "districtCode", "venueTypeId", "sortType"}));
    const auto venues = sent("POST", "/app/youth-home/venues/list");
    ASSERT_EQ(venues.size(), 1);
    EXPECT_EQ(venues[0].json(), Json({{"page", 1}, {"pageSize", 10}, {"regionCode", "CN"}, {"openOnly", false},
                                      {"sortType", "comprehensive"}}));
    EXPECT_EQ(keysOf(venues[0]), QStringList({"page", "pageSize", "regionCode", "openOnly", "sortType"}));
}

TEST_F(YouthRepositoryTest, SignedCallsUseTheirMethodsAndCarryTheSignature) {
    server.answer("PUT /app/youth-home/venues/9/follow", ok(nullptr));
    server.answer("DELETE /app/youth-home/venues/9/follow", ok("0"));
    server.answer("POST /app/youth-home/activities/7/registrations", ok({{"registrationId", 3}, {"status", "pending"}}));
    server.answer("POST /app/youth-home/contents/5/claim", ok({{"rightId", 11}}));
    EXPECT_TRUE(runSync(repo().setFollow(9, true)));   // data null: the state asked for
    EXPECT_FALSE(runSync(repo().setFollow(9, false))); // "0"
    // The keys are deliberately not in alphabetical order: phone, name, tags. The body has to list
    // them as they were added, which a sorting container would break.
    Json answers = Json::object();
    answers["phone"] = "138";
    answers["name"] = "小林";
    answers["tags"] = Json::array({"C", "A"});
    const YouthRegistrationResultEntity reg =
        runSync(repo().registerActivity(7, QStringLiteral("app-1"), answers));
    EXPECT_EQ(reg.registrationId, 3);
    EXPECT_EQ(runSync(repo().claim(5, QStringLiteral("app-2"))).rightId, 11);

    const auto put = sent("PUT", "/app/youth-home/venues/9/follow");
    const auto del = sent("DELETE", "/app/youth-home/venues/9/follow");
    const auto regs = sent("POST", "/app/youth-home/activities/7/registrations");
    const auto claims = sent("POST", "/app/youth-home/contents/5/claim");
    // The sizes are asserted first because the loop below takes element 0 of each list.
    ASSERT_EQ(put.size(), 1);
    ASSERT_EQ(del.size(), 1);
    ASSERT_EQ(regs.size(), 1);
    ASSERT_EQ(claims.size(), 1);
    for (const RecordedRequest& r : {put[0], del[0], regs[0], claims[0]}) {
        EXPECT_TRUE(r.header("X-SIGNATURE").has_value()) << r.path.toStdString();
    }
    // Compares the text and not the parsed value, so the order of keys and answers counts. The
    // answers object becomes a list of fieldId and value pairs, and a multiple choice stays an
    // array inside its pair.
    EXPECT_EQ(regs[0].json().dump(), R"({"requestNo":"app-1","answers":[{"fieldId":"phone","value":"138"},)"
                                     R"({"fieldId":"name","value":"小林"},{"fieldId":"tags","value":["C","A"]}]})");
    EXPECT_EQ(claims[0].json(), Json({{"requestNo", "app-2"}}));
}

TEST_F(YouthRepositoryTest, FailuresCarryTheServersWordsAndWhetherTheOutcomeIsOpen) {
    // An empty message here means the exact wording is left open. The loop still requires some
    // text, so the user is not shown a blank failure.
    struct Case {
        const char* name;
        PeerResponse reply;
        QString message;
        bool network;
    };
    // The flag follows from where the failure arose. A refusal by the service is definite even
    // with code 500, and its message is trimmed or, if blank, replaced by a general one. A lost
    // connection, a plain 502 and a 200 that is not JSON leave open whether the claim went
    // through, so they count as network failures.
    const QList<Case> cases = {
        {"blank business message", refuse("  ", 500), QStringLiteral("请求未完成，请稍后重试"), false},
        {"business refusal", refuse(" 名额已满 ", 409), QStringLiteral("名额已满"), false},
        {"no reply at all", [] { PeerResponse r; r.dropConnection = true; return r; }(), QString(), true},
        {"gateway error", PeerResponse::text("bad gateway", 502), QString(), true},
        {"reply that is not JSON", PeerResponse::text("<html>", 200, "text/html"), QStringLiteral("服务器响应格式异常"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("POST /app/youth-home/contents/5/claim", c.reply);
        const std::optional<YouthApiException> e = failureOf(repo().claim(5, QStringLiteral("app-x")));
        ASSERT_TRUE(e.has_value());
        if (!c.message.isEmpty()) {
            EXPECT_EQ(e->message(), c.message);
        }
        EXPECT_FALSE(e->message().isEmpty());
        EXPECT_EQ(e->toString(), e->message());
        EXPECT_EQ(e->isNetwork(), c.network);
    }
    // No network and no response are never definite, whatever the transport said.
    EXPECT_TRUE(YouthHomeRepository::_failureOf(600, QStringLiteral("无网络连接"), false).isNetwork());
    EXPECT_TRUE(YouthHomeRepository::_failureOf(-1, QString(), false).isNetwork());
}

TEST_F(YouthRepositoryTest, DataOfTheWrongShapeGivesDefaults) {
    // Null data does not fail the call. The home record falls back to its own title and slogan,
    // and its lists stay empty.
    server.answer("GET /app/youth-home/home", ok(nullptr));
    const YouthHomeEntity home = runSync(repo().getHome());
    EXPECT_EQ(home.title, QStringLiteral("青年之家"));
    EXPECT_EQ(home.slogan, QStringLiteral("凝聚青年 服务青年"));
    EXPECT_TRUE(home.banners.isEmpty() && home.venueTypes.isEmpty() && home.contentTabs.isEmpty());

    server.answer("POST /app/youth-home/rights/list", ok(nullptr));
    const auto empty = runSync(repo().getRights(std::nullopt, 1, std::nullopt));
    EXPECT_EQ(empty.currentPage, 1);
    EXPECT_EQ(empty.totalPage, 1);
    EXPECT_EQ(empty.totalCount, 0);
    EXPECT_TRUE(empty.list.isEmpty());
    // Filters without a value are absent from this body too, and the page size for rights is 8,
    // not the 10 used for contents and venues.
    EXPECT_EQ(sent("POST", "/app/youth-home/rights/list")[0].json(), Json({{"page", 1}, {"pageSize", 8}}));

    // Numbers are read leniently: the text "3" becomes 3, and 4.7 is cut to 4, not rounded to 5.
    // The list entry 5 is no object, yet it stays as an empty record, so the list keeps its two
    // entries.
    server.answer("POST /app/youth-home/rights/list",
                  ok({{"currentPage", 2}, {"totalPage", "3"}, {"totalCount", 4.7}, {"list", Json::array({5, {{"contentTitle", "票"}}})}}));
    const auto odd = runSync(repo().getRights(QStringLiteral("voucher"), 2, QStringLiteral("unused")));
    EXPECT_EQ(odd.totalPage, 3);
    EXPECT_EQ(odd.totalCount, 4);
    ASSERT_EQ(odd.list.size(), 2);
    EXPECT_TRUE(odd.list[0].contentTitle.isEmpty());
    EXPECT_EQ(odd.list[1].contentTitle, QStringLiteral("票"));

    server.answer("POST /app/youth-home/notifications/list", ok(page(1, 1, 0, Json::array())));
    // A missing unreadCount and a null one differ: without the key the value stays unset, while
    // null reads as 0.
    EXPECT_FALSE(runSync(repo().getNotifications(1, 8, false)).unreadCount.has_value());
    Json withNull = page(1, 1, 0, Json::array());
    withNull["unreadCount"] = nullptr;
    server.answer("POST /app/youth-home/notifications/list", ok(withNull));
    EXPECT_EQ(runSync(repo().getNotifications(1, 8, false)).unreadCount, std::optional<qint64>(0));

    // An object where a plain flag was expected still counts as read, since the call itself
    // succeeded.
    server.answer("PUT /app/youth-home/notifications/4/read", ok({{"x", 1}}));
    EXPECT_TRUE(runSync(repo().markNotificationRead(4)));
    // An object in place of the field list gives an empty form and no exception.
    server.answer("GET /app/youth-home/activities/7/form", ok({{"not", "a list"}}));
    EXPECT_TRUE(runSync(repo().getActivityForm(7)).isEmpty());
    // The count follows the same lenient reading: "12" gives 12, 3.9 is cut to 3, and an object or
    // null gives 0.
    for (const auto& [data, count] : QList<QPair<Json, qint64>>{{"12", 12}, {3.9, 3}, {Json::object(), 0}, {nullptr, 0}}) {
        server.answer("PUT /app/youth-home/notifications/read-all", ok(data));
        EXPECT_EQ(runSync(repo().markAllNotificationsRead()), count) << data.dump();
    }
}

TEST_F(YouthRepositoryTest, SignInGateAsksWithTheActionsTagOnlyWhenSignedOut) {
    // Signed out, the gate answers false and records the tag of the dialog it asked with. Once
    // signed in it answers true, and the list of tags stays at one entry.
    EXPECT_FALSE(runSync(requireYouthLogin(QStringLiteral("youth_home_rights_login_dialog"))));
    EXPECT_EQ(loginTags, QStringList({"youth_home_rights_login_dialog"}));
    signIn(42);
    EXPECT_TRUE(runSync(requireYouthLogin(QStringLiteral("youth_home_claim_login_dialog"))));
    EXPECT_EQ(loginTags.size(), 1);
}

TEST(YouthRequestGuardTest, OneRequestAtATimeAndOnlyTheLatestTokenCompletes) {
    YouthRequestGuard guard;
    const std::optional<qint64> first = guard.tryBegin();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(guard.tryBegin().has_value());
    // Cancelling frees the guard for a new request but makes the old token worthless, so a late
    // reply to the first request cannot end the second.
    guard.cancel();
    EXPECT_FALSE(guard.complete(*first));
    const std::optional<qint64> second = guard.tryBegin();
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*second, *first);
    EXPECT_TRUE(guard.complete(*second));
    // A token works once. Completing it a second time is refused, and the guard stays free.
    EXPECT_FALSE(guard.complete(*second));
    EXPECT_FALSE(guard.isBusy());
}

TEST_F(YouthRepositoryTest, CredentialsNeverReachALogLineInTheClear) {
    const Json reply = {{"rightId", 7},
                        {"businessNo", "YH7"},
                        {"qrPayload", "YH-CRED:secret-payload"},
                        {"backupCode", "12345678"}};
    // Searches the whole dumped text, so a secret left under another key would be found as well.
    const QString dumped = LogSanitizer::sanitizeValue(reply).dump().c_str();
    EXPECT_FALSE(dumped.contains(QStringLiteral("secret-payload")));
    EXPECT_FALSE(dumped.contains(QStringLiteral("12345678")));
    const Json nested = LogSanitizer::sanitizeValue({{"credential", reply}});
    EXPECT_EQ(nested.at("credential"), "[REDACTED]"); // an object under the key goes whole
    // The same fields have to be hidden when the JSON sits inside an ordinary sentence, where
    // there is no parsed value to walk through.
    const QString line = LogSanitizer::sanitizeText(QStringLiteral(R"(reply {"qrPayload":"YH-CRED:x","backupCode":"87654321"})"));
    EXPECT_FALSE(line.contains(QStringLiteral("YH-CRED:x")));
    EXPECT_FALSE(line.contains(QStringLiteral("87654321")));
    // The record's own text form is checked separately, because printing a credential does not
    // pass through the sanitizer calls above.
    const QString record = YouthCredentialEntity::fromJson(reply).toString();
    EXPECT_TRUE(record.contains(QStringLiteral(R"("credential":"[REDACTED]")")));
    EXPECT_FALSE(record.contains(QStringLiteral("12345678")));
}
