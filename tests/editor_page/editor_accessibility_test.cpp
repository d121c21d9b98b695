// The chapter editor as a keyboard and screen-reader user meets it.
#include "editor_page_fixture.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "support/accessibility_walk.h"
#include "widget/custom_popover_menu.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QApplication>
#include <QTest>

// Checks the top bar alone, then the whole page, then the walk with Tab. Each helper returns a
// list of problems, which is joined and compared with an empty string so that a failure prints
// every entry.
TEST_F(EditorPageTest, TheTopBarIsNamedControlsEachTakingTheFocus) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // The walk starts in the chapter's body, once it shows.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        auto* body = page->findChild<ChapterBodyTextEdit*>();
        return body && body->isVisible();
    }));
    EXPECT_EQ(tvlo::test::accessibilityProblems(page->topBar()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page, 400, true).join("\n").toStdString(), "");
}

// The shown chapter body that has the keyboard, if it is the one of the open chapter.
static ChapterBodyTextEdit* focusedBody() {
    auto* body = qobject_cast<ChapterBodyTextEdit*>(QApplication::focusWidget());
    return body && body->isVisible() ? body : nullptr;
}

TEST_F(EditorPageTest, AChapterIsPickedInTheCatalogueWithDownAndEnter) {
    // Qt gives the keyboard focus to widgets of the active window, so the window is activated
    // before any focus is checked.
    QApplication::setActiveWindow(window.get());
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    // Opening the book puts the keyboard in the chapter's body.
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        // The pointer is tested before it is used, since the focus may still be elsewhere during
        // early tries. The text then tells chapter one's body from another's.
        return focusedBody() && focusedBody()->document()->toPlainText() == QStringLiteral("　　正文一");
    }));
    auto* list = page->findChild<BookMenuListWidget*>();
    ASSERT_TRUE(list);
    // The list can be reached with Tab but does not take the focus on a click, so clicking a row
    // leaves the keyboard where it was.
    EXPECT_EQ(list->focusPolicy(), Qt::TabFocus);
    list->setFocus(Qt::TabFocusReason);
    const int open = list->currentRow();
    ASSERT_GE(open, 0) << "starts on the open chapter";
    QTest::keyClick(list, Qt::Key_Down);
    // Down moves by one row, and the next steps rely on c2 standing directly below c1.
    EXPECT_EQ(list->currentRow(), open + 1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(waitForChapter("c2"));
    // So does a chapter picked there: the writer goes on typing in it.
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return focusedBody() && focusedBody()->document()->toPlainText() == QStringLiteral("　　正文二");
    }));
    // The body that takes the keyboard is named by its chapter.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(focusedBody())->text(QAccessible::Name), "第二章 晨光 正文");
}

// At the window's default width the map's bar shows each control inside the window, or holds it
// in 更多.
TEST_F(EditorPageTest, AtTheDefaultWidthEveryMapToolbarControlIsInTheWindowOrInMore) {
    // Sized before the map is opened, so the toolbar is laid out for this width from the start.
    window->resize(1150, 800);
    addBoundMap();
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    BookMindMapEditorWidget* map = openMap();
    ASSERT_TRUE(map);
    map->controller()->selectionManager().selectNodes({QStringLiteral("a")});
    // How many controls fold away depends on the layout, so the test waits until the bar reports
    // that it fits before reading buttons and menu.
    ASSERT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return mapToolbarFits(map);
    }));

    QStringList folded;
    for (const CustomPopoverMenuItem& item : map->_moreMenuItems())
        folded << item.title;
    const QRect inside = window->rect();
    const auto buttons = map->toolbarWidget()->findChildren<BookMindMapToolbarButton*>();
    // A lower bound, so that the loop cannot pass by finding few buttons or none.
    ASSERT_GE(buttons.size(), 16);
    for (BookMindMapToolbarButton* b : buttons) {
        if (b == map->moreButton())
            continue;
        const std::string name = b->accessibleName().toStdString();
        if (b->isVisible()) {
            // The button's rectangle is mapped into window coordinates and must lie wholly inside;
            // a button cut off at the right edge fails.
            const QRect at(b->mapTo(window.get(), QPoint(0, 0)), b->size());
            EXPECT_TRUE(inside.contains(at)) << name << " at " << at.x() << "+" << at.width();
        } else {
            // A hidden button must be in the menu, where its entry may carry either the accessible
            // name or the visible text.
            EXPECT_TRUE(folded.contains(b->accessibleName()) || folded.contains(b->text())) << name;
        }
    }
    // These three are also looked up by name, so the test does not rest only on whichever buttons
    // the loop found.
    for (const char* name : {"绑定", "标记", "删除"}) {
        BookMindMapToolbarButton* b = map->toolbarButton(QString::fromUtf8(name));
        EXPECT_TRUE(b->isVisible() || folded.contains(b->text())) << name;
    }
    // The menu button was left out of the loop because it cannot be folded into itself; when
    // shown, it must fit in the window too.
    if (map->moreButton()->isVisible()) {
        const QRect at(map->moreButton()->mapTo(window.get(), QPoint(0, 0)), map->moreButton()->size());
        EXPECT_TRUE(inside.contains(at));
    }
}

