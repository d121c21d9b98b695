// The invitation dialog: the code input, binding, invitees, stages and claims, and copying.
#include "pages/main/dialogs/invite_dialog.h"
#include "points_fixture.h"
#include "widget/mouse_hover.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>

namespace {

// Drives the invitation dialog against the scripted server: a test registers its answers, opens
// the dialog, acts on the widgets and then checks toasts, visible labels and recorded requests.
// itHome builds the home record, in which only the right to bind and the reward stages vary.
// Answers must be in place before the action that requests them, and the tests rely on a later
// answer for the same route replacing the earlier one.
Json itHome(bool canBind, Json stages = Json::array()) {
    return {{"inviteCode", "AB12CD"},
            {"inviteUrl", "https://t.example/i/AB12CD"},
            {"invitedCount", 7},
            {"canBindInviteCode", canBind},
            {"rewardStages", std::move(stages)}};
}

class InviteTest : public PointsTest {
protected:
    void SetUp() override {
        PointsTest::SetUp();
        // Registered after the base SetUp, which installs the server. An empty page is the
        // default, so a test that is not about invitees need only script the home reply.
        server.answer("POST /app/invite/invitees/list", LearningServer::ok({{"currentPage", 1},
                                                                            {"pageSize", 20},
                                                                            {"totalPage", 1},
                                                                            {"totalCount", 0},
                                                                            {"list", Json::array()}}));
    }
    // Needs a successful home answer to be registered already: home() gets no value from a failed
    // load and the wait would run out. The test of a failed load therefore shows the dialog
    // itself. The list request only proves that the invitees were asked for, so settle() follows
    // to let the reply reach the widgets.
    InviteDialogContent* open() {
        InviteDialog::show();
        InviteDialogContent* d = waitFor<InviteDialogContent>();
        waitUntil(
            [&] { return d->home().has_value() && !sent("POST", "/app/invite/invitees/list").isEmpty(); });
        settle();
        return d;
    }
};

TEST_F(InviteTest, TheCodeInputKeepsUpperCaseLettersAndDigitsAndBindsOnceSigned) {
    server.answer("GET /app/invite/home", LearningServer::ok(itHome(true)));
    server.answer("POST /app/invite/bind",
                  LearningServer::ok(
                      {{"inviteCode", "AB12CD"},
                       {"canBindInviteCode", false},
                       {"inviter", {{"userId", 3}, {"nick", "老王"}, {"bindAt", "2024-03-05T16:30:00Z"}}}}));
    InviteDialogContent* d = open();
    QLineEdit* edit = d->codeEdit();
    ASSERT_TRUE(edit->isVisibleTo(d));
    // value(0) gives a null pointer when no button has the label, which click() reports as a
    // failure. An empty code is refused in the dialog, so no bind request may be sent.
    click(d->buttons(QStringLiteral("提交")).value(0));
    EXPECT_EQ(takeToasts(), QStringList{QStringLiteral("请输入邀请码")});
    EXPECT_TRUE(sent("POST", "/app/invite/bind").isEmpty());

    edit->setFocus();
    // The dash and the space are dropped and the letters raised, leaving 5 characters. Of the 13
    // letters typed next, 11 fit (D to N), which fills the limit of 16, and the later "z" is
    // ignored.
    QTest::keyClicks(edit, QStringLiteral("ab-12 c"));
    EXPECT_EQ(edit->text(), QStringLiteral("AB12C"));
    QTest::keyClicks(edit, QStringLiteral("defghijklmnop"));
    EXPECT_EQ(edit->text().size(), 16);
    QTest::keyClicks(edit, QStringLiteral("z"));
    EXPECT_EQ(edit->text(), QStringLiteral("AB12CDEFGHIJKLMN"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_TRUE(POINTS_TOASTS().contains(QStringLiteral("填写成功")));
    const QList<RecordedRequest> binds = sent("POST", "/app/invite/bind");
    ASSERT_EQ(binds.size(), 1);
    // The body carries the whole typed code. The scripted reply names a different code, so the
    // text sent must come from the input and not from the record.
    EXPECT_EQ(binds[0].json(), (Json{{"inviteCode", "AB12CDEFGHIJKLMN"}}));
    EXPECT_TRUE(binds[0].header("X-SIGNATURE").has_value());
    EXPECT_TRUE(edit->text().isEmpty());
    // The input is hidden because the bind reply sets canBindInviteCode to false.
    EXPECT_FALSE(edit->isVisibleTo(d));
    // The expected text assumes a local zone of UTC+8: 16:30 UTC plus 8 hours is 00:30 on the next
    // day.
    EXPECT_TRUE(texts(d).contains(QStringLiteral("绑定时间 2024-03-06 00:30")));
}

TEST_F(InviteTest, AFailedFirstLoadSaysSoInsteadOfABindingAndARefreshShowsTheRecord) {
    server.answer("GET /app/invite/home", LearningServer::fail("服务器开小差了"));
    InviteDialog::show();
    InviteDialogContent* d = waitFor<InviteDialogContent>();
    // An empty home() is also the state before any reply, so the wait includes the error text,
    // which shows that the failure has been handled.
    ASSERT_TRUE(waitUntil([&] { return !sent("GET", "/app/invite/home").isEmpty() && d->home() == std::nullopt &&
                                       texts(d).contains(QStringLiteral("服务器开小差了，请点击“刷新”重试")); }));
    // With no record loaded it is unknown whether a code was bound, so the dialog must not claim
    // that one was.
    EXPECT_FALSE(texts(d).contains(QStringLiteral("已填写过邀请码，当前邀请关系已由后台处理。")));

    server.answer("GET /app/invite/home", LearningServer::ok(itHome(false)));
    click(d->findChild<MouseHover*>(QStringLiteral("inviteRefresh")));
    ASSERT_TRUE(waitUntil([&] { return d->home().has_value(); }));
    settle();
    EXPECT_TRUE(texts(d).contains(QStringLiteral("已填写过邀请码，当前邀请关系已由后台处理。")));
}

TEST_F(InviteTest, StagesShowTheirProgressAndOnlyClaimableOnesAreClaimedSigned) {
    // With 7 people invited, s5 is reached and claimable, s1 is already claimed although canClaim
    // is still true, and s9 is short by two.
    Json stages = Json::array(
        {{{"stageCode", "s5"}, {"stageName", "五人"}, {"requiredInviteCount", 5}, {"canClaim", true}},
         {{"stageCode", "s1"}, {"claimStatus", "claimed"}, {"canClaim", true}},
         {{"stageCode", "s9"}, {"requiredInviteCount", 9}}});
    server.answer("GET /app/invite/home", LearningServer::ok(itHome(false, stages)));
    // Only this copy marks s5 as claimed. The home answer keeps the old stages, so the second
    // claimed button checked at the end has to come from the claim reply.
    Json after = itHome(false, stages);
    after["rewardStages"][0]["claimStatus"] = "claimed";
    server.answer("POST /app/invite/reward/claim", LearningServer::ok(after));
    InviteDialogContent* d = open();
    EXPECT_TRUE(texts(d).contains(QStringLiteral("1 项"))); // claimable stages
    d->selectTab(2);
    const QStringList shown = texts(d);
    // Progress is capped at the threshold: 7 invited against 5 shows 5/5, while 7 against 9 stays
    // as it is.
    EXPECT_EQ(shown.count(QStringLiteral("进度 5/5")), 1);
    EXPECT_EQ(shown.count(QStringLiteral("进度 1/1")), 1); // no threshold counts as 1
    EXPECT_TRUE(shown.contains(QStringLiteral("进度 7/9")));
    ASSERT_EQ(d->buttons(QStringLiteral("已领取")).size(), 1);
    EXPECT_FALSE(d->buttons(QStringLiteral("已领取"))[0]->isActionEnabled());
    EXPECT_FALSE(d->buttons(QStringLiteral("未达成"))[0]->isActionEnabled());
    d->buttons(QStringLiteral("领取"))[0]->trigger();
    EXPECT_TRUE(POINTS_TOASTS().contains(QStringLiteral("领取成功")));
    const QList<RecordedRequest> claims = sent("POST", "/app/invite/reward/claim");
    ASSERT_EQ(claims.size(), 1);
    EXPECT_EQ(claims[0].json(), (Json{{"stageCode", "s5"}}));
    EXPECT_TRUE(claims[0].header("X-SIGNATURE").has_value());
    EXPECT_EQ(d->buttons(QStringLiteral("已领取")).size(), 2);
    // A successful claim also makes the account be read again. That request can follow the toast,
    // so it is waited for.
    EXPECT_TRUE(waitUntil([&] { return sent("GET", "/app/user/info").size() == 1; }));
}

TEST_F(InviteTest, InviteesArePagedAndCopyingPutsTheShareText) {
    server.answer("GET /app/invite/home", LearningServer::ok(itHome(false)));
    // Each page holds one invitee, and both pages use userId 0, so the later count of 2 also shows
    // that entries are not merged by id.
    auto page = [](qint64 current, qint64 total, const char* nick) {
        return LearningServer::ok(
            {{"currentPage", current},
             {"pageSize", 20},
             {"totalPage", total},
             {"totalCount", 2},
             {"list", Json::array({{{"userId", 0}, {"nick", nick}, {"bindAt", "2024-03-05T16:30:00"}}})}});
    };
    server.answer("POST /app/invite/invitees/list", page(1, 2, "甲"));
    InviteDialogContent* d = open();
    EXPECT_EQ(sent("POST", "/app/invite/invitees/list")[0].json(),
              (Json{{"page", 1}, {"pageSize", 20}, {"order", "DESC"}}));
    d->selectTab(1);
    EXPECT_TRUE(texts(d).contains(QStringLiteral("2024-03-05 16:30")));
    ASSERT_EQ(d->buttons(QStringLiteral("加载更多")).size(), 1);
    // The second page must be registered before the button is triggered, or the first page would
    // be served again.
    server.answer("POST /app/invite/invitees/list", page(2, 2, "乙"));
    d->buttons(QStringLiteral("加载更多"))[0]->trigger();
    // One entry from each page gives 2, so a further page is appended and does not replace the
    // list. As page 2 of 2 is the last, the button then goes away.
    ASSERT_TRUE(waitUntil([&] { return d->invitees().size() == 2; }));
    EXPECT_EQ(sent("POST", "/app/invite/invitees/list")[1].json()["page"], 2);
    settle();
    EXPECT_TRUE(d->buttons(QStringLiteral("加载更多")).isEmpty());

    d->_copyInviteLink();
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("我在用【Tavlio】码字，送你我的邀请码，下载安装后填写可成为我的邀请用户：https:/"
                             "/t.example/i/AB12CD"));
    d->_copyInviteCode();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("AB12CD"));
    // Neither copy took its toast, so both are read here, in the order in which they were raised.
    EXPECT_EQ(takeToasts(), (QStringList{QStringLiteral("已复制邀请链接"), QStringLiteral("已复制邀请码")}));
}

} // namespace
