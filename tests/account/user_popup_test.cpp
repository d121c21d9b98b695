// The user popup: its rows, the points-task red dot, sign-out and the gift-code exchange.
#include "account_fixture.h"

#include "pages/main/user_info_dialog.h"
#include "support/hostile_shapes.h"
#include "utils/string_util.h"
#include "widget/user_decoration_views.h"

#include <QRegularExpression>

// Opens the user popup on the test window and checks what it shows, what it requests and what its
// rows lead to. Opening asks the server for the record and, for a signed-in user, for the task
// list, so tests set up these replies first and wait for the answers before looking at the rows.
// The gift-code tests go through the input dialog to the exchange request, and a table test calls
// the message function directly. Requests and update counters run on through a test, so loops
// compare with running totals or earlier snapshots.
class UserPopupTest : public AccountTest {
protected:
    void open() {
        // The UserInfoDialog object is a temporary and ends with this statement. What it has shown
        // lives on in the overlay and is reached through topContent().
        UserInfoDialog(window.get()).show();
        settle();
        ASSERT_EQ(topName(), "userInfoDialog");
    }
    // Gives the rows in the order of the widget tree, not by their position on screen, with a
    // hyphen for each separator. Hidden rows are left out.
    QStringList rowNames() {
        QStringList out;
        for (QWidget* w : topContent()->findChildren<QWidget*>()) {
            // isVisibleTo asks whether the row would show if the popup did, so the result does not
            // depend on the state of the window.
            if (w->isVisibleTo(topContent()) &&
                (w->objectName().endsWith("Row") || w->objectName() == "separator")) {
                out << (w->objectName() == "separator" ? QStringLiteral("-") : w->accessibleName());
            }
        }
        return out;
    }
    // More than one widget may carry this name, so a single visible dot is enough.
    bool redDotShown() {
        for (RedDotWidget* dot : topContent()->findChildren<RedDotWidget*>("taskRedDot")) {
            if (dot->isVisibleTo(topContent())) {
                return true;
            }
        }
        return false;
    }
    void serveTasks(const Json& tasks) { serve("/app/task/list", {{"status", 200}, {"data", tasks}}); }
    // Returns straight after confirming. Callers wait for a toast or for the request.
    void exchange(const QString& code) {
        click("giftCodeRow");
        ASSERT_TRUE(waitForDialog("singleFieldDialog"));
        input("singleFieldInput")->setText(code);
        click("confirmButton");
    }
};

TEST_F(UserPopupTest, RowsInOrderAndARecordWithoutIdOrPointsShowsZero) {
    UserEntity user;
    user.nick = QStringLiteral("无名作者");
    // Set directly and not through signIn, so that the record has no id. The popup must still show
    // its rows, with 0 for the missing id and points, and must not ask for tasks.
    Account::instance().setSignedIn(user, QStringLiteral("token-7")); // no id: not signed in
    open();
    EXPECT_EQ(rowNames(), QStringList({"ID", "昵称", "我的积分", "邀请有礼", "礼包兑换", "-", "编辑资料",
                                       "账号管理", "退出登录"}));
    EXPECT_EQ(find<QLabel>("idValue")->text(), "0");
    EXPECT_EQ(find<QLabel>("pointsValue")->text(), "0");
    EXPECT_EQ(find<UserNickname>("nickValue")->fullText(), "无名作者");
    EXPECT_TRUE(requestsTo("/app/task/list").isEmpty());
}

// The dot needs both conditions, a task marked for reminding and a count below its target: 1 of 3
// shows it, while 3 of 3 or an unmarked task does not.
TEST_F(UserPopupTest, TheTaskRedDotShowsOnlyForAnUnfinishedRemindedTask) {
    struct Row {
        const char* name;
        Json tasks;
        bool dot;
    };
    const Row rows[] = {
        {"reminded and done", Json::array({{{"redDotRemind", true}, {"currentCount", 3}, {"count", 3}}}),
         false},
        {"reminded, 1 of 3", Json::array({{{"redDotRemind", true}, {"currentCount", 1}, {"count", 3}}}),
         true},
        {"not reminded", Json::array({{{"redDotRemind", false}, {"currentCount", 1}, {"count", 3}}}), false},
    };
    int asked = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        overlay().reset();
        signIn({{"nick", "作者"}, {"gold", 120}});
        serveTasks(row.tasks);
        open();
        // The total rises by one per row, since earlier requests stay recorded. Waiting for a
        // fixed 1 would be met at once from the second row on.
        ASSERT_TRUE(waitForRequest("/app/task/list", ++asked));
        // Without this wait, the rows that expect no dot would pass before the reply had any
        // effect.
        awaitReplies();
        EXPECT_EQ(redDotShown(), row.dot);
        EXPECT_EQ(find<QLabel>("pointsValue")->text(), "120");
    }
}

