// The chapter editor worked by keys alone and heard through a screen reader: the top bar's
// cells are buttons, a book closes with 返回, the panels open and give the text back, the
// writing lock starts from its dialog; toasts, the find counter and the lock's end are spoken.
#include "editor_page_fixture.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "pages/book/widgets/editor_search_box_widget.h"
#include "pages/book/widgets/right_sidebar_widget.h"
#include "support/accessibility_events.h"
#include "support/accessibility_walk.h"
#include "support/scripted_kiosk.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <functional>

namespace {

// Looked up again at each call, so no pointer is kept between steps. The result is dereferenced
// without a null check, and the tests call it after openWithBodyFocused has succeeded.
EditorTopBarLogic* ekrLock() {
    return ServiceLocator::instance().find<EditorTopBarLogic>();
}

// One Tab, or Ctrl+Tab out of a multi-line field that keeps Tab.
void ekrTab(bool back) {
    QWidget* now = QApplication::focusWidget();
    const auto* edit = qobject_cast<QTextEdit*>(now);
    const auto* plain = qobject_cast<QPlainTextEdit*>(now);
    // QTextEdit and QPlainTextEdit are unrelated classes, so each needs its own cast. A field with
    // tabChangesFocus off takes a plain Tab as text, and the walk would stay inside it.
    const bool keepsTab = (edit && !edit->tabChangesFocus()) || (plain && !plain->tabChangesFocus());
    Qt::KeyboardModifiers mods = keepsTab ? Qt::ControlModifier : Qt::NoModifier;
    if (back) mods |= Qt::ShiftModifier;
    // The focused widget must not be null here; ekrTabTo checks that before each step. Qt reports
    // Shift+Tab as Key_Backtab with Shift held, so the backward step sends that pair.
    QTest::keyClick(now, back ? Qt::Key_Backtab : Qt::Key_Tab, mods);
}

// Tabs until the focus is on the widget (or inside it, with inside); false when a whole round
// never reached it.
bool ekrTabTo(QWidget* target, bool back = false, bool inside = false) {
    // The bound ends the walk when the target is not on the Tab round, which would otherwise go
    // round forever. Focus is tested before the key is sent, so a target that already has the
    // keyboard returns true with no Tab pressed.
    for (int step = 0; step < 300; ++step) {
        QWidget* now = QApplication::focusWidget();
        if (now == target || (inside && target->isAncestorOf(now))) return true;
        if (!now) return false;
        ekrTab(back);
    }
    return false;
}

ChapterBodyTextEdit* ekrShownBody(QWidget* page) {
    // findChildren returns hidden widgets too, hence the visibility test. Null means no body is
    // showing yet, and openWithBodyFocused takes that as a reason to keep waiting.
    for (auto* body : page->findChildren<ChapterBodyTextEdit*>())
        if (body->isVisible()) return body;
    return nullptr;
}

} // namespace

// Gives the keyboard tests one starting point, the first chapter open with the caret's field
// focused, and a way to read a top bar cell as a screen reader sees it.
class EditorKeyboardTest : public EditorPageTest {
protected:
    // The editor on 第一章, its body with the keyboard.
    bool openWithBodyFocused() {
        // QApplication::focusWidget() is null while no window of the application is active, and
        // every Tab walk here starts from it.
        QApplication::setActiveWindow(window.get());
        setRecentChapter("c1");
        openEditor();
        // Failure is returned rather than asserted, because a gtest ASSERT can't be used in a
        // function that returns a value. Callers wrap the call in ASSERT_TRUE so that the test
        // stops there.
        if (!waitForChapter("c1")) return false;
        return tvlo::test::waitUntil([&] {
            pump();
            ChapterBodyTextEdit* body = ekrShownBody(page);
            return body && body->hasFocus();
        });
    }
    QAccessibleInterface* cellInterface(const char* name) const {
        // The interface is queried on each call and its state read afterwards, so a check made
        // after pump() sees the cell as it is then.
        return QAccessible::queryAccessibleInterface(page->topBar()->item(QString::fromLatin1(name)));
    }
};

