// The reference panel as the writer sees it, offscreen in both themes with PNGs: the frame and
// its tab bar, each tab's states, the pager, the chapter preview and the lazy lists' scroll
// positions.
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/editor_reference_bookshelf_widget.h"
#include "pages/book/widgets/editor_reference_learning_widget.h"
#include "pages/learning/widgets/learning_article_detail_view.h"
#include "pages/book/widgets/editor_reference_memo_widget.h"
#include "pages/book/widgets/editor_reference_widget.h"
#include "reference_fixture.h"
#include "support/accessibility_walk.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "utils/motion_preferences.h"
#include "widget/cached_image.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QTest>
#include <QScrollBar>
#include <QTextEdit>
#include <QVariantAnimation>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

class ReferenceViewTest : public ReferenceTest {
protected:
    // The service locator owns both logics; these pointers are only valid until TearDown removes
    // them.
    EditorConfigLogic* config = nullptr;
    RightSidebarLogic* sidebar = nullptr;
    // Owned here although the window is its Qt parent. It must be destroyed before the window,
    // because a parent widget deletes the children it still has.
    std::unique_ptr<EditorReferenceWidget> panel;

    void SetUp() override {
        ReferenceTest::SetUp();
        config = ServiceLocator::instance().put(std::make_unique<EditorConfigLogic>());
        sidebar = ServiceLocator::instance().put(std::make_unique<RightSidebarLogic>());
    }
    // The order matters: the panel goes first, then the objects waiting in deleteLater, and only
    // then the logics they may still use, in the reverse order of their creation. The base fixture
    // is taken down last.
    void TearDown() override {
        panel.reset();
        // This setting is global, so a test that reduced motion would otherwise change the
        // animations of the next one.
        MotionPreferences::setReduceMotion(false);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ServiceLocator::instance().remove<RightSidebarLogic>();
        ServiceLocator::instance().remove<EditorConfigLogic>();
        ReferenceTest::TearDown();
    }
    // The returned pointer is valid until the panel is reset or show is called again.
    EditorReferenceWidget* show() {
        panel = std::make_unique<EditorReferenceWidget>(window.get());
        panel->setGeometry(0, 0, 380, 700);
        panel->show();
        settle();
        return panel.get();
    }
    // Waits until none of the controller's loads is running, then settles so the widgets catch up
    // with the result. The ASSERT leaves only this helper, so after a timeout the calling test
    // carries on.
    void pump() {
        ASSERT_TRUE(waitUntil([this] {
            return !logic->loadingMemos && !logic->loadingOwnBooks && !logic->loadingOwnBook &&
                   logic->openingOwnChapterId.isEmpty() && !logic->loadingFavorites() && !logic->loadingLearningBook &&
                   !logic->loadingLearningArticles;
        }));
        settle();
    }
    // Null when another tab's widget is showing. The tests ask again after a change instead of
    // keeping an old pointer.
    template <class T> T* bodyAs() { return dynamic_cast<T*>(panel->body()); }
    QStringList rowTexts(EditorReferenceLazyList* list) {
        QStringList out;
        for (const EditorReferenceListRow& r : list->rows()) out << r.text;
        return out;
    }
    // Renders the panel in both themes under the name.
    void capture(const QString& name) {
        // The body is rebuilt after each theme change so that its content is made with the new
        // colours before the picture is taken.
        for (const bool dark : {false, true}) {
            tvlo::test::useTheme(window.get(), dark);
            panel->body()->rebuild();
            settle();
            const QImage png = tvlo::test::capturePng(panel.get(), name + (dark ? "_dark" : "_light"));
            EXPECT_TRUE(tvlo::test::paintedInTheme(png, png.rect(), dark, 200)) << name.toStdString();
        }
        // Back to the light theme, so the steps after a capture start from the same state as those
        // before it.
        tvlo::test::useTheme(window.get(), false);
        panel->body()->rebuild();
        settle();
    }
};

} // namespace