TEST_F(UserPopupTest, ATaskReplyThatIsNoListKeepsTheDotAndARefusalIsToasted) {
    signIn();
    // The data is an object with a list inside, not a list itself. The popup must ignore it and
    // leave the dot as it was, which is off.
    serve("/app/task/list", {{"status", 200}, {"data", {{"list", Json::array()}}}});
    open();
    ASSERT_TRUE(waitForRequest("/app/task/list"));
    awaitReplies();
    EXPECT_FALSE(redDotShown());
    // A new popup is needed because the tasks are requested on opening.
    overlay().reset();
    serve("/app/task/list", {{"status", 500}, {"message", "任务服务繁忙"}});
    open();
    EXPECT_TRUE(waitForToast("任务服务繁忙"));
}

TEST_F(UserPopupTest, OpeningRefreshesTheRecordAndFiresTheUpdate) {
    signIn({{"nick", "旧昵称"}});
    serveRecord({{"nick", "新昵称"}, {"gold", 5}});
    // Signing in may already have raised the counter, so the check is for growth and not for a
    // fixed number.
    const int before = userUpdates;
    open();
    ASSERT_TRUE(waitUntil([this] {
        auto* nick = find<UserNickname>("nickValue");
        return nick && nick->fullText() == "新昵称";
    }));
    EXPECT_GT(userUpdates, before);
    EXPECT_EQ(find<QLabel>("pointsValue")->text(), "5");
}

// Runs awkward nicknames through the popup one after another. The widget keeps the full text but
// shows a bounded start of it, and its width and two-line height limits must hold for each shape.
TEST_F(UserPopupTest, ANicknameOfEveryHostileShapeFromTheServerShowsABoundedStartInItsRow) {
    for (const HostileTextShape& c : hostileTextShapes()) {
        SCOPED_TRACE(c.name);
        // Going back to the old name each time means that the wait below can only be met by the
        // refreshed record.
        signIn({{"nick", "旧昵称"}});
        serveRecord({{"nick", c.text.toStdString()}});
        open();
        ASSERT_TRUE(waitUntil([&] {
            auto* nick = find<UserNickname>("nickValue");
            return nick && nick->fullText() == c.text;
        }));
        auto* nick = find<UserNickname>("nickValue");
        EXPECT_EQ(nick->shownText(), StringUtil::boundedName(c.text));
        EXPECT_LE(nick->displayedText().size(), nick->shownText().size());
        EXPECT_LE(nick->width(), 110);
        EXPECT_LE(nick->sizeHint().height(), 2 * nick->fontMetrics().height());
        // repaint() draws at once instead of queueing, so a shape that upsets painting fails
        // within its own trace.
        topContent()->repaint();
        OverlayManager::instance().reset();
        settle();
    }
}

TEST_F(UserPopupTest, SignOutClearsTheSessionOnceAndSaysSo) {
    signIn();
    open();
    click("logoutRow");
    ASSERT_TRUE(waitForToast("已退出登录"));
    EXPECT_FALSE(Account::instance().isLogin());
    // Waits for the first logout. After the replies are in, the count must still be one.
    ASSERT_TRUE(waitUntil([this] { return logouts > 0; }));
    awaitReplies(); // a second sign-out could only follow an answer
    EXPECT_EQ(logouts, 1);
    // The popup has closed as well, and nothing else took its place.
    EXPECT_EQ(topContent(), nullptr);
}

TEST_F(UserPopupTest, PointsAndInvitationCloseThePopupAndOpenTheirDialogs) {
    signIn();
    const QPair<const char*, const char*> rows[] = {{"pointsRow", "pointsMallContent"}, {"inviteRow", "inviteDialogContent"}};
    for (const auto& [row, dialog] : rows) {
        // Clears the dialog opened by the row before, which would otherwise be counted in the size
        // check.
        overlay().reset();
        open();
        click(row);
        EXPECT_TRUE(waitForDialog(QString::fromLatin1(dialog))) << row;
        // Exactly one dialog is left, so the popup has closed and does not lie beneath the new
        // one.
        EXPECT_EQ(overlay().dialogs().size(), 1) << row;
    }
}

