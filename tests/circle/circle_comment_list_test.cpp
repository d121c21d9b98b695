// The comment list under a post: loading through the normal or the manager endpoint, sort and
// only-author filter, folded replies, reactions taken from the server's answer, and deletion
// that reloads the detail instead of editing the list.
#include "circle_member_fixture.h"

#include "pages/circle/comments/circle_comment_content.h"
#include "pages/circle/comments/circle_comment_list.h"

#include "data/account/account.h"
#include "utils/error_zone.h"

#include <QDir>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

// A test scripts the server with reply(), builds the widget with make(), fetches with load(), then
// reads child widgets by object name. What the list asks of its host lands in the logs at the end
// of the class, so a test can check a callback without a real detail page around it.
class CircleCommentListTest : public CircleMemberTest {
protected:
    void TearDown() override {
        // The list is a child of window, so it goes first, while its parent can still be told. A
        // test that never called make() has a null pointer here, and deleting that does nothing.
        delete list;
        CircleMemberTest::TearDown();
    }
    void becomeManager() {
        Account::instance().setSignedIn(UserEntity::fromJson(Json{{"id", 7}, {"communityRole", "1"}}),
                                        QStringLiteral("token-7"));
    }
    void signInAs(qint64 id) {
        Account::instance().setSignedIn(UserEntity::fromJson(Json{{"id", id}}), QStringLiteral("token"));
    }
    // Builds one comment whose author id is 100 + id, so comment 2 belongs to user 102 and not to
    // the accounts 7 and 9 the tests sign in. The extra keys are merged at the top level only:
    // passing an author of {"id": 9} replaces the whole author object, and the nick is gone too.
    static Json commentJson(qint64 id, Json extra = Json::object()) {
        Json c{{"id", id},
               {"postId", 3},
               {"content", "评论" + std::to_string(id)},
               {"floorNo", id},
               {"author", {{"id", 100 + id}, {"nick", "作者" + std::to_string(id)}}}};
        c.update(extra);
        return c;
    }
    // Replaces the current list, so pointers into the previous one are dead after this call. The
    // logs are not cleared: entries from an earlier list stay in confirms, detailLoads and
    // replyTargets. Nothing is fetched until load().
    CircleCommentList* make(const char* status = "2", bool manageMode = false,
                            Json postExtra = Json::object()) {
        delete list;
        CircleCommentListHost host;
        // Plays the detail page: it notes the notify flag and fetches the first comment page
        // again. The list member is read when the callback runs, not when it is made, which
        // matters because the host is filled before the list exists.
        host.loadDetail = [this](bool notify) -> QCoro::Task<void> {
            detailLoads << notify;
            QCoro::Task<void> loading = list->_loadComments(true);
            co_await loading;
        };
        // Runs the action at once, as if the user had pressed the confirming button. The log keeps
        // title, message, button text and style in that order, which differs from the order of the
        // parameters.
        host.showConfirmDialog = [this](const QString& confirm, const QString& message,
                                        std::function<void()> action, const QString& title, bool danger) {
            confirms << QStringList{title, message, confirm, danger ? "danger" : "plain"};
            action();
        };
        host.openUserProfile = [this](qint64 id) { profiles << id; };
        host.switchReplyTarget = [this](const CircleCommentEntity& c) { replyTargets << c.id.value_or(0); };
        list = new CircleCommentList(3, manageMode, host, window.get());
        // The count of 12 is larger than any page scripted in the endpoint test, which shows that
        // the title takes its number from the post and not from the loaded comments. The author
        // 101 is also the one commentJson(1) produces.
        Json p{{"id", 3}, {"status", status}, {"commentCount", 12}, {"author", {{"id", 101}}}};
        // Merged last, so a test can override any of the defaults above, the status included.
        p.update(postExtra);
        list->setPost(std::make_shared<CirclePostEntity>(post(p)));
        list->resize(560, 900);
        list->show();
        return list;
    }
    void load() {
        tvlo::test::runSync(list->_loadComments(true));
        drain();
    }
    // The views of that name the list shows now (views of earlier builds are gone).
    qsizetype shown(const QString& name) {
        // deleteLater() only posts an event, and processEvents() does not deliver it outside a
        // running loop. Without this flush, replaced widgets would still be found by findChildren
        // and counted. Hidden widgets do count here, unlike in listTexts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return list->findChildren<QWidget*>(name).size();
    }
    // Collects what the user would read: a label's text, a member button's label, and the
    // accessible name for other widgets. Work that is queued runs first, then the deferred
    // deletes, so texts of replaced widgets do not turn up twice.
    QStringList listTexts(const QString& name) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QStringList out;
        for (QWidget* w : list->findChildren<QWidget*>(name)) {
            // Visibility is asked relative to the list, so a part the list hides is skipped, while
            // the state of the windows above it plays no role.
            if (!w->isVisibleTo(list)) {
                continue;
            }
            if (auto* l = qobject_cast<QLabel*>(w)) {
                out << l->text();
            } else if (auto* b = qobject_cast<CircleMemberButton*>(w)) {
                out << b->label();
            } else {
                out << w->accessibleName();
            }
        }
        return out;
    }
    // Normal requests come first and manager requests after them, whatever order they were sent
    // in. Taking last() as the newest request is therefore right only in a test that uses one of
    // the two endpoints.
    QList<RecordedRequest> commentRequests() const {
        return requestsTo("/app/circle/post/3/comments") + requestsTo("/app/circle/manage/post/3/comments");
    }

    // Owned by the fixture through make() and TearDown(), even when a parent widget holds it as
    // well.
    CircleCommentList* list = nullptr;
    // One entry per loadDetail call, holding its notify flag, so the size tells how often the
    // detail was reloaded.
    QList<bool> detailLoads;
    QList<QStringList> confirms;
    QList<qint64> profiles;
    QList<qint64> replyTargets;
};

