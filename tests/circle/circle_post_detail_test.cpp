// The post detail dialog against the peer: which endpoint reads the post, the spinner and the
// failure of a post opened by id, the points unlock, likes and favourites, what the body shows
// for locked, unpublished and closed posts, the poll, support of the author with its
// supporters, and what the dialog does across account changes.
#include "circle_post_detail_fixture.h"

#include "pages/circle/detail/circle_supporter_list_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "services/navigation/app_jump_util.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"

#include <QLineEdit>

// Opens the same post under different viewers and looks at the path the request took, not at what
// the dialog then shows.
TEST_F(CirclePostDetailTest, ReadsThroughTheEndpointTheViewerAndThePostCallFor) {
    struct Row {
        const char* name;
        Json viewer;
        const char* status;
        bool manageMode;
        QByteArray path;
    };
    // The status is that of the record the list hands over. The server's copy is always published
    // here, so the choice has to be made from the list's record before any reply arrives.
    const QList<Row> rows = {
        {"a manager on a post in review from the feed", manager, "1", false, "/app/circle/manage/post/31"},
        {"a member on the same post", Json{{"id", 7}}, "1", false, "/app/circle/post/31"},
        {"a manager on a published post", manager, "2", false, "/app/circle/post/31"},
        {"a manager on a published post in manage mode", manager, "2", true, "/app/circle/manage/post/31"},
    };
    // Both endpoints answer, so a dialog that picked the wrong one would still load; the check of
    // the request path is what catches it.
    serveDetail(postJson(31, "2"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Empties the request log so that exactly one request can be expected per row; the
        // prepared answers survive.
        forget();
        signIn(row.viewer);
        ASSERT_NE(open(31, postJson(31, row.status), row.manageMode), nullptr);
        const QList<RecordedRequest> sent = requestsTo(row.path);
        ASSERT_EQ(sent.size(), 1);
        // The manager endpoint is called with a signature header and the normal one without it.
        EXPECT_EQ(sent.first().header("X-SIGNATURE").has_value(), row.path.contains("/manage/"));
        // detail() returns the first open detail dialog it finds, so this row's dialog has to go
        // before the next one opens.
        overlay().reset();
    }
}

TEST_F(CirclePostDetailTest, APostOpenedByIdShowsASpinnerThenItsFailure) {
    signOut();
    // Holding the refusal keeps the dialog in its loading state long enough to look at the spinner
    // and the top bar.
    answer("/app/circle/post/12", refused("帖子不存在"), held);
    // No list record is passed, so there is nothing to show at first. Waiting for the load must be
    // off, since the reply cannot come before releaseHeld().
    CirclePostDetailDialogContent* d = open(12, nullptr, false, false);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(shown("detailSpinner"), nullptr);
    EXPECT_TRUE(barLabels() == (QStringList{"刷新", "关闭"})) << "no menu before the post loads";
    releaseHeld();
    ASSERT_TRUE(waitForToast("帖子不存在"));
    settle();
    EXPECT_EQ(shown("detailSpinner"), nullptr);
    EXPECT_NE(shown("detailEmpty"), nullptr);
    // Signed out and with an unknown status, the dialog stays on the normal endpoint and does not
    // try the manager one after the refusal.
    EXPECT_EQ(requestsTo("/app/circle/manage/post/12").size(), 0);

    // A 200 whose data is not a post is a failure too, and keeps what was shown.
    answer("/app/circle/post/12", ok(Json::array()));
    tap(barButton("刷新"));
    ASSERT_TRUE(waitForToast("服务器响应格式异常"));
    // The first load had already failed, so there is no earlier post to keep and the pointer is
    // still null.
    EXPECT_EQ(detail()->post(), nullptr);
}

// The post is in review, so each reload has to know both the role and the status to pick the right
// endpoint again.
TEST_F(CirclePostDetailTest, AManagerKeepsTheManagerEndpointAcrossAccountChanges) {
    signIn(manager);
    serveDetail(postJson(31, "1"));
    ASSERT_NE(open(31, postJson(31, "1")), nullptr);
    ASSERT_EQ(requestsTo("/app/circle/manage/post/31").size(), 1);
    // The role is refreshed in the same session, then the token changes.
    Account::instance().setSignedIn(UserEntity::fromJson({{"id", 7}, {"communityRole", "1"}, {"nick", "新"}}),
                                    QStringLiteral("token-7"));
    // Same member, new token: this counts as an account change too and must trigger a reload.
    Account::instance().setSignedIn(UserEntity::fromJson(manager), QStringLiteral("token-8"));
    // At least two, not exactly two: the two account changes may lead to one reload or to several.
    // The loading flag makes sure the last reply has been taken in.
    ASSERT_TRUE(waitUntil(
        [&] { return requestsTo("/app/circle/manage/post/31").size() >= 2 && !detail()->isLoading(); }));
    EXPECT_EQ(requestsTo("/app/circle/post/31").size(), 0)
        << "never the normal endpoint for an unpublished post";
    ASSERT_NE(detail()->post(), nullptr);
    EXPECT_EQ(detail()->post()->status, "1");
}

// Covers the check of the balance before anything is sent, then how different replies to a
// successful unlock are read.
TEST_F(CirclePostDetailTest, UnlockingWithPoints) {
    // pointsUnlock together with canReadFull false is what puts the post behind the unlock card;
    // 50 is the price the messages below are computed from.
    const Json locked = postJson(40, "2",
                                 {{"pointsUnlock", true},
                                  {"unlockGold", 50},
                                  {"canReadFull", false},
                                  {"previewPercent", 20},
                                  {"imageCount", 3},
                                  {"content", "一二三四五六七八九十一二三四五六七八九十"}});
    serveDetail(locked);

    // Three points short: a toast, no dialog, no request.
    signIn({{"id", 7}, {"gold", 47}});
    ASSERT_NE(open(40, locked), nullptr);
    auto* card = shown<CirclePointsUnlockCard>("circlePointsUnlockCard");
    ASSERT_NE(card, nullptr);
    // Calls the handler directly, so the result does not depend on where the card's button sits.
    // The price of 50 less the balance of 47 gives the 3 in the toast.
    detail()->_confirmUnlockPointsPost();
    ASSERT_TRUE(waitForToast("积分不足，还差3积分"));
    EXPECT_EQ(dialogNamed("circleConfirmDialog"), nullptr);
    EXPECT_TRUE(requestsTo("/app/circle/post/40/unlock").isEmpty());
    overlay().reset();

    struct Row {
        const char* name;
        Json reply;
        // The balance expected in memory afterwards, starting from 200.
        qint64 gold;
        QString toast;
    };
    // A readable currentGold replaces the balance, even as text. Without one the balance stays at
    // 200: the client does not subtract the 50 itself. alreadyUnlocked changes nothing but the
    // toast, and a reply that is no map still counts as success.
    const QList<Row> rows = {
        {"the balance as text", ok({{"currentGold", "120"}, {"alreadyUnlocked", false}}), 120, "解锁成功"},
        {"no balance", ok({{"alreadyUnlocked", true}}), 200, "帖子已解锁"},
        {"a balance that is no number", ok({{"currentGold", "abc"}}), 200, "解锁成功"},
        {"not a map", ok(true), 200, "解锁成功"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        forget();
        heard.clear();
        signIn({{"id", 7}, {"gold", 200}});
        // Read after signing in, as the baseline for the check that an unlock leaves the stored
        // user untouched.
        const QString stored = HiveUtil().getString(QStringLiteral("user"));
        answer("/app/circle/post/40/unlock", row.reply);
        ASSERT_NE(open(40, locked), nullptr);
        detail()->_confirmUnlockPointsPost();
        ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
        EXPECT_EQ(find<QLabel>("confirmMessage")->text(),
                  "将支付50积分，解锁后可查看全部内容。积分解锁后不退回，确认继续吗？");
        confirm("解锁完整帖子");
        ASSERT_TRUE(waitForToast(row.toast));
        // The list callback comes last, so once it is heard the reload has finished and the whole
        // sequence can be compared.
        ASSERT_TRUE(waitUntil([&] { return heard.contains("list"); }));
        EXPECT_EQ(heard, (QStringList{"post 2", "changed", "list"})) << "reload with notify, then the list";
        // One read for opening and one for the reload after the unlock.
        EXPECT_EQ(requestsTo("/app/circle/post/40").size(), 2);
        EXPECT_EQ(Account::instance().user()->gold, row.gold);
        EXPECT_EQ(HiveUtil().getString(QStringLiteral("user")), stored) << "the balance is not stored";
        overlay().reset();
    }
}

// The boolean in the reply is the new state. The client compares it with the state it had and
// adjusts the count itself.
TEST_F(CirclePostDetailTest, LikesAndFavouritesTakeTheirStateFromTheReply) {
    signIn(me);
    // Two quick clicks send one request.
    serveDetail(postJson(50, "2", {{"liked", false}, {"likeCount", 3}}));
    // The reply is held so that the second click arrives while the first request is still out.
    answer("/app/circle/post/50/like", ok(true), held);
    ASSERT_NE(open(50, postJson(50, "2")), nullptr);
    tapShown("detailLikeButton");
    EXPECT_TRUE(shown<CircleDetailActionButton>("detailLikeButton")->isLoading());
    // tap() moves the clock past the debounce window after each click, so debouncing cannot
    // swallow this one; the button's loading state has to.
    tapShown("detailLikeButton");
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !shown<CircleDetailActionButton>("detailLikeButton")->isLoading(); }));
    EXPECT_EQ(requestsTo("/app/circle/post/50/like").size(), 1);
    // 3 + 1, worked out locally: the reply carries just true, and the served post still says 3, so
    // a reload would have shown 3 again.
    EXPECT_EQ(detail()->post()->likeCount, 4);
    EXPECT_EQ(shown<CircleDetailActionButton>("detailLikeButton")->label(), "4");
    EXPECT_TRUE(shown<CircleDetailActionButton>("detailLikeButton")->isActiveLook());
    EXPECT_EQ(heard, (QStringList{"post 2", "changed"}));
    overlay().reset();

    struct Row {
        const char* name;
        Json post;
        const char* path;
        Json data;
        // Pointers to members let one table drive both the like and the favourite fields.
        std::optional<bool> CirclePostEntity::*state;
        std::optional<qint64> CirclePostEntity::*count;
        bool expectedState;
        qint64 expectedCount;
        bool notified;
    };
    // A false on an unliked post is no change, so the count stays at 3 and the opener hears
    // nothing. The text "true" is not the boolean and counts as false. An unlike at 0 stays at 0
    // instead of going to -1, but is still a change and is reported.
    const QList<Row> rows = {
        {"false on an unliked post",
         {{"liked", false}, {"likeCount", 3}},
         "/app/circle/post/51/like",
         false,
         &CirclePostEntity::liked,
         &CirclePostEntity::likeCount,
         false,
         3,
         false},
        {"anything but true counts as false",
         {{"liked", false}, {"likeCount", 3}},
         "/app/circle/post/51/like",
         "true",
         &CirclePostEntity::liked,
         &CirclePostEntity::likeCount,
         false,
         3,
         false},
        {"unlike at 0",
         {{"liked", true}, {"likeCount", 0}},
         "/app/circle/post/51/like",
         false,
         &CirclePostEntity::liked,
         &CirclePostEntity::likeCount,
         false,
         0,
         true},
        {"favourite",
         {{"favorited", false}, {"favoriteCount", 1}},
         "/app/circle/post/51/favorite",
         true,
         &CirclePostEntity::favorited,
         &CirclePostEntity::favoriteCount,
         true,
         2,
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        heard.clear();
        forget();
        serveDetail(postJson(51, "2", row.post));
        answer(row.path, ok(row.data));
        ASSERT_NE(open(51, postJson(51, "2", row.post)), nullptr);
        const bool like = QByteArray(row.path).endsWith("like");
        tapShown(like ? "detailLikeButton" : "detailFavoriteButton");
        // The request is counted first, because a button that has not started yet is not loading
        // either and the flag alone would be satisfied too early.
        ASSERT_TRUE(waitUntil([&] {
            return requestsTo(row.path).size() == 1 &&
                   !shown<CircleDetailActionButton>(like ? "detailLikeButton" : "detailFavoriteButton")
                        ->isLoading();
        }));
        const CirclePostEntity& p = *detail()->post();
        EXPECT_EQ((p.*row.state).value_or(false), row.expectedState);
        // A missing count turns into -1, which matches no row, so it cannot pass for a real 0.
        EXPECT_EQ((p.*row.count).value_or(-1), row.expectedCount);
        EXPECT_EQ(heard.contains("changed"), row.notified);
        overlay().reset();
    }
    // A refusal toasts and changes nothing.
    serveDetail(postJson(52, "2", {{"liked", false}, {"likeCount", 3}}));
    answer("/app/circle/post/52/like", refused("操作太频繁"));
    ASSERT_NE(open(52, postJson(52, "2")), nullptr);
    tapShown("detailLikeButton");
    ASSERT_TRUE(waitForToast("操作太频繁"));
    EXPECT_EQ(detail()->post()->likeCount, 3);
}

