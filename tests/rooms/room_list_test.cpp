// The writing-room tab against the room server on 127.0.0.1: the list page by page with its
// tips, the user's own room alone, signed-out actions, random match, the card parts, and
// taking the own room up on this computer.
#include "support/accessibility_walk.h"
#include "room_views_fixture.h"

#include "pages/spelling/spelling_page.h"
#include "pages/spelling/spelling_page_content.h"
#include "support/shown_toast.h"
#include "utils/error_zone.h"

#include "utils/url_launch_util.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QTest>
#include <QUrl>

using namespace rooms_test;

namespace {

// A page of the room list: `count` waiting rooms from id `firstId` on.
Json roomPage(int count, qint64 firstId = 100) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(roomReply(firstId + i, QStringLiteral("1"), Member{.userId = 900 + i}));
    }
    // The totals stay the same whatever count is. They promise more pages even beside a short
    // list, so a test that then reads "no more" shows that the page goes by the number of rooms
    // received.
    return Json{{"currentPage", 1}, {"totalPage", 9}, {"pageSize", 20}, {"totalCount", 180}, {"list", list}};
}

// `fields` go into the room record; `top` beside it in the response (the owner's level).
RoomEntity roomOf(const Json& fields, const QString& status, const std::vector<Json>& members = {},
                  const Json& top = Json::object()) {
    // Starts from a complete reply and lays the given values over it, so a test names just the
    // fields it is about.
    Json reply = roomReply(kRoom, status);
    for (auto it = top.begin(); it != top.end(); ++it) {
        reply[it.key()] = it.value();
    }
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        reply["room"][it.key()] = it.value();
    }
    // An empty list means "keep the default members", not "a room without members".
    if (!members.empty()) {
        reply["roomUserList"] = Json::array();
        for (const Json& m : members) {
            reply["roomUserList"].push_back(m);
        }
    }
    // Goes through the same parsing as a server reply, so the tests of the card parts cover the
    // field names too.
    return RoomEntity::fromResponseData(reply);
}

} // namespace

// The page is created by openPage and not in SetUp, so a test can first choose the account, the
// server's room and the queued replies that the page will meet when it opens.
class RoomListPageTest : public RoomViewsTest {
protected:
    void SetUp() override {
        RoomViewsTest::SetUp();
        UserEntity me;
        me.userId = kUser;
        me.nick = QStringLiteral("青柠");
        Account::instance().setSignedIn(me, QString::fromLatin1(token));
        // Counts the requests to sign in instead of opening a dialog. co_return makes the lambda a
        // coroutine that ends at once, so an action awaiting it can be run to its end.
        SpellingPageContent::loginDialog() = [this]() -> QCoro::Task<void> {
            ++logins;
            co_return;
        };
    }
    void TearDown() override {
        // The page uses the logic and sits in the window, both of which belong to the base
        // fixture, so it is destroyed first. The login hook captures this fixture and is cleared
        // before the fixture goes.
        page.reset();
        SpellingPageContent::loginDialog() = nullptr;
        RoomViewsTest::TearDown();
    }
    void openPage() {
        page = std::make_unique<SpellingPage>(logic.get(), window.get());
        // A fixed size keeps the layout, and with it the pictures, the same from run to run.
        page->setGeometry(0, 0, 1100, 760);
        page->show();
    }
    QList<RecordedRequest> listRequests() const { return requestsTo("/app/room/list"); }
    // Queue the answer before the action that asks for it; the page sends its first request on
    // opening.
    void answerList(const Json& data) { queueReply("/app/room/list", PeerResponse::json(envelope(data))); }

    std::unique_ptr<SpellingPage> page;
    int logins = 0;
};