TEST_F(EditorPageTest, TheCatalogueRowsAreListItemsNamedByWhatTheyShow) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    auto* list = page->findChild<BookMenuListWidget*>();
    ASSERT_TRUE(list);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(iface);
    EXPECT_EQ(iface->role(), QAccessible::List);
    EXPECT_EQ(iface->text(QAccessible::Name), "章节");
    // Each row of the layout has exactly one accessible child, which lets row numbers serve as
    // child indexes.
    ASSERT_EQ(iface->childCount(), int(list->rowLayout().size()));

    // Found by the start of the name, because word count and time follow the title and the time is
    // not fixed.
    QAccessibleInterface* first = tvlo::test::accessibleChildStartingWith(iface, "第一章 雨夜");
    QAccessibleInterface* second = tvlo::test::accessibleChildStartingWith(iface, "第二章 晨光");
    ASSERT_TRUE(first && second) << tvlo::test::accessibleChildNames(iface).join(" | ").toStdString();
    // Title, count and time, as the row paints them.
    EXPECT_TRUE(second->text(QAccessible::Name).contains(QRegularExpression("^第二章 晨光，\\d+字，\\S+")))
        << second->text(QAccessible::Name).toStdString();
    EXPECT_EQ(first->role(), QAccessible::ListItem);
    EXPECT_TRUE(first->state().selected) << "the open chapter";
    EXPECT_FALSE(second->state().selected);
    ASSERT_GE(iface->indexOfChild(second), 0);
    // Going from child to index and back must give the same interface object; screen readers use
    // both directions.
    EXPECT_EQ(iface->child(iface->indexOfChild(second)), second);
    EXPECT_EQ(tvlo::test::accessibilityProblems(list).join("\n").toStdString(), "");

    // The keyboard's row is the focused item.
    list->setFocus(Qt::TabFocusReason);
    // Selection and focus are separate states. They coincide at first on the open chapter; after
    // Down the focus is on the second row although no other chapter has been opened.
    EXPECT_TRUE(first->state().focused);
    EXPECT_EQ(iface->focusChild(), first);
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_TRUE(second->state().focused);
    EXPECT_FALSE(first->state().focused);
    EXPECT_EQ(iface->focusChild(), second);

    // Its Press action opens the chapter, as a tap does.
    ASSERT_TRUE(second->actionInterface());
    EXPECT_TRUE(second->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    // Runs the action through the accessibility interface, with no mouse or key event, as
    // assistive software would.
    second->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(waitForChapter("c2"));
}

TEST_F(EditorPageTest, AVolumeOpenedWithEnterKeepsTheKeyboardOnItSoDownReachesItsFirstChapter) {
    addVolume("v1");
    addChapter("c3", "第三章 远行", "", "v1");
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    auto* list = page->findChild<BookMenuListWidget*>();
    ASSERT_TRUE(list);
    // The lookup gives no value for a row that is not laid out, so the folded volume has a row
    // while its chapter c3 has none.
    const std::optional<int> volume = list->rowLayout().indexOf(BookMenuRow::volumeRowId("v1"));
    ASSERT_TRUE(volume);
    ASSERT_FALSE(list->rowLayout().indexOf(BookMenuRow::chapterRowId("c3"))) << "the volume starts folded";
    list->setFocus(Qt::TabFocusReason);
    // Walks up from the open chapter to the volume, with at most ten key presses so that a list
    // which ignores Up ends in a failed assertion and not an endless loop.
    for (int i = 0; i < 10 && list->currentRow() > *volume; ++i) QTest::keyClick(list, Qt::Key_Up);
    ASSERT_EQ(list->currentRow(), *volume);
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(list)->child(*volume);
    EXPECT_TRUE(row->state().collapsed);

    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(tvlo::test::waitUntil(
        [list] { return list->rowLayout().indexOf(BookMenuRow::chapterRowId("c3")).has_value(); }));
    // The volume's row is looked up again after the layout changed, so the check follows the
    // volume itself and not its old number.
    EXPECT_EQ(list->currentRow(), *list->rowLayout().indexOf(BookMenuRow::volumeRowId("v1")));
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(list)->focusChild()->state().expanded);
    // One Down must reach c3, which holds only if the keyboard stayed on the volume when it
    // unfolded.
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), *list->rowLayout().indexOf(BookMenuRow::chapterRowId("c3")));
}