TEST_F(ReferenceViewTest, TheStoredTabLoadsAfterTheFirstFrameAndReopensAsLeft) {
    addBook("b1", "长夜", 1, QStringLiteral("某人"));
    addChapter("c1", "b1", "", "第一章", "　　夜色。", 1);
    runSync(HiveUtil().setInt("editorReferenceTab", 2));
    open();
    panel = std::make_unique<EditorReferenceWidget>(window.get());
    // The widget exists but has not been shown, so the stored bookshelf tab must not have started
    // loading.
    EXPECT_FALSE(logic->loadingOwnBooks); // nothing before the first frame
    panel->setGeometry(0, 0, 380, 700);
    panel->show();
    ASSERT_TRUE(waitUntil([this] { return logic->ownBooksLoaded; }));
    pump();
    auto* shelf = bodyAs<EditorReferenceBookshelfWidget>();
    ASSERT_TRUE(shelf && shelf->list());
    // The 5 counts stored characters: two full-width spaces and the three characters of 夜色。 The
    // author is left out of the label.
    EXPECT_EQ(shelf->list()->rows()[0].label, "查看书籍长夜，1章 · 5字");
    shelf->list()->tapRow(0);
    pump();
    ASSERT_TRUE(bodyAs<EditorReferenceBookshelfWidget>()->list());
    // A book without volumes lists its chapter alone, with no heading row above it.
    EXPECT_EQ(rowTexts(bodyAs<EditorReferenceBookshelfWidget>()->list()).size(), 1);

    panel.reset(); // closing the panel keeps the controller's state
    settle();
    show();
    shelf = bodyAs<EditorReferenceBookshelfWidget>();
    ASSERT_TRUE(shelf && shelf->list());
    // The key carries the book's id, which shows that the new panel came back to the chapters of
    // b1 and not to the list of books.
    EXPECT_EQ(shelf->list()->storageKey(), "editor-reference-own-book-b1");
    EXPECT_EQ(panel->tabBar()->button(EditorReferenceTab::bookshelf)->isSelected(), true);
}

TEST_F(ReferenceViewTest, TabUnderlineAnimatesUnlessMotionIsReduced) {
    open();
    show();
    ReferenceTabButton* memo = panel->tabBar()->button(EditorReferenceTab::memo);
    ReferenceTabButton* shelf = panel->tabBar()->button(EditorReferenceTab::bookshelf);
    // The underline is 12 wide under the selected tab and 0 under the others.
    EXPECT_EQ(memo->underline(), 12);
    EXPECT_EQ(shelf->underline(), 0);
    shelf->click();
    settle();
    ASSERT_TRUE(shelf->animation());
    EXPECT_EQ(shelf->animation()->duration(), 160);
    EXPECT_EQ(shelf->animation()->easingCurve().type(), QEasingCurve::OutCubic);
    EXPECT_TRUE(dynamic_cast<EditorReferenceBookshelfWidget*>(panel->body()));
    EXPECT_EQ(HiveUtil().getInt("editorReferenceTab"), 2);

    // With reduced motion the widths jump to their final values and no animation is created. The
    // tab being left must reach 0 at once as well.
    MotionPreferences::setReduceMotion(true);
    memo->click();
    settle();
    EXPECT_FALSE(memo->animation());
    EXPECT_EQ(memo->underline(), 12);
    EXPECT_EQ(shelf->underline(), 0);
}

