// The post editor's content field with the friend dialog, the topic dialog and the picture
// grid on screen, against the API peer: typing "@", mentions refused and accepted, paging of
// friends, the debounced topic search, tiles with their marks and reordering by dragging.
#include "circle_post_image_fixture.h"

#include "pages/circle/editor/circle_post_content_field.h"
#include "pages/circle/editor/circle_post_content_mention_dialog.h"
#include "pages/circle/editor/circle_post_image_grid.h"
#include "pages/circle/editor/circle_post_topic_select_dialog.h"
#include "pages/circle/widgets/circle_small_views.h"
#include "pages/circle/widgets/circle_style.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/small_views.h"
#include "support/png_capture.h"
#include "support/theme_window.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>

namespace {

// Builds one entry of a friends page. The nickname goes through JsonUtil::s because it is a
// QString, while the city is a plain literal and stays "" when the caller leaves it out. The id
// has to be present: a selection callback below dereferences it.
Json friendJson(qint64 id, const QString& nick, const char* city = "") {
    return Json{{"id", id}, {"nick", JsonUtil::s(nick)}, {"provinceCity", city}};
}

} // namespace

// Puts the editor's views on a host widget inside the fixture's window and lets a handler on the
// peer answer their requests from data the test sets. Widgets mounted on the host share the
// fixture's media object, so a test changes the post there. Dialogs open in the overlay and are
// found as its top content, which is why a test waits for a dialog by name before it reads one.
class CirclePostEditorViewsTest : public CirclePostImageTest {
protected:
    // The fixture's SetUp runs first because host becomes a child of the window. The geometry is
    // fixed, so widths and captures do not depend on a layout.
    void SetUp() override {
        CirclePostImageTest::SetUp();
        host = new QWidget(window.get());
        host->setObjectName(QStringLiteral("editorHost"));
        host->setGeometry(20, 20, 760, 600);
        host->setAutoFillBackground(true);
        host->show();
    }
    // Dialogs go first, then host with the widgets mounted on it. Host is deleted before the
    // fixture's TearDown, while the window it is a child of has not been torn down yet; a parent
    // that died first would have deleted host already.
    void TearDown() override {
        overlay().reset();
        delete host;
        CirclePostImageTest::TearDown();
    }
    // The field belongs to host through its Qt parent, so a test need not delete it. Anything in
    // media that shapes the field's first state has to be set before this call. The event round
    // lets the pending show and layout events run.
    CirclePostContentField* mountContent() {
        auto* field = new CirclePostContentField(media, {}, host);
        field->setGeometry(0, 0, 720, 300);
        field->show();
        QCoreApplication::processEvents();
        return field;
    }
    // Null when no dialog is open and also when the top content is of another type, since
    // qobject_cast gives null for both. The pointer is looked up anew at each use, so a dialog
    // that has closed is noticed.
    CircleMentionFriendDialogContent* mentionDialog() {
        return qobject_cast<CircleMentionFriendDialogContent*>(topContent());
    }
    CircleTopicSelectDialogContent* topicDialog() {
        return qobject_cast<CircleTopicSelectDialogContent*>(topContent());
    }
    // The list index is the page number minus one. The lock is the one the handler takes, so the
    // pages can be replaced while requests are being answered.
    void serveFriends(const QList<Json>& pages) {
        QMutexLocker lock(&friendsMutex);
        friendPages = pages;
    }
    // Answers /app/circle/friends page by page from friendPages; everything else by path.
    void routeFriendsByPage() {
        peer().setHandler([this](const RecordedRequest& r) {
            if (r.path == "/app/circle/friends") {
                QMutexLocker lock(&friendsMutex);
                const qint64 page = queryValue(r, "page").toLongLong();
                // Page 1 reads index 0. A number past the list, or a missing one (it parses as 0
                // and gives index -1), falls back to the default built for that page number. The
                // class name is spelled out because the local variable hides the page() helper.
                PeerResponse reply = PeerResponse::json(friendPages.value(int(page - 1), CircleTest::page(page, page)));
                // A held reply stays out until releaseHeld(), which gives a test time to look at
                // the view while its request is pending.
                if (holdFriends) {
                    reply.heldBy(held);
                }
                return reply;
            }
            // Each search gets the same topicReply whatever its keyword, so what differs on screen
            // between keywords is the dialog's own doing.
            if (r.path == "/app/circle/topic/search") {
                QMutexLocker lock(&friendsMutex);
                return PeerResponse::json(topicReply);
            }
            return PeerResponse::json(Json{{"status", 200}});
        });
    }
    // Collects accessible names, not painted text, of the widgets with this object name. Rows that
    // exist but are hidden are left out. Without a dialog the list is empty, so a check for "no
    // rows" proves something only while the dialog is known to be open.
    QStringList rowTexts(const char* name) {
        QStringList out;
        QWidget* top = topContent();
        if (!top) {
            return out;
        }
        for (QWidget* w : top->findChildren<QWidget*>(QString::fromLatin1(name))) {
            if (w->isVisibleTo(top)) {
                out << w->accessibleName();
            }
        }
        return out;
    }

