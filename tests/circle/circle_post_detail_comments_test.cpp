// The post detail's side of the comment draft: the composer over the bottom bar, switching the
// reply target, the messages after a send and the red-packet reward.
#include "circle_post_detail_fixture.h"

#include "pages/circle/comments/circle_comment_composer_widget.h"
#include "pages/circle/comments/circle_comment_panels.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "support/shown_toast.h"

// Exercises the comment draft as the detail dialog holds it: choosing a reply target, sending, and
// what is left afterwards. SetUp serves one post with two comments, and openDetail() waits for
// both, since the tests pick reply targets by index. Draft text is set through the composer's
// controller and sent by calling the submit directly. A successful send clears the text and the
// target and loads the post again, while a refused one leaves both in place.
class CirclePostDetailCommentsTest : public CirclePostDetailTest {
protected:
    // The base class goes first, as the answers and the sign-in below rely on what it sets up.
    // Comment 42 has no nickname on purpose: the reply line falls back to 用户 for it.
    void SetUp() override {
        CirclePostDetailTest::SetUp();
        answer("/app/circle/comment/config", ok(Json{{"version", 1}, {"emojiPacks", Json::array()}}));
        answer("/app/circle/post/3/comments",
               page(1, 1, Json::array({Json{{"id", 41}, {"postId", 3}, {"content", "写得好"},
                                            {"author", {{"id", 20}, {"nick", "青山"}}}},
                                       Json{{"id", 42}, {"postId", 3}, {"content", "同意"}, {"author", {{"id", 21}}}}})));
        serveDetail(postJson(3, "2"));
        signIn(me);
    }
    CirclePostDetailDialogContent* openDetail() {
        CirclePostDetailDialogContent* d = open(3);
        EXPECT_NE(d, nullptr);
        EXPECT_TRUE(waitUntil([&] { return d->commentList()->comments().size() == 2; }));
        settle();
        return d;
    }
    // Returns the toast on show, then moves the clock on by 20 up to 400 times until the text
    // changes. That way a later call does not read the same toast again.
    QString nextToast() {
        waitUntil([] { return !tvlo::test::shownToastText().isEmpty(); });
        const QString text = tvlo::test::shownToastText();
        for (int i = 0; i < 400 && tvlo::test::shownToastText() == text; ++i) {
            clock.advance(20);
            QCoreApplication::processEvents();
        }
        return text;
    }
    std::optional<QString> replyLine(CirclePostDetailDialogContent* d) {
        // Widgets given to deleteLater() are still found as children until this event is handled,
        // so a replaced reply line could otherwise be read in place of the current one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* t : d->composerView()->findChildren<CircleElidedText*>("commentReplyTo")) {
            if (t->isVisibleTo(d->composerView())) {
                return t->text();
            }
        }
        return std::nullopt;
    }
    void submitAndWait(CirclePostDetailDialogContent* d) {
        ErrorZone::spawn(d->_submitComment());
        // Waits for both flags, because a successful send is followed by a reload and the submit
        // flag alone would not cover it.
        ASSERT_TRUE(waitUntil([&] { return !d->isSubmittingComment() && !d->isLoading(); }));
        settle();
    }
};

TEST_F(CirclePostDetailCommentsTest, TheComposerSitsOverTheButtonsAndRepliesSwitchItsTarget) {
    CirclePostDetailDialogContent* d = openDetail();
    ASSERT_NE(d->composerView(), nullptr);
    EXPECT_TRUE(d->composerView()->isVisibleTo(d));
    EXPECT_EQ(CirclePostDetailDialogContent::composerMaxHeight(200), 120);
    // The 360 is 45% of 800. The same share of 200 and 2000 would be 90 and 900, so the other two
    // lines show the lower limit of 120 and the upper limit of 400.
    EXPECT_EQ(CirclePostDetailDialogContent::composerMaxHeight(800), 360);
    EXPECT_EQ(CirclePostDetailDialogContent::composerMaxHeight(2000), 400);

    // Without text the switch happens at once; to the same target nothing happens.
    d->commentList()->_prepareReply(d->commentList()->comments()[0]);
    settle();
    ASSERT_TRUE(d->replyTarget());
    EXPECT_EQ(d->replyTarget()->id, 41);
    EXPECT_EQ(replyLine(d), "回复 @青山");
    EXPECT_EQ(d->composerView()->input()->placeholderText(), "写下你的回复");
    const int revision = d->composer()->draftRevision();
    d->_switchReplyTarget(d->commentList()->comments()[0]);
    // An unchanged revision shows that no new draft was started for the target already chosen.
    EXPECT_EQ(d->composer()->draftRevision(), revision);
    EXPECT_FALSE(dialogNamed("circleConfirmDialog"));

    // With text it asks first; confirmed, the draft goes and the target changes.
    d->composer()->textController()->setText(QStringLiteral("草稿"));
    d->commentList()->_prepareReply(d->commentList()->comments()[1]);
    confirm("已有未发送内容");
    EXPECT_EQ(d->replyTarget()->id, 42);
    EXPECT_EQ(replyLine(d), "回复 @用户") << "no nickname reads as 用户";
    EXPECT_TRUE(d->composer()->textController()->text().isEmpty());

    d->composer()->textController()->setText(QStringLiteral("草稿二"));
    // Dropping the target counts as a switch too, so with text in the draft it asks the same
    // question.
    d->_clearReplyTarget();
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    EXPECT_EQ(find<QLabel>("confirmMessage")->text(), "切换回复对象会放弃当前草稿及图片，是否继续？");
    EXPECT_EQ(find<CircleDialogButton>("confirmButton")->label(), "放弃并切换");
    click("cancelButton");
    settle();
    EXPECT_EQ(d->replyTarget()->id, 42) << "cancelled: the draft and its target stay";
    EXPECT_EQ(d->composer()->textController()->text(), "草稿二");
}

