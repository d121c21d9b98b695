// The member list dialog and the badge list against the peer: the openers' endpoints and
// texts, follow and unblock toggles taking their state from the reply, the row summaries, the
// paging footer, and the badges' description lines.
#include "circle_member_fixture.h"

#include "pages/circle/members/circle_badge_list_dialog.h"
#include "pages/circle/members/circle_user_list_dialog.h"
#include "utils/error_zone.h"

// Checks what the member list and badge dialogs send to the scripted peer and what they then show.
// A test scripts the replies, opens a dialog through its public opener, drains, and looks up rows
// by nick again for each check, so no widget pointer is kept across a reload. A reply has to be
// scripted before the action that asks for it, because a path without one gets status 200 with
// null data. The two text formatting tests call the static helpers directly and open no dialog.
class CircleMemberListTest : public CircleMemberTest {
protected:
    // Null when nothing is open or when the top dialog is of another type, so tests assert on it
    // before reading its members.
    CircleUserListDialogContent* list() { return qobject_cast<CircleUserListDialogContent*>(topContent()); }
    // Goes from the visible row with that nick to its child button by object name. The result is
    // null both when the row is missing and when the row has no such button.
    CircleMemberButton* rowButton(const QString& nick, const char* name = "followButton") {
        QWidget* row = named(QStringLiteral("memberRow"), nick);
        return row ? row->findChild<CircleMemberButton*>(QString::fromLatin1(name)) : nullptr;
    }
    QString rowMeta(const QString& nick) {
        QWidget* row = named(QStringLiteral("memberRow"), nick);
        auto* meta = row ? row->findChild<CircleElidedText*>(QStringLiteral("memberMeta")) : nullptr;
        return meta ? meta->text() : QStringLiteral("<none>");
    }
    // The extra fields are merged last, so a key given there replaces the default id or nick.
    static Json member(qint64 id, const char* nick, Json extra = Json::object()) {
        Json m = {{"id", id}, {"nick", nick}};
        m.update(extra);
        return m;
    }
    // Counts runs of the change callback handed to the openers, which shows whether a reply was
    // taken as a real change.
    int changes = 0;
};

TEST_F(CircleMemberListTest, TheUserMetaJoinsCityRelationAndBio) {
    struct Case {
        Json record;
        const char* meta;
    };
    // Parts are trimmed, blank ones are dropped, and the rest are joined with a middle dot: " 上海 "
    // becomes "上海". Being friends replaces the follows-me text instead of adding to it, and with
    // no part left the placeholder is shown.
    const Case cases[] = {
        {Json::object(), "暂无简介"},
        {{{"provinceCity", " 上海 "}, {"followsMe", true}, {"bio", "写武侠"}}, "上海 · 关注了你 · 写武侠"},
        {{{"friend", true}, {"followsMe", true}}, "好友"},
        {{{"provinceCity", "   "}, {"bio", "  "}}, "暂无简介"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CircleUserListDialog::_userMeta(CircleAuthorEntity::fromJson(c.record)),
                  QString::fromUtf8(c.meta))
            << c.record.dump();
    }
}