    QWidget* host = nullptr;
    // Guards friendPages, topicReply and holdFriends alike, despite its name: the handler reads
    // them while the test body changes them.
    QMutex friendsMutex;
    QList<Json> friendPages;
    Json topicReply = Json{{"status", 200}, {"data", Json::array()}};
    bool holdFriends = false;
};

TEST_F(CirclePostEditorViewsTest, TypingAtOpensTheFriendDialogAndAPickWritesTheMention) {
    routeFriendsByPage();
    serveFriends({page(1, 1, Json::array({friendJson(5, "安妮", "浙江 杭州"), friendJson(6, "  ")}))});
    CirclePostContentField* field = mountContent();
    auto* mentionNames = field->findChild<QLabel*>(QStringLiteral("mentionNames"));
    auto* counter = field->findChild<QLabel*>(QStringLiteral("contentCounter"));
    EXPECT_EQ(mentionNames->accessibleName(), QStringLiteral("可提及互关好友"));

    field->editor()->setFocus();
    QTest::keyClicks(field->editor(), QStringLiteral("@"));
    ASSERT_TRUE(waitForDialog(QStringLiteral("circleMentionFriendDialog")));
    // The dialog is on screen before its first page has arrived, so the list is awaited separately
    // from the dialog.
    ASSERT_TRUE(waitUntil([&] { return mentionDialog() && mentionDialog()->friends().size() == 2; }));
    EXPECT_EQ(queryValue(requestsTo("/app/circle/friends").first(), "pageSize"), "20");

    // A blank nickname is refused and the dialog stays.
    mentionDialog()->_pick(mentionDialog()->friends().at(1));
    EXPECT_TRUE(waitForToast(QStringLiteral("好友昵称为空")));
    EXPECT_NE(mentionDialog(), nullptr);

    mentionDialog()->_pick(mentionDialog()->friends().at(0));
    settle();
    // The typed "@" becomes part of the mention; were it kept beside it, the text would start with
    // "@@". The result has four characters, "@", two for the name and one blank, and the cursor
    // stands behind the blank, ready for further typing.
    EXPECT_EQ(field->text(), QStringLiteral("@安妮 "));
    EXPECT_EQ(field->editor()->textCursor().position(), 4);
    EXPECT_NE(topName(), QStringLiteral("circleMentionFriendDialog"));
    EXPECT_EQ(mentionNames->accessibleName(), QStringLiteral("@安妮"));
    EXPECT_EQ(mentionNames->palette().color(QPalette::WindowText), QColor::fromRgba(0xFF0099FF));
    // The blank after the mention counts too: 4 characters, not 3.
    EXPECT_EQ(counter->text(), QStringLiteral("4/15000"));
    auto* button = field->findChild<CircleDialogButton*>(QStringLiteral("mentionButton"));
    EXPECT_EQ(button->label(), QStringLiteral("@好友 1"));

    // The same friend again is refused while the text stays, accepted once it is gone.
    field->_insertMention(mentionDialog() ? mentionDialog()->friends().at(0) : CircleAuthorEntity::fromJson(friendJson(5, "安妮")));
    EXPECT_TRUE(waitForToast(QStringLiteral("已添加该好友")));
    field->setText(QStringLiteral("x"));
    // The cursor is moved to the end explicitly because a mention is inserted at the cursor, and
    // the check below expects it after the "x".
    QTextCursor end = field->editor()->textCursor();
    end.movePosition(QTextCursor::End);
    field->editor()->setTextCursor(end);
    field->_insertMention(CircleAuthorEntity::fromJson(friendJson(5, "安妮")));
    // A blank is added before the mention as well, since "x" did not end in one: "x", blank,
    // "@安妮", blank.
    EXPECT_EQ(field->text(), QStringLiteral("x @安妮 "));
}

