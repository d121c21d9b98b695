// The detail dialog's menu and the managers' moderation against the peer: what each action
// sends, what the opener hears afterwards, the mark rules in the confirmation, and what the
// head of the body shows (notices, the picture grid, the top bar), looked at in both themes.
#include "circle_post_detail_fixture.h"

#include "pages/circle/editor/circle_post_editor_dialog.h"
#include "pages/circle/utils/circle_overlay_util.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "utils/error_zone.h"
#include "widget/cached_image.h"
#include "widget/desktop_text_context_menu.h"

#include <QApplication>
#include <QClipboard>
#include <QPlainTextEdit>

// Drives the post detail dialog through its menu, its manage panel and a few direct calls, then
// compares what the peer received with what the opener heard. The viewer and the post are set up
// before the dialog opens, because together they decide which labels, tiles and notices appear.
// The helpers work on whatever dialog is open at that moment, so the menu must be opened before a
// row is picked and the manage panel before a tile is tapped. Loops over rows end each pass by
// resetting the overlay, so the next row starts without leftover dialogs.
class CirclePostDetailActionsTest : public CirclePostDetailTest {
protected:
    // Takes the last entry of the dialog list as the menu. With no dialog open it returns an empty
    // list, so a comparison with the expected labels fails instead of reading a missing dialog.
    QStringList menuLabels() {
        QStringList out;
        const auto d = overlay().dialogs();
        if (d.isEmpty())
            return out;
        for (QLabel* l : d.last()->content()->findChildren<QLabel*>(QStringLiteral("circleMenuLabel")))
            out << l->text();
        return out;
    }
    // Settling matters here: menuLabels() and pick() look at the last dialog, which has to be the
    // menu by the time they run.
    void openMenu() {
        tap(barButton("更多操作"));
        settle();
    }
    // Needs an open dialog, since last() on an empty list is not valid. The label must match
    // exactly, but the tap goes to the row that holds it.
    void pick(const QString& label) {
        for (QWidget* row :
             overlay().dialogs().last()->content()->findChildren<QWidget*>(QStringLiteral("circleMenuRow"))) {
            auto* l = row->findChild<QLabel*>(QStringLiteral("circleMenuLabel"));
            if (l && l->text() == label) {
                tap(row);
                settle();
                // Leaves the loop at once, because handling the tap may destroy the rows the loop
                // would visit next.
                return;
            }
        }
        // FAIL() returns from this helper only. The calling test carries on, so a missing row is
        // usually followed by further failures there.
        FAIL() << "no row " << label.toStdString();
    }
    // Gives null when no manage dialog came up or when it is not a CirclePostManagePanel, so
    // callers that use the panel assert on it first.
    CirclePostManagePanel* openManage() {
        tap(barButton("社区管理"));
        settle();
        return qobject_cast<CirclePostManagePanel*>(dialogNamed("circlePostManageDialog"));
    }
    // Looks the panel up afresh on each call, so it can be used again after the panel has changed
    // its tiles. A tile hidden within the panel is skipped even if its name matches.
    void tapTile(const QString& title) {
        QWidget* panel = dialogNamed("circlePostManageDialog");
        ASSERT_NE(panel, nullptr);
        for (QWidget* tile : panel->findChildren<QWidget*>(QStringLiteral("manageTile"))) {
            if (tile->accessibleName() == title && tile->isVisibleTo(panel)) {
                tap(tile);
                settle();
                return;
            }
        }
        FAIL() << "no tile " << title.toStdString();
    }
};

