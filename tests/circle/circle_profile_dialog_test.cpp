// The member profile against the peer: the tabs of one's own and another's profile and the
// requests behind them, likes and posts leaving the lists they no longer belong in, follow,
// block and report from the more-actions rows, what the profile panel shows, and failures.
#include "circle_member_fixture.h"
#include "support/hostile_shapes.h"

#include "pages/circle/comments/circle_comment_content.h"

#include "pages/circle/members/circle_user_list_dialog.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "services/community/circle_feed_preferences.h"
#include "utils/error_zone.h"
#include "utils/string_util.h"
#include "widget/user_decoration_views.h"

// Runs the profile dialog against scripted peer replies. A test registers the replies for a
// member's paths, opens the dialog, lets the requests finish, then compares widget texts, the
// recorded requests and the lists the dialog content holds. The helpers look the open profile up
// afresh on each call, so a test may reset the overlay and open another member without keeping a
// stale pointer. A later reply for a path takes the place of the earlier one, so it has to be
// registered before the action that fetches it. Signing in also comes before opening where a test
// depends on the account.
class CircleProfileDialogTest : public CircleMemberTest {
protected:
    // The merge works on top-level keys and replaces their values whole. Extra keys such as "self"
    // are added beside the defaults, but passing {"user": {"id": 7}} drops the default nick as
    // well, which the panel test uses to get a member without a name.
    static Json profileOf(qint64 id, Json extra = Json::object()) {
        Json p = {{"user", {{"id", id}, {"nick", "写手阿青"}}}, {"postCount", 3}, {"joinedDays", 12}};
        p.update(extra);
        return p;
    }
    // The status is a string, as in the peer's records. The tests use "2" for an ordinary post,
    // "4" for one that is hidden and "1" for one that refuses likes. Keys in extra win over the
    // defaults.
    static Json postJson(qint64 id, const char* status = "2", Json extra = Json::object()) {
        Json p = {{"id", id}, {"title", "帖子" + std::to_string(id)}, {"status", status}, {"likeCount", 2}};
        p.update(extra);
        return p;
    }
    // The dialog object is local and gone when this returns, while onChanged can still fire much
    // later. The callback therefore captures the fixture and not the local. Because this drains
    // before returning, a test that wants to see the loading state has to build the dialog itself.
    void open(qint64 userId) {
        CircleUserProfileDialog d;
        d.userId = userId;
        d.onChanged = [this] { ++changes; };
        d.show();
        drain();
    }
    // Entries that are closing are skipped, so a profile on its way out is not mistaken for the
    // open one. The search goes by object name and not by position, which lets it find the profile
    // underneath a more-actions or list dialog. The result is null when no profile is open.
    CircleUserProfileDialogContent* profile() {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->state() != OverlayEntry::State::closing && e->content() &&
                e->content()->objectName() == QStringLiteral("circleUserProfileDialog")) {
                return qobject_cast<CircleUserProfileDialogContent*>(e->content());
            }
        }
        return nullptr;
    }
    // Needs an open profile, since the pointer is used unchecked. The ids come out in list order,
    // and a post without an id appears as "-1" instead of vanishing from the comparison.
    QStringList postIds() {
        QStringList out;
        for (const CirclePostRecord& p : profile()->posts())
            out << QString::number(p->id.value_or(-1));
        return out;
    }
    // Returns the record the dialog itself holds, so a like is toggled on the listed post and not
    // on a copy made by the test. A post without an id matches nothing, and an unknown id gives
    // null.
    CirclePostRecord postRecord(qint64 id) {
        for (const CirclePostRecord& p : profile()->posts()) {
            if (p->id == id)
                return p;
        }
        return nullptr;
    }
    // Finds the tab by its visible label, then drains so that the list request started by the
    // switch is answered before the caller looks at the result.
    void selectTab(const char* label) {
        tap(named(QStringLiteral("profileTab"), QString::fromUtf8(label)));
        drain();
    }
    // Counts onChanged calls over the whole test, across several dialogs. It is not set back in
    // between, so the checks compare running totals such as 1 and then 2.
    int changes = 0;
};

