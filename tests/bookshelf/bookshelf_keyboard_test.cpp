// The bookshelf as a keyboard and screen-reader user meets it, through the real window.
#include "bookshelf_pages_fixture.h"
#include "pages/bookshelf/bookshelf_page.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "support/accessibility_walk.h"
#include "utils/hud_util.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

using tvlo::test::waitUntil;

// Focus is the subject here, so each test needs an active window and a shelf that has finished
// loading.
class BookshelfKeyboardTest : public BookshelfPagesTest {
protected:
    void SetUp() override {
        BookshelfPagesTest::SetUp();
        // Qt reports a focus widget only inside the active window; without this the hasFocus
        // checks would fail.
        QApplication::setActiveWindow(container.get());
    }
    // Null if another page is current or no load shows in time, so callers assert on the result
    // before using it.
    BookshelfPage* shownShelf() {
        auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container->currentPage());
        if (!workspace) return nullptr;
        BookshelfPage* page = workspace->bookshelfPage();
        return waitUntil([&] { return page->loadsShown() > 0; }) ? page : nullptr;
    }
};

TEST_F(BookshelfKeyboardTest, TheShelfWithABookIsNamedControlsOnOneTabRound) {
    addBook("b1", "", 1, QStringLiteral("长夜将尽"));
    BookshelfPage* page = shownShelf();
    ASSERT_TRUE(page);
    // The book was added after the set-up had built the page, so a load that already ran may lack
    // it.
    page->reloadData();
    ASSERT_TRUE(waitFor([&] { return page->grid()->cards().size() == 1; }));
    // Problems are compared as joined text, so a failure prints the list itself.
    EXPECT_EQ(tvlo::test::accessibilityProblems(container.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(container.get(), 400, true).join("\n").toStdString(), "");
    // The top bar's buttons in reading order: the sync button before the menu beside it.
    QWidget* sync = page->syncButton();
    ASSERT_TRUE(sync);
    sync->setFocus(Qt::TabFocusReason);
    // A real Tab key press is used, so the actual tab order is tested and not just the widgets'
    // focus policies.
    QTest::keyClick(sync, Qt::Key_Tab);
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "moreActionsButton");
}

TEST_F(BookshelfKeyboardTest, TheWorkspaceTabsAreAPageTabListWithTheCurrentOneATabStopToo) {
    BookshelfPage* page = shownShelf();
    ASSERT_TRUE(page);
    auto* current = page->window()->findChild<QWidget*>(QStringLiteral("currentTopTab"));
    auto* other = page->window()->findChild<QWidget*>(QStringLiteral("otherTopTab"));
    ASSERT_TRUE(current && other);
    // The list is the parent the two tabs share; the role is expected on that parent, the selected
    // state on the tabs.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(current->parentWidget());
    EXPECT_EQ(list->role(), QAccessible::PageTabList);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(current)->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(other)->state().selected);
    current->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(current->hasFocus());
    // The arrows move the focus between the tabs, there and back.
    QTest::keyClick(current, Qt::Key_Right);
    EXPECT_TRUE(other->hasFocus());
    QTest::keyClick(other, Qt::Key_Left);
    EXPECT_TRUE(current->hasFocus());
}

// The create tile and the book cards are the shelf's Tab stops (its scroll area is not): named
// push buttons that Enter presses.
TEST_F(BookshelfKeyboardTest, TheCreateTileAndTheBookCardsAreNamedButtonsThatEnterPresses) {
    addBook("b1", "", 1, QStringLiteral("长夜将尽"));
    BookshelfPage* page = shownShelf();
    ASSERT_TRUE(page);
    BookshelfGridView* grid = page->grid();
    page->reloadData();
    ASSERT_TRUE(waitFor([&] { return grid->cards().size() == 1 && grid->createTile(); }));
    QWidget* tile = grid->createTile();
    QWidget* card = grid->cards().first();
    EXPECT_EQ(grid->focusPolicy(), Qt::NoFocus);
    int created = 0;
    QStringList opened;
    // Assigning the handlers replaces any that were set, so Enter is merely counted or noted and
    // opens nothing.
    grid->onCreateClicked = [&] { ++created; };
    grid->onItemClicked = [&](const BookshelfItem& item) { opened << std::get<BookEntity>(item).name.value(); };
    // Only the first pair spells out its type; the second pair's braces convert to it.
    for (auto [widget, name] : {std::pair<QWidget*, QString>{tile, "新建书籍"}, {card, "长夜将尽"}}) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(widget);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->role(), QAccessible::Button);
        EXPECT_EQ(a->text(QAccessible::Name), name);
        ASSERT_TRUE(a->actionInterface());
        // Assistive technology triggers a button through this action, without the keyboard.
        EXPECT_TRUE(a->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_TRUE(widget->focusPolicy() & Qt::TabFocus);
        widget->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(widget->hasFocus());
        QTest::keyClick(widget, Qt::Key_Return);
    }
    // One press each: Enter on the tile did not also open a book, nor Enter on the card create
    // one.
    EXPECT_EQ(created, 1);
    EXPECT_EQ(opened, QStringList{"长夜将尽"});
}

