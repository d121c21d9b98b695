// The chapter editor as a keyboard and screen-reader user meets it.
#include "editor_page_fixture.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "support/accessibility_walk.h"

#include <QTest>

TEST_F(EditorPageTest, TheTopBarIsNamedControlsEachTakingTheFocus) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    EXPECT_EQ(tvlo::test::accessibilityProblems(page->topBar()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page).join("\n").toStdString(), "");
}

TEST_F(EditorPageTest, AChapterIsPickedInTheCatalogueWithDownAndEnter) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    auto* list = page->findChild<BookMenuListWidget*>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->focusPolicy(), Qt::TabFocus);
    list->setFocus(Qt::TabFocusReason);
    const int open = list->currentRow();
    ASSERT_GE(open, 0) << "starts on the open chapter";
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentRow(), open + 1);
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_TRUE(waitForChapter("c2"));
}