// Member 7 is served with "self" set and gets four tabs, member 5 without it and gets two. Lists
// are fetched when their tab is chosen, so the request counts also show which lists were left
// alone.
TEST_F(CircleProfileDialogTest, OwnAndOtherProfilesOfferTheirTabsAndSendTheirLists) {
    signIn();
    reply("/app/circle/user/7/profile", ok(profileOf(7, {{"self", true}})));
    reply("/app/circle/user/7/posts", page(1, 1, Json::array({postJson(1)})));
    reply("/app/circle/user/7/liked", page(1, 1));
    open(7);
    ASSERT_NE(profile(), nullptr);
    EXPECT_EQ(texts("profileTab"), (QStringList{"帖子", "评论", "收藏", "赞过"}));
    EXPECT_EQ(findVisible("moreButton"), nullptr) << "no more-actions on one's own profile";
    // Asserted before last() is called on the recorded requests, which needs at least one entry.
    // It also shows that opening fetches the first page once.
    ASSERT_EQ(count("/app/circle/user/7/posts"), 1);
    const Json body = requestsTo("/app/circle/user/7/posts").last().json();
    EXPECT_EQ(body["pageSize"], 12);
    EXPECT_EQ(body["sortType"], "default");
    EXPECT_EQ(body["page"], 1);

    selectTab("评论");
    ASSERT_EQ(count("/app/circle/user/7/comments"), 1);
    // The comments list sends its page size in the query and leaves the body empty, unlike the
    // posts and liked lists, whose values are read from a JSON body.
    const RecordedRequest comments = requestsTo("/app/circle/user/7/comments").last();
    EXPECT_EQ(queryValue(comments, "pageSize"), "12");
    EXPECT_TRUE(comments.body.isEmpty());
    EXPECT_EQ(findVisible("filterButton"), nullptr) << "the comments tab has no filter";
    selectTab("赞过");
    EXPECT_EQ(requestsTo("/app/circle/user/7/liked").last().json()["pageSize"], 12);
    EXPECT_EQ(texts("listEmpty"), QStringList{"暂无赞过"});
    captureBothThemes(QStringLiteral("profile_own"), [this] { open(7); });

    overlay().reset();
    reply("/app/circle/user/5/profile", ok(profileOf(5)), held);
    reply("/app/circle/user/5/posts", page(1, 1, Json::array({postJson(2)})));
    // Built by hand because open() drains at once. With the profile reply held, settle() gives a
    // moment in which the dialog is on screen but does not yet know the member.
    CircleUserProfileDialog other;
    other.userId = 5;
    other.show();
    settle();
    EXPECT_EQ(findVisible("moreButton"), nullptr) << "the button waits for the profile";
    releaseHeld();
    drain();
    EXPECT_EQ(texts("profileTab"), (QStringList{"帖子", "评论"}));
    EXPECT_NE(findVisible("moreButton"), nullptr);
    // Counts cannot be negative, so a sum of 0 means neither private list was requested for
    // another member.
    EXPECT_EQ(count("/app/circle/user/5/favorites") + count("/app/circle/user/5/liked"), 0);
    reply("/app/circle/user/5/profile", ok(profileOf(5))); // the pictures need no pending state
    captureBothThemes(QStringLiteral("profile_other"), [this] { open(5); });
}

// The second sign-in keeps member id 7 and changes the token. That alone has to count as an
// account change: the dialog leaves the liked tab, shows itself loading and fetches the posts
// again.
TEST_F(CircleProfileDialogTest, AnAccountChangeOnTheLikedTabFallsBackToPosts) {
    signIn();
    reply("/app/circle/user/7/profile", ok(profileOf(7, {{"self", true}})));
    reply("/app/circle/user/7/posts", page(1, 1, Json::array({postJson(1)})));
    reply("/app/circle/user/7/liked", page(1, 1, Json::array({postJson(3, "2", {{"liked", true}})})));
    open(7);
    selectTab("赞过");
    EXPECT_EQ(postIds(), QStringList{"3"});
    // Taken after the tab switch, so the later "+ 1" covers the reload alone and not the request
    // made on opening.
    const int postsBefore = count("/app/circle/user/7/posts");
    Account::instance().setSignedIn(UserEntity::fromJson(Json{{"id", 7}}), QStringLiteral("token-8"));
    // One pass of the event loop delivers the account change without waiting for the replies.
    // Draining here would finish the reload and hide the loading state checked next.
    QCoreApplication::processEvents();
    EXPECT_EQ(profile()->tabIndex(), 0);
    EXPECT_TRUE(profile()->isProfileLoading());
    EXPECT_EQ(texts("profileEmpty"), QStringList()) << "the spinner shows while the profile reloads";
    drain();
    EXPECT_EQ(count("/app/circle/user/7/posts"), postsBefore + 1) << "reloads for the new account";
    EXPECT_EQ(postIds(), QStringList{"1"});
    EXPECT_TRUE(profile()->comments().isEmpty());
}

