// The memo page as a keyboard and screen-reader user meets it.
#include "memo_page_fixture.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "support/accessibility_walk.h"
#include "widget/small_views.h"

#include <QAccessible>
#include <QApplication>
#include <QTest>

using tvlo::test::runSync;

namespace {
// Keys and the focus go to the active window.
void activate(QWidget* window) {
    // activateWindow asks the window system, which may answer late or not at all; setActiveWindow
    // then makes Qt itself treat the window as active, so that key presses and focus checks after
    // this call do not hang on the desktop.
    window->activateWindow();
    QApplication::setActiveWindow(window);
}
} // namespace

TEST_F(MemoPageTest, ThePageWithANoteIsNamedControlsAndATabWalkComesBack) {
    addNote("a", "人物小传", "主角：林远");
    open();
    openNote("a");
    settle();
    activate(window.get());
    // Both helpers return a list of problems, and comparing the joined text with an empty string
    // makes a failure print each of them.
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page, 400, true).join("\n").toStdString(), "");
}

TEST_F(MemoPageTest, TheNotesAreListItemsOpenedWithDownAndEnter) {
    const qint64 now = clock.nowMs();
    // The two notes take their times from one clock reading, so a is exactly one second newer than
    // b.
    addNote("a", "人物小传", "主角：林远", {}, now);
    addNote("b", "世界观", "九州分为三域", {}, now - 1000);
    open();
    openNote("a");
    activate(window.get());
    MemoNoteListView* view = page->noteListView();
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->childCount(), int(view->items().size()));
    // Looked up by the start of the name, since the time that follows the title is not fixed by
    // this test.
    QAccessibleInterface* a = tvlo::test::accessibleChildStartingWith(list, "人物小传，");
    QAccessibleInterface* b = tvlo::test::accessibleChildStartingWith(list, "世界观，");
    ASSERT_TRUE(a && b) << tvlo::test::accessibleChildNames(list).join(" | ").toStdString();
    // Title, time and preview, as the row paints them.
    EXPECT_TRUE(b->text(QAccessible::Name).endsWith("，九州分为三域")) << b->text(QAccessible::Name).toStdString();
    EXPECT_EQ(a->role(), QAccessible::ListItem);
    EXPECT_TRUE(a->state().selected);
    EXPECT_FALSE(b->state().selected);

    // Tab reaches the list, while a mouse click on it does not take the focus away from the
    // editor.
    EXPECT_EQ(view->focusPolicy(), Qt::TabFocus);
    view->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(a->state().focused) << "starts on the open note";
    // Down moves the focus inside the list from a to b; the open note changes only after Return,
    // which is waited for because opening is not immediate.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_TRUE(b->state().focused);
    EXPECT_EQ(list->focusChild(), b);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(tvlo::test::waitUntil([this] {
        settle();
        return currentId() == "b";
    }));
}

TEST_F(MemoPageTest, TheEmptyListsTextIsALabel) {
    open();
    QList<EmptyDataPlaceholder*> shown;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (auto* e = dynamic_cast<EmptyDataPlaceholder*>(w)) shown << e;
    }
    // Without this check the loop below would pass on a page that shows no placeholder at all.
    ASSERT_FALSE(shown.isEmpty());
    for (EmptyDataPlaceholder* e : shown) {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(e);
        EXPECT_EQ(iface->role(), QAccessible::StaticText);
        EXPECT_EQ(iface->text(QAccessible::Name), e->text());
    }
}

// 新建条目 chosen by keys from the page's menu: the new note has the keyboard at its title.
TEST_F(MemoPageTest, ANewNoteTakesTheFocusAtItsTitle) {
    addNote("a", "人物小传", "主角：林远");
    open();
    openNote("a");
    settle();
    activate(window.get());
    QWidget* more = page->findChild<QWidget*>(QStringLiteral("moreActionsButton"));
    ASSERT_TRUE(more);
    more->setFocus(Qt::TabFocusReason);
    QTest::keyClick(more, Qt::Key_Return);
    QWidget* entry = nullptr;
    // The menu is not a child of the page: its rows are found through the open overlays, searched
    // again on each try until the menu has come up.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        for (OverlayEntry* e : OverlayManager::instance().dialogs())
            for (QWidget* row : e->findChildren<QWidget*>())
                if (row->objectName().startsWith("popoverItem") && row->accessibleName() == "新建条目") entry = row;
        return entry != nullptr;
    }));
    // The focus is put on the row directly, so the test does not depend on where the row stands in
    // the menu.
    entry->setFocus(Qt::TabFocusReason);
    QTest::keyClick(entry, Qt::Key_Return);
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return page->currentNote() && currentId() != "a";
    }));
    // The focus is waited for apart from the note, since the new note can be current before its
    // title has the keyboard.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        settle();
        return QApplication::focusWidget() == page->titleField();
    })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
}