// A reply belongs to the account that sent the request. Once the account changes, its result must
// be dropped, while the button must not stay busy.
TEST_F(CirclePostDetailTest, AReplyAfterAnAccountChangeChangesNothing) {
    signIn(me);
    serveDetail(postJson(53, "2", {{"liked", false}, {"likeCount", 3}}));
    answer("/app/circle/post/53/like", ok(true), held);
    ASSERT_NE(open(53, postJson(53, "2")), nullptr);
    tapShown("detailLikeButton");
    // The like has to be on its way before the account changes; otherwise there would be no late
    // reply to drop.
    ASSERT_TRUE(waitForRequest("/app/circle/post/53/like"));
    // Cleared here so that the final check covers just what is heard from the account change on.
    heard.clear();
    // The role changes while the like is out: the post is loaded again, the like's reply dropped.
    Account::instance().setSignedIn(UserEntity::fromJson({{"id", 7}, {"communityRole", "2"}}),
                                    QStringLiteral("token-7"));
    EXPECT_TRUE(waitUntil([&] {
        // Looked up again on every try and checked for null, because the reload may replace the
        // button while this waits.
        auto* like = shown<CircleDetailActionButton>("detailLikeButton");
        return like && !like->isLoading();
    })) << "the busy flag is cleared";
    EXPECT_TRUE(requestsTo("/app/circle/post/53/like").size() == 1);
    releaseHeld(); // the like's answer arrives after the account change
    // Waits until no reply is outstanding, so finding nothing changed afterwards is not a matter
    // of looking too early.
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() == 0; }));
    settle();
    ASSERT_NE(detail()->post(), nullptr);
    EXPECT_EQ(detail()->post()->liked, false);
    EXPECT_EQ(detail()->post()->likeCount, 3);
    EXPECT_TRUE(heard.isEmpty());
}

