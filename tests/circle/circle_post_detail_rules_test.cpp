// What a post's detail view decides without drawing: the menu a viewer is offered, the
// endpoint that reads the post, the managers' tiles and mark rules, the notices, the picture
// grid and the numbers read from the server or typed by the user.
#include "circle_fixture.h"

#include "services/community/circle_post_detail_rules.h"

using DA = CirclePostDetailMoreAction;
using DR = CirclePostDetailRules;

namespace {
// Id 7 is the id every signed-in viewer of the tables carries, so a post with this author is the
// viewer's own; id 20 belongs to nobody who signs in here.
const Json ruleMine = {{"id", 7}, {"nick", "我"}};
const Json ruleOther = {{"id", 20}, {"nick", "他"}};
} // namespace

// The rules are called directly on entities built by post(); no dialog is opened and no reply is
// prepared, so the signed-in account is the one piece of shared state the cases have to set.
class CirclePostDetailRulesTest : public CircleTest {};

// Compares whole lists, so a row pins the order of the menu entries as well as which ones are
// offered.
TEST_F(CirclePostDetailRulesTest, TheMenuFollowsTheViewerAndThePost) {
    struct Row {
        const char* name;
        Json viewer; // null: signed out
        Json post;
        QList<DA> expected;
    };
    const Json member = {{"id", 7}};
    const Json manager = {{"id", 7}, {"communityRole", "1"}};
    // Neighbouring rows differ in one input to isolate a rule. A pending edit swaps editPublished
    // for pendingEditTip. An own points post with unlockCount 2 loses both editPublished and
    // deletePost for a member; role "1" brings deletePost back, but not editPublished.
    const QList<Row> rows = {
        {"signed out, published",
         nullptr,
         {{"status", "2"}, {"author", ruleOther}},
         {DA::copyBody, DA::share}},
        {"signed out, in review", nullptr, {{"status", "1"}, {"author", ruleOther}}, {DA::copyBody}},
        {"own rejected",
         member,
         {{"status", "3"}, {"author", ruleMine}},
         {DA::copyBody, DA::resubmitRejected, DA::deletePost}},
        {"own published with an edit in review",
         member,
         {{"status", "2"}, {"pendingEdit", true}, {"author", ruleMine}},
         {DA::copyBody, DA::share, DA::pendingEditTip, DA::toggleComment, DA::deletePost}},
        {"own published",
         member,
         {{"status", "2"}, {"author", ruleMine}},
         {DA::copyBody, DA::share, DA::editPublished, DA::toggleComment, DA::deletePost}},
        {"own points post someone unlocked",
         member,
         {{"status", "2"}, {"pointsUnlock", true}, {"unlockCount", 2}, {"author", ruleMine}},
         {DA::copyBody, DA::share, DA::toggleComment}},
        {"a manager may still delete it",
         manager,
         {{"status", "2"}, {"pointsUnlock", true}, {"unlockCount", 2}, {"author", ruleMine}},
         {DA::copyBody, DA::share, DA::toggleComment, DA::deletePost}},
        {"own in review", member, {{"status", "1"}, {"author", ruleMine}}, {DA::copyBody, DA::deletePost}},
        {"own deleted", member, {{"status", "5"}, {"author", ruleMine}}, {DA::copyBody, DA::deletePost}},
        {"another's in review",
         member,
         {{"status", "1"}, {"author", ruleOther}},
         {DA::copyBody, DA::toggleFollow, DA::reportAuthor, DA::blockAuthor}},
        {"another's published",
         member,
         {{"status", "2"}, {"author", ruleOther}},
         {DA::copyBody, DA::share, DA::toggleFollow, DA::reportPost, DA::reportAuthor, DA::blockAuthor}},
        {"the self flag alone is not own",
         member,
         {{"status", "1"}, {"author", {{"id", 99}, {"self", true}}}},
         {DA::copyBody, DA::toggleFollow, DA::reportAuthor, DA::blockAuthor}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The account outlives a row, so each row sets it explicitly; a signed-out row would
        // otherwise run with the account of the row before it.
        if (row.viewer.is_null()) {
            signOut();
        } else {
            signIn(row.viewer);
        }
        // The viewer is not an argument: detailMoreActions reads the current account, which is why
        // signing in has to come first.
        EXPECT_EQ(DR::detailMoreActions(post(row.post)), row.expected);
    }
    // One action serves both directions, and its label and icon come from the post's present
    // state: with comments closed, the entry offers to open them.
    const CirclePostEntity closed = post({{"commentClosed", true}});
    EXPECT_EQ(DR::moreActionLabel(DA::toggleComment, closed), "开启评论");
    EXPECT_EQ(DR::moreActionIcon(DA::toggleComment, closed), "assets/svgs/circle_conversation.svg");
    EXPECT_EQ(DR::moreActionLabel(DA::toggleFollow, post({{"author", {{"id", 20}, {"followedByMe", true}}}})),
              "取消关注");
}

// The manager endpoint needs the manager role plus a reason: manage mode, or a known status that
// is not published. Manage mode without the role is not enough.
TEST_F(CirclePostDetailRulesTest, TheEndpointFollowsTheRoleTheModeAndTheKnownStatus) {
    struct Row {
        const char* name;
        bool manager;
        bool manageMode;
        // Empty when a post is opened by id alone and nothing is known about it yet. A manager
        // then gets the normal endpoint unless manage mode is on.
        std::optional<QString> status;
        bool expected;
    };
    const QList<Row> rows = {
        {"manager, in review from the feed", true, false, QStringLiteral("1"), true},
        {"member, in review", false, false, QStringLiteral("1"), false},
        {"manager, published", true, false, QStringLiteral("2"), false},
        {"manager, published in manage mode", true, true, QStringLiteral("2"), true},
        {"manager, by id alone", true, false, std::nullopt, false},
        {"manager, by id alone in manage mode", true, true, std::nullopt, true},
        {"member in manage mode", false, true, QStringLiteral("4"), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The non-manager also has a communityRole, "2", so the rule must look at the value and
        // not just at whether a role is present.
        signIn(row.manager ? Json{{"id", 7}, {"communityRole", "1"}}
                           : Json{{"id", 7}, {"communityRole", "2"}});
        EXPECT_EQ(DR::useManageApi(row.manageMode, row.status), row.expected);
    }
    signOut();
    EXPECT_FALSE(DR::isCommunityManager());
}

// Titles are collected in the order manageTiles returns them, so moving a tile fails the test just
// as a missing one does.
TEST_F(CirclePostDetailRulesTest, ManagersAreOfferedTheTilesThePostAllows) {
    struct Row {
        const char* name;
        Json post;
        QStringList expected;
    };
    const QStringList published = {"关闭评论", "设为置顶", "设为沉底", "限制曝光", "设为精华",
                                   "设为公告", "设为活动", "隐藏帖子", "禁言作者", "删除帖子"};
    // A published post gets the full set and other states a short one. The manager's own post
    // drops the tile that mutes the author. The points post drops announcement and activity, in
    // line with markRefusal, and its top, commentClosed and feedSelfOnly flags turn three tiles
    // into their undo form.
    const QList<Row> rows = {
        {"published", {{"status", "2"}, {"author", ruleOther}}, published},
        {"hidden", {{"status", "4"}, {"author", ruleOther}}, {"恢复展示", "删除帖子"}},
        {"in review", {{"status", "1"}, {"author", ruleOther}}, {"删除帖子"}},
        {"rejected", {{"status", "3"}, {"author", ruleOther}}, {"删除帖子"}},
        {"deleted", {{"status", "5"}, {"author", ruleOther}}, {"删除帖子"}},
        {"the manager's own post",
         {{"status", "2"}, {"author", ruleMine}},
         {"关闭评论", "设为置顶", "设为沉底", "限制曝光", "设为精华", "设为公告", "设为活动", "隐藏帖子",
          "删除帖子"}},
        {"a points post, marked",
         {{"status", "2"},
          {"pointsUnlock", true},
          {"top", true},
          {"commentClosed", true},
          {"feedSelfOnly", true},
          {"author", ruleOther}},
         {"开启评论", "取消置顶", "设为沉底", "恢复社区列表曝光", "设为精华", "隐藏帖子", "禁言作者",
          "删除帖子"}},
    };
    // Signing in once is enough because the rows vary only the post; id 7 makes the ruleMine row
    // the manager's own.
    signIn({{"id", 7}, {"communityRole", "1"}});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList titles;
        for (const CirclePostManageTile& tile : DR::manageTiles(post(row.post))) {
            titles << tile.title;
        }
        EXPECT_EQ(titles, row.expected);
    }
}

TEST_F(CirclePostDetailRulesTest, MarkChangesAreRefusedInTheirOrder) {
    struct Row {
        const char* name;
        Json post;
        const char* type;
        // The state being asked for, not the present one: true sets the mark, false removes it. An
        // empty refusal below means the change may go ahead.
        bool active;
        std::optional<QString> refusal;
    };
    // Where two rules apply, the first one checked gives the message: a points post that is also
    // an activity gets the points text. Removing essence stays allowed on an announcement, so a
    // post carrying both marks can be brought back to a valid state. Top on a bottom post is no
    // refusal, because setting top clears bottom.
    const QList<Row> rows = {
        {"points post, even removing",
         {{"pointsUnlock", true}, {"announcement", true}},
         "announcement",
         false,
         QStringLiteral("积分解锁帖不能设置公告或活动")},
        {"points post before the ruleOther rules",
         {{"pointsUnlock", true}, {"activity", true}},
         "announcement",
         true,
         QStringLiteral("积分解锁帖不能设置公告或活动")},
        {"essence on an announcement",
         {{"announcement", true}},
         "essence",
         true,
         QStringLiteral("公告/活动帖子不支持设置精华，请先取消公告或活动标记")},
        {"removing essence of an announcement",
         {{"announcement", true}, {"essence", true}},
         "essence",
         false,
         std::nullopt},
        {"announcement on an activity",
         {{"activity", true}},
         "announcement",
         true,
         QStringLiteral("该帖子已设为活动，请先取消活动后再设为公告")},
        {"activity on an announcement",
         {{"announcement", true}},
         "activity",
         true,
         QStringLiteral("该帖子已设为公告，请先取消公告后再设为活动")},
        {"announcement on a top essence post",
         {{"top", true}, {"essence", true}},
         "announcement",
         true,
         QStringLiteral("该帖子已设置置顶、精华，请先取消这些标记后再设为公告")},
        {"top on a bottom post", {{"bottom", true}}, "top", true, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString type = QString::fromLatin1(row.type);
        EXPECT_EQ(DR::markRefusal(post(row.post), type, row.active, DR::markLabel(type)), row.refusal);
    }
    const CirclePostEntity bottom = post({{"bottom", true}});
    // Setting top on a bottom post builds three lines: the question, the notice that bottom will
    // be cancelled, and the limit of five. Removing a mark, checked next, asks the question alone.
    EXPECT_EQ(DR::markConfirmMessage(bottom, "top", true, "置顶"),
              "确认设置置顶吗？\n设置置顶会自动取消沉底。\n最多允许5个置顶帖。如果已经达到上限，需要先取消其"
              "他置顶帖。");
    EXPECT_EQ(DR::markConfirmMessage(post({{"top", true}}), "top", false, "置顶"), "确认取消置顶吗？");
    // applyLocalMark changes the entity in place, so it works on a copy. Top and bottom exclude
    // each other, and setting one must clear the other without waiting for a reload.
    CirclePostEntity marked = bottom;
    DR::applyLocalMark(marked, "top", true);
    EXPECT_EQ(marked.top, true);
    EXPECT_EQ(marked.bottom, false);
}

TEST_F(CirclePostDetailRulesTest, NoticesTagsAndTheBottomBarText) {
    struct Row {
        const char* name;
        Json post;
        bool notice;
        QString noticeText;
        QString bottom;
    };
    // The reason is trimmed before use: " 含广告 " is appended as 原因：含广告, while two blanks count as
    // no reason and add nothing. Closed comments win over the status in the bottom bar, but not in
    // the notice. A missing status is treated as not published.
    const QList<Row> rows = {
        {"published", {{"status", "2"}}, false, {}, "当前帖子暂不可互动"},
        {"published, edit in review",
         {{"status", "2"}, {"pendingEdit", true}},
         true,
         "这篇帖子已有修改内容在审核中，审核通过后会更新展示；审核完成前暂不能再次编辑。",
         "当前帖子暂不可互动"},
        {"in review",
         {{"status", "1"}},
         true,
         "帖子正在审核中，暂不可评论、点赞、收藏、投票或支持作者。",
         "审核中，暂不可互动"},
        {"rejected, blank reason",
         {{"status", "3"}, {"reviewReason", "  "}},
         true,
         "帖子审核未通过，暂不可评论、点赞、收藏、投票或支持作者。",
         "未通过，暂不可互动"},
        {"rejected with a reason",
         {{"status", "3"}, {"reviewReason", " 含广告 "}},
         true,
         "帖子审核未通过，暂不可评论、点赞、收藏、投票或支持作者。原因：含广告",
         "未通过，暂不可互动"},
        {"hidden, comments closed",
         {{"status", "4"}, {"commentClosed", true}},
         true,
         "帖子已隐藏，普通用户暂不可见，也不能继续互动。",
         "评论已关闭"},
        {"no status", Json::object(), true, "当前帖子暂不可互动。", "当前帖子暂不可互动"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CirclePostEntity p = post(row.post);
        EXPECT_EQ(DR::shouldShowStatusNotice(p), row.notice);
        // The notice text is compared only where a notice is shown; the plain published row leaves
        // it open.
        if (row.notice) {
            EXPECT_EQ(DR::statusNoticeText(p), row.noticeText);
        }
        EXPECT_EQ(DR::bottomNoticeText(&p), row.bottom);
    }
    // Null means no post is loaded, and it has its own wording, different from the one for a post
    // without a status.
    EXPECT_EQ(DR::bottomNoticeText(nullptr), "帖子暂不可互动");

    QStringList texts;
    // Nearly every flag is set at once to pin the order of the tags. Bottom and feedSelfOnly are
    // set too, yet have no entry in the expected list: they produce no tag. An empty redPacket
    // object is enough for its tag.
    const CirclePostEntity tagged = post({{"status", "1"},
                                          {"pointsUnlock", true},
                                          {"commentClosed", true},
                                          {"top", true},
                                          {"bottom", true},
                                          {"feedSelfOnly", true},
                                          {"announcement", true},
                                          {"activity", true},
                                          {"essence", true},
                                          {"poll", {{"multipleChoice", true}}},
                                          {"redPacket", Json::object()},
                                          {"aiGenerated", true}});
    for (const CirclePostTagSpec& tag : DR::tags(tagged)) {
        // The badge is marked by a flag, so a placeholder stands in for it; its position is
        // checked, its text is not.
        texts << (tag.unlockBadge ? QStringLiteral("<badge>") : tag.text);
    }
    EXPECT_EQ(texts, (QStringList{"<badge>", "待审核", "评论已关闭", "置顶", "公告", "活动", "精华",
                                  "多选投票", "积分红包", "AI声明"}));
    EXPECT_TRUE(DR::tags(post({{"status", "2"}, {"pendingEdit", true}})).isEmpty()) << "no status tag";
}

TEST_F(CirclePostDetailRulesTest, NumbersFromTheServerAndTheUser) {
    struct Gold {
        Json value;
        std::optional<qint64> expected;
    };
    // Whole numbers and trimmed text are accepted. A fraction is rejected, not rounded, and twenty
    // digits exceed the 64-bit range (at most 9223372036854775807), so they give no value instead
    // of a wrapped one.
    for (const Gold& g : QList<Gold>{{120, 120},
                                     {"120", 120},
                                     {" 120 ", 120},
                                     {"abc", std::nullopt},
                                     {nullptr, std::nullopt},
                                     {120.5, std::nullopt},
                                     {"99999999999999999999", std::nullopt}}) {
        SCOPED_TRACE(g.value.dump());
        EXPECT_EQ(DR::parseGold(g.value), g.expected);
    }
    struct Amount {
        QString text;
        qint64 expected;
    };
    // Unreadable or overflowing text gives 0, the same as a typed zero, so a caller can refuse all
    // of them with one minimum check.
    for (const Amount& a :
         QList<Amount>{{"7", 7}, {" 12 ", 12}, {"0", 0}, {"12345678901234567890", 0}, {"x", 0}}) {
        SCOPED_TRACE(a.text.toStdString());
        EXPECT_EQ(DR::parseSupportAmount(a.text), a.expected);
    }
    // The upper bound is 2^31 = 2147483648, one more than a 32-bit int holds, so the result must
    // stay 64-bit. The operands are widened before the shift because shifting a plain int by 40 is
    // undefined.
    EXPECT_EQ(DR::clampCount(qint64(1) << 40), qint64(1) << 31);
    EXPECT_EQ(DR::clampCount(-3), 0);
    EXPECT_EQ(DR::count(std::nullopt), 0);
}

TEST_F(CirclePostDetailRulesTest, TheGridOfPictures) {
    EXPECT_EQ(DR::gridColumns(721), 3);
    EXPECT_EQ(DR::gridColumns(720), 2);
    // The widths fit a gap of 10 between columns: (720 - 10) / 2 = 355 and, with three columns,
    // (740 - 20) / 3 = 240. The height is 0.72 of the width.
    EXPECT_EQ(DR::gridTileSize(720), QSizeF(355, 355 * 0.72));
    EXPECT_EQ(DR::gridTileSize(740), QSizeF(240, 240 * 0.72));
    CirclePostImageEntity image;
    image.width = 100;
    image.height = 400;
    // A picture is long from a height of four times its width: 400 to 100 qualifies, 399 does not.
    // Without a width there is no ratio, and the answer is false.
    EXPECT_TRUE(DR::isLongImage(image));
    image.height = 399;
    EXPECT_FALSE(DR::isLongImage(image));
    image.height = 400;
    image.width.reset();
    EXPECT_FALSE(DR::isLongImage(image));
}