TEST_F(BookshelfKeyboardTest, ANewBookIsCreatedWithEnter) {
    // Stays empty until the dialog hands over the saved book, so it doubles as the sign that
    // saving has ended.
    std::optional<BookEntity> saved;
    EditBookDialog::show(std::nullopt, QString(), [&](const BookEntity& b) { saved = b; });
    advance(200);
    OverlayEntry* dialog = OverlayManager::instance().dialogs().last();
    // Both walks run before anything is typed, on the dialog as it first appears.
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "");
    auto* name = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(name);
    name->setFocus();
    name->insert(QStringLiteral("青灯"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(QString(saved->name), QStringLiteral("青灯"));
}

namespace {
// The row of the open menu named by the text, else null.
QWidget* menuRow(OverlayEntry* menu, const QString& name) {
    // Accepting null lets a wait loop pass topDialog() while no menu is open yet.
    if (!menu) return nullptr;
    for (QWidget* row : menu->findChildren<QWidget*>()) {
        // Name and prefix must both match, so a label inside the row with the same name is not
        // taken for the row.
        if (row->objectName().startsWith(QStringLiteral("popoverItem")) && row->accessibleName() == name) return row;
    }
    return nullptr;
}
} // namespace

// After each step the keyboard is on the control that opened what closed, or on what was made:
// never on nothing, never outside the 码字台 stack.
TEST_F(BookshelfKeyboardTest, TheFocusGoesToTheNewBookTheTrashsOpenerAndTheTabShown) {
    BookshelfPage* page = shownShelf();
    ASSERT_TRUE(page);
    BookshelfGridView* grid = page->grid();
    ASSERT_TRUE(waitFor([&] { return grid->createTile() != nullptr; }));
    QStringList strays;
    QString step = "book";
    // Watching every change catches a stray focus that lasts only a moment between two steps,
    // which the checks after each step would miss. Dialog fields must lie inside the container
    // too, or typing in them would be noted.
    auto watch = QObject::connect(qApp, &QApplication::focusChanged, [&](QWidget*, QWidget* now) {
        if (!now || (now != container.get() && !container->isAncestorOf(now)))
            strays << step + ":" + (now ? now->objectName() : QStringLiteral("nothing"));
    });

    // A new book: the dialog opened from the create tile, the new card has the focus.
    grid->createTile()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(grid->createTile(), Qt::Key_Return);
    advance(200);
    OverlayEntry* dialog = topDialog();
    ASSERT_TRUE(dialog);
    auto* name = dialog->findChild<QLineEdit*>();
    ASSERT_TRUE(name);
    name->setFocus();
    name->insert(QStringLiteral("青灯"));
    QTest::keyClick(name, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return grid->cards().size() == 1; }));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == grid->cards().first(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");

    // The trash opened from the page's menu by keys: closed, the menu's button has the focus.
    QWidget* more = page->window()->findChild<QWidget*>(QStringLiteral("moreActionsButton"));
    ASSERT_TRUE(more);
    // Names the part of the test in any stray recorded from here on.
    step = "trash";
    more->setFocus(Qt::TabFocusReason);
    QTest::keyClick(more, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return menuRow(topDialog(), QStringLiteral("书籍回收")) != nullptr; }));
    QWidget* entry = menuRow(topDialog(), QStringLiteral("书籍回收"));
    entry->setFocus(Qt::TabFocusReason);
    QTest::keyClick(entry, Qt::Key_Return);
    // Both conditions are needed: the trash page is on the stack and the menu it was opened from
    // is gone.
    ASSERT_TRUE(waitFor([&] { return container->depth() == 2 && !topDialog(); }));
    QWidget* trash = container->currentPage();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() && trash->isAncestorOf(QApplication::focusWidget()); }))
        << "the trash page takes the keyboard";
    QWidget* back = trash->findChild<QWidget*>(QStringLiteral("workspaceBackTitle"));
    ASSERT_TRUE(back);
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return container->depth() == 1; }));
    // It must be the very button that opened the menu; the menu row pressed in between no longer
    // exists to return to.
    EXPECT_EQ(QApplication::focusWidget(), more);

    // The 备忘录 tab chosen by keys: the keyboard stays on the tabs of the page shown.
    QWidget* other = page->window()->findChild<QWidget*>(QStringLiteral("otherTopTab"));
    ASSERT_TRUE(other);
    step = "tab";
    other->setFocus(Qt::TabFocusReason);
    QTest::keyClick(other, Qt::Key_Return);
    auto* workspace = qobject_cast<BookshelfWorkspacePage*>(container->currentPage());
    ASSERT_TRUE(workspace);
    // Asserted first, because memoPage is examined next as the page now shown.
    ASSERT_EQ(workspace->currentTab(), WorkspaceTab::memo);
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    EXPECT_TRUE(workspace->memoPage()->isAncestorOf(focused) || focused == workspace->memoPage())
        << focused->objectName().toStdString();
    if (QWidget* memoTab = workspace->memoPage()->findChild<QWidget*>(QStringLiteral("currentTopTab")))
        EXPECT_EQ(focused, memoTab);
    // The handler holds references to strays and step, while the application object outlives this
    // test, so it is cut off before they go out of scope.
    QObject::disconnect(watch);
    EXPECT_EQ(strays.join(",").toStdString(), "");
}
