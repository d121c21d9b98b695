// The whole-book search over a real SQLite book on the real editor page: catalogue order,
// counts and snippets, the empty list, stale searches, opening a result with the find box, id
// repair and the panel's reset.
#include "editor_page_fixture.h"
#include "pages/book/logics/book_full_search_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/book_full_search_widget.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "support/accessibility_walk.h"
#include "support/png_capture.h"
#include "widget/text_fields.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {
// A search for "ab" waits at its first step until the clock moves.
QCoro::Task<void> slowForAb(QPointer<BookFullSearchLogic> logic, int step) {
    // The word is compared when the hook runs, so a search that reaches step 0 after the field has
    // moved on to another word does not wait. Both parameters are held by value, which keeps them
    // alive while the coroutine is suspended, and the QPointer reads as null once the logic is
    // destroyed.
    if (step == 0 && logic && logic->searchWord() == QStringLiteral("ab")) {
        // 5000 ms on the Clock, which the stale-search test passes with one advance(6000).
        co_await Clock::delay(5000);
    }
}

// The tests add rows first, then call openPanel(), then typeWord(), which goes through panel() and
// so needs an open panel. The getters look their object up on every call instead of keeping it, so
// a test may close and reopen the panel without holding an old pointer.
class FullSearchTest : public EditorPageTest {
protected:
    // The base set-up comes first because addVolume writes into the book it prepares. Rows added
    // with volume id "v1" belong to this volume.
    void SetUp() override {
        EditorPageTest::SetUp();
        addVolume("v1");
    }
    // Writes one row of book b1 straight through the table class. The title is derived from the
    // id, so "l1" is titled 标题l1 and expected titles can be worked out from the ids. An empty
    // volumeId makes a loose chapter outside any volume; the tests use type 0 for chapters and
    // types 1 and 3 for outline items.
    void addRow(const char* id, const QString& content, const char* volumeId = "", int type = 0,
                int sort = 0) {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QStringLiteral("b1");
        c.volumeId = QString::fromUtf8(volumeId);
        c.title = QStringLiteral("标题") + c.id.value();
        c.content = content;
        c.type = type;
        c.sort = sort;
        // Blocks until the row is written, so a raw UPDATE or a search right after it finds the
        // row.
        tvlo::test::runSync(TBChapter().createChapter(c));
    }
    BookFullSearchLogic* search() const { return ServiceLocator::instance().find<BookFullSearchLogic>(); }
    EditorSearchBoxLogic* box() const { return ServiceLocator::instance().find<EditorSearchBoxLogic>(); }
    RightSidebarLogic* sidebar() const { return ServiceLocator::instance().find<RightSidebarLogic>(); }
    BookFullSearchWidget* panel() const { return page->findChild<BookFullSearchWidget*>(); }
    // Types into the panel's field and waits for the list.
    void typeWord(const QString& word) {
        panel()->searchField()->edit()->setText(word);
        // Waits on the logic's own state and not for a fixed time. A failed ASSERT in this helper
        // returns from the helper only, and the calling test runs on.
        ASSERT_TRUE(tvlo::test::waitUntil([this] { return !search()->isSearching(); }));
        pump();
    }
    // Keeps the list's order, so comparing with an expected QStringList checks the order as well
    // as which rows were found.
    QStringList resultIds() const {
        QStringList ids;
        for (const SearchResult& r : search()->searchResults()) {
            ids << r.chapter.id.value();
        }
        return ids;
    }
    void openPanel() {
        openEditor();
        // This button toggles: pressed while the search panel is open it closes and resets it.
        // Call openPanel() once per test, and press the button directly to reopen.
        page->topBar()->item("fullSearch")->click();
        pump();
        ASSERT_TRUE(panel());
    }
};
} // namespace