TEST_F(RoomListPageTest, ThePagesAreAskedInTurnAndTheTipsTellWhatCame) {
    answerList(roomPage(20));
    openPage();
    ASSERT_TRUE(waitUntil([&] { return page->rooms().size() == 20; }));
    ASSERT_EQ(listRequests().size(), 1);
    // Compares the text of the body, so the order of the keys and the number types count as well
    // as the values.
    EXPECT_EQ(listRequests()[0].json().dump(), R"({"page":1,"pageSize":20,"descField":"created_at","ascField":"status"})");
    EXPECT_EQ(page->subtitleText(), "20 个房间");

    // Exactly 20 on page 2, then a short page 3; the cards shown stay, the new ones are added.
    const QPointer<SpellingRoomCard> firstCard = page->content()->cards().value(0);
    // A QPointer turns null when its card is deleted. The comparison after the next page therefore
    // fails if the cards were rebuilt, even if a new one took the old address.
    ASSERT_TRUE(firstCard);
    answerList(roomPage(20, 200));
    ErrorZone::spawn(page->loadMoreRoomListWithTip());
    ASSERT_TRUE(waitForToast("加载更多房间列表成功"));
    EXPECT_EQ(page->content()->cards().value(0), firstCard.data()) << "a further page appends";
    EXPECT_EQ(listRequests().last().json()["page"], 2);
    EXPECT_EQ(page->rooms().size(), 40);
    // Three rooms are fewer than a full page of 20, which selects the "no more" tip. They are
    // still added: 20 + 20 + 3 = 43.
    answerList(roomPage(3, 300));
    ErrorZone::spawn(page->loadMoreRoomListWithTip());
    ASSERT_TRUE(waitForToast("没有更多数据了"));
    EXPECT_EQ(listRequests().last().json()["page"], 3);
    EXPECT_EQ(page->rooms().size(), 43);
    EXPECT_EQ(page->content()->cards().size(), 43);

    // A failed page is asked for again, not skipped.
    queueReply("/app/room/list", PeerResponse::json(Json{{"status", 500}, {"message", "列表暂不可用"}}));
    ErrorZone::spawn(page->loadMoreRoomListWithTip());
    ASSERT_TRUE(waitForToast("列表暂不可用"));
    // The number asked for is one past the last page that arrived. The failure leaves that at 3,
    // so the next try asks for 4 again.
    EXPECT_EQ(listRequests().last().json()["page"], 4);
    EXPECT_EQ(page->rooms().size(), 43) << "the list stays as it was";
    answerList(roomPage(20, 400));
    ErrorZone::spawn(page->loadMoreRoomListWithTip());
    ASSERT_TRUE(waitForToast("加载更多房间列表成功"));
    EXPECT_EQ(listRequests().last().json()["page"], 4);

    // A refresh with fewer than 20 rooms says there is no more, never that it refreshed.
    answerList(roomPage(19));
    ErrorZone::spawn(page->refreshRoomListWithTip());
    ASSERT_TRUE(waitForToast("没有更多数据了"));
    EXPECT_EQ(listRequests().last().json()["page"], 1);
    // A refresh replaces the list instead of adding to it: the rooms from all earlier pages give
    // way to these 19, and counting starts again at page 1.
    EXPECT_EQ(page->rooms().size(), 19);
    EXPECT_EQ(page->pageNumber(), 1);
    // A full page is what it takes for the refresh to report success.
    answerList(roomPage(20));
    ErrorZone::spawn(page->refreshRoomListWithTip());
    ASSERT_TRUE(waitForToast("刷新房间列表成功"));
}

TEST_F(RoomListPageTest, WithItsOwnRoomThePageShowsOnlyThatRoomAndRefusesTheWaysIn) {
    Member elsewhere{.deviceUuid = QStringLiteral("other-device")};
    // The user is a member of this room, but from another device. That is enough to count as
    // having a room, even though this computer is not in it.
    setServerRoom(roomReply(kRoom, "1", elsewhere));
    openPage();
    ASSERT_TRUE(waitUntil([&] { return logic->notOverRoom().has_value(); }));
    settle();
    // Knowing about the own room comes before the list, so not even a first page is requested.
    EXPECT_TRUE(listRequests().isEmpty());
    ASSERT_EQ(page->content()->cards().size(), 1);
    EXPECT_EQ(page->content()->cards()[0]->room().id, kRoom);
    EXPECT_EQ(page->subtitleText(), "当前已加入房间");

    // The ways to other rooms, coroutines and plain calls alike, wrapped so that one loop can
    // check them.
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"刷新", [&] { ErrorZone::spawn(page->refreshRoomListWithTip()); }},
        {"更多", [&] { ErrorZone::spawn(page->loadMoreRoomListWithTip()); }},
        {"搜索房间", [&] { page->showSearchRoomDialog(); }},
        {"自由匹配", [&] { page->showRandomJoinRoomDialog(); }},
        {"创建房间", [&] { ErrorZone::spawn(page->showCreateRoomDialog()); }},
    };
    for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name);
        // The five actions end in the same toast, so the previous one has to be gone before the
        // next is tried.
        overlay().reset();
        act();
        EXPECT_TRUE(waitForToast("您已在拼字房间内"));
        settle();
        EXPECT_EQ(topContent(), nullptr) << "no dialog opens";
    }
    EXPECT_TRUE(listRequests().isEmpty());
}

