// The test kit's accessibility checker catches a view the pointer presses that the keyboard and
// a reader cannot reach, whether or not it is built on the kit's press control.
#include "support/accessibility_walk.h"
#include "view_fixture.h"
#include "widget/mouse_hover.h"
#include "widget/press_control.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>

namespace {

// A cell that takes the press itself, as views did before they were the kit's controls.
class SelfPressedCell : public QWidget {
public:
    explicit SelfPressedCell(QWidget* parent) : QWidget(parent) { setCursor(Qt::PointingHandCursor); }
    int presses = 0;

protected:
    void mouseReleaseEvent(QMouseEvent*) override { ++presses; }
};

} // namespace

class AccessibilityCheckerTest : public ViewKitTest {
protected:
    void SetUp() override {
        PressControl::install();
        ViewKitTest::SetUp();
        QApplication::setActiveWindow(window.get());
        root = new QWidget(window.get());
        root->setGeometry(0, 0, 400, 200);
        root->show();
    }
    QWidget* root = nullptr;
};

TEST_F(AccessibilityCheckerTest, AViewThePointerPressesOutsideTheKitFailsUntilItIsANamedControl) {
    auto* kitted = new MouseHover(root);
    kitted->setGeometry(0, 0, 60, 30);
    kitted->setAccessibleName(QStringLiteral("目录"));
    kitted->setOnTap([](QWidget*, QPoint) {});
    auto* cell = new SelfPressedCell(root);
    cell->setObjectName(QStringLiteral("selfPressedCell"));
    cell->setGeometry(70, 0, 60, 30);
    new QLabel(QStringLiteral("返回"), cell); // its label, read by nobody
    kitted->show();
    cell->show();
    kitted->setFocus(Qt::TabFocusReason);

    const QString problems = tvlo::test::accessibilityProblems(root).join("\n");
    EXPECT_TRUE(problems.contains(QStringLiteral("QWidget#selfPressedCell"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("cannot take the focus"))) << problems.toStdString();
    EXPECT_TRUE(problems.contains(QStringLiteral("without a Press action"))) << problems.toStdString();
    EXPECT_FALSE(problems.contains(QStringLiteral("目录"))) << problems.toStdString();
    const QString walk = tvlo::test::tabWalkProblems(root).join("\n");
    EXPECT_TRUE(walk.contains(QStringLiteral("Tab never reached QWidget#selfPressedCell"))) << walk.toStdString();

    // A stock button, and the kit's area, pass; so does a label inside the kit's area.
    delete cell;
    auto* button = new QPushButton(QStringLiteral("确定"), root);
    button->setGeometry(140, 0, 60, 30);
    button->show();
    auto* label = new QLabel(QStringLiteral("目录"), kitted);
    label->setCursor(Qt::PointingHandCursor);
    label->show();
    EXPECT_EQ(tvlo::test::accessibilityProblems(root).join("\n").toStdString(), "");
    EXPECT_EQ(tvlo::test::tabWalkProblems(root).join("\n").toStdString(), "");
}