// Walks one post through a closed state, two pages, an account reset, manager mode and a refusal.
// Replies stay in force until replaced, so the order of the reply() calls decides what each load
// sees.
TEST_F(CircleCommentListTest, LoadsThroughTheRightEndpoint) {
    reply("/app/circle/post/3/comments", page(1, 2, Json::array({commentJson(1), commentJson(2)})));
    reply("/app/circle/manage/post/3/comments", page(1, 1, Json::array({commentJson(5)})));

    make("1");
    load();
    EXPECT_TRUE(commentRequests().isEmpty()) << "a post in review opens no comments to a member";
    EXPECT_EQ(listTexts("commentsState"), QStringList{"当前状态暂不开放评论"});

    make("2");
    load();
    ASSERT_EQ(requestsTo("/app/circle/post/3/comments").size(), 1);
    const RecordedRequest normal = requestsTo("/app/circle/post/3/comments")[0];
    EXPECT_EQ(queryValue(normal, "pageSize"), "20");
    EXPECT_EQ(queryValue(normal, "sortType"), "new");
    EXPECT_EQ(queryValue(normal, "onlyAuthor"), "false");
    EXPECT_EQ(list->comments().size(), 2);
    // The reply was page 1 of 2, so there is one more page to offer.
    EXPECT_EQ(listTexts("commentsLoadMore"), QStringList{"加载更多评论"});
    EXPECT_EQ(listTexts("onlyAuthorChip"), QStringList{"只看作者"});
    EXPECT_EQ(listTexts("commentsTitle"), QStringList{"评论 12"});

    // The next page is appended (a known id keeps its place); past the last page nothing is sent.
    reply("/app/circle/post/3/comments",
          page(2, 2, Json::array({commentJson(2, {{"content", "改过"}}), commentJson(3)})));
    tvlo::test::runSync(list->_loadComments(false));
    drain();
    EXPECT_EQ(pageOf(requestsTo("/app/circle/post/3/comments").last()), 2);
    // Two held comments plus two arriving ones, with id 2 in both, make three: 1, 2, 3. The new
    // text of comment 2 shows up at its old index 1.
    ASSERT_EQ(list->comments().size(), 3);
    EXPECT_EQ(list->comments()[1].content, "改过");
    EXPECT_TRUE(listTexts("commentsLoadMore").isEmpty());
    tvlo::test::runSync(list->_loadComments(false));
    drain();
    // The list stands at page 2 of 2, so the third load ends without a request and the count stays
    // at two.
    EXPECT_EQ(requestsTo("/app/circle/post/3/comments").size(), 2);

    list->resetForAccountChange(true);
    EXPECT_TRUE(list->comments().isEmpty());
    // The total was 2 after the loads above; the reset puts it back to 1, so no old page count is
    // carried to the next account.
    EXPECT_EQ(list->commentTotalPage(), 1);

    becomeManager();
    make("2", true);
    load();
    ASSERT_EQ(requestsTo("/app/circle/manage/post/3/comments").size(), 1);
    const RecordedRequest manage = requestsTo("/app/circle/manage/post/3/comments")[0];
    // The parameter has to be absent altogether, not sent as "false", and the chip for it is
    // hidden as well.
    EXPECT_FALSE(QUrlQuery(QString::fromLatin1(manage.query)).hasQueryItem("onlyAuthor"));
    EXPECT_TRUE(listTexts("onlyAuthorChip").isEmpty());
    EXPECT_EQ(list->comments().size(), 1);

    reply("/app/circle/post/3/comments", refused("评论加载失败"));
    // The account is still the manager from above, but manageMode is off again, and the load goes
    // to the normal endpoint: the mode picks it, not the role.
    make("2");
    load();
    EXPECT_TRUE(waitForToast("评论加载失败"));
    // A failed first load leaves the same empty state as a post without comments; the toast is
    // what tells the two apart.
    EXPECT_EQ(listTexts("commentsState"), QStringList{"暂无评论"});
}