TEST_F(RoomListPageTest, SignedOutEveryActionButTheRulesAsksForSignIn) {
    // Signs out before the page exists, so the page is built in its signed-out form and does not
    // change into it.
    tvlo::test::runSync(Account::instance().clear());
    openPage();
    settle();
    QWidget* placeholder = page->content()->findChild<QWidget*>("signedOutPlaceholder");
    ASSERT_NE(placeholder, nullptr);
    // A reader hears why the page is empty.
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(placeholder);
    EXPECT_EQ(text->role(), QAccessible::StaticText);
    EXPECT_EQ(text->text(QAccessible::Name), "单机模式不能参加拼字");
    EXPECT_EQ(page->subtitleText(), "单机模式");
    // The two list buttons have nothing to act on here and are hidden. The others stay visible,
    // since clicking them leads to the sign-in.
    for (QWidget* b : page->findChildren<QWidget*>("barButton")) {
        const bool signedInOnly = b->accessibleName() == "刷新" || b->accessibleName() == "更多";
        EXPECT_EQ(b->isVisible(), !signedInOnly) << b->accessibleName().toStdString();
    }
    page->showSearchRoomDialog();
    page->showRandomJoinRoomDialog();
    // The coroutine actions are run to their end, so their call to the login hook has happened
    // before the count below.
    tvlo::test::runSync(page->showCreateRoomDialog());
    tvlo::test::runSync(page->showOrganizerInfoDialog());
    page->showRecordDialog();
    page->showSettingDialog();
    settle();
    // One for each of the six actions above; a second prompt from any of them would show here.
    EXPECT_EQ(logins, 6);
    QList<QUrl> opened;
    // Catches the address instead of starting a browser. The lambda refers to the local list, so
    // the opener is taken out again as soon as the call is done.
    UrlLaunchUtil::setOpenerForTesting([&opened](const QUrl& u) {
        opened << u;
        return true;
    });
    page->openRules();
    UrlLaunchUtil::setOpenerForTesting(nullptr);
    EXPECT_EQ(logins, 6);
    ASSERT_EQ(opened.size(), 1);
    // Checks the path alone and leaves the host open.
    EXPECT_EQ(opened[0].path(), "/room-rules.html");
    // Signed out, neither opening the page nor any of the actions may reach the server.
    EXPECT_TRUE(http().requests().isEmpty());
}

TEST_F(RoomListPageTest, RandomMatchAndSearchJoinThroughTheCardsPath) {
    // An empty list is enough: the joins below start from a match or a number, not from a card.
    answerList(roomPage(0));
    openPage();
    ASSERT_TRUE(waitUntil([&] { return listRequests().size() == 1; }));
    // The match refused: its message, nothing else.
    queueReply("/app/room/random", PeerResponse::json(Json{{"status", 500}, {"message", "暂无可匹配的房间"}}));
    tvlo::test::runSync(page->randomSearchRoom(3));
    ASSERT_TRUE(waitForToast("暂无可匹配的房间"));
    ASSERT_EQ(requestsTo("/app/room/random").size(), 1);
    // The mode is passed as a number but sent as a string, and rooms already running are asked for
    // too.
    EXPECT_EQ(requestsTo("/app/room/random")[0].json().dump(), R"({"mode":"3","includeMidJoin":true})");

    // A match goes on to read that room afresh before anything else.
    queueReply("/app/room/random", PeerResponse::json(envelope(roomReply(77, "3"))));
    queueReply("/app/room/info", PeerResponse::json(envelope(roomReply(77, "3"))));
    // The room comes back with status "3", so the fresh reading ends in the "over" toast and no
    // join has to be scripted.
    tvlo::test::runSync(page->randomSearchRoom(1));
    ASSERT_TRUE(waitForToast("已结束拼字"));
    EXPECT_EQ(requestsTo("/app/room/random").last().json()["mode"], "1");
    // The id is taken from the matched room, whatever mode was asked for.
    EXPECT_EQ(requestsTo("/app/room/info").last().json()["roomId"], 77);

    // The search takes six digits at most and joins by that number.
    page->showSearchRoomDialog();
    settle();
    EXPECT_EQ(texts("dialogTitle"), QStringList{"搜索房间"});
    auto* input = find<QLineEdit>("singleFieldInput");
    ASSERT_NE(input, nullptr);
    // The letter is dropped and the seventh digit finds no place: "12a34567" becomes "123456".
    QTest::keyClicks(input, "12a34567");
    EXPECT_EQ(input->text(), "123456");
    queueReply("/app/room/info", PeerResponse::json(envelope(roomReply(123456, "3"))));
    click("confirmButton");
    // The first reading came from the match above, so the second belongs to this search.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/app/room/info").size() == 2; }));
    EXPECT_EQ(requestsTo("/app/room/info").last().json()["roomId"], 123456);
}

