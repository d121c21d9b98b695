// The decoration dialog, the activity notices with their seen ids, and the help centre.
#include "pages/main/dialogs/activity_notice_dialog.h"
#include "pages/main/dialogs/decoration_dialog.h"
#include "pages/main/dialogs/faq_center_dialog.h"
#include "pages/main/main_page.h"
#include "points_fixture.h"
#include "utils/hive/hive_util.h"
#include "utils/url_launch_util.h"

#include <atomic>

namespace {

// Drives three dialogs against a scripted test server and checks what they show, send and store. A
// test first sets the answers, opens a dialog, waits for its content widget and then acts on it.
// The server can hold a reply back, which lets a test look at the state in between or change the
// order in which replies arrive. Opened web pages are caught by a replaced opener, and the page
// and item builders here supply the reply bodies. Keys given in extra overwrite an item's
// defaults, so {"owned", false} turns an owned item into one that is not.
Json dnfItem(qint64 id, const char* type, const char* name, bool equipped, Json extra = Json::object()) {
    Json item = {{"id", id}, {"itemType", type}, {"itemName", name}, {"owned", true}, {"equipped", equipped}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        item[it.key()] = it.value();
    return item;
}

Json dnfPage(Json list) {
    // Counted before the list is moved into the reply.
    const qint64 n = qint64(list.size());
    return {{"currentPage", 1},
            {"pageSize", 100},
            {"totalPage", 1},
            {"totalCount", n},
            {"list", std::move(list)}};
}

class DecorationNoticeFaqTest : public PointsTest {
protected:
    // The opener set by a test captures that test's locals by reference, so it must be gone before
    // anything else could call it.
    void TearDown() override {
        UrlLaunchUtil::setOpenerForTesting({});
        PointsTest::TearDown();
    }
};

TEST_F(DecorationNoticeFaqTest, OnlyOwnedUnexpiredItemsOfTheTabShowAndUnknownTypesOpenTheFrames) {
    server.answer("GET /app/decoration/mine",
                  LearningServer::ok(
                      {{"itemList", Json::array({dnfItem(1, "badge", "金牌", false),
                                                 dnfItem(2, "badge", "过期", false, {{"expired", true}}),
                                                 dnfItem(3, "badge", "未拥有", false, {{"owned", false}}),
                                                 dnfItem(4, "avatar_frame", "星框", true)})}}));
    DecorationDialog(QStringLiteral("badge")).show();
    DecorationContent* d = waitFor<DecorationContent>();
    // Of the four items the expired and the unowned one are dropped. items() spans the types, so
    // the star frame counts here, while shownItemNames() covers the open tab only.
    ASSERT_TRUE(waitUntil([&] { return d->items().size() == 2; }));
    EXPECT_EQ(d->selectedType(), QStringLiteral("badge"));
    EXPECT_EQ(d->shownItemNames(), QStringList{QStringLiteral("金牌")});
    EXPECT_FALSE(d->rowButtons()[0]->isActionEnabled()); // nothing worn: "取消" is off
    EXPECT_NE(d->findChild<QWidget*>(QStringLiteral("decorationSparkle")), nullptr); // no pictures
    d->selectType(QStringLiteral("danmaku_bubble"));
    EXPECT_EQ(placeholderText(d), QStringLiteral("暂未获得弹幕气泡"));
    // Closes the first dialog, so that the next waitFor finds the new content and not the old one.
    OverlayManager::instance().reset();

    DecorationDialog(QStringLiteral("sticker")).show();
    d = waitFor<DecorationContent>();
    ASSERT_TRUE(waitUntil([&] { return d->items().size() == 2; }));
    EXPECT_EQ(d->selectedType(), QStringLiteral("avatar_frame"));
    EXPECT_TRUE(texts(d).contains(QStringLiteral("使用中")));
    // Row 0 is the entry for wearing nothing, so items start at row 1. The worn frame's own button
    // is off, and taking it off is possible.
    EXPECT_EQ(d->rowButtons()[1]->text(), QStringLiteral("已佩戴"));
    EXPECT_FALSE(d->rowButtons()[1]->isActionEnabled());
    EXPECT_TRUE(d->rowButtons()[0]->isActionEnabled());
}

TEST_F(DecorationNoticeFaqTest, TakingOffSendsZeroClearsTheLocalSlotAndBlocksOtherWearsMeanwhile) {
    UserEntity u = *Account::instance().user();
    DecorationItemEntity worn = DecorationItemEntity::fromJson(dnfItem(4, "avatar_frame", "星框", true));
    // The signed-in user wears the frame locally as well. Without this, the later check that the
    // slot was emptied would hold from the start.
    u.decorationMap = DecorationMap{{QStringLiteral("avatar_frame"), worn}};
    Account::instance().setSignedIn(u, QStringLiteral("token-7"));
    server.answer(
        "GET /app/decoration/mine",
        LearningServer::ok({{"itemList", Json::array({dnfItem(4, "avatar_frame", "星框", true),
                                                      dnfItem(5, "avatar_frame", "月框", false)})}}));
    // Stays -1 until the list is asked for again; then 1 means the frame is still in the local
    // slot and 0 that it is gone.
    auto slotWhenReloaded = std::make_shared<std::atomic<int>>(-1);
    ReplyHold equipHeld;
    // Holding this reply keeps the dialog in its equipping state long enough to look at the
    // buttons.
    server.answer("POST /app/decoration/equip", LearningServer::ok(nullptr).heldBy(equipHeld));
    DecorationDialog(QStringLiteral("avatar_frame")).show();
    DecorationContent* d = waitFor<DecorationContent>();
    ASSERT_TRUE(waitUntil([&] { return d->items().size() == 2; }));
    // The user info reply keeps the frame, as a server would until it has applied the change.
    server.answer("GET /app/decoration/mine", [slotWhenReloaded](const RecordedRequest&) {
        *slotWhenReloaded =
            Account::instance().user()->decorationMap &&
                    Account::instance().user()->decorationMap->contains(QStringLiteral("avatar_frame"))
                ? 1
                : 0;
        return LearningServer::ok({{"itemList", Json::array({dnfItem(4, "avatar_frame", "星框", false),
                                                             dnfItem(5, "avatar_frame", "月框", false)})}});
    });
    // The list answer was replaced only after the first load, so the new handler sees just the
    // reload that this click leads to.
    d->rowButtons()[0]->trigger();
    ASSERT_TRUE(waitUntil([&] { return d->isEquipping(); }));
    for (PointsButton* b : d->rowButtons())
        EXPECT_FALSE(b->isActionEnabled()) << b->text().toStdString();
    ASSERT_TRUE(equipHeld.releaseWhenWaiting());
    EXPECT_EQ(POINTS_TOASTS(), QStringList{QStringLiteral("已取消佩戴")});
    const QList<RecordedRequest> equips = sent("POST", "/app/decoration/equip");
    ASSERT_EQ(equips.size(), 1);
    // Taking off uses the same request as wearing, with item id 0 in place of a real one.
    EXPECT_EQ(equips[0].json(), (Json{{"itemType", "avatar_frame"}, {"itemId", 0}}));
    EXPECT_TRUE(equips[0].header("X-SIGNATURE").has_value());
    // 0 shows that the local slot was emptied before the reload was answered, without waiting for
    // the server to report it.
    EXPECT_EQ(slotWhenReloaded->load(), 0);
    EXPECT_FALSE(d->rowButtons()[0]->isActionEnabled());
    EXPECT_TRUE(d->rowButtons()[1]->isActionEnabled());
}

TEST_F(DecorationNoticeFaqTest, NoticesStoreTheirIdsAndOpenOnlyRunningWebPages) {
    // An end time one day back makes notice 9 a finished one, whatever day the test runs.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-1);
    server.answer(
        "POST /app/notice/list",
        LearningServer::ok(dnfPage(Json::array(
            {{{"id", 12},
              {"title", "征文"},
              {"url", "https://a.example/12"},
              {"createdAt", "2024-03-05T16:30:00Z"}},
             {{"id", 9}, {"url", "https://a.example/9"}, {"endAt", JsonUtil::s(past.toString(Qt::ISODate))}},
             {{"id", 5}, {"url", "file:///etc/passwd"}}}))));
    QList<QUrl> opened;
    UrlLaunchUtil::setOpenerForTesting([&](const QUrl& url) {
        opened << url;
        return true;
    });
    ActivityNoticeDialog::show();
    ActivityNoticeContent* d = waitFor<ActivityNoticeContent>();
    ASSERT_TRUE(waitUntil([&] { return d->notices().size() == 3; }));
    // The ids are stored as one comma-separated text in list order. The dot stays off while the
    // listed ids are all in it, and a new one such as 13 turns it on.
    EXPECT_EQ(HiveUtil().getString(QStringLiteral("NoticeIdsKey")), QStringLiteral("12,9,5"));
    const QString stored = HiveUtil().getString(QStringLiteral("NoticeIdsKey"));
    EXPECT_FALSE(MainPage::noticeDotFor(QStringList{"12", "9", "5"}, stored));
    EXPECT_TRUE(MainPage::noticeDotFor(QStringList{"13", "12", "9", "5"}, stored));
    // 16:30 UTC is shown eight hours later, which moves it past midnight to the next day.
    EXPECT_TRUE(texts(d).contains(QStringLiteral("2024年03月06日 00:30")));
    const QList<NoticeEntity> notices = d->notices();
    // The finished notice and the file: address each end in a toast and never reach the opener.
    // Only notice 12 does, which leaves two toasts and one opened page.
    d->_tapNotice(notices[1]);
    d->_tapNotice(notices[2]);
    d->_tapNotice(notices[0]);
    EXPECT_EQ(takeToasts(), (QStringList{QStringLiteral("活动已结束"), QStringLiteral("无法打开浏览器")}));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://a.example/12"))});
    const RecordedRequest request = sent("POST", "/app/notice/list").value(0);
    EXPECT_EQ(request.json(), (Json{{"page", 1}, {"pageSize", 100}, {"order", "DESC"}}));
    EXPECT_TRUE(request.header("X-SIGNATURE").has_value());
    OverlayManager::instance().reset();

    server.answer("POST /app/notice/list", LearningServer::ok(dnfPage(Json::array())));
    ActivityNoticeDialog::show();
    d = waitFor<ActivityNoticeContent>();
    // An empty list must also overwrite the stored ids. Waiting for that works where the notice
    // count would not: it is 0 before the reply as well as after it.
    ASSERT_TRUE(waitUntil([&] { return HiveUtil().getString(QStringLiteral("NoticeIdsKey")).isEmpty(); }));
    EXPECT_EQ(placeholderText(d), QStringLiteral("暂无数据"));
}

TEST_F(DecorationNoticeFaqTest, TheHelpCentreAsksByTypeAndDropsAReplyForAnEarlierType) {
    // 码字功能's reply comes while 数据备份 is already asked for, 数据备份's after it.
    ReplyHold type2Held;
    ReplyHold type3Held;
    // The handler keeps the shared states of the two holds and picks by the type asked for. Type 1
    // is answered at once, so the first page loads unhindered.
    server.answer("POST /app/faq/list",
                  [hold2 = type2Held.state(), hold3 = type3Held.state()](const RecordedRequest& r) {
                      const qint64 type = r.json()["faqType"].get<qint64>();
                      PeerResponse reply = LearningServer::ok(dnfPage(Json::array(
                          {{{"title", JsonUtil::s(QStringLiteral("类型%1").arg(type))}, {"content", "很长的回答"}}})));
                      reply.hold = type == 2 ? hold2 : type == 3 ? hold3 : nullptr;
                      return reply;
                  });
    FaqCenterDialog(0).show();
    FaqCenterContent* d = waitFor<FaqCenterContent>();
    ASSERT_TRUE(waitUntil([&] { return d->questions().size() == 1; }));
    EXPECT_EQ(
        sent("POST", "/app/faq/list")[0].json(),
        (Json{{"page", 1}, {"pageSize", 100}, {"order", "ASC"}, {"orderByField", "sort"}, {"faqType", 1}}));
    // Tabs count from 0 and types from 1: tab 1 asks for type 2 and tab 2 for type 3.
    d->selectType(1);
    d->selectType(2);
    // The request for type 3 must have arrived before the reply for type 2 is let go; otherwise
    // the older reply might not be out of date yet.
    ASSERT_TRUE(type3Held.waitUntilWaiting());
    ASSERT_TRUE(type2Held.releaseWhenWaiting());
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() <= 1; })) << "all but 数据备份's is in";
    settle();
    // Looked at here and again on each poll below, so an old answer that shows only briefly before
    // type 3 replaces it is noticed too.
    bool staleShown = d->questions().value(0).title == QStringLiteral("类型2");
    type3Held.release();
    ASSERT_TRUE(waitUntil([&] {
        staleShown = staleShown || d->questions().value(0).title == QStringLiteral("类型2");
        return d->questions().value(0).title == QStringLiteral("类型3");
    }));
    EXPECT_FALSE(staleShown);
    EXPECT_EQ(sent("POST", "/app/faq/list")[2].json()["faqType"], 3);
    EXPECT_TRUE(texts(d).contains(QStringLiteral("答: 很长的回答")));
}

} // namespace