TEST(ChapterTextMatchTest, TheSnippetKeepsTenUnitsBeforeAHundredAfterAndStaysInItsParagraph) {
    const QString after250 = QString(250, QLatin1Char('x'));
    // Outside the basic plane, so UTF-16 needs a surrogate pair. A cut between its halves would
    // leave broken text in the snippet, so the last rows but one place it exactly on a cut.
    const QString pair = QStringLiteral("\U0001F600"); // two code units
    const struct {
        const char* name;
        QString text;
        QString snippet;
        // At the front cut KEY starts at unit 12, and ten units back is unit 2, the middle of the
        // pair at 1 and 2. The snippet therefore starts at 1 and has eleven units before KEY. At
        // the back cut the limit is 3 + 100 = 103, again inside a pair, so the end moves out to
        // 104 and the "z" stays outside.
        TextRange mark;
        // The mark counts from the start of the snippet, not of the text. In "thirty before" KEY
        // is at unit 30 and the snippet starts at 20, which gives 10 to 13. The count below covers
        // the whole text: "next paragraph" has two hits though its snippet shows only the first.
        int count;
    } rows[] = {
        {"three before", QStringLiteral("abcKEYdef"), QStringLiteral("abcKEYdef"), {3, 6}, 1},
        {"thirty before",
         QString(20, QLatin1Char('p')) + QStringLiteral("0123456789KEY"),
         QStringLiteral("0123456789KEY"),
         {10, 13},
         1},
        {"250 after",
         QStringLiteral("KEY") + after250,
         QStringLiteral("KEY") + QString(100, QLatin1Char('x')),
         {0, 3},
         1},
        {"next paragraph",
         QStringLiteral("上一段\n前KEY后\n下一段KEY"),
         QStringLiteral("前KEY后"),
         {1, 4},
         2},
        {"five in one",
         QStringLiteral("KEY,KEY,KEY,KEY,KEY"),
         QStringLiteral("KEY,KEY,KEY,KEY,KEY"),
         {0, 3},
         5},
        {"pair at the front cut",
         QStringLiteral("a") + pair + QStringLiteral("123456789KEY"),
         pair + QStringLiteral("123456789KEY"),
         {11, 14},
         1},
        {"pair at the back cut",
         QStringLiteral("KEY") + QString(99, QLatin1Char('y')) + pair + QStringLiteral("z"),
         QStringLiteral("KEY") + QString(99, QLatin1Char('y')) + pair,
         {0, 3},
         1},
        {"marks in the text", QStringLiteral("⟧⟦KEY⟧"), QStringLiteral("⟧⟦KEY⟧"), {2, 5}, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const std::optional<ChapterTextMatch> m = ChapterTextMatch::of(r.text, QStringLiteral("KEY"));
        // An ASSERT, since the lines after it read through the optional.
        ASSERT_TRUE(m);
        EXPECT_EQ(m->snippet, r.snippet);
        EXPECT_EQ(m->mark, r.mark);
        EXPECT_EQ(m->occurrences.size(), r.count);
    }
    // A hit in another case is no match, and an empty word gives no match instead of matching at
    // position 0.
    EXPECT_FALSE(ChapterTextMatch::of(QStringLiteral("key"), QStringLiteral("KEY")));
    EXPECT_FALSE(ChapterTextMatch::of(QStringLiteral("KEY"), QString()));
}

TEST_F(FullSearchTest, ResultsComeInCatalogueOrderWithTheirCountsAndSnippets) {
    // The rows go in out of order, so insertion order cannot pass for catalogue order. Sort values
    // count only inside a group: loose chapters come first (3, 5), then volume v1 (1, 2), then the
    // outline item, though its sort is 0.
    addRow("o1", QStringLiteral("大纲里的山"), "", 1, 0);
    addRow("v1b", QStringLiteral("卷中第二山"), "v1", 0, 2);
    addRow("v1a", QStringLiteral("山山山山山"), "v1", 0, 1);
    addRow("l2", QStringLiteral("散章二 山"), "", 0, 5);
    addRow("l1", QStringLiteral("散章一 山"), "", 0, 3);
    // Sort 4 would put this row between l1 and l2 if rows with deletedAt set were still searched.
    addRow("gone", QStringLiteral("删了的山"), "", 0, 4);
    tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET deletedAt=1 WHERE id='gone'"));
    addRow("none", QStringLiteral("没有"), "", 0, 6);
    openPanel();
    EXPECT_EQ(page->rightSidebarSlot()->width(), 270);
    // Opening the panel moves the focus into the field. That may take a few turns of the event
    // loop, so it is waited for.
    EXPECT_TRUE(tvlo::test::waitUntil([this] { return panel()->searchField()->edit()->hasFocus(); }));

    typeWord(QStringLiteral("山"));
    EXPECT_EQ(resultIds(), (QStringList{"l1", "l2", "v1a", "v1b", "o1"}));
    // Index 2 is v1a, whose text is the searched character five times.
    const SearchResult& five = search()->searchResults()[2];
    EXPECT_EQ(five.occurrences.size(), 5);
    EXPECT_EQ(five.chapter.title.value(), "标题v1a");
    // A result carries its chapter without the body; the snippet and the occurrences stand for the
    // text.
    EXPECT_TRUE(five.chapter.content.isEmpty());
    EXPECT_EQ(search()->searchResults()[0].snippet, "散章一 山");
    // The character is at unit 4 of 散章一 山, after three characters and a space.
    EXPECT_EQ(search()->searchResults()[0].mark, (TextRange{4, 5}));
    tvlo::test::capturePng(panel(), QStringLiteral("full_search_panel"));

    // Exact and case-sensitive; spaces are text; an empty field lists nothing.
    typeWord(QStringLiteral("散章 "));
    // Both loose chapters have 散章 followed by a numeral, never by a space. If the trailing space
    // were trimmed, l1 and l2 would be listed.
    EXPECT_TRUE(resultIds().isEmpty());
    typeWord(QStringLiteral("二 山"));
    EXPECT_EQ(resultIds(), (QStringList{"l2"}));
    typeWord(QString());
    EXPECT_TRUE(resultIds().isEmpty());
    tvlo::test::capturePng(panel(), QStringLiteral("full_search_panel_empty"));
}

TEST_F(FullSearchTest, AnOlderSlowerSearchNeverReplacesTheListOfTheCurrentWord) {
    // "ab" matches both rows and "abc" only x2, so a list replaced by the older search would show
    // x1 too.
    addRow("x1", QStringLiteral("ab"));
    addRow("x2", QStringLiteral("abc"));
    openPanel();
    QPointer<BookFullSearchLogic> logic = search();
    // Set before the text, so the first search already meets it. The lambda is no coroutine
    // itself: it hands its captured pointer by value to slowForAb, which then does not depend on
    // the lambda staying alive.
    search()->stepHookForTesting = [logic](int step) { return slowForAb(logic, step); };
    panel()->searchField()->edit()->setText(QStringLiteral("ab"));
    // Lets the "ab" search reach the hook while the field still says "ab". Reached after the next
    // word is typed, the hook would not wait and no older search would be left pending.
    pump();
    typeWord(QStringLiteral("abc"));
    ASSERT_EQ(resultIds(), (QStringList{"x2"}));
    advance(6000); // the "ab" search goes on, and stops
    pump(20);
    EXPECT_EQ(resultIds(), (QStringList{"x2"}));
    EXPECT_EQ(panel()->searchField()->edit()->text(), "abc");
    // The reload button turns for at least a second, then stops.
    EXPECT_FALSE(search()->isSpinning());
}

TEST_F(FullSearchTest, AClickOpensTheChapterWithTheFindBoxOnItsFirstHit) {
    addRow("v1a", QStringLiteral("　　前文很长。\n　　这里有宝藏，还有宝藏。"), "v1", 0, 1);
    addRow("o1", QStringLiteral("宝藏的大纲"), "", 3, 0);
    // Another chapter is open at first, so waiting for v1a below really waits for the click's
    // effect.
    setRecentChapter("c1");
    openPanel();
    ASSERT_TRUE(waitForChapter("c1"));
    typeWord(QStringLiteral("宝藏"));
    ASSERT_EQ(resultIds(), (QStringList{"v1a", "o1"}));
    // Leaves the chapter tab, so finding it current again later is due to the click on a chapter
    // row.
    menu()->selectTab(BookMenuLogic::outlineTabIndex);

    QTest::mouseClick(panel()->resultList(), Qt::LeftButton, {}, panel()->rowRect(0).center());
    ASSERT_TRUE(waitForChapter("v1a"));
    // The box's matches may come later than the chapter itself, so its counter and the caret are
    // read only after this.
    ASSERT_TRUE(tvlo::test::waitUntil([this] { return box()->hasMatches(); }));
    EXPECT_TRUE(box()->isShown());
    EXPECT_EQ(box()->searchText(), "宝藏");
    EXPECT_EQ(box()->counterText(), "1/2");
    // Looked up in the open text and not taken from the seeded string. The caret is expected
    // collapsed right after the two-unit word: a hit at 13 puts it at 15.
    const int first = int(pane()->contentController().text().indexOf(QStringLiteral("宝藏")));
    EXPECT_EQ(pane()->contentController().selection(), TextSelection::collapsed(first + 2));
    EXPECT_EQ(menu()->currentTabIndex(), BookMenuLogic::chapterTabIndex);
    EXPECT_EQ(menu()->activeChapterId(), "v1a");
    EXPECT_EQ(search()->selectedChapterId(), "v1a");
    tvlo::test::capturePng(window.get(), QStringLiteral("full_search_opened"));

    // An outline item reveals the outline tab.
    QTest::mouseClick(panel()->resultList(), Qt::LeftButton, {}, panel()->rowRect(1).center());
    ASSERT_TRUE(waitForChapter("o1"));
    EXPECT_TRUE(tvlo::test::waitUntil(
        [this] { return menu()->currentTabIndex() == BookMenuLogic::outlineTabIndex; }));
    // The box has counted again for the newly opened text, which holds the word once; v1a gave
    // two.
    EXPECT_EQ(box()->counterText(), "1/1");
}

TEST_F(FullSearchTest, AfterAnIdRepairTheSelectedRowStaysAndAClickOpensTheNewId) {
    addRow("old", QStringLiteral("月光下"));
    openPanel();
    typeWord(QStringLiteral("月光"));
    QTest::mouseClick(panel()->resultList(), Qt::LeftButton, {}, panel()->rowRect(0).center());
    ASSERT_TRUE(waitForChapter("old"));
    pump();
    // The row is renamed in the database first, then the editor is told the mapping from old id to
    // new for the "chapter" kind. The expectations below hold without a new search.
    tvlo::test::runSync(base.rawUpdate("UPDATE book_chapter SET id='new' WHERE id='old'"));
    editor()->replaceEditorIdentities({{"chapter", {{"old", "new"}}}});
    EXPECT_EQ(search()->selectedChapterId(), "new");
    EXPECT_EQ(resultIds(), (QStringList{"new"}));
    EXPECT_EQ(pane()->currentChapterId(), "new");

    // Another chapter, then the repaired row again.
    tvlo::test::runSync(manager()->openChapterInActivePane("c1"));
    ASSERT_TRUE(waitForChapter("c1"));
    // With c1 opened in between, waiting for "new" cannot succeed on the chapter that was already
    // there. No row has the id "old" any more, so the click has to use the repaired one.
    QTest::mouseClick(panel()->resultList(), Qt::LeftButton, {}, panel()->rowRect(0).center());
    EXPECT_TRUE(waitForChapter("new"));
}

TEST_F(FullSearchTest, ClosingThePanelResetsItAndAnotherPanelKeepsIt) {
    // A plain label acts as the reference panel, parented to the widget the context gives. The
    // registration is static and outlasts the page, hence the empty one at the end of the test.
    RightSidebarWidget::registerPanel(FeaturePanelType::reference, [](const RightSidebarPanelContext& c) {
        return new QLabel(QStringLiteral("参考资料"), c.parent);
    });
    addRow("s1", QStringLiteral("星星"));
    openPanel();
    typeWord(QStringLiteral("星"));
    QTest::mouseClick(panel()->resultList(), Qt::LeftButton, {}, panel()->rowRect(0).center());
    ASSERT_TRUE(waitForChapter("s1"));

    sidebar()->togglePanel(FeaturePanelType::reference);
    pump();
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::reference);
    // The reference panel has taken the sidebar, so this press opens the search panel again. The
    // word, the list and the selected row are all expected as they were left.
    page->topBar()->item("fullSearch")->click();
    pump();
    ASSERT_TRUE(panel());
    EXPECT_EQ(panel()->searchField()->edit()->text(), "星");
    EXPECT_EQ(resultIds(), (QStringList{"s1"}));
    EXPECT_EQ(search()->selectedChapterId(), "s1");

    // The top bar's button on the open panel closes and resets it; so does its close button.
    page->topBar()->item("fullSearch")->click();
    pump();
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::none);
    EXPECT_TRUE(search()->searchWord().isEmpty());
    EXPECT_TRUE(resultIds().isEmpty());
    EXPECT_FALSE(search()->selectedChapterId());
    page->topBar()->item("fullSearch")->click();
    pump();
    // Fills the list again, so that closing by the panel's own button has something to clear.
    typeWord(QStringLiteral("星"));
    QTest::mouseClick(panel(), Qt::LeftButton, {}, panel()->closeButtonRect().center());
    pump();
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::none);
    EXPECT_TRUE(resultIds().isEmpty());
    RightSidebarWidget::registerPanel(FeaturePanelType::reference, {});
}