TEST_F(CircleCommentListTest, SortAndFilterReloadTheFirstPage) {
    Json replies = Json::array();
    // Five replies are more than the three shown folded, so there is something to unfold before
    // the sort changes.
    for (int i = 0; i < 5; ++i) {
        replies.push_back(commentJson(20 + i, {{"parentId", 1}, {"rootId", 1}}));
    }
    reply("/app/circle/post/3/comments", page(1, 1, Json::array({commentJson(1, {{"replies", replies}})})));
    make();
    load();
    list->_toggleReplies(1);
    EXPECT_EQ(listTexts("commentSort"), QStringList{"最新 ▾"});

    // A fresh list already sorts by "new", so this picks the current value. Neither this call nor
    // the empty choice after it may fold the open replies.
    list->_applyCommentSort(QStringLiteral("new"));
    list->_applyCommentSort(std::nullopt);
    drain();
    EXPECT_EQ(commentRequests().size(), 1) << "the current sort or a dismissed menu sends nothing";
    EXPECT_TRUE(list->expandedReplyIds().contains(1));

    list->_applyCommentSort(QStringLiteral("hot"));
    drain();
    ASSERT_EQ(commentRequests().size(), 2);
    EXPECT_EQ(queryValue(commentRequests().last(), "sortType"), "hot");
    EXPECT_EQ(pageOf(commentRequests().last()), 1);
    EXPECT_TRUE(list->expandedReplyIds().isEmpty()) << "another sort folds every reply list";
    EXPECT_EQ(listTexts("commentSort"), QStringList{"最热 ▾"});
    list->_applyCommentSort(QStringLiteral("old"));
    drain();
    EXPECT_EQ(listTexts("commentSort"), QStringList{"最早 ▾"});

    list->_toggleOnlyAuthorComments();
    drain();
    // The filter starts as off, so one toggle sends "true", and it starts again from page 1
    // because pages of the unfiltered list do not line up with filtered ones.
    EXPECT_EQ(queryValue(commentRequests().last(), "onlyAuthor"), "true");
    EXPECT_EQ(pageOf(commentRequests().last()), 1);
    EXPECT_TRUE(list->onlyAuthor());
}

TEST_F(CircleCommentListTest, RepliesFoldAfterThree) {
    // Ids are parent * 10 + i, so comment 1 gets replies 10 to 12 and comment 2 gets 20 to 24,
    // with no id used twice.
    const auto repliesOf = [](qint64 parent, int n) {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) {
            out.push_back(commentJson(parent * 10 + i, {{"parentId", parent}, {"rootId", parent}}));
        }
        return out;
    };
    reply("/app/circle/post/3/comments", page(1, 1,
                                              Json::array({commentJson(1, {{"replies", repliesOf(1, 3)}}),
                                                           commentJson(2, {{"replies", repliesOf(2, 5)}})})));
    make();
    load();
    // All 3 replies of the first comment and 3 of the second's 5 make 6. Exactly three replies is
    // not over the limit, so just one toggle exists. Unfolding comment 2 gives 3 + 5 = 8.
    EXPECT_EQ(shown("replyItem"), 6);
    EXPECT_EQ(listTexts("repliesToggle"), QStringList{"查看全部 5 条回复 ▾"});
    list->_toggleReplies(2);
    EXPECT_EQ(shown("replyItem"), 8);
    EXPECT_EQ(listTexts("repliesToggle"), QStringList{"收起回复 ▴"});
    EXPECT_EQ(commentRequests().size(), 1) << "replies come with their comment";
}

