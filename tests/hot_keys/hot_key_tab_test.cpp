/*
 * Drives the hot key settings page with real clicks and key presses, then checks what the user
 * sees, what the store holds and how many change events went out. A click on a box starts
 * recording, a valid key press is stored and announced on the event bus, and the row is rebuilt to
 * show it. Because the event and the rebuilt row arrive later and in no fixed order, the tests
 * poll for them and look widgets up again by name. Recording is a state of the shared HotKeyUtil,
 * so the tests also check when it ends.
 */
#include "event/event_bus.h"
#include "event/events.h"
#include "hot_key_fixture.h"
#include "pages/settings/settings_tab_hot_key_page.h"
#include "support/png_capture.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>

namespace {
class HotKeyTabTest : public HotKeyTest {
protected:
    // The subscription comes before the page, so every change the page makes is counted. The page
    // is shown because isVisible() is false for a label inside a hidden parent.
    void SetUp() override {
        HotKeyTest::SetUp();
        changes = eventBus().on<HotKeyChangedEvent>([this](const HotKeyChangedEvent&) { ++changed; });
        tab = new SettingsTabHotKeyPage(window.get());
        tab->setGeometry(0, 0, 560, 600);
        tab->show();
    }
    void TearDown() override {
        // Deleted before the base class takes down what the page was built on. A test that has
        // already deleted the page sets the pointer to null, which makes this a no-op.
        delete tab;
        HotKeyTest::TearDown();
    }
    // Rows replaced by a rebuild stay in the tree until their deferred deletion runs, and
    // findChild could return such an old box. Don't keep the result across a change: call this
    // again.
    QWidget* box(HotKeyType type) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // rows of a rebuild
        return tab->findChild<QWidget*>("hotKeyBox_" + HotKeyUtil::typeName(type));
    }
    bool hintShown(HotKeyType type) {
        auto* hint = tab->findChild<QLabel*>("hotKeyHint_" + HotKeyUtil::typeName(type));
        return hint && hint->isVisible();
    }
    QString stored(HotKeyType type) { return HiveUtil().getString(HotKeyUtil::settingsKey(type)); }

    SettingsTabHotKeyPage* tab = nullptr;
    EventSubscription changes;
    int changed = 0;
};
} // namespace

TEST_F(HotKeyTabTest, AFreshStoreShowsTheDefaultsInTheirOrder) {
    QStringList titles;
    for (QLabel* l : tab->findChildren<QLabel*>()) {
        titles << l->text();
    }
    for (const char* t : {"设置热键", "老板键", "同步数据", "本章查找替换", "全书查找替换", "一键排版",
                          "沉浸模式", "快捷输入", "+数字键"}) {
        EXPECT_TRUE(titles.contains(QString::fromUtf8(t))) << t;
    }
    // Each box is named by its row's action; the reader hears the key combination after it.
    const QList<std::tuple<HotKeyType, QString, QString>> shown = {
        {HotKeyType::boos, "老板键", "Alt + Ctrl + B"},
        {HotKeyType::sync, "同步数据", "Ctrl + S"},
        {HotKeyType::currentChapterFindReplace, "本章查找替换", "Ctrl + F"},
        {HotKeyType::fullBookFindReplace, "全书查找替换", "Ctrl + Shift + F"},
        {HotKeyType::format, "一键排版", "Ctrl + L"},
        {HotKeyType::immersiveMode, "沉浸模式", "Ctrl + K"},
    };
    // Starts below zero so that a first box at y = 0 passes. Positions are mapped to the page,
    // since y() alone is relative to each box's own parent.
    int lastY = -1;
    for (const auto& [type, action, text] : shown) {
        QWidget* b = box(type);
        ASSERT_NE(b, nullptr);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
        EXPECT_EQ(a->text(QAccessible::Name), action);
        EXPECT_EQ(a->text(QAccessible::Description), text);
        EXPECT_EQ(b->width(), 150);
        const int y = b->mapTo(tab, QPoint()).y();
        EXPECT_GT(y, lastY); // in the listed order
        lastY = y;
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(tab->findChild<QWidget*>("quickInputModifierBox"))->text(QAccessible::Value), "Ctrl");
    EXPECT_FALSE(HotKeyUtil::instance().isRecording());
}

