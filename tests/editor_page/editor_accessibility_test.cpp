// The chapter editor as a keyboard and screen-reader user meets it.
#include "editor_page_fixture.h"
#include "support/accessibility_walk.h"

TEST_F(EditorPageTest, TheTopBarIsNamedControlsEachTakingTheFocus) {
    setRecentChapter("c1");
    openEditor();
    ASSERT_TRUE(waitForChapter("c1"));
    EXPECT_EQ(tvlo::test::accessibilityProblems(page->topBar()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::accessibilityProblems(page).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(page).join("\n").toStdString(), "");
}