// Each row starts from a held state, taps, and compares the counts with those that follow from the
// server's answer. The tap itself never decides the result; it is only what the request carries.
TEST_F(CircleCommentListTest, ReactionsFollowTheServersAnswer) {
    struct Row {
        const char* name;
        Json held; // myReaction, supportCount, opposeCount
        int tap;
        Json answer;
        qint64 mine, support, oppose;
    };
    // The counts move by the difference between the old and the new reaction. In the second row 1
    // becomes -1, so support goes 4 - 1 = 3 and oppose 2 + 1 = 3. In the fourth, -1 becomes 1:
    // support is 0 + 1 = 1, and oppose would be -1 but stops at 0. In the last, "x" reads as 0,
    // equal to the old state, so nothing moves although the tap was 1.
    const QList<Row> rows = {
        {"support taken back", {1, 4, 2}, 1, 0, 0, 3, 2},
        {"support turned into oppose", {1, 4, 2}, -1, -1, -1, 3, 3},
        {"the answer as text", {0, 4, 2}, 1, "1", 1, 5, 2},
        {"counts never below zero", {-1, 0, 0}, 1, 1, 1, 1, 0},
        {"an unreadable answer is none", {0, 1, 1}, 1, "x", 0, 1, 1},
    };
    signInAs(9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        reply("/app/circle/post/3/comments",
              page(1, 1,
                   Json::array({commentJson(1, {{"myReaction", row.held[0]},
                                                {"supportCount", row.held[1]},
                                                {"opposeCount", row.held[2]}})})));
        // Holds the reaction's reply back until releaseHeld(). Without that, the first request
        // could finish before the second tap, and the guard against a second one would not be
        // tested.
        held.close();
        reply("/app/circle/comment/reaction", ok(row.answer), held);
        make();
        load();
        // The request log runs on across the rows, so the check is against the count before this
        // row's taps.
        const int before = count("/app/circle/comment/reaction");
        ErrorZone::spawn(list->_reactComment(1, row.tap));
        ErrorZone::spawn(list->_reactComment(1, row.tap));
        EXPECT_TRUE(list->isReacting(1));
        releaseHeld();
        drain();
        ASSERT_EQ(count("/app/circle/comment/reaction"), before + 1) << "one request per comment at a time";
        const Json body = requestsTo("/app/circle/comment/reaction").last().json();
        // The body carries the tapped value as it is, also when the tap takes a reaction back: in
        // the first row 1 is sent and the server answers 0.
        EXPECT_EQ(body, (Json{{"commentId", 1}, {"reaction", row.tap}}));
        const CircleCommentEntity& c = list->comments()[0];
        EXPECT_EQ(c.myReaction, row.mine);
        EXPECT_EQ(c.supportCount, row.support);
        EXPECT_EQ(c.opposeCount, row.oppose);
        EXPECT_FALSE(list->isReacting(1));
    }
    // Oppose sits before support.
    QWidget* oppose = list->findChild<QWidget*>("commentOppose");
    QWidget* support = list->findChild<QWidget*>("commentSupport");
    ASSERT_NE(oppose, nullptr);
    ASSERT_NE(support, nullptr);
    EXPECT_LT(oppose->x(), support->x());

    reply("/app/circle/comment/reaction", refused("操作太频繁"));
    tvlo::test::runSync(list->_reactComment(1, 1));
    EXPECT_TRUE(waitForToast("操作太频繁"));
    // The list is still the one from the last row, where support ended at 1.
    EXPECT_EQ(list->comments()[0].supportCount, 1) << "a refusal leaves the counts";

    signOut();
    const int sent = count("/app/circle/comment/reaction");
    tvlo::test::runSync(list->_reactComment(1, 1));
    EXPECT_EQ(count("/app/circle/comment/reaction"), sent) << "signed out: the sign-in dialog, no request";
}

TEST_F(CircleCommentListTest, DeletingReloadsTheDetail) {
    reply("/app/circle/post/3/comments",
          page(1, 1, Json::array({commentJson(1), commentJson(2, {{"author", {{"id", 9}}}})})));
    reply("/app/circle/comment/2", ok(nullptr));
    signInAs(9);
    make();
    load();
    // The fixture's dialog confirms at once, so this one call leads through the DELETE request to
    // loadDetail, which fetches the first page again.
    list->_confirmDeleteComment(2);
    // The delete starts from the confirmation's action: wait for it and for the reload after
    // it, not merely for no reply being out (under load nothing may be out yet).
    ASSERT_TRUE(waitUntil([&] {
        return requestsTo("/app/circle/comment/2").size() == 1 && !list->isDeleting(2) && !detailLoads.isEmpty();
    }));
    drain();
    ASSERT_EQ(confirms.size(), 1);
    EXPECT_EQ(confirms[0],
              (QStringList{"删除评论", "删除后关联回复也会被删除，确认删除吗？", "删除", "danger"}));
    ASSERT_EQ(requestsTo("/app/circle/comment/2").size(), 1);
    EXPECT_EQ(requestsTo("/app/circle/comment/2")[0].method, "DELETE");
    EXPECT_TRUE(waitForToast("已删除"));
    EXPECT_EQ(detailLoads, QList<bool>{true});
    // The scripted page still holds both comments after the delete. A list that removed the entry
    // by itself would show one.
    EXPECT_EQ(list->comments().size(), 2) << "the list holds what the reloaded page holds";
    EXPECT_FALSE(list->isDeleting(2));

    // A manager deletes through the manager path, also their own comment.
    becomeManager();
    reply("/app/circle/manage/comment/1", ok(nullptr));
    reply("/app/circle/manage/comment/7", refused("无权删除"));
    reply("/app/circle/post/3/comments",
          page(1, 1, Json::array({commentJson(1), commentJson(7, {{"author", {{"id", 7}}}})})));
    // manageMode is off here, yet the deletes below take the manager path: for deletion the role
    // decides, while for loading it was the mode.
    make();
    load();
    // Calls the deletion directly, past the confirmation, so confirms gets no entry. Comment 1 is
    // someone else's and comment 7 is the manager's own; the second is refused by the server,
    // which must show as a toast.
    tvlo::test::runSync(list->_deleteComment(1));
    tvlo::test::runSync(list->_deleteComment(7));
    drain();
    EXPECT_EQ(count("/app/circle/manage/comment/1"), 1);
    EXPECT_EQ(count("/app/circle/manage/comment/7"), 1);
    EXPECT_EQ(count("/app/circle/comment/7"), 0);
    EXPECT_TRUE(waitForToast("无权删除"));
}