// Needs no fixture: the card's static functions are given a room and no widget is built.
TEST(RoomCardParts, StatusModeTargetBadgeAndJoinFollowTheRoom) {
    const struct {
        const char* status;
        bool midJoin;
        const char* text;
        QRgb accent;
        double alpha;
        const char* join; // "" when no button
    } statuses[] = {
        {"1", false, "等待开赛", 0xFF2F6FDB, 1, "加入"},
        {"2", true, "可中途加入", 0xFFF59E0B, 1, "中途加入"},
        {"2", false, "已开赛", 0xFF64748B, 0.76, ""},
        {"3", true, "已关闭", 0xFFA0A7B2, 0.58, ""},
        {"9", false, "未知状态", 0xFF8F98A3, 1, ""},
    };
    // For status "2" allowMidJoin decides text, colour, opacity and button together. For status
    // "3" it is true and changes nothing, as a closed room stays closed. An unknown status gets a
    // text of its own and no button.
    for (const auto& c : statuses) {
        SCOPED_TRACE(c.text);
        const RoomEntity room = roomOf(Json{{"allowMidJoin", c.midJoin}}, QString::fromLatin1(c.status));
        EXPECT_EQ(SpellingRoomCard::statusText(room), QString::fromUtf8(c.text));
        EXPECT_EQ(SpellingRoomCard::roomAccentColor(room).rgba(), c.accent);
        EXPECT_DOUBLE_EQ(SpellingRoomCard::roomContentAlpha(room), c.alpha);
        // An empty join text has the terminating zero as its first character, so *c.join tells
        // whether a button is expected.
        EXPECT_EQ(SpellingRoomCard::canJoinRoom(room), *c.join != 0);
        if (*c.join) {
            EXPECT_EQ(SpellingRoomCard::roomJoinButtonText(room), QString::fromUtf8(c.join));
        }
    }
    const struct {
        Json fields;
        const char* target;
    } targets[] = {
        {Json{{"mode", "3"}, {"target", 3000}, {"challengeDifficulty", 4}}, "3000字 · 极限"},
        {Json{{"mode", "3"}, {"target", 3000}}, "3000字 · 普通"},
        {Json{{"mode", "2"}, {"target", 90}}, "90分钟"},
        {Json{{"mode", "1"}}, "0字"},
    };
    // The mode picks the unit, words or minutes. Mode "3" adds the difficulty's name, and without
    // a given difficulty it reads as the normal one.
    for (const auto& c : targets) {
        EXPECT_EQ(SpellingRoomCard::roomTargetText(roomOf(c.fields, "1")), QString::fromUtf8(c.target));
    }
    // Level 2: the orange badge while waiting, none once over.
    const Json organizer{{"ownerOrganizerLevel", 2}, {"ownerOrganizerLevelName", "见习主理"}};
    // The level is read from beside the room record, so it goes into the last argument; the empty
    // braces keep the default members.
    EXPECT_TRUE(SpellingRoomCard::shouldShowOwnerOrganizerBadge(roomOf(Json::object(), "1", {}, organizer)));
    EXPECT_FALSE(SpellingRoomCard::shouldShowOwnerOrganizerBadge(roomOf(Json::object(), "3", {}, organizer)));
    // Without a level in the reply there is no badge, even while the room is waiting.
    EXPECT_FALSE(SpellingRoomCard::shouldShowOwnerOrganizerBadge(roomOf(Json::object(), "1")));
    const struct {
        qint64 level;
        QRgb from, to, border, shadow;
        double shadowAlpha;
    } badges[] = {{8, 0xFF24201C, 0xFF9A6A22, 0xFFE3BC69, 0xFF9A6A22, 0.28},
                  {5, 0xFF6B3D9A, 0xFFD59A2A, 0xFFFFD782, 0xFFD59A2A, 0.24},
                  {4, 0xFF2F6FDB, 0xFF33A6A6, 0xFF9DD6F2, 0xFF2F6FDB, 0.20},
                  {2, 0xFFB46A1F, 0xFFE0A341, 0xFFFFD38A, 0xFFB46A1F, 0.20}};
    for (const auto& b : badges) {
        const SpellingRoomCard::OrganizerBadgeStyle style = SpellingRoomCard::organizerBadgeStyle(b.level);
        EXPECT_EQ(style.from.rgba(), b.from) << b.level;
        EXPECT_EQ(style.to.rgba(), b.to) << b.level;
        EXPECT_EQ(style.border.rgba(), b.border) << b.level;
        // rgb() leaves the opacity out, so it is compared on the next line with a small tolerance:
        // QColor stores it in integer steps, and 0.28 does not come back exactly.
        EXPECT_EQ(style.shadow.rgb(), b.shadow) << b.level;
        EXPECT_NEAR(style.shadow.alphaF(), b.shadowAlpha, 0.005) << b.level;
    }
}