// First a locked post that carries all its extras, then two readable posts whose interactions are
// limited in different ways.
TEST_F(CirclePostDetailTest, TheBodyOfLockedUnpublishedAndClosedPosts) {
    signIn({{"id", 7}, {"gold", 10}});
    // The server sends pictures, poll, red packet and support although the post is locked; hiding
    // them is therefore up to the dialog, not to missing data.
    const Json carried = {
        {"pointsUnlock", true},
        {"unlockGold", 30},
        {"canReadFull", false},
        {"imageCount", 3},
        {"supportEnabled", true},
        {"poll", {{"title", "选哪个"}, {"optionList", Json::array({{{"id", 1}}})}}},
        {"redPacket", {{"totalGold", 100}, {"totalCount", 10}, {"available", true}}},
        {"imageList",
         Json::array({{{"qiniuKey", "a.jpg"}}, {{"qiniuKey", "b.jpg"}}, {{"qiniuKey", "c.jpg"}}})}};
    serveDetail(postJson(60, "2", carried));
    ASSERT_NE(open(60, postJson(60, "2", carried)), nullptr);
    auto* placeholder = shown<CircleLockedImagePlaceholder>("circleLockedImagePlaceholder");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "3张图片 · 解锁后查看");
    EXPECT_EQ(shown("detailImageGrid"), nullptr);
    EXPECT_NE(shown("circlePointsUnlockCard"), nullptr);
    // None of these modules may appear before the unlock, even though the post has data for each.
    for (const char* module : {"detailPollModule", "detailRedPacketModule", "detailSupportModule"}) {
        EXPECT_EQ(shown(module), nullptr) << module;
    }
    overlay().reset();

    struct Row {
        const char* name;
        Json post;
        QString notice;
        bool interactions;
    };
    // A post in review blocks like, favourite and the summary tile. Closed comments change the
    // notice but leave those three usable.
    const QList<Row> rows = {
        {"in review", postJson(61, "1"), "审核中，暂不可互动", false},
        {"comments closed", postJson(61, "2", {{"commentClosed", true}}), "评论已关闭", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serveDetail(row.post);
        ASSERT_NE(open(61, row.post), nullptr);
        auto* notice = shown<QLabel>("bottomNotice");
        ASSERT_NE(notice, nullptr);
        EXPECT_EQ(notice->text(), row.notice);
        // Enabled in both rows: the button scrolls to the comment list, which is reading and not
        // an interaction.
        EXPECT_TRUE(shown<CircleDetailActionButton>("detailCommentButton")->isEnabledAction());
        EXPECT_EQ(shown<CircleDetailActionButton>("detailLikeButton")->isEnabledAction(), row.interactions);
        EXPECT_EQ(shown<CircleDetailActionButton>("detailFavoriteButton")->isEnabledAction(),
                  row.interactions);
        EXPECT_EQ(shown<CircleSummaryTile>("summaryLike")->isClickable(), row.interactions);
        overlay().reset();
    }
}