TEST_F(CircleCommentListTest, CardsShowWhatTheViewerMayDo) {
    const Json replies =
        Json::array({commentJson(11, {{"parentId", 1}, {"rootId", 1}, {"content", "回复一"}})});
    reply("/app/circle/post/3/comments",
          page(1, 1,
               Json::array({commentJson(1, {{"deleted", true},
                                            {"replies", replies},
                                            {"images", Json::parse(R"([{"id":1,"qiniuKey":"a.jpg"}])")}}),
                            commentJson(2, {{"author", {{"id", 9}, {"nick", "我"}}}})})));
    signInAs(9);
    make();
    load();
    const QList<QWidget*> cards = list->findChildren<QWidget*>("commentItem");
    ASSERT_EQ(cards.size(), 2);
    auto* deleted = cards[0]->findChild<CircleCommentContent*>("commentContent");
    ASSERT_NE(deleted, nullptr);
    EXPECT_EQ(deleted->plainText(), "评论已删除");
    // The server sent an image along with the deleted comment; the card must not build a view for
    // it.
    EXPECT_EQ(deleted->images(), nullptr);
    // The deleted comment's own row has no actions; its reply keeps its own.
    int rowsOnDeleted = 0;
    // The search goes down into the replies, whose action rows have the same name. Comparing the
    // parent with the card keeps only the comment's own row.
    for (QWidget* row : cards[0]->findChildren<QWidget*>("commentActions")) {
        rowsOnDeleted += row->parentWidget() == cards[0] ? 1 : 0;
    }
    EXPECT_EQ(rowsOnDeleted, 0);
    EXPECT_EQ(cards[0]->findChildren<QWidget*>("replyItem").size(), 1);

    QStringList own;
    for (QWidget* w : cards[1]->findChildren<QWidget*>("commentAction")) {
        own << w->accessibleName();
    }
    EXPECT_EQ(own, (QStringList{"回复", "删除"})) << "no report on one's own comment";
    EXPECT_EQ(listTexts("commentMeta").value(0), "1楼");

    list->_prepareReply(list->comments()[1]);
    EXPECT_EQ(replyTargets, QList<qint64>{2}) << "a reply goes to the composer's target";
    // Closing comments differs from a status that does not allow them: the existing ones still
    // load and show, and only a new reply is turned down, with a toast.
    make("2", false, {{"commentClosed", true}});
    load();
    EXPECT_EQ(listTexts("commentsClosedNotice"), QStringList{"评论已关闭，现有评论仍可查看"});
    list->_prepareReply(list->comments()[1]);
    EXPECT_TRUE(waitForToast("帖子已关闭评论"));
}

// Paints one crowded list in each theme and checks the list's area of the picture. The data covers
// what changes a card's look: a held reaction, a claimed red packet, mentions, emoji, a very tall
// image, an unavailable one, a reply to a reply and a deleted comment.
TEST_F(CircleCommentListTest, RendersInBothThemes) {
    const Json replies = Json::parse(R"([
        {"id":11,"parentId":1,"rootId":1,"content":"同意","author":{"id":5,"nick":"小鱼"},"createdAt":"2026-12-16 10:00:00"},
        {"id":12,"parentId":11,"rootId":1,"content":"+1","replyToUser":{"id":5,"nick":"小鱼"},
         "richContent":{"version":1,"parts":[{"type":"text","text":"+1 "},{"type":"emoji","text":"t","code":"basic/laugh"}]},
         "author":{"id":6,"nick":"阿青"}}])");
    reply("/app/circle/post/3/comments",
          page(1, 2,
               Json::array({commentJson(1, {{"supportCount", 3},
                                            {"myReaction", 1},
                                            {"replies", replies},
                                            {"redPacketClaimed", true},
                                            {"redPacketGold", 5},
                                            {"richContent", Json::parse(R"({"version":1,"parts":[
                                                {"type":"mention","text":"@小鱼","userId":5},{"type":"text","text":" 写得真好"},
                                                {"type":"emoji","text":"t","code":"basic/thumbs_up"},
                                                {"type":"emoji","text":"t","code":"editor_cat/well_written"}]})")},
                                            {"images",
                                             Json::parse(R"([{"id":1,"qiniuKey":"","width":100,"height":900},
                                                {"id":2,"qiniuKey":"","imageAvailable":false}])")}}),
                            commentJson(2, {{"deleted", true}})})));
    // QImage::save does not create missing folders, so the folder has to exist before the first
    // picture is written.
    QDir().mkpath("/tmp/comments");
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        // A new list is made after the theme is set, so its widgets are built in that theme and
        // not recoloured from the other one.
        make();
        list->move(20, 20);
        load();
        // The height comes from the layout after loading, so the whole list fits in the picture
        // whatever the cards need, instead of the fixed 900 from make().
        list->resize(560, list->layout()->totalMinimumSize().height());
        QCoreApplication::processEvents();
        const QString file = dark ? "comment_list_dark" : "comment_list_light";
        const QImage img = tvlo::test::capturePng(window.get(), file);
        img.save("/tmp/comments/" + file + ".png");
        EXPECT_TRUE(
            tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), list), dark, 300));
    }
    // The loop ends on dark, so the theme is set back to light for whatever runs next.
    tvlo::test::useTheme(window.get(), false);
}

