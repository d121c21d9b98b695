// The foreshadow trash as a keyboard or screen-reader user meets it: every view a press acts on
// is a named control on one Tab round, each row a list item named by what it shows.
#include "foreshadow_fixture.h"
#include "pages/book/foreshadows/widgets/book_foreshadow_trash_widget.h"
#include "services/trash/trash_util.h"
#include "support/accessibility_walk.h"

#include <QApplication>

namespace {

class ForeshadowTrashRowsAccessibilityTest : public ForeshadowTest {};

TEST_F(ForeshadowTrashRowsAccessibilityTest, TheTrashIsNamedControlsOnOneTabRound) {
    const qint64 left = TrashUtil::dayMs;
    addForeshadow({"f1", "伏笔一", "x", 0, {}, {}, -1, {}, {}, 2, clock.nowMs() - TrashUtil::retentionMs + left});
    addForeshadow({"f2", "伏笔二", "x", 1, {}, {}, -1, {}, {}, 1, clock.nowMs() - TrashUtil::retentionMs + left});
    auto trash = std::make_unique<BookForeshadowTrashWidget>(QStringLiteral("b1"), [] {}, config.get());
    trash->setParent(window.get());
    trash->setGeometry(0, 0, 300, 600);
    trash->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !trash->isLoading(); }));
    EXPECT_EQ(tvlo::test::accessibilityProblems(trash.get()).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(trash.get(), 400, true).join("\n").toStdString(), "");
}

} // namespace
