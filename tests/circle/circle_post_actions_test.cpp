// The more menu of a listed post: the actions a viewer is offered, the confirmations, the
// requests at the peer and what they change on the list's own record.
#include "circle_fixture.h"

#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "utils/error_zone.h"

using tvlo::test::runSync;
using A = CirclePostMoreAction;

// Each test signs a viewer in or out, sets the server's reply with serve, builds a post with
// record and then either opens the menu and picks a row or calls the action handler directly. The
// outcome is read from four places: the recorded requests, the toast, the fields of the shared
// record, and the two counters raised by the callbacks. A reply has to be set before the action
// that uses it.
class CirclePostActionsTest : public CircleTest {
protected:
    // The base comes first because host is created as a child of its window.
    void SetUp() override {
        CircleTest::SetUp();
        host = std::make_unique<QWidget>(window.get());
        host->setGeometry(0, 0, 600, 600);
        host->show();
    }
    // The reverse order of SetUp. host has two owners, this pointer and its Qt parent, so it must
    // go while the window still exists; a window destroyed first would delete it and the pointer
    // would delete it again.
    void TearDown() override {
        host.reset();
        CircleTest::TearDown();
    }
    // Returns a shared pointer, so the test and the code under test hold one entity and a field
    // written by an action can be read back here.
    CirclePostRecord record(const Json& json) { return std::make_shared<CirclePostEntity>(post(json)); }
    // Opens the post's menu from the card's right click.
    void openMenu(CirclePostRecord p) {
        // The menu coroutine is started without being awaited, since it may stay pending until a
        // row is chosen; settle then gives it time to show. The anchor is null, so the menu goes
        // by the point (100, 100).
        ErrorZone::spawn(CirclePostActionUtil::showPostMoreMenu(host.get(), [this] { ++changes; },
                                                                [this] { ++reloads; }, QPoint(100, 100), p, nullptr));
        settle();
    }
    // Reads the topmost dialog and gives the labels in child order; with no dialog open the list
    // is empty.
    QStringList menuLabels() {
        QStringList out;
        const auto d = overlay().dialogs();
        if (d.isEmpty()) return out;
        for (QLabel* l : d.last()->content()->findChildren<QLabel*>(QStringLiteral("circleMenuLabel"))) out << l->text();
        return out;
    }
    // The ASSERT and FAIL in here end this helper but not the calling test, which runs on to its
    // next check.
    void pick(const QString& label) {
        const auto d = overlay().dialogs();
        ASSERT_FALSE(d.isEmpty());
        for (QWidget* row : d.last()->content()->findChildren<QWidget*>(QStringLiteral("circleMenuRow"))) {
            auto* l = row->findChild<QLabel*>(QStringLiteral("circleMenuLabel"));
            if (l && l->text() == label) {
                QTest::mouseClick(row, Qt::LeftButton);
                settle();
                // Leaves right after the click: the choice may close the dialog, and the remaining
                // row pointers would then dangle.
                return;
            }
        }
        FAIL() << "no row " << label.toStdString();
    }
    QList<RecordedRequest> sentTo(const QByteArray& path) { return requestsTo(path); }

    std::unique_ptr<QWidget> host;
    // Raised by the first callback, which the follow and comment toggles use when the post has
    // changed in place.
    int changes = 0;
    // Raised by the second callback, used when the list has to be loaded again: after a delete and
    // after a block reply.
    int reloads = 0;
};