TEST_F(CirclePostDetailActionsTest, TheMenuOfAnOwnPostWithAnEditInReview) {
    signIn(me);
    // Using the signed-in record as the author is what makes this an own post; pendingEdit then
    // puts 待审核中 where the menu otherwise offers editing.
    const Json p = postJson(100, "2", {{"pendingEdit", true}, {"author", me}});
    serveDetail(p);
    ASSERT_NE(open(100, p), nullptr);
    openMenu();
    EXPECT_EQ(menuLabels(), (QStringList{"复制正文", "分享帖子", "待审核中", "关闭评论", "删除帖子"}));
    QWidget* panel =
        overlay().dialogs().last()->content()->findChild<QWidget*>(QStringLiteral("circleMenuPanel"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->width(), 124);
    pick("待审核中");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    EXPECT_EQ(find<QLabel>("confirmMessage")->text(),
              "这篇帖子已有修改内容在审核中，审核完成前暂不能继续编辑。");
    confirm("修改审核中");
    // Each path without "/comment" adds 1. Opening the post accounts for the single request, so
    // anything sent by picking 待审核中 would raise the count to 2.
    int asked = 0;
    for (const RecordedRequest& r : peer().requests())
        asked += !r.path.contains("/comment"); // the comment list loads its first page
    EXPECT_EQ(asked, 1) << "only the detail was asked for";
    EXPECT_TRUE(heard.isEmpty());
}

// Both rows delete the same post, written by the same author. Only the viewer differs, and that
// decides the path and the reason: a manager sends a fixed reason, the author an empty one.
TEST_F(CirclePostDetailActionsTest, DeletingThePostTellsTheOpenerAndCloses) {
    struct Row {
        const char* name;
        Json viewer;
        QByteArray path;
        Json body;
    };
    const QList<Row> rows = {
        {"a manager", manager, "/app/circle/manage/post/delete",
         Json{{"postId", 110}, {"reason", "社区管理删除"}}},
        {"the author", me, "/app/circle/post/delete", Json{{"postId", 110}, {"reason", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The counts and the heard list below are exact, so requests and messages from the
        // previous row must be gone before this one starts.
        forget();
        heard.clear();
        signIn(row.viewer);
        const Json p = postJson(110, "2", {{"author", me}});
        serveDetail(p);
        answer(row.path, ok(true));
        ASSERT_NE(open(110, p), nullptr);
        openMenu();
        pick("删除帖子");
        confirm("删除帖子");
        ASSERT_TRUE(waitForToast("帖子已删除"));
        // The toast and the closing are awaited separately, so the test does not depend on the
        // dialog being gone the moment the toast shows.
        ASSERT_TRUE(waitUntil([&] { return !isOpen("circle_post_detail_dialog_110"); }));
        ASSERT_EQ(requestsTo(row.path).size(), 1);
        EXPECT_EQ(requestsTo(row.path).first().json(), row.body);
        // The post was opened with status 2 and the peer answered the delete with a bare true, so
        // the 5 handed to the opener was set on the client.
        EXPECT_EQ(heard, (QStringList{"post 5", "changed"}));
        ASSERT_NE(lastHanded, nullptr);
        EXPECT_EQ(lastHanded->status, "5");
        overlay().reset();
    }
}

// The copy, share and report steps call the handlers directly, so they do not depend on the menu
// offering those entries for the post. Only the follow step goes through the menu.
TEST_F(CirclePostDetailActionsTest, CopyShareReportFollowAndComments) {
    signIn(me);
    // Copying a locked post copies what may be read.
    const Json locked = postJson(120, "1",
                                 {{"pointsUnlock", true},
                                  {"canReadFull", false},
                                  {"previewPercent", 20},
                                  {"content", "一二三四五六七八九十"}});
    serveDetail(locked);
    ASSERT_NE(open(120, locked), nullptr);
    detail()->_handleDetailMoreAction(CirclePostDetailMoreAction::copyBody);
    ASSERT_TRUE(waitForToast("已复制当前可见正文"));
    // The content has ten characters and previewPercent is 20, so two of them may be read: 一二,
    // with an ellipsis for the rest.
    EXPECT_EQ(QApplication::clipboard()->text(), "一二…");
    detail()->_sharePost();
    ASSERT_TRUE(waitForToast("当前帖子暂不可分享"));
    detail()->_handleDetailMoreAction(CirclePostDetailMoreAction::reportAuthor);
    settle();
    // isOpen() takes the overlay tag, which here ends in the post id, while dialogNamed() and
    // waitForDialog() take the name of the dialog's widget.
    EXPECT_TRUE(isOpen("circle_post_report_dialog_120"));
    // Clears the report dialog together with the detail below it, so that detail() and the menu
    // helpers refer to post 121 from here on.
    overlay().reset();

    // Follow: the author's record changes and the opener hears it, then reloads its list.
    const Json p = postJson(121, "2", {{"author", {{"id", 20}, {"nick", "青山"}, {"followsMe", true}}}});
    serveDetail(p);
    // The 20 in the path is the author's id, not the post's.
    answer("/app/circle/user/20/follow", ok(true));
    answer("/app/circle/post/comment-status", ok(true));
    ASSERT_NE(open(121, p), nullptr);
    detail()->_handleDetailMoreAction(CirclePostDetailMoreAction::copyBody);
    ASSERT_TRUE(waitForToast("已复制正文"));
    EXPECT_EQ(QApplication::clipboard()->text(), "今天把第一章写完了，三千字。");
    openMenu();
    // Someone else's post offers follow, report and block, and none of the edit, close-comments or
    // delete entries its author would get.
    EXPECT_EQ(menuLabels(),
              (QStringList{"复制正文", "分享帖子", "关注用户", "投诉帖子", "投诉用户", "拉黑用户"}));
    pick("关注用户");
    ASSERT_TRUE(waitForToast("已关注"));
    // Waits for the third message because "list" comes last; checking right after the toast could
    // see a shorter list.
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, (QStringList{"post 2", "changed", "list"}));
    // The follow request is answered with a bare true, so the new flags are worked out on the
    // client. The author already has followsMe set, so following back also makes friend_ true.
    EXPECT_EQ(lastHanded->author->followedByMe, true);
    EXPECT_EQ(lastHanded->author->friend_, true);
    EXPECT_TRUE(requestsTo("/app/circle/user/20/follow").first().body.isEmpty())
        << "a toggle sends no direction";
}

// The close is confirmed first, then sent, and the detail loads once more. The opener must hear of
// the post again although its status is still 2.
TEST_F(CirclePostDetailActionsTest, ClosingCommentsReloadsWithNotify) {
    signIn(me);
    const Json p = postJson(130, "2", {{"author", me}});
    serveDetail(p);
    answer("/app/circle/post/comment-status", ok(true));
    ASSERT_NE(open(130, p), nullptr);
    openMenu();
    pick("关闭评论");
    // The closed version has to be in place before the confirmation, which sets off the reload.
    // Served any earlier, the first load could already show the comments as closed and the menu
    // would differ.
    serveDetail(postJson(130, "2", {{"author", me}, {"commentClosed", true}}));
    confirm("关闭评论");
    ASSERT_TRUE(waitForToast("已关闭评论"));
    // The request count alone would be met as soon as the reload is sent; the loading flag makes
    // sure that its answer has been applied too.
    ASSERT_TRUE(waitUntil([&] { return detailRequests(130) == 2 && !detail()->isLoading(); }));
    EXPECT_EQ(requestsTo("/app/circle/post/comment-status").first().json(),
              (Json{{"postId", 130}, {"commentClosed", true}}));
    EXPECT_EQ(heard, (QStringList{"post 2", "changed"}));
    settle();
    EXPECT_EQ(shown<QLabel>("bottomNotice")->text(), "评论已关闭");
}

// The first part runs hide and restore through one path, told apart by the status in the body. The
// second part covers muting, which has its own dialog and leaves the post as it is.
TEST_F(CirclePostDetailActionsTest, ManagersHideRestoreAndMute) {
    signIn(manager);
    struct Row {
        const char* name;
        const char* status;
        QString tile;
        QString confirmTitle;
        QByteArray path;
        Json body;
        QString toast;
    };
    const QList<Row> rows = {
        {"hide", "2", "隐藏帖子", "隐藏帖子", "/app/circle/manage/status",
         Json{{"postId", 140}, {"status", 4}, {"reason", "社区管理处理"}}, "已隐藏帖子"},
        {"restore", "4", "恢复展示", "恢复展示", "/app/circle/manage/status",
         Json{{"postId", 140}, {"status", 2}, {"reason", ""}}, "已恢复展示"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both rows post to the same path and the check below reads the first request, so without
        // this the restore row would be compared with the body sent by the hide row.
        forget();
        heard.clear();
        const Json p = postJson(140, row.status);
        serveDetail(p);
        answer(row.path, ok(true));
        ASSERT_NE(open(140, p), nullptr);
        CirclePostManagePanel* panel = openManage();
        ASSERT_NE(panel, nullptr);
        // A post with status 4 offers just two tiles, restoring and deleting. The hide row does
        // not check its tiles.
        if (QString::fromLatin1(row.status) == "4") {
            EXPECT_EQ(panel->tileTitles(), (QStringList{"恢复展示", "删除帖子"}));
        }
        tapTile(row.tile);
        confirm(row.confirmTitle);
        ASSERT_TRUE(waitForToast(row.toast));
        ASSERT_TRUE(waitUntil([&] { return heard.size() == 2; }));
        EXPECT_EQ(requestsTo(row.path).first().json(), row.body);
        // Counts the manager path and the reader path together, so the check does not care which
        // one loads the post. The 2 stands for the opening and the reload after the status change.
        EXPECT_EQ(
            requestsTo("/app/circle/manage/post/140").size() + requestsTo("/app/circle/post/140").size(), 2);
        EXPECT_TRUE(isOpen("circle_post_manage_dialog_140")) << "the manage dialog stays open";
        overlay().reset();
    }

    // Mute: the reason as typed; a blank one closes the dialog and sends nothing.
    const Json p = postJson(141, "2");
    serveDetail(p);
    answer("/app/circle/manage/mute", ok(true));
    ASSERT_NE(open(141, p), nullptr);
    ASSERT_NE(openManage(), nullptr);
    tapTile("禁言作者");
    ASSERT_TRUE(waitForDialog("circleMuteAuthorDialog"));
    // Three spaces stand for a reason that is blank once trimmed. The refusal still closes the
    // mute dialog, so the next attempt has to start from the tile again.
    find<QPlainTextEdit>("muteReasonField")->setPlainText("   ");
    click("confirmButton");
    settle();
    ASSERT_TRUE(waitForToast("请填写禁言原因"));
    EXPECT_FALSE(isOpen("circle_post_mute_dialog_141"));
    EXPECT_TRUE(requestsTo("/app/circle/manage/mute").isEmpty());
    // This time the field is left alone, so the reason sent is the text the dialog starts with.
    // The spaces typed before are not kept. The 1440 minutes in the body are 24 × 60, the one day
    // named in the toast.
    tapTile("禁言作者");
    ASSERT_TRUE(waitForDialog("circleMuteAuthorDialog"));
    click("confirmButton");
    ASSERT_TRUE(waitForToast("已禁言作者（1天）"));
    EXPECT_EQ(requestsTo("/app/circle/manage/mute").first().json(), (Json{{"userId", 20},
                                                                          {"postId", 141},
                                                                          {"durationMinutes", 1440},
                                                                          {"reasonType", "other"},
                                                                          {"reason", "社区发言违规"}}));
    // The single request is the one from opening the post.
    EXPECT_EQ(detailRequests(141), 1) << "muting does not reload";
}

// Follows one post through pinning, a refused announcement and limited exposure. The steps build
// on each other: the announcement is refused only because the pin before it went through.
TEST_F(CirclePostDetailActionsTest, MarksAndFeedExposure) {
    signIn(manager);
    const Json p = postJson(150, "2", {{"bottom", true}});
    serveDetail(p);
    answer("/app/circle/manage/mark", ok(true));
    answer("/app/circle/manage/post/feed-visibility", ok(true));
    ASSERT_NE(open(150, p), nullptr);
    ASSERT_NE(openManage(), nullptr);
    // The reload answers late: the marks show from the local change first.
    serveDetail(postJson(150, "2", {{"top", true}, {"bottom", false}}), held);
    tapTile("设为置顶");
    ASSERT_TRUE(waitForDialog("circleConfirmDialog"));
    EXPECT_EQ(find<QLabel>("confirmMessage")->text(), "确认设置置顶吗？\n设置置顶会自动取消沉底。\n最多允许5"
                                                      "个置顶帖。如果已经达到上限，需要先取消其他置顶帖。");
    confirm("设置置顶");
    ASSERT_TRUE(waitForToast("已设置置顶"));
    EXPECT_EQ(requestsTo("/app/circle/manage/mark").first().json(),
              (Json{{"postId", 150}, {"markType", "top"}, {"active", true}}));
    // This guards the next two checks. Had the reload answered already, its data would satisfy
    // them too and the local change would go unproved.
    ASSERT_TRUE(detail()->isLoading()) << "the reload has not answered yet";
    EXPECT_EQ(detail()->post()->top, true);
    // The post was opened with bottom set, so pinning has to clear that mark locally as well as
    // set top.
    EXPECT_EQ(detail()->post()->bottom, false);
    auto* panel = qobject_cast<CirclePostManagePanel*>(dialogNamed("circlePostManageDialog"));
    ASSERT_NE(panel, nullptr);
    // The panel that was already open must follow the local change, so its tile flips from setting
    // the pin to cancelling it while the reload is still pending.
    EXPECT_TRUE(panel->tileTitles().contains("取消置顶"));
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !detail()->isLoading(); }));
    // Takes the place of the held answer, so the reload caused by limiting the exposure can finish
    // without another release.
    serveDetail(postJson(150, "2", {{"top", true}}));

    // Announcement on a top post is refused before any request.
    detail()->_confirmMarkPost(QStringLiteral("announcement"), true, QStringLiteral("公告"));
    ASSERT_TRUE(waitForToast("该帖子已设置置顶，请先取消这些标记后再设为公告"));
    // The 1 is the pin request from before; the refused announcement must not add a second.
    EXPECT_EQ(requestsTo("/app/circle/manage/mark").size(), 1);

    // Limiting the exposure reloads, then the opener reloads its list.
    heard.clear();
    // The manage dialog has stayed open since the pin. Closing it by its tag makes the next
    // openManage() start again from the bar button.
    overlay().close(detail()->_manageDialogTag());
    settle();
    ASSERT_NE(openManage(), nullptr);
    tapTile("限制曝光");
    confirm("限制社区列表曝光");
    ASSERT_TRUE(waitForToast("已限制社区列表曝光"));
    ASSERT_TRUE(waitUntil([&] { return heard.size() == 3; }));
    EXPECT_EQ(heard, (QStringList{"post 2", "changed", "list"}));
    EXPECT_EQ(requestsTo("/app/circle/manage/post/feed-visibility").first().json(),
              (Json{{"postId", 150}, {"selfOnly", true}}));
}

// Checks in turn the notice with its tags and edit button, the picture grid, and the top bar. The
// rows reuse id 160, so only the status, the flags and the author tell them apart.
TEST_F(CirclePostDetailActionsTest, TheHeadOfTheBody) {
    signIn(me);
    struct Row {
        const char* name;
        Json post;
        // No value means that the notice must not be shown at all, which is different from a
        // notice with empty text.
        std::optional<QString> notice;
        QStringList tags;
        bool reEdit;
    };
    const QList<Row> rows = {
        {"published", postJson(160, "2"), std::nullopt, {}, false},
        {"published with an edit in review",
         postJson(160, "2", {{"pendingEdit", true}}),
         QStringLiteral("这篇帖子已有修改内容在审核中，审核通过后会更新展示；审核完成前暂不能再次编辑。"),
         {},
         false},
        {"own rejected",
         postJson(160, "3", {{"author", me}, {"reviewReason", "含广告"}}),
         QStringLiteral("帖子审核未通过，暂不可评论、点赞、收藏、投票或支持作者。原因：含广告"),
         {"未通过"},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serveDetail(row.post);
        ASSERT_NE(open(160, row.post), nullptr);
        auto* notice = shown<QLabel>("statusNoticeText");
        // shown() gives null for a label that is not visible. Turning that into an empty optional
        // lets a single comparison cover both presence and wording.
        EXPECT_EQ(notice ? std::optional<QString>(notice->text()) : std::nullopt, row.notice);
        QStringList tags;
        for (auto* t : allShown<QLabel>("detailTag"))
            tags << t->text();
        EXPECT_EQ(tags, row.tags);
        EXPECT_EQ(shown("statusNoticeEdit") != nullptr, row.reEdit);
        EXPECT_EQ(barLabels(), (QStringList{"更多操作", "刷新", "关闭"}));
        if (row.reEdit) {
            tapShown("statusNoticeEdit");
            auto* editor = dialogNamed("circlePostEditorDialog");
            ASSERT_NE(editor, nullptr) << "the notice's 重新编辑 opens the editor";
            EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), "重新编辑");
        }
        // Also closes the editor opened by the rejected row, so the grid checks that follow start
        // with no dialog open.
        overlay().reset();
    }

    // The grid: a cover alone is one tile; long pictures are marked; columns by width.
    const Json cover = postJson(161, "2", {{"coverImage", " cover.jpg "}, {"coverImageAvailable", false}});
    serveDetail(cover);
    ASSERT_NE(open(161, cover), nullptr);
    auto* grid = shown<CircleDetailImageGrid>("detailImageGrid");
    ASSERT_NE(grid, nullptr);
    // The post names no pictures in this test's data, only a cover, and that alone fills one tile.
    // The padded " cover.jpg " must arrive trimmed, and coverImageAvailable false must reach the
    // image as not displayable.
    ASSERT_EQ(grid->tiles().size(), 1);
    auto* image = grid->tiles().first()->findChild<CachedImage*>(QStringLiteral("gridImage"));
    EXPECT_EQ(image->options().url, "cover.jpg");
    EXPECT_FALSE(image->options().displayable);
    EXPECT_EQ(image->options().decodeWidth, 1440);
    tap(grid->tiles().first());
    EXPECT_TRUE(waitForToast("图片不可显示")) << "the viewer opens on the tapped picture";
    overlay().reset();

    const Json pictures =
        postJson(162, "2",
                 {{"imageList", Json::array({{{"qiniuKey", "a.jpg"}, {"width", 100}, {"height", 400}},
                                             {{"qiniuKey", " "}},
                                             {{"qiniuKey", "b.jpg"}},
                                             {{"qiniuKey", "c.jpg"}, {"height", 900}}})}});
    serveDetail(pictures);
    ASSERT_NE(open(162, pictures), nullptr);
    grid = shown<CircleDetailImageGrid>("detailImageGrid");
    ASSERT_NE(grid, nullptr);
    // Four entries give three tiles, because the one whose key is a single space is dropped.
    ASSERT_EQ(grid->tiles().size(), 3);
    QList<bool> marked;
    for (QWidget* tile : grid->tiles())
        marked << (tile->findChild<QWidget*>(QStringLiteral("longImageMark")) != nullptr);
    // The first picture is 100 by 400, four times as tall as wide, and is marked. The second has
    // no size and the third has a height but no width, so neither has a ratio to judge and both
    // stay unmarked.
    EXPECT_EQ(marked, (QList<bool>{true, false, false}));
    // Tests both sides of the limit. At 721 there are three columns of (721 - 20) / 3, about
    // 233.7; at 720 two columns of (720 - 10) / 2 = 355, with a height of about 255.6. The
    // tolerance of 1 allows for whole-pixel geometry.
    for (const int width : {721, 720}) {
        grid->resize(width, grid->heightForWidth(width));
        // Lets the pending resize and layout events run before the geometry is read.
        QCoreApplication::processEvents();
        const int columns = width > 720 ? 3 : 2;
        EXPECT_EQ(grid->columns(), columns);
        const QRect first = grid->tiles().first()->geometry();
        EXPECT_NEAR(first.width(), (width - (columns - 1) * 10.0) / columns, 1);
        EXPECT_NEAR(first.height(), first.width() * 0.72, 1);
    }

    // Managers see 社区管理 first.
    overlay().reset();
    // The viewer is changed while no detail is open, so the bar is built for the manager from the
    // start.
    signIn(manager);
    ASSERT_NE(open(162, pictures), nullptr);
    EXPECT_EQ(barLabels(), (QStringList{"社区管理", "更多操作", "刷新", "关闭"}));
}