TEST_F(FullSearchTest, ABookGoneFromTheFileGivesAnEmptyList) {
    addRow("g1", QStringLiteral("风"));
    openPanel();
    // Marks the book deleted after the editor is open. The chapter row still exists and still
    // holds the word, so the empty list comes from the book's state alone.
    tvlo::test::runSync(base.rawUpdate("UPDATE book SET deletedAt=1 WHERE id='b1'"));
    typeWord(QStringLiteral("风"));
    EXPECT_TRUE(resultIds().isEmpty());
}

TEST_F(FullSearchTest, TheResultsAreListItemsWalkedWithDownAndOpenedWithEnter) {
    addRow("l1", QStringLiteral("散章一 山"), "", 0, 3);
    addRow("l2", QStringLiteral("散章二 山山"), "", 0, 5);
    setRecentChapter("c1");
    openPanel();
    ASSERT_TRUE(waitForChapter("c1"));
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(panel()->resultList());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    // Before a search the list reads its one line.
    EXPECT_EQ(tvlo::test::accessibleChildNames(list), QStringList{BookFullSearchWidget::emptyText});
    // The hint is one static text child, not a list item.
    EXPECT_EQ(list->child(0)->role(), QAccessible::StaticText);

    typeWord(QStringLiteral("山"));
    ASSERT_EQ(resultIds(), (QStringList{"l1", "l2"}));
    // Each name joins title, snippet and number of hits, so l2 with two hits reads 2处.
    EXPECT_EQ(tvlo::test::accessibleChildNames(list),
              (QStringList{"标题l1，散章一 山，1处", "标题l2，散章二 山山，2处"}));
    // The problems are joined into one string and compared with an empty one, so a failure prints
    // them.
    EXPECT_EQ(tvlo::test::accessibilityProblems(panel()).join("\n").toStdString(), "");

    // Reached by Tab only: a mouse click on a row does not move the focus to the list.
    EXPECT_EQ(panel()->resultList()->focusPolicy(), Qt::TabFocus);
    panel()->resultList()->setFocus(Qt::TabFocusReason);
    // One Down lands on the second row, so the list starts from the first when Tab brings the
    // focus in.
    QTest::keyClick(panel()->resultList(), Qt::Key_Down);
    EXPECT_TRUE(list->child(1)->state().focused);
    // Down moves the focus without opening anything; the row counts as selected only after Return
    // has opened its chapter.
    EXPECT_FALSE(list->child(1)->state().selected);
    EXPECT_EQ(list->focusChild(), list->child(1));
    QTest::keyClick(panel()->resultList(), Qt::Key_Return);
    ASSERT_TRUE(waitForChapter("l2"));
    // The child is asked for anew on each try and checked for null, as the list's children may
    // change while the chapter opens.
    EXPECT_TRUE(tvlo::test::waitUntil([list] { return list->child(1) && list->child(1)->state().selected; }));
}