// Follows a vote from the empty selection through the request to the results the reply brings.
TEST_F(CirclePostDetailTest, VotingSendsTheChoicesInTheOrderClicked) {
    signIn(me);
    struct Row {
        const char* name;
        bool multiple;
        QList<qint64> clicks;
        Json expected;
    };
    // Single choice: 3 replaces 1. Multiple choice: 3, 1 and 2 are added, the second click on 2
    // takes it out again, and [3, 1] is sent in that order, not sorted.
    const QList<Row> rows = {
        {"single choice moves the choice", false, {1, 3}, Json::array({3})},
        {"multiple choice in click order", true, {3, 1, 2, 2}, Json::array({3, 1})},
    };
    const Json options = Json::array({{{"id", 1}, {"optionText", "甲"}, {"voteCount", 0}},
                                      {{"id", 2}, {"optionText", "乙"}, {"voteCount", 0}},
                                      {{"id", 3}, {"optionText", "丙"}, {"voteCount", 0}}});
    // The reply gives the member's choice as [3] in both rows and a participant total of 10 that
    // differs from the sum of the options' votes, 1 + 0 + 3 = 4.
    const Json voted = {{"voted", true},
                        {"totalVoteCount", 10},
                        {"myOptionIds", Json::array({3})},
                        {"optionList", Json::array({{{"id", 1}, {"optionText", "甲"}, {"voteCount", 1}},
                                                    {{"id", 2}, {"optionText", "乙"}, {"voteCount", 0}},
                                                    {{"id", 3}, {"optionText", "丙"}, {"voteCount", 3}}})}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        forget();
        heard.clear();
        const Json p =
            postJson(70, "2", {{"poll", {{"multipleChoice", row.multiple}, {"optionList", options}}}});
        serveDetail(p);
        answer("/app/circle/post/vote", ok(voted));
        ASSERT_NE(open(70, p), nullptr);
        // Submitting with nothing chosen must end in a toast. The later check for a single vote
        // request also proves that this attempt sent none.
        ErrorZone::spawn(detail()->_submitPollVote());
        ASSERT_TRUE(waitForToast("请选择投票选项"));
        for (qint64 id : row.clicks) {
            detail()->_togglePollOption(id);
        }
        tapShown("pollVoteButton");
        ASSERT_TRUE(waitForToast("投票成功"));
        const QList<RecordedRequest> sent = requestsTo("/app/circle/post/vote");
        ASSERT_EQ(sent.size(), 1);
        // The vote path is shared by all posts, so the post id has to travel in the body.
        EXPECT_EQ(sent.first().json(), (Json{{"postId", 70}, {"optionIds", row.expected}}));
        settle();
        // Results: the bars divide by the options' votes (4), not by the participants (10).
        QList<double> ratios;
        // 1/4, 0/4 and 3/4 of the option votes give the ratios below; once voted, the options show
        // bars and take no clicks.
        for (auto* option : allShown<CirclePollOptionView>("pollOption")) {
            ASSERT_NE(option->bar(), nullptr);
            ratios << option->bar()->ratio();
            EXPECT_FALSE(option->isClickable());
        }
        EXPECT_EQ(ratios, (QList<double>{0.25, 0.0, 0.75}));
        EXPECT_EQ(shown("pollVoteButton"), nullptr);
        // The selection now comes from the reply's myOptionIds: the multiple choice row sent [3,
        // 1] and still ends with [3].
        EXPECT_EQ(detail()->selectedPollOptionIds(), (QList<qint64>{3}));
        EXPECT_EQ(heard, (QStringList{"post 2", "changed"}));
        overlay().reset();
    }

    // A poll voted with no votes at all shows empty bars; a 200 without a poll is refused.
    const Json empty =
        postJson(71, "2", {{"poll", {{"voted", true}, {"optionList", Json::array({{{"id", 1}}})}}}});
    serveDetail(empty);
    ASSERT_NE(open(71, empty), nullptr);
    ASSERT_NE(shown<CirclePollOptionView>("pollOption")->bar(), nullptr);
    // The option has no voteCount, so the division would be 0 by 0; the ratio must be a plain 0
    // and not NaN.
    EXPECT_EQ(shown<CirclePollOptionView>("pollOption")->bar()->ratio(), 0.0);
    EXPECT_EQ(shown<QLabel>("pollOptionVotes")->text(), "0票");
    overlay().reset();
    const Json open2 = postJson(72, "2", {{"poll", {{"optionList", options}}}});
    serveDetail(open2);
    // The status says success, but the data is no poll. The dialog treats that as a failure and
    // shows the reply's message.
    answer("/app/circle/post/vote", {{"status", 200}, {"message", "投票已截止"}, {"data", true}});
    ASSERT_NE(open(72, open2), nullptr);
    detail()->_togglePollOption(2);
    tapShown("pollVoteButton");
    ASSERT_TRUE(waitForToast("投票已截止"));
    EXPECT_EQ(detail()->selectedPollOptionIds(), (QList<qint64>{2})) << "the choice stays for another try";
}