TEST_F(EditorKeyboardTest, EveryTopBarCellIsAButtonNamedByItsLabelAndStatesWhatItCanDo) {
    ASSERT_TRUE(openWithBodyFocused());
    EditorTopBarWidget* bar = page->topBar();
    for (const QString& name : bar->itemNames()) {
        if (name == QLatin1String("sync")) continue; // the kit's own sync button
        EditorTopBarItem* cell = bar->item(name);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(cell);
        ASSERT_TRUE(iface) << name.toStdString();
        EXPECT_EQ(iface->role(), QAccessible::PushButton) << name.toStdString();
        EXPECT_EQ(iface->text(QAccessible::Name), cell->label()) << name.toStdString();
        ASSERT_TRUE(iface->actionInterface());
        EXPECT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        EXPECT_TRUE(cell->focusPolicy() & Qt::TabFocus) << name.toStdString();
        // Unavailable exactly while drawn disabled.
        EXPECT_EQ(bool(iface->state().disabled), !cell->isDrawnEnabled()) << name.toStdString();
    }
    EXPECT_TRUE(cellInterface("undo")->state().disabled) << "nothing to undo yet";
    EXPECT_FALSE(cellInterface("back")->state().disabled);

    // A panel's cell is checked while its panel is open; the others have no such state.
    EXPECT_TRUE(cellInterface("settingFormat")->state().checkable);
    EXPECT_FALSE(cellInterface("settingFormat")->state().checked);
    EXPECT_FALSE(cellInterface("back")->state().checkable);
    // The panel is opened through the sidebar's logic, not by pressing the cell, so the checked
    // state has to follow the sidebar and not just the cell's own click.
    ServiceLocator::instance().find<RightSidebarLogic>()->togglePanel(FeaturePanelType::settingFormat);
    pump();
    EXPECT_TRUE(cellInterface("settingFormat")->state().checked);
    // Pressed through its action, as a reader does.
    cellInterface("settingFormat")->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    pump();
    EXPECT_FALSE(cellInterface("settingFormat")->state().checked);
    // The cell and the sidebar are both checked: an unchecked cell alone would not prove that the
    // panel closed.
    EXPECT_EQ(ServiceLocator::instance().find<RightSidebarLogic>()->currentPanel(), FeaturePanelType::none);
}

TEST_F(EditorKeyboardTest, TheBookClosesFromTheKeyboardWithBack) {
    ASSERT_TRUE(openWithBodyFocused());
    // Back from the text, round the window, to the first cell.
    ASSERT_TRUE(ekrTabTo(page->topBar()->item("back"), true));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return router->currentRouteName() == "/";
    }));
    // The route is now "/", so the editor page is no longer the current one. The fixture's pointer
    // to it is dropped, and the shelf page is reached through the router.
    page = nullptr;
    // The keyboard is on the page that shows, not on nothing.
    QWidget* focused = QApplication::focusWidget();
    ASSERT_TRUE(focused);
    QWidget* shelf = router->currentRoute()->page;
    EXPECT_TRUE(focused == shelf || shelf->isAncestorOf(focused));
}

TEST_F(EditorKeyboardTest, ReferenceAndTypesettingOpenFromTheKeyboardAndTheTextComesBack) {
    ASSERT_TRUE(openWithBodyFocused());
    ChapterBodyTextEdit* body = ekrShownBody(page);
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    auto* view = page->rightSidebarSlot()->findChild<RightSidebarWidget*>();
    ASSERT_TRUE(view);
    // Each round ends with the keyboard back in the body, which is also where the first round
    // starts, so the two cells are tried under the same conditions.
    for (auto [cellName, type] : {std::pair{"reference", FeaturePanelType::reference},
                                  std::pair{"settingFormat", FeaturePanelType::settingFormat}}) {
        SCOPED_TRACE(cellName);
        EditorTopBarItem* cell = page->topBar()->item(QString::fromLatin1(cellName));
        ASSERT_TRUE(ekrTabTo(cell));
        QTest::keyClick(cell, Qt::Key_Space);
        pump();
        ASSERT_EQ(sidebar->currentPanel(), type);
        ASSERT_TRUE(view->panelView());
        EXPECT_TRUE(cellInterface(cellName)->state().checked);
        // Into the panel by Tab; closing it there gives the keyboard back to its cell.
        EXPECT_TRUE(ekrTabTo(view->panelView(), false, true));
        // Closed while the focus is inside the panel. This is the case where the keyboard could be
        // lost along with the panel's widgets.
        sidebar->togglePanel(type);
        pump();
        EXPECT_EQ(QApplication::focusWidget(), cell);
        // And from the bar the text is one Tab round away.
        EXPECT_TRUE(ekrTabTo(body));
    }
}