TEST_F(FullSearchTest, ThePanelsPaintedButtonsAreNamedControlsTakenByKeys) {
    addRow("s1", QStringLiteral("星星"));
    openPanel();
    typeWord(QStringLiteral("星"));
    QWidget* close = panel()->closeButton();
    QWidget* reload = panel()->reloadButton();
    ASSERT_TRUE(close && reload);
    // The focusable controls must lie exactly over the painted buttons, or the focus and the
    // clickable area would part from what is drawn.
    EXPECT_EQ(close->geometry(), panel()->closeButtonRect());
    EXPECT_EQ(reload->geometry(), panel()->reloadButtonRect());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(close)->text(QAccessible::Name), "关闭");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(reload)->role(), QAccessible::PushButton);
    EXPECT_EQ(tvlo::test::accessibilityProblems(panel()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(panel()).join("\n").toStdString(), "");

    // Tab from the field reaches the reload button, then the results.
    panel()->searchField()->edit()->setFocus(Qt::TabFocusReason);
    // Each key goes to the widget that has the focus at that moment, since the previous Tab has
    // moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), reload);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), panel()->resultList());

    close->setFocus(Qt::TabFocusReason);
    // Return on the close button has the same effect as a click: no panel is left and the list is
    // reset.
    QTest::keyClick(close, Qt::Key_Return);
    pump();
    EXPECT_EQ(sidebar()->currentPanel(), FeaturePanelType::none);
    EXPECT_TRUE(resultIds().isEmpty());
}