// Follows one list through three rules: a hidden post stays on one's own profile, an unliked post
// leaves the liked tab, and a hidden post leaves another member's profile. Whether a post belongs
// depends on the tab and on whose profile it is, not on its status alone.
TEST_F(CircleProfileDialogTest, LikesAndDetailChangesDropPostsThatNoLongerBelong) {
    signIn();
    reply("/app/circle/user/7/profile", ok(profileOf(7, {{"self", true}})));
    reply("/app/circle/user/7/posts", page(1, 1, Json::array({postJson(1, "4"), postJson(2)})));
    // Post 3 can be unliked. Post 4 has status "1", so the dialog must refuse the tap before
    // sending anything.
    reply(
        "/app/circle/user/7/liked",
        page(1, 1, Json::array({postJson(3, "2", {{"liked", true}}), postJson(4, "1", {{"liked", true}})})));
    open(7);
    EXPECT_EQ(postIds(), (QStringList{"1", "2"})) << "one's own hidden post stays";

    // One's own profile keeps a post the detail reports hidden.
    profile()->_openDetail(2);
    // The fixture records what would open the post detail. The test then calls onPostChanged
    // itself, playing the part of the detail reporting a changed post.
    ASSERT_EQ(openings.size(), 1);
    EXPECT_EQ(openings[0].postId, 2);
    EXPECT_FALSE(openings[0].scrollToComments);
    EXPECT_FALSE(openings[0].manageMode);
    openings[0].onPostChanged(CirclePostEntity::fromJson(postJson(2, "4")));
    EXPECT_EQ(postIds(), (QStringList{"1", "2"}));
    // The owner is told of the change even though the visible ids are the same as before.
    EXPECT_EQ(changes, 1);

    selectTab("赞过");
    const int profileLoads = count("/app/circle/user/7/profile");
    // The data of the reply is the resulting state: false means the post is no longer liked, and
    // this is what removes it from the tab.
    reply("/app/circle/post/3/like", ok(false));
    ErrorZone::spawn(profile()->_togglePostLike(postRecord(3)));
    drain();
    EXPECT_EQ(postIds(), QStringList{"4"}) << "an unliked post leaves the liked tab";
    // A like also reloads the profile, exactly once.
    EXPECT_EQ(count("/app/circle/user/7/profile"), profileLoads + 1);
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(requestsTo("/app/circle/post/3/like").first().body.isEmpty());

    ErrorZone::spawn(profile()->_togglePostLike(postRecord(4)));
    // Waiting for the toast first proves that the tap was handled. Otherwise the count of 0 below
    // could merely mean that nothing had run yet.
    ASSERT_TRUE(waitForToast("当前帖子暂不可互动"));
    EXPECT_EQ(count("/app/circle/post/4/like"), 0);

    overlay().reset();
    reply("/app/circle/user/5/profile", ok(profileOf(5)));
    // This is page 1 of 2, so there is something left to fetch when the list runs empty.
    reply("/app/circle/user/5/posts", page(1, 2, Json::array({postJson(8)})));
    open(5);
    openings.clear();
    profile()->_openDetail(8, true);
    ASSERT_EQ(openings.size(), 1);
    EXPECT_TRUE(openings[0].scrollToComments);
    // Registered before the change is reported, since that report triggers the fetch. The list
    // goes from [8] to empty when 8 turns out hidden, page 2 is asked for, and [9] arrives.
    reply("/app/circle/user/5/posts", page(2, 2, Json::array({postJson(9)})));
    openings[0].onPostChanged(CirclePostEntity::fromJson(postJson(8, "4")));
    drain();
    EXPECT_EQ(postIds(), QStringList{"9"}) << "another's hidden post leaves; the emptied list pages on";
    EXPECT_EQ(pageOf(requestsTo("/app/circle/user/5/posts").last()), 2);
}