TEST_F(EditorKeyboardTest, TheWritingLockStartsFromTheKeyboardWithATarget) {
    // Installed before the editor opens and held until the test ends, so the lock works against
    // the scripted kiosk, whose count of enables is checked below.
    ScriptedKioskInstall kiosk;
    ASSERT_TRUE(openWithBodyFocused());
    EditorTopBarItem* lock = page->topBar()->item("lock");
    ASSERT_TRUE(ekrTabTo(lock, true));
    QTest::keyClick(lock, Qt::Key_Return);
    advance(300);
    ASSERT_EQ(OverlayManager::instance().dialogs().size(), 1);
    QWidget* dialog = OverlayManager::instance().dialogs().last();
    // Found by its object name, so renaming the field in the dialog breaks this lookup.
    auto* target = dialog->findChild<QLineEdit*>("lockTargetField");
    ASSERT_TRUE(target);
    ASSERT_TRUE(ekrTabTo(target));
    QTest::keyClicks(target, "2");
    // Return is pressed in the field itself, so the dialog is accepted without a walk to its
    // button.
    QTest::keyClick(target, Qt::Key_Return);
    advance(300);
    EXPECT_EQ(ekrLock()->lockState(), WritingLockState::active);
    // Exactly one enable is expected, so a lock that started twice from a single Return would fail
    // here. The cell's spoken name then carries the target that was typed: "2" becomes "2字".
    EXPECT_EQ(kiosk->enables, 1);
    EXPECT_EQ(lock->accessibleName(), "2字");
}

TEST_F(EditorKeyboardTest, AToastTheFindCounterAndTheLockEndingAreSpoken) {
    ScriptedKioskInstall kiosk;
    ASSERT_TRUE(openWithBodyFocused());
    // Created once the editor is open and before the toast, since the announcements checked below
    // start there.
    tvlo::test::HeardAccessibleEvents heard;

    HUDUtil::showToast(QStringLiteral("章节已保存"));
    advance(300);
    EXPECT_TRUE(heard.spoke(QStringLiteral("章节已保存"))) << heard.all().toStdString();

    auto* box = ServiceLocator::instance().find<EditorSearchBoxLogic>();
    box->switchSearchBarDisplay();
    pump();
    auto* boxView = page->findChild<EditorSearchBoxWidget*>();
    ASSERT_TRUE(boxView && boxView->isVisible());
    box->setSearchText(QStringLiteral("正文"));
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return heard.spoke(QStringLiteral("1/1"));
    })) << heard.all().toStdString();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(boxView->counterLabel())->role(), QAccessible::Notification);
    // The same call that opened the search box closes it again, before the lock part of the test
    // begins.
    box->switchSearchBarDisplay();
    pump();

    // Started through the logic, without the dialog, with a target of one word. The single
    // character typed below uses it up: the lock announces 1 remaining, "新" is typed, and the
    // state goes from active to inactive.
    ekrLock()->startLock({LockAppType::wordCount, 1});
    advance(300);
    ASSERT_EQ(ekrLock()->lockState(), WritingLockState::active);
    EXPECT_TRUE(heard.spoke(QStringLiteral("小黑屋剩余1字"))) << heard.all().toStdString();
    // The typed character has to land in the body to count towards the target, and the search box
    // was in use just before.
    focusBody(true);
    type("新");
    advance(20);
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        pump();
        return ekrLock()->lockState() == WritingLockState::inactive;
    }));
    EXPECT_TRUE(heard.spoke(QStringLiteral("小黑屋已解锁"))) << heard.all().toStdString();
}

TEST_F(EditorKeyboardTest, TheEditorsPanelsAndDialogsAreNamedControlsOnOneTabRound) {
    ASSERT_TRUE(openWithBodyFocused());
    auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
    auto* view = page->rightSidebarSlot()->findChild<RightSidebarWidget*>();
    ASSERT_TRUE(view);
    for (FeaturePanelType type :
         {FeaturePanelType::settingFormat, FeaturePanelType::settingMore, FeaturePanelType::reference}) {
        SCOPED_TRACE(int(type));
        sidebar->togglePanel(type);
        advance(300);
        QWidget* panel = view->panelView();
        ASSERT_TRUE(panel);
        // The problems are joined into one string and compared with "", so a failure prints the
        // list itself and not just a count.
        EXPECT_EQ(tvlo::test::accessibilityProblems(panel).join("\n").toStdString(), "");
        EXPECT_EQ(tvlo::test::tabWalkProblems(panel).join("\n").toStdString(), "");
        // Closed again before the next type, so each panel is checked by itself.
        sidebar->togglePanel(type);
        pump();
    }
    // Two lambdas have different types and can't share a braced list, so both are wrapped in
    // std::function.
    for (const auto& open : {std::function<void()>([&] { menu()->showCreateVolumeDialog(); }),
                             std::function<void()>([&] { menu()->showCreateChapterDialog(std::nullopt); })}) {
        open();
        advance(300);
        ASSERT_EQ(OverlayManager::instance().dialogs().size(), 1);
        OverlayEntry* dialog = OverlayManager::instance().dialogs().last();
        EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "") << dialog->title().toStdString();
        EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "") << dialog->title().toStdString();
        // Escape goes to whichever widget has the focus, so this also needs the dialog to have
        // taken the keyboard. The dialog must be gone before the next round, which expects exactly
        // one.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        advance(300);
        EXPECT_TRUE(OverlayManager::instance().dialogs().isEmpty());
    }
}
