// The character page as a keyboard or screen-reader user meets it: its search field and list
// reached by Tab, every view a press acts on a named control, each row a named list item.
#include "character_panel_fixture.h"
#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "support/accessibility_walk.h"

#include <QApplication>

namespace {

class CharacterPageRowsAccessibilityTest : public CharacterPanelTest {};

TEST_F(CharacterPageRowsAccessibilityTest, ThePageIsNamedControlsOnOneTabRound) {
    addGroup("g1", "正派", 1);
    addCharacter({"a", "甲", "g1", 1});
    addCharacter({"b", "乙", "", 2});
    auto panel = std::make_unique<BookCharacterListWidget>(QStringLiteral("b1"), false, config.get());
    panel->setParent(window.get());
    panel->setGeometry(0, 0, 300, 640);
    panel->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !panel->isLoading(); }));
    EXPECT_EQ(tvlo::test::accessibilityProblems(panel.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(panel.get(), 400, true).join("\n").toStdString(), "");
}

} // namespace