// Runs the support dialog through valid and refused amounts against one open post, then checks the
// block for posts nobody can or did support.
TEST_F(CirclePostDetailTest, SupportingTheAuthor) {
    signIn(me);
    Json supporters = Json::array();
    for (int i = 0; i < 40; ++i) {
        supporters.push_back({{"user", {{"id", 100 + i}, {"nick", "读者"}}}, {"gold", 5}});
    }
    const Json p = postJson(80, "2",
                            {{"supportEnabled", true},
                             {"supportUserCount", 40},
                             {"supportCount", 200},
                             {"supporterList", supporters}});
    serveDetail(p);
    answer("/app/circle/post/80/support", ok(true));
    ASSERT_NE(open(80, p), nullptr);
    EXPECT_EQ(shown<QLabel>("supportCounts")->text(), "40人支持 · 累计200积分");
    // The row of avatars stops at 36 although 40 supporters are served; the count above it still
    // says 40.
    EXPECT_EQ(shown("supporterAvatars")->findChildren<CircleAuthorAvatar*>().size(), 36);
    EXPECT_NE(shown("supportersButton"), nullptr);

    // The balance is fetched through this path. Without an answer set here, the fixture would
    // reply with a bare status and no user.
    answer("/app/user/info", ok(me));
    auto openSupport = [&] {
        ASSERT_TRUE(waitUntil([&] {
            // Found anew on each try: the reload after the previous row's support may have
            // replaced the button or left it disabled for a while.
            auto* b = shown<CircleMiniActionButton>("supportButton");
            return b && b->isEnabledAction();
        }));
        tapShown("supportButton");
        ASSERT_TRUE(waitForDialog("circleSupportDialog"));
    };
    auto chips = [&] {
        QList<qint64> selected;
        // The support dialog lies above the detail dialog, so its content is passed as the root;
        // shown widgets are otherwise looked up in the detail dialog.
        for (auto* chip : allShown<CircleSupportGoldChip>("supportGoldChip", topContent())) {
            if (chip->isSelected())
                selected << chip->amount();
        }
        return selected;
    };
    auto chip = [&](qint64 amount) {
        for (auto* c : allShown<CircleSupportGoldChip>("supportGoldChip", topContent())) {
            if (c->amount() == amount)
                return c;
        }
        // The cast gives both returns of the lambda the same type, which its deduced return type
        // requires.
        return static_cast<CircleSupportGoldChip*>(nullptr);
    };
    struct Row {
        const char* name;
        std::function<void()> act;
        Json sent; // null: nothing sent, the dialog stays
    };
    // Typed text overrides a chip: 50 tapped, then 7 typed, sends 7. Clearing the field falls back
    // to the preset 10. Both "0" and twenty digits parse to 0, below the minimum of 1, so nothing
    // is sent.
    const QList<Row> rows = {
        {"a chip, then typed",
         [&] {
             tap(chip(50));
             type("supportGoldField", "7");
         },
         Json{{"gold", 7}}},
        {"typed and deleted again",
         [&] {
             type("supportGoldField", "7");
             EXPECT_TRUE(chips().isEmpty()) << "no chip while the field holds text";
             input("supportGoldField")->clear();
         },
         Json{{"gold", 10}}},
        {"zero", [&] { type("supportGoldField", "0"); }, nullptr},
        {"twenty digits", [&] { type("supportGoldField", "12345678901234567890"); }, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The log runs on across the rows, so the new request is recognised by one more entry than
        // before.
        const int before = requestsTo("/app/circle/post/80/support").size();
        openSupport();
        // Each opening starts with the 10 chip selected; the previous row's choice is not carried
        // over.
        EXPECT_EQ(chips(), (QList<qint64>{10}));
        row.act();
        click("confirmButton");
        settle();
        if (row.sent.is_null()) {
            ASSERT_TRUE(waitForToast("支持积分最少1"));
            EXPECT_EQ(topName(), "circleSupportDialog");
            // A refused amount leaves the dialog open, and it has to be closed by its tag before
            // the next row opens a new one.
            overlay().close(detail()->_supportAuthorDialogTag());
            settle();
            continue;
        }
        ASSERT_TRUE(waitForToast("已支持作者"));
        ASSERT_TRUE(
            waitUntil([&] { return requestsTo("/app/circle/post/80/support").size() == before + 1; }));
        EXPECT_EQ(requestsTo("/app/circle/post/80/support").last().json(), row.sent);
    }
    // Two rows succeed and each adds "post 2" and "changed", which makes four entries.
    ASSERT_TRUE(waitUntil([&] { return heard.size() >= 4; }));
    EXPECT_EQ(heard.mid(0, 2), (QStringList{"post 2", "changed"}))
        << "each support reloads and tells the opener";
    EXPECT_GE(requestsTo("/app/user/info").size(), 1) << "the balance is fetched again";
    overlay().reset();

    // Nobody has supported yet; and the author cannot support their own post.
    struct Case {
        const char* name;
        Json post;
        bool listButton;
        bool supportEnabled;
    };
    // The list button follows supportUserCount and the avatars follow supporterList: the own post
    // counts 2 supporters but lists none, so it has the button without avatars. Its author is the
    // viewer, which disables supporting.
    for (const Case& c :
         QList<Case>{{"no supporters", postJson(81, "2", {{"supportEnabled", true}, {"supportUserCount", 0}}),
                      false, true},
                     {"own post",
                      postJson(81, "2", {{"supportEnabled", true}, {"supportUserCount", 2}, {"author", me}}),
                      true, false}}) {
        SCOPED_TRACE(c.name);
        serveDetail(c.post);
        ASSERT_NE(open(81, c.post), nullptr);
        EXPECT_EQ(shown("supporterAvatars"), nullptr);
        EXPECT_EQ(shown("supportersButton") != nullptr, c.listButton);
        EXPECT_EQ(shown<CircleMiniActionButton>("supportButton")->isEnabledAction(), c.supportEnabled);
        overlay().reset();
    }
}

// Loads two pages in which one member appears twice, and checks what the merged list keeps.
TEST_F(CirclePostDetailTest, TheSupportersListPagesAndMergesByMember) {
    signOut();
    // Replaces the fixture's handler, because the answer depends on the page in the query and the
    // fixture answers by path alone.
    peer().setHandler([](const RecordedRequest& r) {
        const qint64 page = QUrlQuery(QString::fromLatin1(r.query)).queryItemValue("page").toLongLong();
        Json list = Json::array();
        if (page == 1) {
            // Ids 100 to 119 fill the first page; the first member alone has a city.
            for (int i = 0; i < 20; ++i) {
                list.push_back(
                    {{"user", {{"id", 100 + i}, {"nick", "读者"}, {"provinceCity", i == 0 ? " 杭州 " : ""}}},
                     {"gold", 12}});
            }
        } else {
            // The second page repeats member 100 with a new amount, adds member 300 with nothing
            // but an id, and ends with a row that has no user. That makes 20 + 1 = 21 entries,
            // whatever totalCount claims.
            list.push_back(
                {{"user", {{"id", 100}, {"nick", "读者"}, {"provinceCity", "杭州"}}}, {"gold", 30}});
            list.push_back({{"user", {{"id", 300}}}});
            list.push_back({{"gold", 1}});
        }
        return PeerResponse::json(Json{{"status", 200},
                                       {"data",
                                        {{"currentPage", page},
                                         {"totalPage", 2},
                                         {"pageSize", 20},
                                         {"totalCount", 22},
                                         {"list", list}}}});
    });
    CircleSupporterListDialog::show(80);
    settle();
    auto* list = qobject_cast<CircleSupporterListDialogContent*>(topContent());
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !list->isLoading(); }));
    settle();
    EXPECT_EQ(list->supporters().size(), 20);
    EXPECT_EQ(queryValue(requestsTo("/app/circle/post/80/supporters").first(), "pageSize"), "20");
    EXPECT_NE(shown("supporterLoadMore", list), nullptr);
    tap(shown("supporterLoadMore", list));
    // Checks the page number as well as the flag: before the load begins, the flag is already
    // false.
    ASSERT_TRUE(waitUntil([&] { return list->currentPage() == 2 && !list->isLoadingMore(); }));
    settle();
    ASSERT_EQ(list->supporters().size(), 21) << "merged by member, rows without one dropped";
    EXPECT_EQ(list->supporters().first().gold, 30) << "at the first place, with the later row";
    EXPECT_EQ(CircleSupporterListDialogContent::supportLine(list->supporters().first()),
              "杭州 · 最近支持 30 积分");
    // An empty city leaves out the separator too, not just the name; a missing amount, on the last
    // row, reads as 0.
    EXPECT_EQ(CircleSupporterListDialogContent::supportLine(list->supporters()[1]), "最近支持 12 积分");
    EXPECT_EQ(CircleSupporterListDialogContent::supportLine(list->supporters().last()), "最近支持 0 积分");
    // Page 2 of 2 is loaded, so the end marker is shown.
    EXPECT_NE(shown("supporterEnd", list), nullptr);
    EXPECT_EQ(requestsTo("/app/circle/post/80/supporters").size(), 2);
}