// Long comments: a page of them builds its cards over several turns, each card in the place of
// the card it replaces.
class CircleCommentListSlicesTest : public CircleCommentListTest {
protected:
    // n comments from id `from`, each longer than a card puts in at once.
    static Json longComments(qint64 from, int n, const char* word = "长") {
        Json out = Json::array();
        for (int i = 0; i < n; ++i) {
            const qint64 id = from + i;
            std::string text = "第" + std::to_string(id) + "条";
            // Each round adds 7 characters when word is a single one, about 4,900 in all. The word
            // also marks the version of a text: "改" or "热" in its place shows which reply a card
            // was filled from.
            for (int k = 0; k < 700; ++k) {
                text += word;
                text += "评论的正文，";
            }
            out.push_back(commentJson(id, {{"content", text}}));
        }
        return out;
    }
    // Once no card is left to build, layout events run and replaced cards are really deleted, so
    // counts taken afterwards are exact. A failed ASSERT here leaves only this helper, and the
    // test goes on.
    void waitBuilt() {
        ASSERT_TRUE(waitUntil([&] { return !list->isBuildingCards(); }));
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The list in a scrolling column 700 high, as the post detail holds it.
    QScrollArea* scrolled() {
        auto* area = new QScrollArea(window.get());
        area->setWidgetResizable(true);
        area->setGeometry(0, 0, 580, 700);
        area->setWidget(list);
        area->show();
        return area;
    }
    // Every comment shown once, in order, with its own text; no card left over.
    void expectCardsMatchComments() {
        QList<qint64> want;
        for (const CircleCommentEntity& c : list->comments()) {
            want << c.id.value_or(0);
        }
        QList<qint64> got;
        for (QWidget* card : list->commentCards()) {
            got << card->property("commentId").toLongLong();
            const qint64 id = got.last();
            auto* content = card->findChild<CircleCommentContent*>("commentContent");
            ASSERT_NE(content, nullptr);
            const CircleCommentEntity* comment = list->findComment(id);
            ASSERT_NE(comment, nullptr);
            // The first 40 characters include the number and the word that marks the version, so a
            // card left with an older text of the same comment fails.
            EXPECT_TRUE(content->plainText().startsWith(comment->content->left(40))) << id;
        }
        // Comparing the whole id lists catches a missing card, a double one and a wrong order at
        // once.
        EXPECT_EQ(got, want);
        EXPECT_EQ(shown("commentItem"), want.size()) << "no card of an earlier build is left";
    }
};

TEST_F(CircleCommentListSlicesTest, EveryCommentShowsOnceInOrderWhateverChangesMeanwhile) {
    reply("/app/circle/post/3/comments", page(1, 2, longComments(1, 20)));
    make();
    load();
    waitBuilt();
    expectCardsMatchComments();
    EXPECT_EQ(list->commentCards().size(), 20);

    // A change of every card's look builds a few cards now and the rest on later turns.
    tvlo::test::useTheme(window.get(), true);
    // The post is the same; setting it again after the theme change is what makes the list rebuild
    // its cards. That they are still building on return is the state the next steps need.
    list->setPost(list->post());
    EXPECT_TRUE(list->isBuildingCards());

    // The next page arrives while the cards are building (one known comment changed), then
    // another sort replaces the list with fewer comments in another order, also mid-build.
    Json second = longComments(21, 5);
    second.push_back(longComments(5, 1, "改")[0]);
    reply("/app/circle/post/3/comments", page(2, 2, second));
    tvlo::test::runSync(list->_loadComments(false));
    // Twenty held comments plus 21 to 25 make 25; the changed comment 5 is not added but replaced
    // at index 4.
    ASSERT_EQ(list->comments().size(), 25);
    EXPECT_TRUE(list->comments()[4].content->contains("改评论"));
    tvlo::test::useTheme(window.get(), false);
    list->setPost(list->post());
    ASSERT_TRUE(list->isBuildingCards());
    Json fewer = Json::array();
    // The ids come from both pages and in no sorted order, so cards kept in their old order, or
    // left from the longer list, would be noticed.
    for (qint64 id : {24, 3, 5, 17, 1, 9, 22}) {
        fewer.push_back(longComments(id, 1, "热")[0]);
    }
    reply("/app/circle/post/3/comments", page(1, 1, fewer));
    list->_applyCommentSort(QStringLiteral("hot"));
    // Waits for the new data first. The old build could end before the reply is in, and
    // waitBuilt() alone would then return too early.
    ASSERT_TRUE(waitUntil([&] { return list->comments().size() == 7 && !list->isRefreshing(); }));
    waitBuilt();
    expectCardsMatchComments();
    EXPECT_EQ(list->commentCards()[0]->property("commentId").toLongLong(), 24);
    EXPECT_TRUE(listTexts("commentsLoadMore").isEmpty());
}

TEST_F(CircleCommentListSlicesTest, ALongThreadKeepsCardsOnlyNearTheViewAndShowsEachCommentWhole) {
    constexpr int pages = 10;
    // Comments of different lengths, every fifth with replies.
    const auto pageOf = [](int n) {
        Json items = Json::array();
        for (int i = 0; i < 20; ++i) {
            const qint64 id = qint64(n - 1) * 20 + i + 1;
            std::string text = "第" + std::to_string(id) + "条评论：";
            // Lengths run from 0 to 72 repeats of six characters: id 7 gives 0, id 6 gives 6 * 12
            // = 72, or 432 characters. Uneven heights mean a card's place cannot be worked out
            // from its index alone. The closing "完。" makes a cut-off text visible.
            for (qint64 k = 0; k < id % 7 * 12; ++k) {
                text += "长评论的正文";
            }
            text += "完。";
            Json extra{{"content", text}};
            if (id % 5 == 0) {
                // Reply ids start above 10,000, clear of the comment ids 1 to 200.
                extra["replies"] = Json::array({commentJson(10'000 + id, {{"content", "回复" + std::to_string(id)}})});
            }
            items.push_back(commentJson(id, extra));
        }
        return page(n, pages, items);
    };
    make();
    QScrollArea* area = scrolled();
    QScrollBar* bar = area->verticalScrollBar();
    // The card whose place holds the top of the view, once the places near the view are built.
    const auto cardAtTop = [&]() -> QWidget* {
        for (QWidget* card : list->commentCards()) {
            // A comment far from the view keeps its entry in the list of cards, but the entry is
            // null.
            if (!card) {
                continue;
            }
            const int y = card->mapTo(area->viewport(), QPoint(0, 0)).y();
            // With the spacing counted in, a view that starts in the gap still finds a card: at y
            // = -30 and height 25, -30 + 25 + 10 = 5 is above 0. Without it, settled() could wait
            // in vain there.
            if (y <= 0 && y + card->height() + 10 > 0) { // 10: the spacing under a card
                return card;
            }
        }
        return nullptr;
    };
    const auto settled = [&] {
        // Not building is not enough, since right after a jump the list may not have started on
        // the new place yet. A card at the top shows that it has.
        return waitUntil([&] { return !list->isBuildingCards() && cardAtTop() != nullptr; });
    };
    const auto liveCards = [&] {
        return std::count_if(list->commentCards().cbegin(), list->commentCards().cend(),
                             [](QWidget* card) { return card != nullptr; });
    };
    reply("/app/circle/post/3/comments", pageOf(1));
    load();
    waitBuilt();
    // The reader presses 加载更多评论 at the foot of the list, page after page.
    for (int n = 2; n <= pages; ++n) {
        reply("/app/circle/post/3/comments", pageOf(n));
        tvlo::test::runSync(list->_loadComments(false));
        // Goes to the foot, so the newest page is near the view and the early ones are far from
        // it.
        bar->setValue(bar->maximum());
        ASSERT_TRUE(settled()) << n;
        waitBuilt();
        // Three pages keep all their cards; past them only the cards near the view live.
        EXPECT_LE(shown("commentItem"), n <= 3 ? n * 20 : 40) << "page " << n;
        // Counts the widgets that exist against the entries that are set: a dropped card has to be
        // deleted, not just taken out of the list.
        EXPECT_EQ(shown("commentItem"), liveCards());
    }
    ASSERT_EQ(list->comments().size(), pages * 20);
    // One entry per comment, 200 in all, with or without a live card, so an index means the same
    // in comments() and commentCards().
    EXPECT_EQ(list->commentCards().size(), pages * 20);
    // Back up the thread: the comment there gets its card again, with all of its text.
    for (const int at : {bar->maximum() / 3, bar->maximum() / 10, bar->maximum() * 2 / 3}) {
        SCOPED_TRACE(at);
        bar->setValue(at);
        ASSERT_TRUE(settled());
        waitBuilt();
        QWidget* top = cardAtTop();
        ASSERT_NE(top, nullptr);
        const CircleCommentEntity* comment = list->findComment(top->property("commentId").toLongLong());
        ASSERT_NE(comment, nullptr);
        auto* content = top->findChild<CircleCommentContent*>("commentContent");
        ASSERT_NE(content, nullptr);
        // The full text is compared here, not just its start, because a card built again in slices
        // could stop before the end.
        EXPECT_EQ(content->plainText(), *comment->content);
        EXPECT_EQ(top->findChildren<QWidget*>("replyItem").size(), comment->replies.size());
        EXPECT_LE(shown("commentItem"), 40);
    }
}

TEST_F(CircleCommentListSlicesTest, AChangeKeepsTheReadersPlace) {
    reply("/app/circle/post/3/comments", page(1, 1, longComments(1, 20)));
    make();
    QScrollArea* area = scrolled();
    load();
    waitBuilt();
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    // Read back from the bar and not computed again, so the later checks use the offset that was
    // really set.
    const int at = bar->value();
    ASSERT_GT(at, 0);
    // The card at the top of the screen and where it stands.
    const auto cardAtTop = [&]() -> QWidget* {
        for (QWidget* card : list->commentCards()) {
            const int y = card->mapTo(area->viewport(), QPoint(0, 0)).y();
            if (y <= 0 && y + card->height() > 0) {
                return card;
            }
        }
        return nullptr;
    };
    QWidget* before = cardAtTop();
    ASSERT_NE(before, nullptr);
    const qint64 id = before->property("commentId").toLongLong();
    const int y = before->mapTo(area->viewport(), QPoint(0, 0)).y();

    // A change of every card's look.
    tvlo::test::useTheme(window.get(), true);
    list->setPost(list->post());
    ASSERT_TRUE(list->isBuildingCards());
    // The card on screen is built first.
    qsizetype index = 0;
    // Ends because the id was taken from a card of this list, so some comment has it; otherwise
    // the index would run past the end.
    while (list->comments()[index].id != id) {
        ++index;
    }
    // Already a different object on return from setPost(), with the same comment: this card was
    // replaced in the first slice, while others still wait.
    EXPECT_NE(list->commentCards()[index], before);
    EXPECT_EQ(list->commentCards()[index]->property("commentId").toLongLong(), id);
    // On every turn: the scroll offset and where that comment's card stands on screen.
    QList<QPoint> places;
    const QPoint still(at, y);
    // The condition doubles as a probe: each time it is asked it notes the offset and the card's
    // position, so a jump that is corrected before the end is caught too.
    waitUntil([&] {
        places << QPoint(bar->value(), list->commentCards()[index]->mapTo(area->viewport(), QPoint(0, 0)).y());
        return !list->isBuildingCards();
    });
    waitBuilt();
    // With a single sample the comparison below would say nothing about the turns in between.
    EXPECT_GT(places.size(), 1);
    EXPECT_EQ(places, QList<QPoint>(places.size(), still)) << "the place holds while the cards build";
    EXPECT_EQ(bar->value(), at);
    QWidget* after = cardAtTop();
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->property("commentId").toLongLong(), id);
    EXPECT_EQ(after->mapTo(area->viewport(), QPoint(0, 0)).y(), y);
    expectCardsMatchComments();
    tvlo::test::useTheme(window.get(), false);
}

TEST_F(CircleCommentListSlicesTest, AnotherPageOrAChangeToOneCommentLeavesTheOtherCardsAsTheyAre) {
    reply("/app/circle/post/3/comments", page(1, 3, longComments(1, 20)));
    make();
    load();
    waitBuilt();
    // Each card with the times its text was put in.
    const auto snapshot = [&] {
        // QPointer turns null when its card is deleted, so a new card that happens to get the same
        // address cannot pass for the old one.
        QList<QPair<QPointer<QWidget>, int>> out;
        for (QWidget* card : list->commentCards()) {
            auto* content = card->findChild<CircleCommentContent*>("commentContent");
            out.append({card, content ? content->fillCount() : -1});
        }
        return out;
    };
    const auto before = snapshot();
    ASSERT_EQ(before.size(), 20);

    reply("/app/circle/post/3/comments", page(2, 3, longComments(21, 20)));
    tvlo::test::runSync(list->_loadComments(false));
    waitBuilt();
    ASSERT_EQ(list->commentCards().size(), 40);
    auto after = snapshot();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(after[i].first, before[i].first) << "card " << i << " is the same object";
        // The same object could still have been filled again; the unchanged count shows that its
        // text was not put in a second time.
        EXPECT_EQ(after[i].second, before[i].second) << "card " << i << " was not laid out again";
    }
    expectCardsMatchComments();

    // Unfolding the replies of one comment builds its card alone.
    list->_toggleReplies(list->comments()[2].id.value_or(0));
    waitBuilt();
    const auto unfolded = snapshot();
    for (int i = 0; i < 40; ++i) {
        if (i == 2) {
            EXPECT_NE(unfolded[i].first, after[i].first);
        } else {
            // Compares both the card and its fill count, for the 39 others on both pages.
            EXPECT_EQ(unfolded[i], after[i]) << i;
        }
    }
    expectCardsMatchComments();
}