TEST_F(CirclePostEditorViewsTest, TheContentFieldOpensTheDesktopTextMenu) {
    CirclePostContentField* field = mountContent();
    QPlainTextEdit* edit = field->editor();
    field->setText(QStringLiteral("今天写了三千字"));
    edit->setFocus();
    // Selects the first two of seven characters. Cut and copy need a selection, "select all" still
    // has something left to select, and the clipboard text set below gives paste something to
    // insert.
    QTextCursor part = edit->textCursor();
    part.setPosition(0);
    part.setPosition(2, QTextCursor::KeepAnchor);
    edit->setTextCursor(part);
    QApplication::clipboard()->setText(QStringLiteral("加油"));
    const QPoint at = edit->viewport()->rect().center();
    // Sent to the viewport, where a scroll area's text widget receives its mouse and context menu
    // events. The event carries the point twice, in viewport and in screen coordinates, and both
    // have to name the same spot.
    QContextMenuEvent right(QContextMenuEvent::Mouse, at, edit->viewport()->mapToGlobal(at));
    QApplication::sendEvent(edit->viewport(), &right);
    DesktopTextContextMenu* menu = DesktopEditableTextContextMenu::openMenu(edit);
    ASSERT_TRUE(menu);
    using K = ContextMenuButtonItem::Kind;
    QList<K> kinds;
    for (const ContextMenuButtonItem& i : menu->items()) kinds.append(i.kind);
    EXPECT_EQ(kinds, (QList<K>{K::cut, K::copy, K::paste, K::selectAll}));
    // Qt's own (English) menu never opens beside it.
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST_F(CirclePostEditorViewsTest, APointsPostHasNoMentions) {
    // Set before the field is mounted, so that the field is built for a points post from the
    // start.
    media->pointsUnlock = true;
    CirclePostContentField* field = mountContent();
    EXPECT_FALSE(field->findChild<QWidget*>(QStringLiteral("mentionButton"))->isVisibleTo(field));
    field->editor()->setFocus();
    QTest::keyClicks(field->editor(), QStringLiteral("@"));
    // The checks below expect that nothing happened, so the pending work has to run first; without
    // this they could pass merely by looking too early.
    settle();
    EXPECT_EQ(topContent(), nullptr);
    EXPECT_TRUE(requestsTo("/app/circle/friends").isEmpty());
}

TEST_F(CirclePostEditorViewsTest, FriendsArePagedWhileScrollingAndMentionedOnesAreRefused) {
    routeFriendsByPage();
    QList<Json> pages;
    // Three pages of 20, 20 and 5 friends, 45 in all, with ids running on across pages: the first
    // friend of page 3 is (3 - 1) * 20 + 0 + 1 = 41. Friend n therefore sits at index n - 1 of the
    // full list.
    for (int p = 1; p <= 3; ++p) {
        Json list = Json::array();
        for (int i = 0; i < (p < 3 ? 20 : 5); ++i) {
            const int id = (p - 1) * 20 + i + 1;
            list.push_back(friendJson(id, QStringLiteral("好友%1").arg(id)));
        }
        pages << page(p, 3, list);
    }
    serveFriends(pages);
    QList<qint64> picked;
    CircleMentionFriendDialog dialog;
    // Friend 2 counts as mentioned already. It is given before show(), so the rows are built with
    // that knowledge.
    dialog.selectedUserIds = {2};
    dialog.onSelected = [&](const CircleAuthorEntity& f) { picked << *f.id; };
    dialog.show();
    ASSERT_TRUE(waitForDialog(QStringLiteral("circleMentionFriendDialog")));
    ASSERT_TRUE(waitUntil([&] { return mentionDialog()->friends().size() == 20; }));
    EXPECT_EQ(rowTexts("mentionFooter").size(), 1);
    QScrollBar* bar = mentionDialog()->scrollArea()->verticalScrollBar();
    // Two loads are enough, from 20 to 40 and then to 45. The cap of four rounds keeps the loop
    // finite, and a round that brings no new friends fails in the wait below.
    for (int round = 0; round < 4 && mentionDialog()->friends().size() < 45; ++round) {
        settle();
        const qsizetype before = mentionDialog()->friends().size();
        // Stopping 100 short of the end is enough to ask for the next page. The maximum is read
        // again in each round because the list has grown since.
        bar->setValue(bar->maximum() - 100);
        ASSERT_TRUE(waitUntil([&] {
            // Both conditions are needed: the next scroll must not come while a load is still
            // marked as running, or it might not start another one.
            return mentionDialog()->friends().size() > before && !mentionDialog()->isLoadingMore();
        }));
    }
    EXPECT_EQ(mentionDialog()->friends().size(), 45);
    QList<qint64> pagesAsked;
    for (const RecordedRequest& r : requestsTo("/app/circle/friends")) pagesAsked << pageOf(r);
    EXPECT_EQ(pagesAsked, (QList<qint64>{1, 2, 3}));
    EXPECT_EQ(requestsTo("/app/circle/friends").size(), 3);
    settle();
    // The footer was there after page 1 of 3 and is gone once the last page is in.
    EXPECT_TRUE(rowTexts("mentionFooter").isEmpty());
    bar->setValue(bar->maximum());
    // A next page would start from the scroll itself: nothing loads, nothing is out.
    EXPECT_FALSE(mentionDialog()->isLoadingMore());
    settle();
    EXPECT_EQ(NetworkClient::repliesInFlight(), 0);
    EXPECT_EQ(requestsTo("/app/circle/friends").size(), 3);

    QStringList marks;
    for (QLabel* mark : mentionDialog()->findChildren<QLabel*>(QStringLiteral("mentionFriendMark"))) {
        if (mark->isVisibleTo(mentionDialog())) marks << mark->text();
    }
    // Index 1 is friend 2, the one passed in as selected; its neighbour still offers "@".
    EXPECT_EQ(marks.at(1), QStringLiteral("已添加"));
    EXPECT_EQ(marks.at(0), QStringLiteral("@"));
    mentionDialog()->_pick(mentionDialog()->friends().at(1));
    EXPECT_TRUE(waitForToast(QStringLiteral("已添加该好友")));
    EXPECT_TRUE(picked.isEmpty());
    // Index 2 is friend 3, which was not selected before, so the callback gets it. The dialog
    // remains open after the pick, and the refresh below works on this same dialog.
    mentionDialog()->_pick(mentionDialog()->friends().at(2));
    EXPECT_EQ(picked, QList<qint64>{3});

    // A refresh keeps the list on screen until page 1 arrives, then shows page 1 alone.
    {
        QMutexLocker lock(&friendsMutex);
        // Switched on before the click, so that the reply to the refresh is held and the state in
        // between can be checked.
        holdFriends = true;
    }
    click(QStringLiteral("refreshButton"));
    EXPECT_TRUE(mentionDialog()->isRefreshing());
    EXPECT_EQ(mentionDialog()->friends().size(), 45);
    EXPECT_FALSE(rowTexts("mentionFriendRow").isEmpty());
    releaseHeld();
    ASSERT_TRUE(waitUntil([&] { return !mentionDialog()->isRefreshing(); }));
    // The count falls from 45 to 20: the refreshed page replaces the list and is not appended to
    // it.
    EXPECT_EQ(mentionDialog()->friends().size(), 20);
}

TEST_F(CirclePostEditorViewsTest, NoFriendsShowsTheEmptyNotice) {
    routeFriendsByPage();
    // A single page without any friends in it.
    serveFriends({page(1, 1)});
    CircleMentionFriendDialog dialog;
    dialog.show();
    ASSERT_TRUE(waitForDialog(QStringLiteral("circleMentionFriendDialog")));
    ASSERT_TRUE(waitUntil([&] { return !mentionDialog()->isRefreshing(); }));
    auto* empty = mentionDialog()->findChild<EmptyDataPlaceholder*>(QStringLiteral("mentionEmpty"));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->text(), QStringLiteral("暂无互关好友"));
}