TEST_F(CirclePostActionsTest, OffersWhatTheViewerMayDo) {
    const Json mine = {{"id", 7}, {"nick", "我"}};
    const Json other = {{"id", 20}, {"nick", "他"}};
    struct Row {
        const char* name;
        bool signedIn;
        Json post;
        QList<A> expected;
    };
    // Status, authorship and sign-in decide together. The signed-in viewer has id 7, so "mine" is
    // matched by id, while the last row has id 99 and counts as own through the self flag alone. A
    // single unlock (unlockCount 1) is enough to take deletePost away from the author's published
    // points post.
    const QList<Row> rows = {
        {"signed out, published", false, {{"id", 1}, {"status", "2"}, {"author", other}}, {A::share}},
        {"signed out, in review", false, {{"id", 1}, {"status", "1"}, {"author", other}}, {}},
        {"own in review", true, {{"id", 1}, {"status", "1"}, {"author", mine}}, {A::deletePost}},
        {"own rejected", true, {{"id", 1}, {"status", "3"}, {"author", mine}}, {A::deletePost}},
        {"own deleted", true, {{"id", 1}, {"status", "5"}, {"author", mine}}, {}},
        {"own published points post someone paid for", true,
         {{"id", 1}, {"status", "2"}, {"pointsUnlock", true}, {"unlockCount", 1}, {"author", mine}},
         {A::share, A::toggleComment}},
        {"own published", true, {{"id", 1}, {"status", "2"}, {"author", mine}}, {A::share, A::toggleComment, A::deletePost}},
        {"another's unpublished", true, {{"id", 1}, {"status", "4"}, {"author", other}},
         {A::toggleFollow, A::reportPost, A::reportAuthor, A::blockAuthor}},
        {"self counts as own", true, {{"id", 1}, {"status", "1"}, {"author", {{"id", 99}, {"self", true}}}}, {A::deletePost}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.signedIn) {
            signIn();
        } else {
            signOut();
        }
        // List equality checks the order too, which is the order of the menu's rows.
        EXPECT_EQ(CirclePostActionUtil::postMoreActions(post(row.post)), row.expected);
    }
    signIn();
    // With commentClosed set, the toggle is labelled for what it would do next: open the comments.
    openMenu(record({{"id", 1}, {"status", "2"}, {"commentClosed", true}, {"author", mine}}));
    EXPECT_EQ(menuLabels(), (QStringList{"分享帖子", "开启评论", "删除帖子"}));
    overlay().reset();
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        openMenu(record({{"id", 1}, {"status", "2"}, {"author", other}}));
        EXPECT_EQ(menuLabels(), (QStringList{"分享帖子", "关注用户", "投诉帖子", "投诉用户", "拉黑用户"}));
        const QImage img = tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_post_menu_dark")
                                                                     : QStringLiteral("circle_post_menu_light"));
        QWidget* panel = overlay().dialogs().last()->content()->findChild<QWidget*>(QStringLiteral("circleMenuPanel"));
        ASSERT_NE(panel, nullptr);
        // host sits at (0, 0) of the window, so the point given to openMenu can be compared
        // without any offset.
        EXPECT_EQ(panel->pos(), QPoint(100, 100)) << "at the pointer of the right click";
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), panel), dark, 100));
        overlay().reset();
    }
    tvlo::test::useTheme(window.get(), false);
}

TEST_F(CirclePostActionsTest, CommentStatusAndDeleteAreConfirmedThenSent) {
    signIn();
    serve("/app/circle/post/comment-status", {{"status", 200}, {"data", true}});
    // The author's id is the viewer's own, which is what puts the toggle and the delete into the
    // menu.
    CirclePostRecord p = record({{"id", 31}, {"status", "2"}, {"author", {{"id", 7}}}});
    openMenu(p);
    pick("关闭评论");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    EXPECT_EQ(find<QLabel>("confirmTitle")->text(), "关闭评论");
    click("confirmButton");
    ASSERT_TRUE(waitForRequest("/app/circle/post/comment-status"));
    // The request carries the wanted state, not the present one: the record has no commentClosed,
    // so comments count as open and true is sent.
    EXPECT_EQ(sentTo("/app/circle/post/comment-status").last().json(), (Json{{"postId", 31}, {"commentClosed", true}}));
    ASSERT_TRUE(waitForToast("已关闭评论"));
    EXPECT_EQ(p->commentClosed, true) << "written on the list's own record";
    EXPECT_EQ(changes, 1);

    // Cancelled confirmations send nothing: the button and the mask.
    openMenu(p);
    pick("删除帖子");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    click("cancelButton");
    settle();
    openMenu(p);
    pick("删除帖子");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    // The dialog widget covers more than its panel; (5, 5) is near its top left corner and hits
    // the mask.
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    // Checked once after both cancelled attempts, so it covers the button and the mask together.
    EXPECT_TRUE(sentTo("/app/circle/post/delete").isEmpty());

    openMenu(p);
    pick("删除帖子");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    click("confirmButton");
    ASSERT_TRUE(waitForToast("帖子已删除"));
    EXPECT_EQ(sentTo("/app/circle/post/delete").last().json(), (Json{{"postId", 31}}));
    // One reload from three delete attempts: the two cancelled ones raised none.
    EXPECT_EQ(reloads, 1);
}