TEST_F(UserPopupTest, AGiftCodeIsSentWithoutWhitespaceInUpperCaseWithAFreshRequestNumber) {
    signIn();
    serve("/app/gift-code/exchange", {{"status", 200}, {"data", {{"message", ""}}}});
    open();
    // The tab and the ideographic space are dropped inside the code, not only at its ends, and the
    // rest is put in upper case: ABCD.
    exchange(QStringLiteral("ab\tc\u3000d"));
    ASSERT_TRUE(waitForToast("兑换成功"));
    // The second exchange sends the same code from a new popup, so that only the request number
    // can tell the two apart.
    overlay().reset();
    open();
    exchange(QStringLiteral("abcd"));
    ASSERT_TRUE(waitForRequest("/app/gift-code/exchange", 2));
    const auto sent = requestsTo("/app/gift-code/exchange");
    const Json first = sent[0].json();
    EXPECT_EQ(keysOf(first), QStringList({"code", "requestNo", "clientFamily"}));
    EXPECT_EQ(first["code"], "ABCD");
    EXPECT_EQ(first["clientFamily"], "desktop");
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    // get throws if the number is missing or is not a string, and that fails the test.
    const QString no1 = QString::fromStdString(first["requestNo"].get<std::string>());
    const QString no2 = QString::fromStdString(sent[1].json()["requestNo"].get<std::string>());
    EXPECT_TRUE(hex32.match(no1).hasMatch()) << no1.toStdString();
    EXPECT_NE(no1, no2);
    EXPECT_GE(userUpdates, 1);
}

TEST_F(UserPopupTest, ARefusedExchangeShowsTheServersMessageAndANoCodeSendsNothing) {
    signIn();
    serve("/app/gift-code/exchange", {{"status", 400}, {"message", "兑换码已失效"}});
    open();
    exchange(QStringLiteral("OLD1"));
    ASSERT_TRUE(waitForToast("兑换码已失效"));
    // A refusal must also take down the loading view, or the popup would stay blocked.
    EXPECT_FALSE(overlay().isLoadingShown());
    // Tab, ideographic space, space and no-break space all count as whitespace, so nothing of the
    // code is left.
    EXPECT_EQ(UserInfoDialog::normalizeGiftCode(QStringLiteral("\t\u3000 \u00a0")), QString());
}

// The table fixes the order of choice. A message that is not blank wins, trimmed, and a number is
// turned into text. Otherwise the display texts are trimmed and joined, so " A " and "B" give
// 兑换成功：A、B. Blank texts and entries of another type are skipped, and if none is left the plain
// success text is used.
TEST(GiftCodeMessage, FromTheReplysData) {
    struct Row {
        const char* name;
        Json data;
        const char* toast;
    };
    const Row rows[] = {
        {"data null", nullptr, "兑换成功"},
        {"data a list", Json::array({1}), "兑换成功"},
        {"the server's message", {{"message", "  恭喜获得头像框  "}}, "恭喜获得头像框"},
        {"a number message", {{"message", 5}}, "5"},
        {"blank message, one display text among others",
         {{"message", "  "}, {"rewards", Json::array({{{"displayText", "A"}}, {{"displayText", ""}}, "x"})}},
         "兑换成功：A"},
        {"two display texts",
         {{"rewards", Json::array({{{"displayText", " A "}}, {{"displayText", "B"}}})}},
         "兑换成功：A、B"},
        {"empty rewards", {{"rewards", Json::array()}}, "兑换成功"},
        {"rewards not a list", {{"rewards", "A"}}, "兑换成功"},
        {"no display text at all",
         {{"rewards", Json::array({{{"displayText", nullptr}}, Json::object()})}},
         "兑换成功"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(UserInfoDialog::giftCodeExchangeMessage(row.data), QString::fromUtf8(row.toast));
    }
}

TEST_F(UserPopupTest, Screenshots) {
    signIn({{"nick", "青山写手"}, {"gold", 2680}});
    // 0 of 1 with a reminder makes the dot appear. That is the ready signal below, because the dot
    // can only follow the task reply.
    serveTasks(Json::array({{{"redDotRemind", true}, {"currentCount", 0}, {"count", 1}}}));
    // The window owns the anchor as its parent, so it outlives the captures and needs no delete.
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(40, 40, 130, 90);
    anchor->show();
    captureBoth(
        QStringLiteral("user_popup"), [anchor] { UserInfoDialog(anchor).show(); },
        [this] { return redDotShown(); },
        [this] {
            EXPECT_EQ(find<UserNickname>("nickValue")->fullText(), "青山写手");
            EXPECT_EQ(find<QLabel>("pointsValue")->text(), "2680");
        });
}