// Each action has the same course: the more-actions dialog closes, the request runs, and the
// profile is fetched again. The new profile reply is therefore registered before the tap, and the
// labels checked afterwards come from it.
TEST_F(CircleProfileDialogTest, FollowBlockAndReportFromTheMoreActions) {
    signIn();
    reply("/app/circle/user/5/profile", ok(profileOf(5, {{"followed", false}, {"blocked", false}})));
    reply("/app/circle/user/5/posts", page(1, 1));
    open(5);
    EXPECT_EQ(texts("profileFollowButton"), QStringList{"关注"});
    click("moreButton");
    drain();
    EXPECT_EQ(texts("smallInfoTitle"), QStringList{"更多操作"});
    EXPECT_EQ(texts("actionLabel"), (QStringList{"关注用户", "投诉用户", "拉黑用户"}));
    // Both sides of the comparison are booleans, so this demands the red accent on the block row
    // and equally its absence on the other two.
    for (QLabel* l : topContent()->findChildren<QLabel*>("actionLabel")) {
        EXPECT_EQ(l->palette().color(QPalette::WindowText) == CircleStyle::redAccent(),
                  l->text() == "拉黑用户");
    }

    // Held so that the pending state can be seen and a second toggle can be tried during it.
    reply("/app/circle/user/5/follow", ok(true), held);
    reply("/app/circle/user/5/profile", ok(profileOf(5, {{"followed", true}})));
    tap(named("actionRow", "关注用户"));
    settle();
    EXPECT_EQ(topName(), "circleUserProfileDialog") << "the row closes the more-actions first";
    EXPECT_EQ(texts("profileFollowButton"), QStringList{"处理中"});
    ErrorZone::spawn(profile()->_toggleFollow());
    releaseHeld();
    drain();
    EXPECT_EQ(count("/app/circle/user/5/follow"), 1) << "a second tap while pending does nothing";
    // The request carries no wanted state. The peer answers with the new one, so a repeated
    // request could undo the first, which is why the second tap must be ignored.
    EXPECT_TRUE(requestsTo("/app/circle/user/5/follow").first().body.isEmpty());
    EXPECT_EQ(texts("profileFollowButton"), QStringList{"已关注"});
    EXPECT_EQ(changes, 1);

    reply("/app/circle/user/5/block", ok(true));
    reply("/app/circle/user/5/profile", ok(profileOf(5, {{"followed", true}, {"blocked", true}})));
    click("moreButton");
    drain();
    // The last profile reply had "followed" but no "blocked", and a missing flag still offers
    // blocking.
    EXPECT_EQ(texts("actionLabel"), (QStringList{"取消关注", "投诉用户", "拉黑用户"}));
    tap(named("actionRow", "拉黑用户"));
    ASSERT_TRUE(waitForToast("已拉黑"));
    drain();
    EXPECT_EQ(changes, 2);
    // The flag is optional. Comparing with true fails for a missing value as well as for false.
    EXPECT_TRUE(profile()->profile()->blocked == true);
    click("moreButton");
    drain();
    EXPECT_EQ(texts("actionLabel"), (QStringList{"取消关注", "投诉用户", "取消拉黑"}));
    reply("/app/circle/user/5/block", ok(false));
    tap(named("actionRow", "取消拉黑"));
    // The profile reply still says blocked at this point, so the check rests on the toast and not
    // on the row labels.
    ASSERT_TRUE(waitForToast("已取消拉黑"));
    drain();

    click("moreButton");
    drain();
    tap(named("actionRow", "投诉用户"));
    drain();
    auto* report = find<CircleReportDialogContent>(QStringLiteral("circleReportDialog"));
    ASSERT_NE(report, nullptr) << topName().toStdString();
    // The body is read from the dialog without submitting it. It shows that the profile passed on
    // its own member as the target, with type "user" and id 5.
    EXPECT_EQ(report->reportBody(QString())["targetType"], "user");
    EXPECT_EQ(report->reportBody(QString())["targetId"], 5);
}