TEST_F(CirclePostEditorViewsTest, TheTopicDialogPrefillsSearchesOnceAfterAPauseAndHandsBackTheName) {
    routeFriendsByPage();
    {
        QMutexLocker lock(&friendsMutex);
        Json hot = Json::array();
        for (int i = 1; i <= 5; ++i) {
            hot.push_back(Json{{"id", i}, {"name", JsonUtil::s(QStringLiteral("热门%1").arg(i))}, {"postCount", i},
                               {"heatValue", 10 * i}});
        }
        // Only the first topic has both values, a heatValue of 10 and a rankHeatValue of 0. Its
        // subtitle further down shows which of them is used.
        hot[0]["rankHeatValue"] = 0;
        topicReply = Json{{"status", 200}, {"data", hot}};
    }
    QStringList chosen;
    CircleTopicSelectDialog dialog;
    // Given with its "#" signs. The search field and the keyword sent to the server have them
    // stripped.
    dialog.initialTopic = QStringLiteral("#名字#");
    dialog.onSelected = [&](const QString& t) { chosen << t; };
    dialog.show();
    ASSERT_TRUE(waitForDialog(QStringLiteral("circleTopicSelectDialog")));
    ASSERT_TRUE(waitUntil([&] { return !topicDialog()->isLoading(); }));
    EXPECT_EQ(topicDialog()->searchField()->text(), QStringLiteral("名字"));
    EXPECT_EQ(requestsTo("/app/circle/topic/search").size(), 1) << "the pre-fill starts no search of its own";
    EXPECT_EQ(queryValue(requestsTo("/app/circle/topic/search").first(), "keyword"), QStringLiteral("名字"));
    EXPECT_EQ(queryValue(requestsTo("/app/circle/topic/search").first(), "pageSize"), "20");
    EXPECT_EQ(rowTexts("currentTopicRow"), QStringList{QStringLiteral("当前话题")});
    EXPECT_EQ(rowTexts("createTopicRow").size(), 1);
    EXPECT_NE(findVisible(QStringLiteral("removeTopicButton")), nullptr);

    // Clearing the keyword: one search 300 ms after the last change, hot topics, three orange.
    topicDialog()->searchField()->clear();
    topicDialog()->searchField()->setCursorPosition(0);
    // The change itself clears the old topics and marks the dialog as loading, although the
    // request goes out only after the pause.
    EXPECT_TRUE(topicDialog()->isLoading());
    EXPECT_TRUE(topicDialog()->topics().isEmpty());
    // One millisecond short of the 300 ms pause. The event round gives a search that fires too
    // early the chance to show up in the request count.
    clock.advance(299);
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo("/app/circle/topic/search").size(), 1);
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return !topicDialog()->isLoading(); }));
    EXPECT_EQ(requestsTo("/app/circle/topic/search").size(), 2);
    EXPECT_EQ(queryValue(requestsTo("/app/circle/topic/search").last(), "keyword"), QString());
    QCoreApplication::processEvents();
    QStringList sections;
    for (QLabel* l : topicDialog()->findChildren<QLabel*>(QStringLiteral("topicSectionTitle"))) {
        if (l->isVisibleTo(topicDialog())) sections << l->text();
    }
    EXPECT_EQ(sections, QStringList{QStringLiteral("热门话题")});
    QList<QColor> colors;
    for (QWidget* box : topicDialog()->findChildren<QWidget*>(QStringLiteral("topicIconBox"))) {
        // Icon boxes are not limited to topic rows, so the parent's name picks out those of the
        // five topics.
        if (box->parentWidget()->objectName() == QStringLiteral("topicRow") && box->isVisibleTo(topicDialog())) {
            colors << box->property("iconColor").value<QColor>();
        }
    }
    ASSERT_EQ(colors.size(), 5);
    // Colour follows the position in the list: the first three are orange, the fourth has the
    // ordinary action colour.
    EXPECT_EQ(colors.mid(0, 3), QList<QColor>(3, CircleStyle::orangeAccent()));
    EXPECT_EQ(colors.at(3), CircleStyle::actionColor());
    EXPECT_EQ(rowTexts("topicRow").first(), QStringLiteral("#热门1"));
    QStringList subtitles;
    for (auto* s : topicDialog()->findChildren<CircleElidedText*>(QStringLiteral("topicRowSubtitle"))) {
        if (s->isVisibleTo(topicDialog())) subtitles << s->text();
    }
    EXPECT_TRUE(subtitles.contains(QStringLiteral("热度 0 · 1篇帖子"))) << "a present rankHeatValue wins, even 0";

    // A keyword that differs from a listed topic only in case and blanks is an exact match.
    const qsizetype searches = requestsTo("/app/circle/topic/search").size();
    topicDialog()->searchField()->insert(QStringLiteral(" 热门"));
    // The second insertion comes 200 ms after the first. At the check below 499 ms have passed
    // since the first but only 299 since the second, so a timer that did not restart would have
    // fired by then.
    clock.advance(200);
    topicDialog()->searchField()->insert(QStringLiteral(" 1 "));
    clock.advance(299);
    QCoreApplication::processEvents();
    EXPECT_EQ(requestsTo("/app/circle/topic/search").size(), searches) << "typing restarts the timer";
    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return !topicDialog()->isLoading(); }));
    // The field holds " 热门 1 ", which without its blanks is the listed "热门1". An exact match
    // leaves nothing to create, so the create row disappears.
    EXPECT_TRUE(rowTexts("createTopicRow").isEmpty());
    EXPECT_EQ(requestsTo("/app/circle/topic/search").size(), 3) << "typing restarts the timer: one search";

    // A failed search keeps the current-topic and create rows.
    {
        QMutexLocker lock(&friendsMutex);
        // The failure is a status inside the JSON body, and its message is the text expected in
        // the toast.
        topicReply = Json{{"status", 500}, {"message", "搜索失败"}};
    }
    topicDialog()->searchField()->setText(QStringLiteral("新话题"));
    clock.advance(300);
    ASSERT_TRUE(waitForToast(QStringLiteral("搜索失败")));
    ASSERT_TRUE(waitUntil([&] { return !topicDialog()->isLoading(); }));
    // The create row is made from the keyword alone, with "#" put on both sides, so it does not
    // depend on the search having succeeded.
    EXPECT_EQ(rowTexts("createTopicRow"), QStringList{QStringLiteral("创建 #新话题#")});
    EXPECT_EQ(rowTexts("currentTopicRow").size(), 1);
    EXPECT_TRUE(rowTexts("topicRow").isEmpty());

    // Enter on a name of only "#" and blanks is refused; "移除" hands back "".
    topicDialog()->searchField()->setText(QStringLiteral("# #"));
    QTest::keyClick(topicDialog()->searchField(), Qt::Key_Return);
    EXPECT_TRUE(waitForToast(QStringLiteral("请输入话题名称")));
    EXPECT_TRUE(chosen.isEmpty());
    click(QStringLiteral("removeTopicButton"));
    EXPECT_EQ(chosen, QStringList{QString()});
    settle();
    EXPECT_EQ(topicDialog(), nullptr);
}