TEST_F(ReferenceViewTest, MemoTabStates) {
    addGroup("g1", "人物", 1);
    // The notes run from n00 to n11 with times 100 to 111, and only n00 is pinned. The list is
    // therefore n00 first, then n11 down to n01.
    for (int i = 0; i < 12; ++i) {
        addNote(QStringLiteral("n%1").arg(i, 2, 10, QChar('0')), "g1", QStringLiteral("　　第%1条\n备注").arg(i), 100 + i,
                i == 0 ? 50 : 0);
    }
    addNote("pic", "", QString(QChar(0xFFFC)), 1);
    open();
    show();
    pump();
    auto* memo = bodyAs<EditorReferenceMemoWidget>();
    ASSERT_TRUE(memo && memo->list());
    const QStringList texts = rowTexts(memo->list());
    // Fifteen rows are the heading 人物 with its 12 notes and the heading 未分组 with the picture note.
    ASSERT_EQ(texts.size(), 15);
    EXPECT_EQ(texts[0], "人物|12 条");
    EXPECT_EQ(texts[1], "n00|第0条 备注"); // pinned first
    EXPECT_EQ(texts[13], "未分组|1 条");
    EXPECT_EQ(texts[14], "pic|[图片]");
    capture("reference_memo_list");

    // A reload keeps the old list under a thin busy line.
    logic->loadingMemos = true;
    memo->rebuild();
    EXPECT_TRUE(memo->list());
    EXPECT_TRUE(memo->findChild<EditorReferenceProgressLine*>());
    logic->loadingMemos = false;

    // Row 0 is the heading, so row 1 is the first memo.
    memo->list()->tapRow(1);
    ASSERT_TRUE(waitUntil([memo] { return memo->viewer() != nullptr; }));
    EXPECT_EQ(memo->viewerNoteId(), "n00");
    EXPECT_TRUE(memo->findChild<QWidget*>("memoDetailPin"));
    capture("reference_memo_detail");
    QWidget* first = memo->viewer();
    // Index 1 of the notes is n11, the newest one after the pinned n00. The list of notes has no
    // headings, so its indexes differ from the rows.
    runSync(logic->selectMemo(logic->memoNotes[1]));
    settle();
    EXPECT_NE(memo->viewer(), first); // another note starts a fresh viewer
    EXPECT_EQ(memo->viewerNoteId(), "n11");
}

TEST_F(ReferenceViewTest, EmptyMemoNotebookShowsItsHint) {
    // A group without notes gets no heading, so the tab counts as empty and shows the message
    // instead of a list.
    addGroup("g1", "空组", 1);
    open();
    show();
    pump();
    auto* state = panel->body()->findChild<QLabel*>("referenceCenterMessage");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->text(), "暂无备忘录");
    EXPECT_EQ(panel->body()->findChild<QLabel*>("referenceCenterHint")->text(), "可前往备忘录工作区新建内容");
}

TEST_F(ReferenceViewTest, BookshelfChapterListAndReadOnlyPreview) {
    // Blank names for the book and the volume bring out the fallback titles, and the three line
    // breaks at the end of c1 test both the count and the trimming.
    addBook("b1", "  ", 1);
    addVolume("v1", "b1", "  ", 1);
    addVolume("v2", "b1", "空卷", 2);
    addChapter("c1", "b1", "v1", "第一章", "　　夜色如水。\n\n\n", 1);
    for (int i = 0; i < 3; ++i) {
        addChapter(QStringLiteral("l%1").arg(i), "b1", "", QStringLiteral("番外%1").arg(i), "", 10 + i);
    }
    addBook("b2", "无章之书", 2);
    addVolume("w1", "b2", "空卷", 1);
    runSync(HiveUtil().setInt("editorReferenceTab", 2));
    open();
    show();
    pump();
    capture("reference_bookshelf_books");
    bodyAs<EditorReferenceBookshelfWidget>()->list()->tapRow(1); // 无章之书
    pump();
    // One empty volume is all b2 has. With no chapter in the whole book the message replaces the
    // list, while the empty volume of b1 below does keep its row.
    EXPECT_EQ(panel->body()->findChild<QLabel*>("referenceCenterMessage")->text(), "这本书还没有章节");
    logic->backOwnBookList();
    bodyAs<EditorReferenceBookshelfWidget>()->list()->tapRow(0);
    pump();
    auto* shelf = bodyAs<EditorReferenceBookshelfWidget>();
    ASSERT_TRUE(shelf->list());
    const QStringList texts = rowTexts(shelf->list());
    // Seven rows: the heading of v1 and its chapter, the heading of v2, the heading for chapters
    // without a volume, and those three chapters.
    ASSERT_EQ(texts.size(), 7);
    EXPECT_EQ(texts[0], "未命名分卷|1章");
    // The count of 10 is two full-width spaces, five characters of text and three line breaks. The
    // heading above replaces the blank volume title, but the chapter's line does not.
    EXPECT_EQ(texts[1], "第一章|10字 ·   "); // the stored volume title, spaces included
    EXPECT_EQ(texts[2], "空卷|0章");       // an empty volume keeps its heading
    EXPECT_EQ(texts[3], "未分卷（以下3章）");
    EXPECT_EQ(panel->body()->findChild<EditorReferenceDetailHeader*>()->title(), "未命名书籍");
    capture("reference_bookshelf_chapters");

    shelf->list()->tapRow(1);
    pump();
    QTextEdit* preview = bodyAs<EditorReferenceBookshelfWidget>()->previewText();
    ASSERT_TRUE(preview);
    EXPECT_TRUE(preview->isReadOnly());
    // Read-only still has to allow selecting with the mouse, so that text can be copied out of the
    // preview.
    EXPECT_TRUE(preview->textInteractionFlags() & Qt::TextSelectableByMouse);
    // The line breaks at the end are gone and the indent is kept.
    EXPECT_TRUE(preview->toPlainText().endsWith("　　夜色如水。"));
    capture("reference_bookshelf_preview");

    logic->backOwnChapterList();
    // Row 4 is the first chapter without a volume. Its body is empty, so the preview shows a
    // placeholder text.
    bodyAs<EditorReferenceBookshelfWidget>()->list()->tapRow(4);
    pump();
    EXPECT_TRUE(bodyAs<EditorReferenceBookshelfWidget>()->previewText()->toPlainText().endsWith("暂无内容"));
}