// The first half runs signed out over sparse records and checks what stands in for missing values.
// The second half opens one's own profile for the relation counts and the comment cards.
TEST_F(CircleProfileDialogTest, ThePanelShowsTheRecordsFacts) {
    struct Case {
        Json user;
        QStringList chips;
    };
    // The first record has no id, so "ID 5" must come from the id the dialog was opened with.
    // Gender "3" and role "9" are not known values and yield no chip. Where both chips appear, the
    // role stands before the gender.
    const Case cases[] = {
        {{{"nick", "无号者"}, {"gender", "female"}, {"communityRole", "1"}}, {"ID 5", "管理员", "女"}},
        {{{"id", 5}, {"gender", "3"}, {"communityRole", "2"}}, {"ID 5", "版主"}},
        {{{"id", 5}, {"gender", "male"}, {"communityRole", "9"}}, {"ID 5", "男"}},
    };
    reply("/app/circle/user/5/posts", page(1, 1));
    for (const Case& c : cases) {
        overlay().reset();
        reply("/app/circle/user/5/profile", ok(Json{{"user", c.user}, {"joinedDays", 12}}));
        open(5);
        EXPECT_EQ(texts("profileChip"), c.chips) << c.user.dump();
    }
    // These checks look at the dialog left by the last case, whose record has neither nick nor
    // bio, hence the fallback name and the fallback bio.
    EXPECT_EQ(texts("profileJoined"), QStringList{"加入Tavlio 12 天"});
    EXPECT_EQ(texts("profileBio"), QStringList{"这个人还没有留下简介。"});
    EXPECT_EQ(texts("profileName"), QStringList{"用户"});
    EXPECT_EQ(texts("profileFollowButton"), QStringList()) << "signed out: no follow button";
    EXPECT_EQ(CircleUserProfileDialog::_bioText(QStringLiteral("  写仙侠  ")), "写仙侠");

    signIn();
    overlay().reset();
    reply("/app/circle/user/7/profile",
          ok(profileOf(
              7, {{"self", true}, {"friendCount", 0}, {"followerCount", 15500}, {"user", {{"id", 7}}}})));
    reply("/app/circle/user/7/posts", page(1, 1));
    reply("/app/circle/user/7/comments",
          page(1, 1,
               Json::array({{{"id", 71}, {"content", "<i>斜体</i>不渲染"}, {"postId", 3}},
                            {{"id", 72}, {"content", "没有原帖"}}})));
    reply("/app/circle/user/7/friends", page(1, 1));
    open(7);
    EXPECT_EQ(texts("relationRow"), (QStringList{"关注", "粉丝", "好友", "获赞与收藏"}));
    // 15500 is 1.55 ten-thousands and is shown rounded as "1.6万". A friend count of 0 and the
    // counts missing from the record both show "-".
    EXPECT_EQ(texts("relationCount"), (QStringList{"-", "1.6万", "-", "-"}));
    tap(named("relationRow", "好友"));
    drain();
    EXPECT_EQ(topName(), "circleUserListDialog") << "a count of 0 still opens the list";
    EXPECT_EQ(texts("dialogTitle"), QStringList{"好友"});
    // Closes the list by the tag of the topmost entry, so that the profile is on top again for the
    // taps that follow.
    OverlayManager::instance().close(overlay().dialogs().back()->tag());
    drain();

    selectTab("评论");
    QWidget* withPost = nullptr;
    QWidget* without = nullptr;
    for (QWidget* card : profile()->findChildren<QWidget*>("commentCard")) {
        // Cards that exist but are not shown would otherwise be picked up and tapped.
        if (!card->isVisibleTo(profile()))
            continue;
        (card->property("commentId").toLongLong() == 71 ? withPost : without) = card;
    }
    ASSERT_NE(withPost, nullptr);
    ASSERT_NE(without, nullptr);
    EXPECT_NE(withPost->findChild<QLabel*>("viewPost"), nullptr);
    EXPECT_EQ(without->findChild<QLabel*>("viewPost"), nullptr);
    auto* text = withPost->findChild<CircleCommentContent*>("circle_profile_comment_71");
    ASSERT_NE(text, nullptr);
    // The tags come back as typed, so the content was taken as plain text and not as markup.
    EXPECT_EQ(text->plainText(), "<i>斜体</i>不渲染");
    openings.clear();
    tap(without);
    EXPECT_TRUE(openings.isEmpty()) << "a comment without a post opens nothing";
    tap(withPost);
    ASSERT_EQ(openings.size(), 1);
    EXPECT_EQ(openings[0].postId, 3);
    EXPECT_TRUE(openings[0].scrollToComments);
}