TEST_F(CirclePostEditorViewsTest, TheGridShowsCountCoverAndLongMarksAndReordersByDragging) {
    // The first picture is exactly four times as high as wide (600 = 4 * 150) and gets the long
    // mark. The second, at 599, is one pixel below that ratio and carries no mark.
    media->images << existingImage("post/long.jpg", 150, 600) << existingImage("post/b.jpg", 150, 599)
                  << existingImage("post/c.jpg", 400, 300);
    media->images[1].available = false;
    // The two available pictures get local files to show; the one marked unavailable has none.
    media->images[0].localFile = writePicture("long.png", 150, 600);
    media->images[2].localFile = writePicture("c.png", 400, 300);
    auto* grid = new CirclePostEditorImageGrid(media, host);
    // Connects the shared media to the grid so that a change there redraws the tiles. The callback
    // holds a bare pointer to the grid, which host owns, so it must not be called after host is
    // deleted.
    media->changed = [grid] { grid->refresh(); };
    grid->setGeometry(0, 0, 640, 400);
    grid->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->findChild<QLabel*>(QStringLiteral("imageCount"))->text(), QStringLiteral("图片 3/9"));
    ASSERT_EQ(grid->tiles().size(), 3);
    EXPECT_EQ(grid->tiles().at(0)->width(), 120);
    EXPECT_EQ(grid->tiles().at(0)->badges(), (QStringList{"封面", "长图"}));
    // The long picture is decoded at half the width used for the tile next to it, 192 against 384.
    EXPECT_EQ(grid->tiles().at(0)->decodeWidth(), 192);
    EXPECT_EQ(grid->tiles().at(1)->badges(), QStringList{});
    EXPECT_EQ(grid->tiles().at(1)->decodeWidth(), 384);
    auto editLabel = [&](int i) {
        return grid->tiles().at(i)->findChild<CircleMemberButton*>(QStringLiteral("tileEditButton"))->label();
    };
    EXPECT_EQ(editLabel(0), QStringLiteral("编辑首图"));
    EXPECT_EQ(editLabel(2), QStringLiteral("编辑"));
    // The side of a tile grows in steps with the grid's width. Together with the 120 measured
    // above at a width of 640, this touches four different sizes.
    for (const auto& [width, side] : {std::pair{300, 88}, std::pair{540, 100}, std::pair{900, 128}}) {
        EXPECT_EQ(CirclePostEditorImageGrid::tileSide(width), side) << width;
    }

    // An unavailable tile does not open the preview.
    QTest::mouseClick(grid->tiles().at(1), Qt::LeftButton, {}, QPoint(60, 60));
    EXPECT_TRUE(waitForToast(QStringLiteral("图片不可显示")));

    // Drags one tile onto another in four moves, with beforeDrop called while the button is still
    // down. Each event goes to the source tile, because Qt keeps sending the mouse to the widget
    // that was pressed; that is why the target point is mapped into the source's coordinates. The
    // source has to survive beforeDrop, since the release is sent to it afterwards.
    const auto drag = [&](int from, int to, const std::function<void()>& beforeDrop = {}) {
        CirclePostEditorImageTile* source = grid->tiles().at(from);
        CirclePostEditorImageTile* target = grid->tiles().at(to);
        const QPoint start(60, 60);
        const QPoint end = source->mapFromGlobal(target->mapToGlobal(QPoint(60, 60)));
        QTest::mousePress(source, Qt::LeftButton, {}, start);
        for (int step = 1; step <= 4; ++step) {
            QTest::mouseMove(source, start + (end - start) * step / 4);
        }
        if (beforeDrop) beforeDrop();
        QTest::mouseRelease(source, Qt::LeftButton, {}, end);
        QCoreApplication::processEvents();
    };
    // Reads the order from media, the data of the post, not from the tiles on screen.
    const auto keys = [&] {
        QStringList out;
        for (const CircleEditorImage& i : media->images) out << i.qiniuKey;
        return out;
    };
    bool highlighted = false;
    drag(2, 0, [&] {
        // Recorded while the button is down, because the highlight belongs to the drag in
        // progress; it is asserted after the drop.
        highlighted = grid->dropTargetImageIndex() == 0 && grid->tiles().at(0)->isDropTarget();
        // Off the target's corner, so that the picture shows its highlighted drop target.
        grid->_dragMoved(grid->mapFromGlobal(grid->tiles().at(0)->mapToGlobal(QPoint(100, 100))));
        QCoreApplication::processEvents();
        for (const bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            tvlo::test::capturePng(host, dark ? QStringLiteral("circle_post_image_grid_drag_dark")
                                              : QStringLiteral("circle_post_image_grid_drag_light"));
        }
        tvlo::test::useTheme(window.get(), false);
    });
    EXPECT_TRUE(highlighted);
    // The dragged picture is inserted and the others move up by one: long, b, c becomes c, long,
    // b. A swap would have given c, b, long.
    EXPECT_EQ(keys(), (QStringList{"post/c.jpg", "post/long.jpg", "post/b.jpg"}));
    QCoreApplication::processEvents();
    // The cover mark belongs to the first place and passes to the new first picture, while the
    // long mark travels with its picture.
    EXPECT_EQ(grid->tiles().at(0)->badges(), QStringList{"封面"});
    EXPECT_EQ(grid->tiles().at(1)->badges(), QStringList{"长图"});
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        grid->refresh();
        QCoreApplication::processEvents();
        tvlo::test::capturePng(host, dark ? QStringLiteral("circle_post_image_grid_dark")
                                          : QStringLiteral("circle_post_image_grid_light"));
    }
    tvlo::test::useTheme(window.get(), false);

    // Source and target are the same tile, so the order has to stay as it is.
    drag(1, 1);
    EXPECT_EQ(keys(), (QStringList{"post/c.jpg", "post/long.jpg", "post/b.jpg"}));
    // The upload starts in the middle of the drag, so the state that counts is the one at the
    // drop, not the one at the press. The drop is refused and the order kept.
    drag(2, 0, [&] { media->imageBusy = true; });
    EXPECT_TRUE(waitForToast(QStringLiteral("图片上传中")));
    EXPECT_EQ(keys(), (QStringList{"post/c.jpg", "post/long.jpg", "post/b.jpg"}));
    media->imageBusy = false;

    // Nine pictures: the add button is off.
    while (media->images.size() < 9) media->images << existingImage(QStringLiteral("n%1").arg(media->images.size()).toLatin1().constData());
    grid->refresh();
    EXPECT_EQ(grid->findChild<QLabel*>(QStringLiteral("imageCount"))->text(), QStringLiteral("图片 9/9"));
    EXPECT_FALSE(grid->findChild<CircleDialogButton*>(QStringLiteral("addImageButton"))->isActive());
}