TEST_F(ReferenceViewTest, PagerPartsFollowThePageAndTheLoadingFlag) {
    QList<int> asked;
    auto action = [&asked](int page) { asked.append(page); };
    auto page = [](qint64 current, qint64 total, qint64 count) {
        PageEntity p;
        p.currentPage = current;
        p.totalPage = total;
        p.totalCount = count;
        return p;
    };
    // There is nothing to page through with zero pages or before a page has been loaded, so the
    // pager hides itself.
    EXPECT_TRUE(EditorReferencePager(page(1, 0, 0), false, action).isHidden());
    EXPECT_TRUE(EditorReferencePager(std::nullopt, false, action).isHidden());

    EditorReferencePager middle(page(2, 5, 48), false, action);
    EXPECT_EQ(middle.pageText(), "第 2 / 5 页");
    EXPECT_EQ(middle.countText(), "共 48 条，点击跳页");
    EXPECT_TRUE(middle.previousButton()->isEnabled() && middle.nextButton()->isEnabled());

    EditorReferencePager last(page(3, 3, 25), false, action);
    EXPECT_FALSE(last.nextButton()->isEnabled());
    // From page 3 the previous button asks for page 2. The pager only reports the wanted page
    // through the action; the page it shows is the one it was built with.
    last.previousButton()->click();
    EXPECT_EQ(asked, QList<int>{2});

    EditorReferencePager single(page(1, 1, 4), false, action);
    EXPECT_FALSE(single.previousButton()->isEnabled() || single.nextButton()->isEnabled());

    // Page 2 of 5 would normally allow both directions, so it is the loading flag alone that turns
    // the buttons and the jump off.
    EditorReferencePager loading(page(2, 5, 48), true, action);
    EXPECT_FALSE(loading.previousButton()->isEnabled() || loading.nextButton()->isEnabled() ||
                 loading.jumpBlock()->isEnabled());

    asked.clear();
    EditorReferencePager twelve(page(4, 12, 115), false, action);
    // On page 4 of 12, "0" asks for page 1 and "99" for page 12. "4" is the current page and asks
    // for nothing, and "x" brings the toast without a request.
    for (const char* typed : {"0", "99", "4", "x"}) {
        twelve.jumpTo(QString::fromUtf8(typed));
    }
    EXPECT_EQ(asked, (QList<int>{1, 12})); // the current page asks for nothing
    EXPECT_EQ(takeToasts(), QStringList{"请输入正确页码"});
}