// Two kinds of failure are played: a refusal with a message and a reply with status 200 whose list
// is a string. Without an earlier profile the dialog shows its empty text; with one, neither
// failure may clear what is on screen.
TEST_F(CircleProfileDialogTest, AFailedProfileKeepsTheEarlierOne) {
    reply("/app/circle/user/5/profile", refused("用户不存在"));
    reply("/app/circle/user/5/posts", refused("列表失败"));
    open(5);
    ASSERT_NE(profile(), nullptr);
    EXPECT_EQ(texts("profileEmpty"), QStringList{"用户资料不可查看"});
    EXPECT_FALSE(profile()->isListLoading()) << "the spinners stop";
    EXPECT_FALSE(profile()->isProfileLoading());

    reply("/app/circle/user/5/profile", ok(profileOf(5)));
    reply("/app/circle/user/5/posts", page(1, 1, Json::array({postJson(1)})));
    click("refreshButton");
    drain();
    EXPECT_EQ(texts("profileChip"), QStringList{"ID 5"});
    reply("/app/circle/user/5/profile", refused("服务繁忙"));
    reply("/app/circle/user/5/posts", Json{{"status", 200}, {"data", {{"list", "不是列表"}}}});
    click("refreshButton");
    // Opening and two refreshes make three profile requests. Waiting for the third matters because
    // the texts are expected to stay the same, so they would also match if the refresh had not
    // started.
    ASSERT_TRUE(waitUntil([&] { return count("/app/circle/user/5/profile") == 3; }));
    drain();
    EXPECT_EQ(texts("profileChip"), QStringList{"ID 5"}) << "the earlier profile stays";
    EXPECT_EQ(postIds(), QStringList{"1"}) << "an unreadable page leaves the list";
}

// The menu passes values of the form "sort:" or "mode:" plus a setting. A sort reloads the posts
// from the peer, whereas the simple mode changes how the loaded posts are drawn.
TEST_F(CircleProfileDialogTest, TheFilterChangesTheFeedPreferencesAndReloadsPostsOnly) {
    reply("/app/circle/user/5/profile", ok(profileOf(5, {{"receivedLikeCount", 15500},
                                                         {"receivedFavoriteCount", 4},
                                                         {"receivedCommentSupportCount", 2}})));
    reply("/app/circle/user/5/posts", page(1, 1, Json::array({postJson(1)})));
    open(5);
    profile()->_onFilterMenuSelected(QStringLiteral("sort:replyTime"));
    drain();
    EXPECT_EQ(CircleFeedPreferences::sortType(), "replyTime") << "the community feed's sort changes too";
    EXPECT_EQ(profile()->sortType(), "replyTime");
    ASSERT_EQ(count("/app/circle/user/5/posts"), 2);
    EXPECT_EQ(requestsTo("/app/circle/user/5/posts").last().json()["sortType"], "replyTime");
    profile()->_onFilterMenuSelected(QStringLiteral("mode:simple"));
    drain();
    EXPECT_TRUE(profile()->simpleMode());
    EXPECT_EQ(count("/app/circle/user/5/posts"), 2) << "simple mode only redraws the cards";

    selectTab("评论");
    const int comments = count("/app/circle/user/5/comments");
    // Saved from outside the dialog, as another part of the program would do it. The open profile
    // must take over the new sort, but must not refetch the comments list it is showing.
    tvlo::test::runSync(CircleFeedPreferences::saveSortType(QStringLiteral("publishTime")));
    drain();
    EXPECT_EQ(profile()->sortType(), "publishTime");
    EXPECT_EQ(count("/app/circle/user/5/comments"), comments) << "the comments tab has no sort";

    tap(named("relationRow", "获赞与收藏"));
    drain();
    EXPECT_EQ(texts("smallInfoTitle"), QStringList{"获赞与收藏"});
    EXPECT_EQ(texts("infoRow"), (QStringList{"帖子获赞", "帖子被收藏", "评论获支持"}));
    EXPECT_EQ(texts("infoValue"), (QStringList{"1.6万", "4", "2"}));
}