TEST_F(CirclePostDetailCommentsTest, PublishedCommentsToastOrShowTheirReward) {
    struct Case {
        const char* name;
        bool reply;
        Json created;
        QString toast;
        bool rewarded;
    };
    // A reward needs both a claimed packet and an amount above 0. The first case claims 0 and gets
    // the plain toast, the last claims 5 and gets the dialog instead.
    const QList<Case> cases = {
        {"a claimed packet of 0", false, Json{{"id", 90}, {"redPacketClaimed", true}, {"redPacketGold", 0}},
         QStringLiteral("评论已发布"), false},
        {"a reply without packet", true, Json{{"id", 91}}, QStringLiteral("回复已发布"), false},
        {"a packet of 5", true, Json{{"id", 92}, {"redPacketClaimed", true}, {"redPacketGold", 5}}, QString(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        overlay().reset();
        forget();
        CirclePostDetailDialogContent* d = openDetail();
        ASSERT_NE(d, nullptr);
        answer("/app/circle/comment", ok(c.created));
        if (c.reply) {
            // The target is chosen before any text is set; with text in the draft the switch would
            // stop to ask for confirmation.
            d->_switchReplyTarget(d->commentList()->comments()[0]);
        }
        d->composer()->textController()->setText(QStringLiteral("好文"));
        // Taken before the send, because the user record may have been requested already. A reward
        // must cause at least one more request.
        const int users = int(requestsTo("/app/user/info").size());
        submitAndWait(d);
        const QList<RecordedRequest> sent = requestsTo("/app/circle/comment");
        ASSERT_EQ(sent.size(), 1);
        // A reply carries the id of the first comment, 41, and a comment on the post itself
        // carries 0.
        EXPECT_EQ(sent[0].json()["parentId"], c.reply ? 41 : 0);
        if (c.rewarded) {
            ASSERT_TRUE(waitUntil([&] { return dialogNamed("circleRedPacketRewardDialog"); }));
            EXPECT_TRUE(isOpen("circle_red_packet_reward_dialog"));
            QWidget* reward = dialogNamed("circleRedPacketRewardDialog");
            EXPECT_EQ(reward->findChild<QLabel*>("rewardTitle")->text(), "获得积分红包");
            EXPECT_EQ(reward->findChild<QLabel*>("rewardAmount")->text(), "+5 积分");
            EXPECT_EQ(reward->findChild<QLabel*>("rewardLine")->text(), "回复已发布，积分已发放到你的账户。");
            EXPECT_TRUE(waitUntil([&] { return int(requestsTo("/app/user/info").size()) > users; }));
            const QImage img = tvlo::test::capturePng(window.get(), QStringLiteral("comment_red_packet_light"));
            img.save(QStringLiteral("/tmp/composer/red_packet_light.png"));
            tap(reward->findChild<QWidget*>("rewardOk"));
            settle();
            EXPECT_FALSE(isOpen("circle_red_packet_reward_dialog"));
        } else {
            // nextToast() also waits for the toast to go, so the next case cannot mistake it for
            // its own.
            EXPECT_EQ(nextToast(), c.toast);
            EXPECT_FALSE(isOpen("circle_red_packet_reward_dialog"));
        }
        EXPECT_FALSE(d->replyTarget());
        EXPECT_TRUE(d->composer()->textController()->text().isEmpty());
        // Checked apart from the controller above, since the input is a separate widget that has
        // to follow the new draft.
        EXPECT_TRUE(d->composerView()->input()->toPlainText().isEmpty()) << "the input shows the new draft";
        EXPECT_GE(detailRequests(3), 2) << "the post and its comments load again";
    }
}

// A refusal must leave the text and the reply target as they were, so the user can try again.
// Signing out clears both.
TEST_F(CirclePostDetailCommentsTest, ARefusedSendKeepsTheDraftAndSigningOutResetsIt) {
    CirclePostDetailDialogContent* d = openDetail();
    answer("/app/circle/comment", refused("评论过于频繁"));
    d->_switchReplyTarget(d->commentList()->comments()[0]);
    d->composer()->textController()->setText(QStringLiteral("留下"));
    submitAndWait(d);
    EXPECT_EQ(nextToast(), "评论过于频繁");
    EXPECT_EQ(d->composer()->textController()->text(), "留下");
    ASSERT_TRUE(d->replyTarget());

    const int revision = d->composer()->draftRevision();
    signOut();
    // The reset need not be finished when signOut() returns, so the test waits for the revision to
    // rise before it looks at the draft.
    ASSERT_TRUE(waitUntil([&] { return d->composer()->draftRevision() > revision; }));
    EXPECT_FALSE(d->replyTarget());
    EXPECT_TRUE(d->composer()->textController()->text().isEmpty());
}