TEST_F(ReferenceViewTest, LearningTabStates) {
    runSync(HiveUtil().setInt("editorReferenceTab", 1));
    open();
    show();
    // The tab is opened signed out, so it shows the sign-in state and no list.
    EXPECT_TRUE(panel->body()->findChild<QWidget*>("referenceLoginState"));
    capture("reference_learning_signed_out");
    auto* login = panel->body()->findChild<EditorReferenceFilledButton*>();
    ASSERT_TRUE(login);
    EXPECT_EQ(login->text(), "立即登录");
    login->click();
    EXPECT_EQ(loginDialogs, 1);

    server.answer("POST /app/learning/favorites/list", [](const RecordedRequest& r) {
        const bool books = r.json().value("targetType", std::string()) == "book";
        // The entries leave fields out on purpose: article 7 has an empty title and no price, the
        // book has no cover and no locked flag. The checks below show what the rows put in their
        // place.
        Json list = books ? Json::array({{{"targetType", "book"}, {"targetId", 5}, {"title", "技法大全"},
                                          {"summary", ""}, {"remainingUnlockGold", 30}}})
                          : Json::array({{{"targetType", "article"}, {"targetId", 7}, {"title", ""}, {"locked", true}},
                                         {{"targetType", "article"}, {"targetId", 8}, {"title", "写景"},
                                          {"channelName", "技法"}, {"createdAt", "2024-05-01"}}});
        return LearningServer::ok(LearningServer::page(1, 2, 12, list));
    });
    server.answer("GET /app/learning/books/5",
                  LearningServer::ok({{"id", 5}, {"title", "技法大全"}, {"remainingUnlockGold", 30}, {"articleCount", 2}}));
    server.answer("POST /app/learning/books/5/articles",
                  LearningServer::ok(LearningServer::page(1, 1, 1, Json::array({{{"id", 11}, {"title", "开篇"}}}))));
    // Signing in while the panel is open must bring the list by itself, without switching tabs.
    signIn(true);
    pump();
    auto* learning = bodyAs<EditorReferenceLearningWidget>();
    ASSERT_EQ(learning->rows().size(), 2);
    EXPECT_EQ(learning->rows()[0]->accessibleName(), "在侧栏阅读收藏文章 无标题文章");
    // The entry is locked but names no price, so the tag falls back to 0.
    EXPECT_EQ(learning->rows()[0]->findChild<EditorReferenceTag*>()->text(), "0积分");
    EXPECT_EQ(learning->pager()->pageText(), "第 1 / 2 页");
    capture("reference_learning_articles");

    runSync(logic->switchFavoriteTargetType(QStringLiteral("book")));
    pump();
    learning = bodyAs<EditorReferenceLearningWidget>();
    ASSERT_EQ(learning->rows().size(), 1);
    auto* cover = learning->rows()[0]->findChild<CachedImage*>("referenceBookCover");
    ASSERT_TRUE(cover);
    // Without a cover address the image stays in its empty state and does not count as failed.
    EXPECT_EQ(cover->state(), CachedImageState::empty);
    capture("reference_learning_books");
    learning->rows()[0]->click();
    pump();
    learning = bodyAs<EditorReferenceLearningWidget>();
    auto* unlock = learning->findChild<EditorReferenceOutlineButton*>();
    ASSERT_TRUE(unlock);
    // The price comes from the book's own reply, where remainingUnlockGold is 30.
    EXPECT_EQ(unlock->text(), "整本解锁 30 积分");
    QStringList buttons;
    for (auto* b : learning->findChildren<EditorReferenceIconButton*>()) buttons << b->accessibleName();
    // That reply has no favorited field, which counts as not favourited, so the button offers to
    // add the book.
    EXPECT_TRUE(buttons.contains("收藏书籍"));
    capture("reference_learning_book");

    server.answer("GET /app/learning/articles/11",
                  LearningServer::ok({{"id", 11}, {"title", "开篇"}, {"canRead", true}, {"channelName", "技法"},
                                      {"contentHtml", "<h2>起笔</h2><p>先写<b>人物</b>。</p><img src=\"http://127.0.0.1:1/a.png\">"}}));
    // The rows now belong to the opened book, so the first one is article 11.
    learning->rows()[0]->click();
    pump();
    ASSERT_TRUE(waitUntil([this] { return logic->learningView == EditorReferenceLearningView::articleDetail; }));
    settle();
    auto* article = panel->body()->findChild<LearningArticleDetailView*>();
    ASSERT_TRUE(article);
    EXPECT_EQ(article->bodyText(), "起笔先写人物。"); // the prepared text: paragraphs without separators run together
    capture("reference_learning_article");
}