TEST_F(CircleProfileDialogTest, CommentCardsShowRichContentWithTheLineLimit) {
    reply("/app/circle/user/5/profile", ok(profileOf(5)));
    reply("/app/circle/user/5/posts", page(1, 1));
    // The plain content has no emoji, while the rich parts have one. The single picture counted
    // below can therefore come from the rich content alone. The text has five lines, enough to
    // pass the limit of the card.
    reply("/app/circle/user/5/comments",
          page(1, 1, Json::parse(R"([{"id":81,"postId":3,"content":"@小鱼 一\n二\n三\n四\n五",
              "author":{"id":5,"nick":"写手阿青"},
              "richContent":{"version":1,"parts":[{"type":"mention","text":"@小鱼","userId":12},
                {"type":"text","text":" 一"},{"type":"emoji","text":"[基础表情·微笑]","code":"basic/smile"},
                {"type":"text","text":"\n二\n三\n四\n五"}]}}])")));
    // Kept in a lambda because it runs after the first opening and again inside the picture
    // callback, where the reopened dialog is back on its first tab. It returns nothing, as ASSERT
    // macros require.
    const auto check = [this] {
        selectTab("评论");
        auto* content = profile()->findChild<CircleCommentContent*>("circle_profile_comment_81");
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->pictureSizes().size(), 1) << "the emoji is a picture";
        EXPECT_TRUE(content->overflows());
        EXPECT_FALSE(content->isSelectable());
        EXPECT_EQ(content->toggle()->text(), "展开");
        EXPECT_TRUE(content->plainText().startsWith("@小鱼 一"));
    };
    open(5);
    check();
    captureBothThemes(QStringLiteral("profile_comments"), [this, check] {
        open(5);
        check();
    });
}

// The same text goes into the name, the city and the bio. What is shown must be a bounded start of
// it, while the name widget still knows the full text.
TEST_F(CircleProfileDialogTest, ProfilesOfEveryHostileShapeMeasureABoundedStartOfNameCityAndBio) {
    reply("/app/circle/user/5/posts", page(1, 1));
    for (const HostileTextShape& c : hostileTextShapes()) {
        SCOPED_TRACE(c.name);
        const std::string text = c.text.toStdString();
        overlay().reset();
        reply("/app/circle/user/5/profile",
              ok(profileOf(5, {{"user", {{"id", 5}, {"nick", text}, {"provinceCity", text}, {"bio", text}}}})));
        open(5);
        ASSERT_TRUE(profile());
        // A large record may be read after the reply is counted done.
        ASSERT_TRUE(waitUntil([&] { return texts("profileCity").size() == 1; }));
        const QString trimmed = c.text.trimmed();
        EXPECT_EQ(texts("profileCity"), QStringList{StringUtil::boundedName(trimmed)});
        // City and bio are trimmed before they are cut, so leading blanks do not use up the limit.
        // The name below is compared untrimmed.
        EXPECT_EQ(texts("profileBio"), QStringList{StringUtil::shownStart(trimmed, CircleUserProfileDialog::maxBioUnits)});
        // A text of exactly the limit fits and gets no ellipsis; from one unit more it must end
        // with one.
        if (trimmed.size() > CircleUserProfileDialog::maxBioUnits)
            EXPECT_TRUE(texts("profileBio").value(0).endsWith(QChar(0x2026)));
        const QList<UserNickname*> names = profile()->findChildren<UserNickname*>(QStringLiteral("profileName"));
        ASSERT_EQ(names.size(), 1);
        EXPECT_EQ(names[0]->fullText(), c.text);
        EXPECT_EQ(names[0]->shownText(), StringUtil::boundedName(c.text));
        // Paints at once and not at the next event, so the shape is laid out and drawn within this
        // round and its trace name.
        profile()->repaint();
    }
}