TEST_F(CirclePostDetailActionsTest, TheTitleAndTheTextAreSelectablePlainText) {
    signOut();
    const Json p = postJson(180, "2", {{"title", "<b>标题</b>"}, {"content", "第一行\n<i>第二行</i>"}});
    serveDetail(p);
    ASSERT_NE(open(180, p), nullptr);
    auto* title = shown<CircleSelectableText>("detailTitle");
    auto* text = shown<CircleSelectableText>("detailContent");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(title->plainText(), "<b>标题</b>");
    // Opens the menu near the label's corner and then searches the window for it. Menus from
    // earlier openings may still be children of the window, so one counts only if it belongs to
    // this label and is visible.
    auto menuOf = [&](CircleSelectableText* label) -> DesktopTextContextMenu* {
        label->openContextMenu(QPoint(4, 4));
        QCoreApplication::processEvents();
        for (auto* m : window->findChildren<DesktopTextContextMenu*>()) {
            if (m->input() == label && m->isVisible())
                return m;
        }
        return nullptr;
    };
    auto labelsOf = [](DesktopTextContextMenu* m) {
        QStringList out;
        for (const ContextMenuButtonItem& item : m->items())
            out << item.displayLabel();
        return out;
    };
    for (CircleSelectableText* label : {title, text}) {
        SCOPED_TRACE(label->objectName().toStdString());
        DesktopTextContextMenu* menu = menuOf(label);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(labelsOf(menu), QStringList{"全选"}) << "nothing to copy before a selection";
        // Entry 0 depends on the selection: here it is 全选, but once text is selected 复制 moves in
        // front, so the same index copies further down.
        menu->runEntry(0);
        QCoreApplication::processEvents();
        menu = menuOf(label);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(labelsOf(menu), (QStringList{"复制", "全选"}));
        menu->runEntry(0);
        QCoreApplication::processEvents();
        // Selecting all and copying must give back the whole string, tags and line break included,
        // which would not hold if the text were rendered as markup.
        EXPECT_EQ(QApplication::clipboard()->text(), label->plainText()) << "the markup is text";
    }
}