TEST_F(CircleMemberListTest, TheOpenersUseTheirEndpointsTitlesAndEmptyTexts) {
    signIn();
    struct Case {
        std::function<QString()> open;
        const char* path;
        const char* title;
        const char* empty;
    };
    const Case cases[] = {
        {[] { return CircleUserListDialog::showBlockList({}); }, "/app/circle/blocks", "黑名单",
         "暂无拉黑用户"},
        {[] { return CircleUserListDialog::showFriends(5, {}, {}); }, "/app/circle/user/5/friends", "好友",
         "暂无好友"},
        {[] { return CircleUserListDialog::showFollowers(5, {}, {}); }, "/app/circle/user/5/followers",
         "粉丝", "暂无粉丝"},
        {[] { return CircleUserListDialog::showFollowing(5, {}, {}); }, "/app/circle/user/5/following",
         "关注", "暂无关注"},
        {[] { return CircleUserListDialog::showPostLikers(9, {}); }, "/app/circle/post/9/likes", "点赞用户",
         "暂无点赞"},
    };
    // The dialogs stay open on top of each other through the loop. Five different tags and five
    // open dialogs at the end show that no opener replaced the list of another.
    QSet<QString> tags;
    for (const Case& c : cases) {
        reply(c.path, page(1, 1));
        tags << c.open();
        drain();
        ASSERT_NE(list(), nullptr) << c.path;
        EXPECT_EQ(texts("dialogTitle"), QStringList{QString::fromUtf8(c.title)});
        // Opening sends exactly one request. This is asserted before last() is called, since the
        // list of requests must not be empty there.
        ASSERT_EQ(count(c.path), 1) << c.path;
        const RecordedRequest r = requestsTo(c.path).last();
        EXPECT_EQ(queryValue(r, "pageSize"), "20");
        EXPECT_EQ(queryValue(r, "page"), "1");
        EXPECT_FALSE(sessionOf(r).isEmpty());
        EXPECT_EQ(texts("listEmpty"), QStringList{QString::fromUtf8(c.empty)});
    }
    EXPECT_EQ(tags.size(), 5) << "lists open together never share a tag";
    EXPECT_EQ(overlay().dialogs().size(), 5u);
}

TEST_F(CircleMemberListTest, FollowTogglesTakeTheirStateFromTheReply) {
    signIn();
    // The three rows cover a mutual follow, a follower who is not followed back, and the signed-in
    // user's own row, which carries no button at all.
    reply("/app/circle/user/5/followers",
          page(1, 1,
               Json::array(
                   {member(11, "互关者", {{"friend", true}, {"followedByMe", true}, {"followsMe", true}}),
                    member(12, "粉丝甲", {{"followsMe", true}}), member(7, "我自己", {{"self", true}})})));
    CircleUserListDialog::showFollowers(5, [this] { ++changes; }, {});
    drain();
    ASSERT_NE(list(), nullptr);
    ASSERT_NE(rowButton("互关者"), nullptr);
    EXPECT_EQ(rowButton("互关者")->label(), "互关");
    EXPECT_EQ(rowButton("互关者")->look(), CircleMemberButton::Look::outlined);
    EXPECT_EQ(rowButton("粉丝甲")->label(), "回关");
    EXPECT_EQ(rowMeta("粉丝甲"), "关注了你");
    EXPECT_EQ(rowButton("我自己"), nullptr) << "no follow button on one's own row";

    // The reply is held so that the pending label can be seen and a second tap can land before the
    // answer. The false in it is the new follow state: 互关者 still follows the user, so the label
    // goes from 互关 to 回关.
    reply("/app/circle/user/11/follow", ok(false), held);
    tap(rowButton("互关者"));
    settle();
    EXPECT_EQ(rowButton("互关者")->label(), "处理中");
    tap(rowButton("互关者"));
    releaseHeld();
    drain();
    EXPECT_EQ(count("/app/circle/user/11/follow"), 1) << "a second tap while pending sends nothing";
    EXPECT_TRUE(requestsTo("/app/circle/user/11/follow").first().body.isEmpty());
    EXPECT_EQ(rowButton("互关者")->label(), "回关");
    EXPECT_EQ(rowButton("互关者")->look(), CircleMemberButton::Look::filled);
    EXPECT_EQ(changes, 1);

    // True means the user now follows 粉丝甲, who already followed back. Both the button and the meta
    // line must therefore turn mutual without the list being fetched again.
    reply("/app/circle/user/12/follow", ok(true));
    tap(rowButton("粉丝甲"));
    drain();
    EXPECT_EQ(rowButton("粉丝甲")->label(), "互关");
    EXPECT_EQ(rowMeta("粉丝甲"), "好友");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(count("/app/circle/user/5/followers"), 1) << "a follow does not reload the list";

    // A refusal carries no new state, so the label stays as the last success left it and the
    // change callback does not run again.
    reply("/app/circle/user/12/follow", refused("操作太频繁"));
    tap(rowButton("粉丝甲"));
    ASSERT_TRUE(waitForToast("操作太频繁"));
    drain();
    EXPECT_EQ(rowButton("粉丝甲")->label(), "互关") << "a refusal leaves the row";
    EXPECT_EQ(changes, 2);
}