TEST_F(CirclePostEditorViewsTest, TheDialogsInBothThemes) {
    routeFriendsByPage();
    // Page 1 of 2, so the dialog is captured with more friends still to load.
    serveFriends({page(1, 2, Json::array({friendJson(5, "安妮", "浙江 杭州"), friendJson(6, "Bob")}))});
    {
        QMutexLocker lock(&friendsMutex);
        topicReply = Json{{"status", 200},
                          {"data", Json::array({Json{{"name", "网文写作"}, {"postCount", 12}, {"heatValue", 340}},
                                                Json{{"name", "新人报到"}, {"postCount", 3}, {"heatValue", 90}}})}};
    }
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        tvlo::test::useTheme(window.get(), dark);
        CircleMentionFriendDialog mention;
        mention.selectedUserIds = {5};
        mention.show();
        ASSERT_TRUE(waitForDialog(QStringLiteral("circleMentionFriendDialog")));
        ASSERT_TRUE(waitUntil([&] { return !mentionDialog()->isRefreshing(); }));
        settle();
        tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_mention_friend_dark")
                                                  : QStringLiteral("circle_mention_friend_light"));
        // Closes the friend dialog before the topic dialog opens, so that each capture shows a
        // single dialog and the next theme starts with an empty overlay.
        overlay().reset();
        CircleTopicSelectDialog topic;
        topic.initialTopic = QStringLiteral("网文");
        topic.show();
        ASSERT_TRUE(waitForDialog(QStringLiteral("circleTopicSelectDialog")));
        ASSERT_TRUE(waitUntil([&] { return !topicDialog()->isLoading(); }));
        settle();
        tvlo::test::capturePng(window.get(), dark ? QStringLiteral("circle_topic_select_dark")
                                                  : QStringLiteral("circle_topic_select_light"));
        overlay().reset();
        auto* field = mountContent();
        field->setText(QStringLiteral("今天写了三千字 @安妮 "));
        // setText writes only the text, so the mentioned friend is recorded by hand. The refresh
        // then lets the field show the changed media.
        media->mentionFriends.record(CircleAuthorEntity::fromJson(friendJson(5, "安妮")));
        field->refresh();
        QCoreApplication::processEvents();
        tvlo::test::capturePng(host, dark ? QStringLiteral("circle_post_content_dark")
                                          : QStringLiteral("circle_post_content_light"));
        // Removed at once, so that the next theme mounts its field on an empty host and not on top
        // of this one.
        delete field;
    }
    tvlo::test::useTheme(window.get(), false);
}