// One dialog stays open through several account changes. detailRequests() sums both endpoints and
// rises with each reload, so the growing thresholds tell the steps apart.
TEST_F(CirclePostDetailTest, AnAccountChangeReloadsAndKeepsTheReadingPosition) {
    signIn(me);
    QString content;
    for (int i = 0; i < 120; ++i)
        content += QStringLiteral("这一段写得很长，读者要往下翻很久才能读完。\n");
    const Json p = postJson(90, "2", {{"content", JsonUtil::s(content)}});
    serveDetail(p);
    ASSERT_NE(open(90, p), nullptr);
    // The same scroll bar is read to the end of the test, so the scroll area has to survive
    // rebuilds and reloads; only its content may be replaced.
    QScrollBar* scroll = detail()->scrollArea()->verticalScrollBar();
    // Guards the test itself: with a shorter body, setValue(1500) would be cut and the later
    // comparisons would mean nothing.
    ASSERT_GT(scroll->maximum(), 1500);
    scroll->setValue(1500);
    settle();
    // No answer is set for this like, so a bare status 200 comes back and the post stays unliked.
    // What matters is that the button's busy state redraws the view.
    tapShown("detailLikeButton");
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/app/circle/post/90/like").size() == 1; }));
    settle();
    EXPECT_EQ(scroll->value(), 1500) << "a rebuild keeps the reading position";

    signOut();
    ASSERT_TRUE(waitUntil([&] { return detailRequests(90) >= 2 && !detail()->isLoading(); }));
    settle();
    EXPECT_EQ(scroll->value(), 1500) << "back at the same offset";

    // A shorter post after the change: the offset is clamped to the new end.
    scroll->setValue(scroll->maximum());
    // The shorter body has to be in place before signing in, since that is what starts the reload.
    serveDetail(postJson(90, "2", {{"content", "短"}}));
    signIn(me);
    ASSERT_TRUE(waitUntil([&] { return detailRequests(90) >= 3 && !detail()->isLoading(); }));
    settle();
    // The comment composer in the bottom bar and the first comment page settle after the
    // jump, so the end may move a little past where the offset was clamped.
    EXPECT_LT(scroll->value(), 1500);
    EXPECT_LE(scroll->value(), scroll->maximum());

    // A role change in the same session reloads as well.
    Account::instance().setSignedIn(UserEntity::fromJson({{"id", 7}, {"communityRole", "1"}}),
                                    QStringLiteral("token-7"));
    ASSERT_TRUE(waitUntil([&] { return detailRequests(90) >= 4 && !detail()->isLoading(); }));
    // The manager's button appears in the top bar without reopening the dialog.
    EXPECT_NE(barButton("社区管理"), nullptr);

    // A confirmation left open across a sign-out only closes.
    serveDetail(postJson(90, "2", {{"author", me}}));
    // Loads the post again with the viewer as its author, so that the deletion is offered on an
    // own post.
    tap(barButton("刷新"));
    ASSERT_TRUE(waitUntil([&] { return detailRequests(90) >= 5 && !detail()->isLoading(); }));
    detail()->_confirmDeletePost();
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    // The same member comes back, but the confirmation was opened before the sign-out and must not
    // act for the new session.
    signOut();
    signIn(me);
    click("confirmButton");
    settle();
    // A deletion would have gone out from the click: once nothing is out, none went.
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() == 0; }));
    // Both deletion endpoints are checked, so a request sent under either role would be noticed.
    EXPECT_TRUE(requestsTo("/app/circle/post/delete").isEmpty());
    EXPECT_TRUE(requestsTo("/app/circle/manage/post/delete").isEmpty());
}