TEST_F(CircleMemberListTest, UnblockingReloadsFromTheFirstPageAndABlockKeepsTheRow) {
    signIn();
    reply("/app/circle/blocks", page(1, 1, Json::array({member(21, "甲"), member(22, "乙")})));
    CircleUserListDialog::showBlockList([this] { ++changes; });
    drain();
    ASSERT_NE(list(), nullptr);
    ASSERT_NE(rowButton("甲", "unblockButton"), nullptr);
    EXPECT_EQ(rowButton("甲", "unblockButton")->label(), "取消拉黑");
    EXPECT_EQ(rowButton("甲", "unblockButton")->look(), CircleMemberButton::Look::danger);

    // The block endpoint toggles and its reply tells the resulting state. True means the user is
    // blocked after the tap, so the row stays, nothing is reported as changed and the list is not
    // reloaded.
    reply("/app/circle/user/22/block", ok(true));
    tap(rowButton("乙", "unblockButton"));
    ASSERT_TRUE(waitForToast("已拉黑"));
    drain();
    EXPECT_NE(named("memberRow", "乙"), nullptr);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(count("/app/circle/blocks"), 1);

    // False means the block is gone, which triggers a reload. The shorter list is scripted before
    // the tap because that reload follows by itself once the reply is in.
    reply("/app/circle/user/21/block", ok(false));
    reply("/app/circle/blocks", page(1, 1, Json::array({member(22, "乙")})));
    tap(rowButton("甲", "unblockButton"));
    ASSERT_TRUE(waitForToast("已移出黑名单"));
    drain();
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(count("/app/circle/blocks"), 2);
    EXPECT_EQ(queryValue(requestsTo("/app/circle/blocks").last(), "page"), "1");
    EXPECT_EQ(named("memberRow", "甲"), nullptr);
    EXPECT_NE(named("memberRow", "乙"), nullptr);
}

TEST_F(CircleMemberListTest, TheFooterPagesOnAndEndsTheList) {
    reply("/app/circle/user/5/following", page(1, 2, Json::array({member(31, "一")})));
    CircleUserListDialog::showFollowing(5, {}, {});
    drain();
    ASSERT_NE(list(), nullptr);
    EXPECT_EQ(count("/app/circle/user/5/following"), 1);
    EXPECT_FALSE(list()->isLoadingMore());
    EXPECT_EQ(texts("loadMoreButton"), QStringList{"加载更多"});
    // Page 2 repeats member 31, as happens when entries shift between two requests. The list must
    // end with two members, not three, and 31 keeps its first place.
    reply("/app/circle/user/5/following", page(2, 2, Json::array({member(32, "二"), member(31, "一")})));
    tap(topContent()->findChild<QWidget*>("loadMoreButton"));
    drain();
    EXPECT_EQ(queryValue(requestsTo("/app/circle/user/5/following").last(), "page"), "2");
    ASSERT_EQ(list()->users().size(), 2);
    EXPECT_EQ(list()->users()[0].nick, "一");
    EXPECT_EQ(texts("listEnd"), QStringList{"没有更多了"});
    // Asks for a further page directly, since the footer no longer offers a button. The request
    // count stays at 2 because page 2 of 2 was already loaded.
    ErrorZone::spawn(list()->_loadList(false));
    drain();
    EXPECT_EQ(count("/app/circle/user/5/following"), 2) << "nothing is sent past the last page";

    // The refresh is held first to see the loading state, then fails. Rows are hidden while page 1
    // is awaited, but the members behind them are kept, so the refusal still leaves both.
    reply("/app/circle/user/5/following", refused("服务繁忙"), held);
    click("refreshButton");
    settle();
    EXPECT_TRUE(list()->isLoading());
    EXPECT_EQ(texts("memberRow"), QStringList()) << "the spinner hides the rows while page 1 loads";
    releaseHeld();
    ASSERT_TRUE(waitForToast("服务繁忙"));
    drain();
    EXPECT_EQ(list()->users().size(), 2) << "a failed page keeps the members";
}