TEST_F(RoomListPageTest, SevenWaitingMembersShowSixAvatarsAndTheCardsLookRightInBothThemes) {
    std::vector<Json> members;
    // Seven members in a room for eight: one more than the stack shows, yet the room is not full.
    for (int i = 1; i <= 7; ++i) {
        members.push_back(Json{{"userId", i}, {"status", "1"}, {"joinIndex", i}, {"userNick", "书友"}});
    }
    const QList<RoomEntity> rooms = {
        roomOf(Json{{"maxUserCount", 8}}, "1", members, Json{{"ownerOrganizerLevel", 2}, {"ownerOrganizerLevelName", "见习主理"}}),
        roomOf(Json{{"allowMidJoin", true}, {"mode", "2"}, {"target", 60}}, "2"),
        roomOf(Json{{"allowMidJoin", false}, {"mode", "3"}, {"target", 3000}, {"challengeDifficulty", 4}}, "2"),
        roomOf(Json::object(), "3"),
        roomOf(Json::object(), "7"),
    };
    // The content is used without the page around it, so no list request can replace the rooms set
    // here.
    auto content = std::make_unique<SpellingPageContent>(*logic, window.get());
    content->setGeometry(0, 0, 1100, 760);
    content->show();
    content->setRooms(rooms);
    settle();
    QWidget* stack = content->cards()[0]->findChild<QWidget*>("avatarStack");
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->property("avatarCount").toInt(), 6);
    // Six avatars overlap: five show 21.32 each and the last its full 28.32, together 134.92,
    // rounded to 135. A seventh would make the stack wider.
    EXPECT_EQ(stack->width(), qRound(5 * 21.32 + 28.32));
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        content->setRooms(rooms);
        settle();
        const QImage img = tvlo::test::capturePng(window.get(), dark ? "room_list_cards_dark" : "room_list_cards_light");
        // Looks at the first card's part of the picture, so an empty or wrongly coloured card is
        // not hidden by the rest of the window.
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), content->cards()[0]), dark, 300));
        // The badge's shadow: just below the pill the card is tinted toward the level's
        // orange-brown, and it fades out before the badge's own edge.
        QWidget* badge = content->cards()[0]->findChild<QWidget*>("organizerBadge");
        ASSERT_NE(badge, nullptr);
        const QRect b = tvlo::test::regionOf(img, window.get(), badge);
        // Picture pixels per widget unit, which differs from 1 on a dense screen. At a ratio of 2,
        // a badge 24 high is sampled 21 * 2 = 42 pixels below its top.
        const double px = b.height() / double(badge->height());
        const QColor under = img.pixelColor(b.center().x(), b.top() + qRound((badge->height() - 3) * px));
        const QColor edge = img.pixelColor(b.center().x(), b.bottom());
        const QColor card = ThemeUtil::containerColor();
        // Orange-brown has more red than blue. Measuring that surplus against the card's own
        // colour makes the same check work on a light and on a dark card.
        EXPECT_GT(under.red() - under.blue(), card.red() - card.blue() + 4) << (dark ? "dark" : "light");
        // Compares distances from the card's colour: the last row of the badge must be nearer to
        // it than the sample inside the shadow.
        EXPECT_LT(std::abs(edge.red() - card.red()) + std::abs(edge.blue() - card.blue()),
                  std::abs(under.red() - card.red()) + std::abs(under.blue() - card.blue()))
            << (dark ? "dark" : "light");
    }
    // Puts the light theme back, so that what runs later does not start in the dark one.
    tvlo::test::useTheme(window.get(), false);
}

// ---- taking the own room up on this computer ----