TEST_F(CirclePostActionsTest, FollowAndBlockTakeTheirStateFromTheReply) {
    signIn();
    // followsMe is set, so following back has to make the two friends; without it the friend_
    // check below would have no ground.
    CirclePostRecord p = record({{"id", 40}, {"status", "2"}, {"author", {{"id", 20}, {"followsMe", true}}}});
    serve("/app/circle/user/20/follow", {{"status", 200}, {"data", true}});
    // Calls the handler without the menu and leaves the reload callback empty, as a follow reports
    // through the change callback.
    CirclePostActionUtil::handlePostMoreAction(A::toggleFollow, [this] { ++changes; }, {}, p);
    ASSERT_TRUE(waitForToast("已关注"));
    EXPECT_EQ(p->author->followedByMe, true);
    EXPECT_EQ(p->author->friend_, true);
    // The request has no payload; an empty body and a JSON null both count as that.
    EXPECT_TRUE(sentTo("/app/circle/user/20/follow").last().body.isEmpty() ||
                sentTo("/app/circle/user/20/follow").last().body == "null");

    // Same action, but the reply has no data, which is read as false. The friendship has to fall
    // together with the follow.
    serve("/app/circle/user/20/follow", {{"status", 200}});
    overlay().reset();
    CirclePostActionUtil::handlePostMoreAction(A::toggleFollow, [this] { ++changes; }, {}, p);
    ASSERT_TRUE(waitForToast("已取消关注"));
    EXPECT_EQ(p->author->followedByMe, false);
    EXPECT_EQ(p->author->friend_, false);
    EXPECT_EQ(changes, 2);

    serve("/app/circle/user/20/block", {{"status", 200}});
    openMenu(p);
    pick("拉黑用户");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    click("confirmButton");
    // The viewer had not blocked this author, yet the toast speaks of an unblock: the reply
    // without data decides, not a flip of the local state.
    ASSERT_TRUE(waitForToast("已取消拉黑"));
    EXPECT_EQ(reloads, 1);

    // A refused request toasts the server's text and changes nothing.
    overlay().reset();
    // The refusal is in the JSON body's status. The change counter must stay at 2, the value left
    // by the two successful toggles.
    serve("/app/circle/user/20/follow", {{"status", 500}, {"message", "操作太频繁"}});
    CirclePostActionUtil::handlePostMoreAction(A::toggleFollow, [this] { ++changes; }, {}, p);
    ASSERT_TRUE(waitForToast("操作太频繁"));
    EXPECT_EQ(p->author->followedByMe, false);
    EXPECT_EQ(changes, 2);
}

TEST_F(CirclePostActionsTest, AChoiceAfterTheListClosedIsIgnoredAndShareOpensTheShareDialog) {
    signIn();
    CirclePostRecord p = record({{"id", 50}, {"status", "2"}, {"author", {{"id", 20}}}});
    openMenu(p);
    // The menu lives in the overlay, so its rows can still be clicked after the list is hidden.
    // The choice must then be dropped before any request or further dialog.
    host->hide();
    pick("关注用户");
    settle();
    EXPECT_TRUE(sentTo("/app/circle/user/20/follow").isEmpty());
    EXPECT_TRUE(CircleOverlayUtil::openTag().isEmpty());

    host->show();
    openMenu(p);
    pick("分享帖子");
    EXPECT_TRUE(waitUntil([&] { return topName() == "circlePostShareDialog"; }));
}

TEST_F(CirclePostActionsTest, ASignedOutViewerGetsTheSignInDialogAndNothingIsSent) {
    signOut();
    CirclePostRecord p = record({{"id", 60}, {"status", "2"}, {"author", {{"id", 20}}}});
    // The menu does not offer this action to a signed-out viewer, so the handler is called
    // directly to reach its own sign-in check.
    CirclePostActionUtil::handlePostMoreAction(A::toggleFollow, {}, {}, p);
    settle();
    EXPECT_TRUE(waitUntil([&] { return !overlay().dialogs().isEmpty(); }));
    EXPECT_TRUE(sentTo("/app/circle/user/20/follow").isEmpty());
    // Clears the first dialog, so that the check below looks at what showReportDialog itself
    // brings up.
    overlay().reset();
    CirclePostActionUtil::showReportDialog(60, QStringLiteral("post"), QStringLiteral("投诉帖子"));
    settle();
    EXPECT_NE(topName(), "circleReportDialog");
}