TEST_F(CircleMemberListTest, ListsRenderInBothModesAndThemes) {
    signIn();
    reply("/app/circle/user/5/followers",
          page(1, 2,
               Json::array({member(11, "互关的作者",
                                   {{"friend", true}, {"followedByMe", true}, {"provinceCity", "杭州"}}),
                            member(12, "新读者", {{"followsMe", true}, {"bio", "爱看仙侠"}}),
                            member(13, "路人")})));
    reply("/app/circle/blocks",
          page(1, 1, Json::array({member(21, "被拉黑的人", {{"bio", "<b>粗体</b>"}})})));
    captureBothThemes(QStringLiteral("member_list_follow"),
                      [] { CircleUserListDialog::showFollowers(5, {}, {}); });
    captureBothThemes(QStringLiteral("member_list_block"), [] { CircleUserListDialog::showBlockList({}); });
    // Reads the dialog that the last capture left open. The tags in the bio must appear as
    // characters and not turn into bold text.
    EXPECT_EQ(rowMeta("被拉黑的人"), "<b>粗体</b>") << "server text shows as written";
}

TEST_F(CircleMemberListTest, TheBadgeDescriptionLine) {
    struct Case {
        Json record;
        const char* line;
    };
    // The description is trimmed and dropped when blank, while the expiry is shown exactly as
    // received. That is why " 2027-01-01 " keeps its spaces and a full timestamp is not shortened.
    // Without an expiry the line says the badge is permanent.
    const Case cases[] = {
        {{{"description", "  连续签到百日  "}, {"expireAt", " 2027-01-01 "}},
         "连续签到百日 · 有效期至  2027-01-01 "},
        {{{"description", "   "}}, "永久有效"},
        {{{"description", "元老"}}, "元老 · 永久有效"},
        {{{"expireAt", "2026-12-31T00:00:00"}}, "有效期至 2026-12-31T00:00:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CircleBadgeListDialog::_badgeDesc(DecorationItemEntity::fromJson(c.record)),
                  QString::fromUtf8(c.line))
            << c.record.dump();
    }
}

TEST_F(CircleMemberListTest, TheBadgeListShowsNamesTheWornMarkAndReloads) {
    // Held so that the first load can be observed: an empty list that is still loading must show
    // the spinner and not the text for no badges.
    reply("/app/circle/user/5/badges", page(1, 1), held);
    // The dialog object is a temporary that ends with this statement, while its content is read
    // and refreshed long after.
    CircleBadgeListDialog{5}.show();
    settle();
    auto* badges = qobject_cast<CircleBadgeListDialogContent*>(topContent());
    ASSERT_NE(badges, nullptr);
    EXPECT_TRUE(badges->isLoading());
    EXPECT_EQ(texts("listEmpty"), QStringList()) << "the spinner shows while the first page is awaited";
    releaseHeld();
    drain();
    EXPECT_EQ(texts("listEmpty"), QStringList{"暂无徽章"});

    // The second badge has no name and a blank icon address, so it must fall back to the generic
    // name 徽章. Having neither description nor expiry, it shows only the permanent text.
    reply(
        "/app/circle/user/5/badges",
        page(1, 1,
             Json::array({{{"id", 1}, {"itemName", "签到达人"}, {"equipped", true}, {"description", "签到"}},
                          {{"id", 2}, {"iconUrl", "   "}}})));
    click("refreshButton");
    drain();
    EXPECT_EQ(count("/app/circle/user/5/badges"), 2);
    const RecordedRequest r = requestsTo("/app/circle/user/5/badges").last();
    EXPECT_EQ(queryValue(r, "page"), "1");
    EXPECT_EQ(queryValue(r, "pageSize"), "20");
    EXPECT_EQ(texts("badgeName"), (QStringList{"签到达人", "徽章"}));
    EXPECT_EQ(texts("badgeEquipped"), QStringList{"佩戴中"});
    EXPECT_EQ(texts("badgeDesc"), (QStringList{"签到 · 永久有效", "永久有效"}));
    captureBothThemes(QStringLiteral("badge_list"), [] { CircleBadgeListDialog{5}.show(); });
}