TEST_F(CirclePostDetailActionsTest, LooksOfANormalALockedARejectedAndAModeratedPost) {
    const Json topic = {{"id", 3}, {"name", "开头怎么写"}};
    struct Shot {
        const char* name;
        Json viewer;
        Json post;
        bool manage;
        QStringList views; // what the dialog must show for that post
    };
    // The figures of the normal post agree with each other: 50 + 10 gives the 60 of support, 5 + 3
    // the 8 votes, and 10 packets of 10 the total of 100. The viewer of the locked post has 20
    // gold against a price of 50.
    const QList<Shot> shots = {
        {"circle_post_detail_normal", me,
         postJson(170, "2",
                  {{"topic", topic},
                   {"supportEnabled", true},
                   {"supportUserCount", 2},
                   {"supportCount", 60},
                   {"supporterList", Json::array({{{"user", {{"id", 30}, {"nick", "甲"}}}, {"gold", 50}},
                                                  {{"user", {{"id", 31}, {"nick", "乙"}}}, {"gold", 10}}})},
                   {"poll",
                    {{"title", "下一章写谁"},
                     {"multipleChoice", false},
                     {"totalVoteCount", 8},
                     {"voted", true},
                     {"myOptionIds", Json::array({1})},
                     {"optionList", Json::array({{{"id", 1}, {"optionText", "主角"}, {"voteCount", 5}},
                                                 {{"id", 2}, {"optionText", "反派"}, {"voteCount", 3}}})}}},
                   {"redPacket",
                    {{"totalGold", 100},
                     {"totalCount", 10},
                     {"perUserGold", 10},
                     {"claimedCount", 3},
                     {"available", true}}},
                   {"liked", true},
                   {"essence", true}}),
         false,
         {"detailTopicChip", "detailPollModule", "detailRedPacketModule", "detailSupportModule"}},
        {"circle_post_detail_locked", Json{{"id", 7}, {"gold", 20}},
         postJson(171, "2",
                  {{"pointsUnlock", true},
                   {"unlockGold", 50},
                   {"unlockCount", 4},
                   {"canReadFull", false},
                   {"imageCount", 3},
                   {"content", "付费章节的开头，后面是全部正文内容，解锁后可以阅读全部。"}}),
         false,
         {"circlePointsUnlockCard"}},
        {"circle_post_detail_rejected", me,
         postJson(172, "3", {{"author", me}, {"reviewReason", "含有站外链接"}}), false, {"detailStatusNotice"}},
        {"circle_post_detail_moderated", manager, postJson(173, "2", {{"top", true}, {"feedSelfOnly", true}}),
         true, {}},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        signIn(shot.viewer);
        serveDetail(shot.post);
        const qint64 id = shot.post["id"].get<qint64>();
        // The three callbacks open the post, tell when it has loaded, and check it. The last one
        // looks the detail up again through detail() instead of keeping a pointer from the
        // opening.
        captureBoth(
            QString::fromLatin1(shot.name),
            [&] {
                open(id, shot.post);
                if (shot.manage) {
                    openManage();
                }
            },
            [&] { return detail() && !detail()->isLoading(); },
            [&] {
                ASSERT_NE(detail(), nullptr);
                ASSERT_NE(detail()->post(), nullptr);
                EXPECT_TRUE(detail()->post()->id == id);
                EXPECT_NE(shown("detailTitle"), nullptr);
                for (const QString& view : shot.views) {
                    EXPECT_NE(shown(view), nullptr) << view.toStdString();
                }
                EXPECT_EQ(dialogNamed("circlePostManageDialog") != nullptr, shot.manage);
                // Views that must be absent unless the shot names them. The topic chip and the
                // support module are not in this list, so they are checked only where they are
                // expected.
                const QStringList notVisible = {"detailPollModule", "detailRedPacketModule", "circlePointsUnlockCard",
                                                "detailStatusNotice"};
                for (const QString& view : notVisible) {
                    if (!shot.views.contains(view)) {
                        EXPECT_EQ(shown(view), nullptr) << view.toStdString();
                    }
                }
            });
    }
}