TEST_F(CirclePostDetailTest, OpenedForItsCommentsTheBodyScrollsToThem) {
    signOut();
    QString content;
    for (int i = 0; i < 80; ++i)
        content += QStringLiteral("很长的一段正文。\n");
    const Json p = postJson(95, "2", {{"content", JsonUtil::s(content)}});
    serveDetail(p);
    // The last argument asks for the scroll to the comments; the other two keep manage mode off
    // and wait for the post to load.
    ASSERT_NE(open(95, p, false, true, true), nullptr);
    settle();
    QScrollBar* scroll = detail()->scrollArea()->verticalScrollBar();
    // The section's top may lie beyond what the bar can reach when little follows it, so the
    // smaller of the two is the real destination.
    const int target = std::min(detail()->commentSection()->y(), scroll->maximum());
    // At 0 the next comparison would hold even if nothing had scrolled.
    EXPECT_GT(target, 0);
    EXPECT_EQ(scroll->value(), target);
    // Once: a reload stays where the reader is; the comments button goes there again.
    scroll->setValue(0);
    tap(barButton("刷新"));
    ASSERT_TRUE(waitUntil([&] { return detailRequests(95) == 2 && !detail()->isLoading(); }));
    settle();
    EXPECT_EQ(scroll->value(), 0);
    tapShown("detailCommentButton");
    // The reload served the same body, so the position worked out at the start still applies.
    EXPECT_EQ(scroll->value(), target);
}