TEST_F(RoomListPageTest, TakingTheRoomUpTellsWhyItCannot) {
    // Two different failures: the server could not say, or it said clearly that there is no active
    // room. The user must be able to tell them apart, and the server's own "x" is not shown.
    const struct {
        const char* name;
        PeerResponse reply;
        const char* toast;
    } cases[] = {
        {"check failed", PeerResponse::json(Json{{"status", 500}, {"message", "x"}}), "暂时无法确认房间状态，请检查网络后重试"},
        {"no room", PeerResponse::json(envelope(Json{{"hasActiveRoom", false}})), "房间已结束拼字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay().reset();
        queueReply("/app/room/activeRoom/v2", c.reply);
        tvlo::test::runSync(logic->activateJoinedRoomOnCurrentDevice());
        EXPECT_TRUE(waitForToast(QString::fromUtf8(c.toast)));
        // The question about switching devices comes after a successful check, so neither case may
        // get as far as raising it.
        EXPECT_TRUE(alerts.empty());
        EXPECT_FALSE(logic->isInRoom());
    }
}

TEST_F(RoomListPageTest, SwitchingDevicesNamesTheOtherDeviceAndToastsOnlyOutsideThePage) {
    for (const bool isJoinPage : {false, true}) {
        SCOPED_TRACE(isJoinPage ? "from the page" : "from the floating panel");
        // Both passes run on the same logic, so the room, the question and the toast of the first
        // have to go before the second.
        logic->clearJoinedRoomAll();
        alerts.clear();
        overlay().reset();
        Json elsewhere = roomReply(kRoom, "2", Member{.deviceUuid = QStringLiteral("other-device")});
        // With an empty device name the question falls back to the general "其他设备".
        elsewhere["roomUserList"][0]["deviceName"] = "";
        setServerRoom(elsewhere);
        int activated = 0;
        int roomViews = 0;
        SpellingLogic::viewHooks().showRoomDialog = [&roomViews] { ++roomViews; };
        // Returns with the question on screen. The switch itself has not begun; it hangs on the
        // alert's onConfirm.
        tvlo::test::runSync(logic->activateJoinedRoomOnCurrentDevice(isJoinPage, [&activated] { ++activated; }));
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].content, "当前拼字房间正在「其他设备」在线。切换后将使用当前设备继续拼字，是否确认切换？");
        EXPECT_FALSE(alerts[0].dismissible);
        // alreadyJoined spares the confirmation of a running race, although the status is "2".
        // Both replies must be queued before onConfirm starts the join.
        queueReply("/app/room/join-preview",
                   PeerResponse::json(envelope(Json{{"roomId", kRoom}, {"status", "2"}, {"canJoin", true},
                                                    {"alreadyJoined", true}, {"serverTimeEpochMillis", 1}})));
        queueReply("/app/room/join", PeerResponse::json(envelope(roomReply(kRoom, "2"))));
        alerts[0].onConfirm();
        ASSERT_TRUE(waitUntil([&] { return activated == 1; }));
        settle();
        // Compares two truth values, so it checks both directions: the toast appears from the
        // floating panel and stays away from the page.
        EXPECT_EQ(tvlo::test::shownToastText() == "已切换至当前设备", !isJoinPage);
        // Called from the page, the room view opens once; from the panel it is left to the
        // caller's callback.
        EXPECT_EQ(roomViews, isJoinPage ? 1 : 0);
        // Takes the room away from the server again, so the next pass sets up its own.
        setServerRoom(nullptr);
    }
}

TEST_F(RoomListPageTest, ThePageLooksRightInBothThemes) {
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        // The old page goes before the theme changes, so each picture shows a page built entirely
        // in its own theme.
        page.reset();
        tvlo::test::useTheme(window.get(), dark);
        // Has to come before openPage, which sets off the request this answers.
        answerList(roomPage(4));
        openPage();
        ASSERT_TRUE(waitUntil([&] { return page->rooms().size() == 4; }));
        settle();
        const QImage img = tvlo::test::capturePng(window.get(), dark ? "room_list_page_dark" : "room_list_page_light");
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), page->content()), dark, 300));
    }
    tvlo::test::useTheme(window.get(), false);
}

TEST_F(RoomListPageTest, SignedOutThePageIsNamedControlsOnOneTabRound) {
    tvlo::test::runSync(Account::instance().clear());
    openPage();
    settle();
    // Qt gives keyboard focus to widgets of the active window, so the walk with the Tab key needs
    // this one active.
    QApplication::setActiveWindow(window.get());
    // Joining the problems and comparing with an empty text prints each of them when the test
    // fails, not just their number.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page.get()).join("\n").toStdString(), "");
}