TEST_F(ReferenceViewTest, LazyListsKeepTheirScrollPerStorageKey) {
    // Declared before the lists, which keep a pointer to it, so that it is destroyed after them.
    EditorReferenceScrollMemory memory;
    QList<EditorReferenceListRow> rows;
    for (int i = 0; i < 5000; ++i) {
        EditorReferenceListRow r;
        r.height = 54;
        rows.append(r);
    }
    auto list = std::make_unique<EditorReferenceLazyList>(QStringLiteral("k1"), &memory, window.get());
    list->setGeometry(0, 0, 380, 600);
    list->setRows(rows);
    list->show();
    settle();
    // With every row 54 high, this offset puts the top of row 2000 exactly at the top of the view.
    list->verticalScrollBar()->setValue(54 * 2000);
    // repaint draws immediately, so the painted range below belongs to the new position.
    list->viewport()->repaint();
    EXPECT_EQ(list->paintedRange().first, 2000);
    // A height of 600 holds about 12 rows of 54. The limit of 20 leaves some room, yet fails if
    // the list paints far more of its 5000 rows.
    EXPECT_LT(list->paintedRange().second - list->paintedRange().first, 20); // only the rows in view
    // The first list has to be gone before the second is made, so the position can only come from
    // the shared memory.
    list.reset();

    auto again = std::make_unique<EditorReferenceLazyList>(QStringLiteral("k1"), &memory, window.get());
    again->setGeometry(0, 0, 380, 600);
    again->setRows(rows);
    again->show();
    settle();
    EXPECT_EQ(again->verticalScrollBar()->value(), 54 * 2000);
    // A key that was never scrolled starts at the top, even though the memory holds a position for
    // k1.
    auto other = std::make_unique<EditorReferenceLazyList>(QStringLiteral("k2"), &memory, window.get());
    other->setGeometry(0, 0, 380, 600);
    other->setRows(rows);
    other->show();
    settle();
    EXPECT_EQ(other->verticalScrollBar()->value(), 0);
}

TEST_F(ReferenceViewTest, TheMemoListIsReadAndWalkedWithTheKeyboard) {
    addGroup("g1", "人物", 1);
    // The higher time puts n1 above n2, so the children are the heading, n1 and n2.
    addNote("n1", "g1", QStringLiteral("　　林远\n剑客"), 101);
    addNote("n2", "g1", QStringLiteral("　　苏晚\n医女"), 100);
    open();
    show();
    pump();
    auto* memo = bodyAs<EditorReferenceMemoWidget>();
    ASSERT_TRUE(memo && memo->list());
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(memo->list());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    ASSERT_EQ(list->childCount(), 3);
    // The heading reads as text; a memo by its label, then its excerpt and time.
    EXPECT_EQ(list->child(0)->role(), QAccessible::StaticText);
    EXPECT_EQ(list->child(0)->text(QAccessible::Name), "人物，2 条");
    QAccessibleInterface* first = list->child(1);
    EXPECT_EQ(first->role(), QAccessible::ListItem);
    EXPECT_EQ(first->text(QAccessible::Name), memo->list()->rows()[1].label);
    EXPECT_TRUE(first->text(QAccessible::Description).startsWith("林远 剑客，"))
        << first->text(QAccessible::Description).toStdString();
    // The problems are joined into one text and compared with an empty one, so a failure prints
    // what was found.
    EXPECT_EQ(tvlo::test::accessibilityProblems(memo).join("\n").toStdString(), "");

    EXPECT_EQ(memo->list()->focusPolicy(), Qt::TabFocus);
    // Focus arriving by Tab must land on a row that can be opened, so the heading at index 0 is
    // passed over.
    memo->list()->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(first->state().focused) << "the first memo, past its heading";
    QTest::keyClick(memo->list(), Qt::Key_Down);
    EXPECT_TRUE(list->child(2)->state().focused);
    // Return opens the focused row just as a tap would, and after one step down that is n2.
    QTest::keyClick(memo->list(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([memo] { return memo->viewer() != nullptr; }));
    EXPECT_EQ(memo->viewerNoteId(), "n2");
}