TEST_F(CirclePostDetailTest, AJumpToAPostOpensItsDetail) {
    signOut();
    // Registers the opener that app jumps use for this screen. It is global state and is taken out
    // again at the end of the test, so that later tests do not inherit it.
    CirclePostDetailDialog::installJumpOpener();
    serveDetail(postJson(12, "2"));
    // The target's parameters arrive as JSON text, and the post id in them ends up in the tag of
    // the dialog checked below.
    AppJumpUtil::openInternalTarget(QStringLiteral("circlePost"), QStringLiteral("{\"postId\": 12}"));
    settle();
    EXPECT_TRUE(isOpen("circle_post_detail_dialog_12"));
    ASSERT_TRUE(waitForRequest("/app/circle/post/12"));
    EXPECT_NE(tvlo::test::shownToastText(), "网文社区帖子暂不可用");
    AppJumpUtil::setScreenOpener(AppJumpScreen::circlePostDetail, {});
}

// The detail's last block is the comment list, loaded with the post and shown with it.
TEST_F(CirclePostDetailTest, TheCommentsOfThePostLoadWithItUnderTheBody) {
    signIn(Json{{"id", 7}});
    serveDetail(postJson(31, "2"));
    answer("/app/circle/post/31/comments",
           page(1, 1,
                Json::array({Json{{"id", 1}, {"postId", 31}, {"content", "第一条"}, {"floorNo", 1},
                                  {"author", {{"id", 101}, {"nick", "读者"}}}}})));
    // The local name hides the fixture's detail() for the rest of the test, so the dialog is
    // reached through this pointer.
    CirclePostDetailDialogContent* detail = open(31, postJson(31, "2"));
    ASSERT_NE(detail, nullptr);
    CircleCommentList* list = detail->commentList();
    ASSERT_NE(list, nullptr);
    // open() waits for the post's own reply. The comments come through a separate request and may
    // arrive later, so they need a wait of their own.
    EXPECT_TRUE(waitUntil([&] { return list->comments().size() == 1; }));
    EXPECT_TRUE(list->isVisibleTo(detail));
    EXPECT_EQ(requestsTo("/app/circle/post/31/comments").size(), 1);
}
