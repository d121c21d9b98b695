// The settings dialog as a keyboard and screen-reader user meets it: every tab of it, with
// the signed-in rows, the app lock and the hot keys installed as the program installs them.
#include "hot_key_fixture.h"
#include "pages/settings/app_lock_control.h"
#include "pages/settings/settings_dialog.h"
#include "pages/settings/settings_general_me_page.h"
#include "pages/settings/settings_tab_hot_key_page.h"
#include "support/accessibility_walk.h"
#include "widget/settings_list_item_widget.h"

#include <QAccessible>
#include <QLabel>
#include <QStackedWidget>

namespace {
class SettingsDialogKeyboardTest : public HotKeyTest {
protected:
    // The app lock, the hot key tab and the signed-in user are all put in place before show(), so
    // the dialog is opened with them there. The window is made active first because hasFocus()
    // holds only in an active window.
    void SetUp() override {
        HotKeyTest::SetUp();
        AppLockControl::install();
        SettingsDialog::setTabBuilder(SettingsDialog::hotKeyTab, [] { return new SettingsTabHotKeyPage(); });
        UserEntity u;
        u.userId = 42;
        u.nick = QStringLiteral("青山");
        Account::instance().setSignedIn(u, "token-1");
        pump();
        QApplication::setActiveWindow(window.get());
        SettingsDialog::show();
        settle();
    }
    // The builder and the control are static and would carry over into later tests, so both are
    // emptied before the base fixture is torn down.
    void TearDown() override {
        SettingsDialog::setTabBuilder(SettingsDialog::hotKeyTab, {});
        SettingsGeneralMePage::setAppLockControl({});
        HotKeyTest::TearDown();
    }
    QWidget* entry(int i) { return find(QStringLiteral("settingsTabEntry%1").arg(i)); }
    // Qt owns the returned interface, so callers must not delete it. It is null for a null widget,
    // and the tests use it unchecked: a wrong object name ends in a crash, not a failed
    // expectation.
    static QAccessibleInterface* accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }
};
} // namespace

TEST_F(SettingsDialogKeyboardTest, TheTabsAreAPageTabListWalkedByArrowsAndEveryTabPassesTheChecks) {
    OverlayEntry* dialog = overlay().dialogs().last();
    EXPECT_EQ(accessible(find("settingsLeftBar"))->role(), QAccessible::PageTabList);
    auto* stack = find<QStackedWidget>("settingsTabStack");
    entry(0)->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < SettingsDialog::tabCount; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            // Arrows only move the focus; Return opens the page. For i = 1, Right on entry 0
            // focuses entry 1 and Return then brings up page 1.
            QTest::keyClick(entry(i - 1), Qt::Key_Right);
            ASSERT_TRUE(entry(i)->hasFocus());
            QTest::keyClick(entry(i), Qt::Key_Return);
            pump();
        }
        EXPECT_EQ(stack->currentIndex(), i);
        for (int j = 0; j < SettingsDialog::tabCount; ++j) {
            EXPECT_EQ(accessible(entry(j))->role(), QAccessible::PageTab);
            // Checked on every entry, so a tab that stays selected after another is opened is
            // caught too.
            EXPECT_EQ(accessible(entry(j))->state().selected, i == j) << j;
        }
        auto* heading = stack->currentWidget()->findChild<QLabel*>(QStringLiteral("tabHeading"));
        ASSERT_NE(heading, nullptr);
        EXPECT_EQ(accessible(heading)->role(), QAccessible::Heading);
        EXPECT_EQ(accessible(heading)->text(QAccessible::Name), SettingsDialog::tabEntries()[i].label);
        // Joined into one text, so that a failure prints the problems themselves instead of a
        // count.
        EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");
        EXPECT_EQ(tvlo::test::tabWalkProblems(dialog, 400, true).join("\n").toStdString(), "");
        // The Tab walk may leave the focus elsewhere. The next Right starts from this entry, and
        // after the last round so does the Down below.
        entry(i)->setFocus(Qt::TabFocusReason);
    }
    // Round at the end.
    QTest::keyClick(entry(SettingsDialog::tabCount - 1), Qt::Key_Down);
    EXPECT_TRUE(entry(0)->hasFocus());
}

TEST_F(SettingsDialogKeyboardTest, TheGeneralTabsControlsCarryTheirRoleNameAndState) {
    QWidget* tab = find<QStackedWidget>("settingsTabStack")->widget(0);
    auto* check = tab->findChild<SettingsCheckBox*>();
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(accessible(check)->role(), QAccessible::CheckBox);
    EXPECT_EQ(accessible(check)->text(QAccessible::Name), QStringLiteral("显示新建书籍卡片"));
    // Compared with the widget's own state, so the test does not depend on which setting is the
    // default.
    EXPECT_EQ(accessible(check)->state().checked, check->isChecked());
    QWidget* interval = tab->findChild<QWidget*>(QStringLiteral("syncIntervalBox"));
    EXPECT_EQ(accessible(interval)->role(), QAccessible::ComboBox);
    EXPECT_EQ(accessible(interval)->text(QAccessible::Name), QStringLiteral("自动云端同步"));
    // The name says what the box sets, the value which choice is current: here, no automatic sync.
    EXPECT_EQ(accessible(interval)->text(QAccessible::Value), QStringLiteral("不自动同步"));
    // Down opens its list, as a combo box's does.
    interval->setFocus(Qt::TabFocusReason);
    QTest::keyClick(interval, Qt::Key_Down);
    settle();
    // The list is a dialog of its own, so it is looked up from the fixture and not inside the tab.
    EXPECT_NE(find("dropdownDialog"), nullptr);
}