TEST_F(HotKeyTabTest, RecordingStoresTheCombinationWithItsFinalKeyAndKeepsTheRowSelected) {
    click(box(HotKeyType::boos));
    EXPECT_TRUE(HotKeyUtil::instance().isRecording());
    EXPECT_TRUE(hintShown(HotKeyType::boos));
    EXPECT_FALSE(hintShown(HotKeyType::sync));
    tvlo::test::capturePng(tab, QStringLiteral("hot_key_tab_recording"));

    // Modifier keys alone, and combinations without Ctrl, Alt or Super, store nothing.
    QTest::keyClick(tab, Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyClick(tab, Qt::Key_Control, Qt::ControlModifier);
    QTest::keyClick(tab, Qt::Key_J);
    QTest::keyClick(tab, Qt::Key_J, Qt::ShiftModifier);
    // Lets pending work run first, so that an empty store and a count of zero mean nothing was
    // recorded, not that it is still on its way.
    pump();
    EXPECT_EQ(stored(HotKeyType::boos), "");
    EXPECT_EQ(changed, 0);

    QTest::keyClick(tab, Qt::Key_J, Qt::MetaModifier | Qt::AltModifier);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return changed == 1; }));
    // The stored names are crossed: the Super key (Qt's MetaModifier) is saved as "control", while
    // Ctrl is saved as "meta". Super + Alt + J thus gives ["alt","control"] and is shown as "Alt +
    // Super + J". The identifier is not compared, hence the separate checks of start and end.
    const QString json = stored(HotKeyType::boos);
    EXPECT_TRUE(json.startsWith(R"({"identifier":")"));
    EXPECT_TRUE(json.endsWith(R"(","key":{"usageCode":13},"modifiers":["alt","control"],"scope":"system"})"))
        << json.toStdString();
    EXPECT_TRUE(
        tvlo::test::waitUntil([&] { return box(HotKeyType::boos)->accessibleDescription() == "Alt + Super + J"; }));
    EXPECT_TRUE(hintShown(HotKeyType::boos));
    EXPECT_TRUE(HotKeyUtil::instance().isRecording());

    // Another press replaces it; a function key needs no modifier.
    QTest::keyClick(tab, Qt::Key_F5);
    // The row and the bus's delivery of the change arrive in either order.
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return changed == 2; }));
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return box(HotKeyType::boos)->accessibleDescription() == "F5"; }));
    // Checked again after the row has caught up, to show that no extra event came with it.
    EXPECT_EQ(changed, 2);
}

TEST_F(HotKeyTabTest, ImmersiveModeStaysInAppAndAClickElsewhereEndsRecording) {
    click(box(HotKeyType::immersiveMode));
    QTest::keyClick(tab, Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return changed == 1; }));
    // The scope depends on the action: this one is stored as "inapp", the boss key as "system".
    EXPECT_TRUE(
        stored(HotKeyType::immersiveMode).endsWith(R"("modifiers":["meta","shift"],"scope":"inapp"})"));

    QTest::mouseClick(tab, Qt::LeftButton, {}, QPoint(tab->width() - 5, tab->height() - 5));
    EXPECT_FALSE(HotKeyUtil::instance().isRecording());
    EXPECT_FALSE(hintShown(HotKeyType::immersiveMode));
    // Ctrl + U would be a valid combination, so the unchanged count shows that recording really
    // has stopped.
    QTest::keyClick(tab, Qt::Key_U, Qt::ControlModifier);
    pump();
    EXPECT_EQ(changed, 1);

    // Clicking another box moves the selection there.
    click(box(HotKeyType::sync));
    click(box(HotKeyType::format));
    EXPECT_TRUE(hintShown(HotKeyType::format));
    EXPECT_FALSE(hintShown(HotKeyType::sync));
    EXPECT_TRUE(HotKeyUtil::instance().isRecording());
    delete tab; // disposing of the tab ends recording
    // Keeps TearDown from deleting the page a second time.
    tab = nullptr;
    EXPECT_FALSE(HotKeyUtil::instance().isRecording());
}

TEST_F(HotKeyTabTest, TheQuickInputModifierIsChosenFromTheList) {
    click(tab->findChild<QWidget*>("quickInputModifierBox"));
    settle();
    QWidget* list = find("dropdownDialog");
    ASSERT_NE(list, nullptr);
    QStringList labels;
    for (int i = 0; i < 3; ++i) {
        labels << list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(i))->accessibleName();
    }
    EXPECT_EQ(labels, QStringList({"Super", "Ctrl", "Alt"}));
    // Rows are numbered from 0 in the order just checked, so row 2 is Alt.
    click(find("dropdownRow2"));
    settle();
    EXPECT_TRUE(
        tvlo::test::waitUntil([] { return HiveUtil().getString("hotkey_quick_input_modifier") == "alt"; }));
    EXPECT_EQ(HotKeyUtil::getQuickInputKeyModifier(), HotKeyModifier::alt);
    EXPECT_TRUE(tvlo::test::waitUntil([&] {
        // Inside the polled condition, because the old box may be waiting for deletion under the
        // same name and would still report "Ctrl".
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QAccessible::queryAccessibleInterface(tab->findChild<QWidget*>("quickInputModifierBox"))->text(QAccessible::Value) == "Alt";
    }));
    // The quick input modifier is not announced as a hot key change.
    EXPECT_EQ(changed, 0);
}