// The status decides both the wording and the route: a published post goes to its own edit path, a
// rejected one is submitted anew. Either way the detail must end up with the new title and the
// opener must reload its list.
TEST_F(CirclePostDetailActionsTest, EditingFromTheMenuOpensTheEditorAndTheSubmitReachesTheDetail) {
    struct Row {
        const char* name;
        const char* status;
        const char* menu;
        const char* path; // where the editor sends the post
        const char* editorTitle;
    };
    const Row rows[] = {
        {"published", "2", "编辑帖子", "/app/circle/post/170/edit", "编辑帖子"},
        {"rejected", "3", "重新编辑", "/app/circle/post/submit", "重新编辑"},
    };
    signIn(me);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        heard.clear();
        const Json p = postJson(170, row.status, {{"author", me}});
        serveDetail(p);
        ASSERT_NE(open(170, p), nullptr);
        openMenu();
        pick(row.menu);
        auto* editor = qobject_cast<_CirclePostEditorContent*>(dialogNamed("circlePostEditorDialog"));
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->findChild<QLabel*>(QStringLiteral("dialogTitle"))->text(), row.editorTitle);
        // The post was built without a title of its own, so this is the fixture's default and
        // shows that the editor was filled from the post.
        EXPECT_EQ(editor->state()->titleController->text(), "第一章写完了");

        const Json updated = postJson(170, "2", {{"author", me}, {"title", "第一章改好了"}, {"editStatus", 2}});
        answer(row.path, ok(updated));
        serveDetail(updated);
        // Requests are not forgotten between the rows, so the count is compared with its value
        // just before the submit, not with a fixed number.
        const int before = detailRequests(170);
        editor->state()->titleController->setText(QStringLiteral("第一章改好了"));
        // The submit is started directly, not by a tap, and runs on while the waits below process
        // events.
        ErrorZone::spawn(editor->state()->_submitPost());
        ASSERT_TRUE(waitUntil([&] { return !isOpen("circle_post_editor_dialog"); }));
        // The editor closing does not mean that the detail is up to date, so the new request and
        // the end of loading are awaited separately.
        ASSERT_TRUE(waitUntil([&] { return detailRequests(170) > before && !detail()->isLoading(); }));
        settle();
        EXPECT_EQ(requestsTo(row.path).size(), 1);
        EXPECT_EQ(detail()->post()->title, "第一章改好了") << "the submitted post is shown at once";
        EXPECT_TRUE(heard.contains("list"));
        overlay().reset();
    }
}
