/*
 * Drives the kit's controls by keys and through Qt's accessibility interface, to check that both
 * ways reach the same callbacks and report the right state. The fixture installs PressControl
 * before the window exists, makes the window active and puts the focus in a line edit, from which
 * the tests walk the Tab order. They then add controls to the window, send keys or accessible
 * actions, and compare roles, names, states, callback counts and the focus. For dialogs and menus
 * they also check that the focus goes in on opening and returns to where it was.
 */
#include "widget/press_control.h"
#include "support/accessibility_walk.h"
#include "view_fixture.h"
#include "widget/choice_group.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/custom_switch.h"
#include "widget/desktop_dialog_action_button.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/selector_field.h"
#include "widget/settings_list_item_widget.h"
#include "widget/single_field_dialog.h"
#include "widget/text_fields.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTest>

namespace {

QAccessibleInterface* accessible(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }

// A control without an action interface gives an empty list, so callers can use contains without a
// null check. The accessible interface itself is taken to exist.
QStringList actions(QWidget* w) {
    auto* a = accessible(w)->actionInterface();
    return a ? a->actionNames() : QStringList{};
}

// Direct children only, so the ring of a control nested inside does not count; a ring that was not
// made and a hidden one both read as not shown.
bool ringShown(QWidget* w) {
    auto* ring = w->findChild<QWidget*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly);
    return ring && ring->isVisible();
}

} // namespace

class KeyboardTest : public ViewKitTest {
protected:
    void SetUp() override {
        // As the program does at its start, before any window's interface is made.
        PressControl::install();
        ViewKitTest::SetUp();
        // Qt gives the keyboard focus within the active window, and hasFocus would stay false
        // without this.
        QApplication::setActiveWindow(window.get());
        // Made first, so it comes before the controls that the tests add in the window's Tab
        // order. The window owns it.
        field = new QLineEdit(window.get());
        field->setGeometry(10, 10, 100, 24);
        field->show();
        field->setFocus();
    }
    // A side-bar style entry: an icon area with a separate label child.
    MouseHover* entry(const QString& label, int y) {
        auto* h = new MouseHover(window.get());
        h->setGeometry(10, y, 120, 30);
        auto* row = new QHBoxLayout(h);
        row->addWidget(new QLabel(label));
        h->show();
        return h;
    }
    QLineEdit* field = nullptr;
};

TEST_F(KeyboardTest, APressAreaWithATapIsANamedButtonForKeysAndReaders) {
    int taps = 0, menus = 0;
    QPoint at;
    MouseHover* h = entry(QStringLiteral("码字台"), 50);
    h->setOnTap([&](QWidget*, QPoint p) {
        ++taps;
        at = p;
    });
    // The name comes from the label child until one is set on the area; a set name then wins.
    EXPECT_EQ(accessible(h)->role(), QAccessible::PushButton);
    EXPECT_EQ(accessible(h)->text(QAccessible::Name), QStringLiteral("码字台"));
    window->setWindowTitle(QStringLiteral("Tavlio"));
    EXPECT_EQ(accessible(window.get())->role(), QAccessible::Window);
    EXPECT_EQ(accessible(window.get())->text(QAccessible::Name), QStringLiteral("Tavlio"));
    h->setAccessibleName(QStringLiteral("码字台页"));
    EXPECT_EQ(accessible(h)->text(QAccessible::Name), QStringLiteral("码字台页"));
    EXPECT_TRUE(actions(h).contains(QAccessibleActionInterface::pressAction()));
    EXPECT_FALSE(actions(h).contains(QAccessibleActionInterface::showMenuAction()));
    accessible(h)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 1);
    // A press without a mouse has no position of its own, so the tap gets the middle of the area:
    // (69, 64) for the rectangle (10, 50) 120 x 30 in QRect's integer arithmetic.
    EXPECT_EQ(at, h->geometry().center());

    // A click does not move the focus (the caret stays in the field) and shows no ring.
    QTest::mouseClick(h, Qt::LeftButton);
    EXPECT_EQ(taps, 2);
    EXPECT_TRUE(field->hasFocus());

    QTest::keyClick(field, Qt::Key_Tab);
    ASSERT_TRUE(h->hasFocus());
    EXPECT_TRUE(ringShown(h));
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) QTest::keyClick(h, key);
    // Two taps before and one from each of the three keys make 5.
    EXPECT_EQ(taps, 5);
    QTest::keyClick(h, Qt::Key_Tab);
    EXPECT_FALSE(ringShown(h));

    // The secondary tap is the menu: Menu key, Shift+F10, ShowMenu.
    h->setOnSecondaryTap([&](QWidget*, QPoint) { ++menus; });
    h->setFocus(Qt::TabFocusReason);
    QTest::keyClick(h, Qt::Key_Menu);
    QTest::keyClick(h, Qt::Key_F10, Qt::ShiftModifier);
    accessible(h)->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_EQ(menus, 3);
    EXPECT_TRUE(accessible(h)->state().hasPopup);

    // A disabled area still reports its state but ignores the press action, so the count stays at
    // 5.
    h->setEnabled(false);
    EXPECT_TRUE(accessible(h)->state().disabled);
    accessible(h)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(taps, 5);
}

TEST_F(KeyboardTest, AnAreaWithoutATapStaysOutOfTheFocusChain) {
    MouseHover* h = entry(QStringLiteral("提示"), 50);
    EXPECT_EQ(h->focusPolicy(), Qt::NoFocus);
    // Client is the plain role of a container: with nothing to press, the area is no button to a
    // screen reader.
    EXPECT_EQ(accessible(h)->role(), QAccessible::Client);
    // The Tab stop comes and goes with the tap: a callback adds it, even one that does nothing,
    // and an empty one takes it away again.
    h->setOnTap([](QWidget*, QPoint) {});
    EXPECT_EQ(h->focusPolicy(), Qt::TabFocus);
    h->setOnTap({});
    EXPECT_EQ(h->focusPolicy(), Qt::NoFocus);
    // An owner's own policy is kept.
    h->setFocusPolicy(Qt::StrongFocus);
    h->setOnTap([](QWidget*, QPoint) {});
    EXPECT_EQ(h->focusPolicy(), Qt::StrongFocus);
}

TEST_F(KeyboardTest, ActionButtonsAndSwitchesCarryTheirState) {
    int pressed = 0;
    // Built without a callback, the button is disabled and out of the Tab order; setOnPressed is
    // what enables it.
    auto* b = new DesktopDialogActionButton(QStringLiteral("保存"), {}, DesktopDialogActionStyle::primary, window.get());
    b->show();
    EXPECT_EQ(accessible(b)->role(), QAccessible::PushButton);
    EXPECT_EQ(accessible(b)->text(QAccessible::Name), QStringLiteral("保存"));
    EXPECT_TRUE(accessible(b)->state().disabled);
    EXPECT_EQ(b->focusPolicy(), Qt::NoFocus);
    b->setOnPressed([&] { ++pressed; });
    EXPECT_FALSE(accessible(b)->state().disabled);
    b->setFocus(Qt::TabFocusReason);
    QTest::keyClick(b, Qt::Key_Space);
    accessible(b)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(pressed, 2);

    std::vector<bool> asked;
    auto* s = new CustomSwitch(true, [&](bool v) { asked.push_back(v); }, window.get());
    s->setAccessibleName(QStringLiteral("段落缩进"));
    s->show();
    EXPECT_EQ(accessible(s)->role(), QAccessible::CheckBox);
    EXPECT_TRUE(accessible(s)->state().checkable);
    EXPECT_TRUE(accessible(s)->state().checked);
    s->setFocus(Qt::TabFocusReason);
    QTest::keyClick(s, Qt::Key_Space);
    // The callback gets the value asked for, the opposite of the current one: a switch that is on
    // asks for false. The test then sets it, as an owner would, and the checked state follows.
    ASSERT_EQ(asked, std::vector<bool>{false});
    s->setValue(false);
    EXPECT_FALSE(accessible(s)->state().checked);
}

TEST_F(KeyboardTest, AnAlertHoldsTheFocusAndGivesItBack) {
    int cancelled = 0, confirmed = 0;
    MouseHover* opener = entry(QStringLiteral("删除"), 50);
    // One dialog object is shown twice, and the opener's tap holds it by reference, so it has to
    // outlive both openings.
    CustomAlertDialog a;
    a.title = QStringLiteral("删除章节");
    a.content = QStringLiteral("是否确认删除章节？");
    a.onCancel = [&] { ++cancelled; };
    a.onConfirm = [&] { ++confirmed; };
    opener->setOnTap([&](QWidget*, QPoint) { a.show(); });
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_Return);
    advance(200);
    OverlayEntry* dialog = overlay().dialogs().last();
    QAccessibleInterface* iface = accessible(dialog);
    EXPECT_EQ(iface->role(), QAccessible::Dialog);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("删除章节"));
    EXPECT_TRUE(iface->state().modal);
    QAccessibleInterface* message = accessible(dialog->findChild<QWidget*>(QStringLiteral("alertMessage")));
    EXPECT_EQ(message->role(), QAccessible::StaticText);
    EXPECT_EQ(message->text(QAccessible::Name), QStringLiteral("是否确认删除章节？"));
    // The problems are joined into one text and compared with an empty one, so that a failure
    // prints them.
    EXPECT_EQ(tvlo::test::accessibilityProblems(dialog).join("\n").toStdString(), "");

    // The focus starts on the default button; Tab and Shift+Tab go round inside.
    QWidget* confirm = dialog->findChild<QWidget*>(QStringLiteral("confirmButton"));
    QWidget* cancel = dialog->findChild<QWidget*>(QStringLiteral("cancelButton"));
    QWidget* close = dialog->findChild<QWidget*>(QStringLiteral("closeButton"));
    // The round is close, cancel, confirm: Tab from confirm, the last, goes to close, and
    // Shift+Tab from close goes back to confirm, so the focus stays in the dialog.
    EXPECT_TRUE(confirm->hasFocus());
    QTest::keyClick(confirm, Qt::Key_Tab);
    EXPECT_TRUE(close->hasFocus());
    QTest::keyClick(close, Qt::Key_Backtab);
    EXPECT_TRUE(confirm->hasFocus());
    QTest::keyClick(confirm, Qt::Key_Backtab);
    EXPECT_TRUE(cancel->hasFocus());
    EXPECT_EQ(tvlo::test::tabWalkProblems(dialog).join("\n").toStdString(), "");

    // Escape is the close button: no cancel, and the opener has the focus again.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    advance(200);
    EXPECT_TRUE(overlay().dialogs().isEmpty());
    EXPECT_EQ(cancelled + confirmed, 0);
    EXPECT_TRUE(opener->hasFocus());

    // Again, confirmed by Enter on the default button.
    QTest::keyClick(opener, Qt::Key_Space);
    advance(200);
    // The key goes to whatever has the focus, so this also checks that the second opening put it
    // on the confirm button.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    advance(200);
    EXPECT_EQ(confirmed, 1);
    EXPECT_TRUE(opener->hasFocus());
}

TEST_F(KeyboardTest, EnterInTheOneFieldSubmitsWhenTheConfirmButtonAllows) {
    QStringList results;
    SingleFieldDialog d;
    d.title = QStringLiteral("新建分组");
    d.onConfirm = [&](const QString& t) { results << t; };
    d.show();
    advance(200);
    auto* edit = overlay().dialogs().last()->findChild<QLineEdit*>(QStringLiteral("singleFieldInput"));
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->hasFocus());
    // Empty: refused, the dialog stays.
    QTest::keyClick(edit, Qt::Key_Return);
    advance(200);
    // Enter acts as the confirm button does, and that one refuses an empty text, so no result is
    // added.
    EXPECT_EQ(overlay().dialogs().size(), 1);
    edit->insert(QStringLiteral("灵感"));
    QTest::keyClick(edit, Qt::Key_Return);
    advance(200);
    EXPECT_EQ(results, QStringList{QStringLiteral("灵感")});
    EXPECT_TRUE(overlay().dialogs().isEmpty());
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(KeyboardTest, APopoverIsAMenuDrivenByArrows) {
    QStringList ran;
    MouseHover* opener = entry(QStringLiteral("更多操作"), 50);
    CustomPopoverMenu m;
    m.anchorContext = opener;
    // Each action keeps its own copy of the text, as the loop variable is gone by the time an item
    // runs; ran outlives them and is held by reference.
    for (const QString& t : {QStringLiteral("重命名"), QStringLiteral("删除")})
        m.items.append({t, {}, {}, [&ran, t] { ran << t; }, {}});
    // m is captured by reference and opened twice, first by Shift+F10 and then by the Menu key.
    opener->setOnSecondaryTap([&](QWidget*, QPoint) { m.show(); });
    opener->setFocus(Qt::TabFocusReason);
    QTest::keyClick(opener, Qt::Key_F10, Qt::ShiftModifier);
    advance(200);
    QWidget* menu = topContent();
    EXPECT_EQ(accessible(menu)->role(), QAccessible::PopupMenu);
    QWidget* first = menu->findChild<QWidget*>(QStringLiteral("popoverItem0"));
    QWidget* second = menu->findChild<QWidget*>(QStringLiteral("popoverItem1"));
    EXPECT_EQ(accessible(first)->role(), QAccessible::MenuItem);
    EXPECT_TRUE(first->hasFocus());
    // Up on the first item wraps to the last, and Down on the last wraps back.
    QTest::keyClick(first, Qt::Key_Up);
    EXPECT_TRUE(second->hasFocus());
    QTest::keyClick(second, Qt::Key_Down);
    EXPECT_TRUE(first->hasFocus());
    QTest::keyClick(first, Qt::Key_Escape);
    advance(200);
    EXPECT_TRUE(ran.isEmpty());
    EXPECT_TRUE(opener->hasFocus());
    QTest::keyClick(opener, Qt::Key_Menu);
    advance(200);
    // The focus starts on the first item again, so one Down reaches the second and Enter runs it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    advance(200);
    EXPECT_EQ(ran, QStringList{QStringLiteral("删除")});
}

TEST_F(KeyboardTest, CtrlTabLeavesAMultiLineField) {
    auto* body = new QPlainTextEdit(window.get());
    body->setGeometry(10, 100, 200, 100);
    body->show();
    MouseHover* next = entry(QStringLiteral("保存"), 220);
    next->setOnTap([](QWidget*, QPoint) {});
    body->setFocus(Qt::TabFocusReason);
    QTest::keyClick(body, Qt::Key_Tab);
    EXPECT_TRUE(body->hasFocus()) << "a plain Tab is the field's";
    QTest::keyClick(body, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_TRUE(next->hasFocus());
    body->setFocus(Qt::TabFocusReason);
    QTest::keyClick(body, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(field->hasFocus());
    // The text holds the one tab character of the plain Tab; the two Ctrl combinations moved the
    // focus and typed nothing.
    EXPECT_EQ(body->toPlainText(), QStringLiteral("\t"));
}

TEST_F(KeyboardTest, ARowOfOptionsIsATabListOrAGroupOfRadiosOrAListAndArrowsMoveWithinIt) {
    struct Case {
        ChoiceGroup::Kind kind;
        QAccessible::Role container, option;
        // Left and Right move too; a list's rows keep them.
        bool across = true;
    } cases[] = {{ChoiceGroup::Kind::tabs, QAccessible::PageTabList, QAccessible::PageTab},
                 {ChoiceGroup::Kind::choices, QAccessible::Client, QAccessible::RadioButton},
                 {ChoiceGroup::Kind::rows, QAccessible::List, QAccessible::ListItem, false}};
    for (const Case& c : cases) {
        auto* row = new QWidget(window.get());
        row->setGeometry(10, 50, 400, 40);
        auto* line = new QHBoxLayout(row);
        auto* group = new ChoiceGroup(row, c.kind);
        QList<MouseHover*> options;
        QStringList picked;
        for (const QString& t : {QStringLiteral("章节"), QStringLiteral("大纲"), QStringLiteral("角色")}) {
            auto* o = new MouseHover(row);
            o->setAccessibleName(t);
            // As the pages do, the current option has no tap of its own.
            if (t != QStringLiteral("章节")) o->setOnTap([&picked, t](QWidget*, QPoint) { picked << t; });
            line->addWidget(o);
            group->add(o, t == QStringLiteral("章节"));
            options << o;
        }
        row->show();
        EXPECT_EQ(accessible(row)->role(), c.container);
        // A radio button tells its choice by the checked state, while tabs and list items use the
        // selected state.
        auto state = [&](int i) {
            const QAccessible::State s = accessible(options[i])->state();
            return c.kind == ChoiceGroup::Kind::choices ? s.checked : s.selected;
        };
        for (int i = 0; i < 3; ++i) EXPECT_EQ(accessible(options[i])->role(), c.option);
        EXPECT_TRUE(state(0));
        EXPECT_FALSE(state(1));
        EXPECT_EQ(tvlo::test::accessibilityProblems(row).join("\n").toStdString(), "");

        // Every option is a Tab stop, the current one too.
        QTest::keyClick(field, Qt::Key_Tab);
        // The current option has no tap, which would leave a lone area out of the Tab order; being
        // in the group is what makes it a stop.
        ASSERT_TRUE(options[0]->hasFocus());
        QTest::keyClick(options[0], Qt::Key_Tab);
        EXPECT_TRUE(options[1]->hasFocus());
        // Arrows go round within the row; a hidden option is passed over.
        QTest::keyClick(options[1], c.across ? Qt::Key_Right : Qt::Key_Down);
        EXPECT_TRUE(options[2]->hasFocus());
        // Down moves in all three kinds, and from the last option it goes round to the first.
        QTest::keyClick(options[2], Qt::Key_Down);
        EXPECT_TRUE(options[0]->hasFocus());
        QTest::keyClick(options[0], c.across ? Qt::Key_Left : Qt::Key_Up);
        EXPECT_TRUE(options[2]->hasFocus());
        options[1]->hide();
        QTest::keyClick(options[2], Qt::Key_Up);
        EXPECT_TRUE(options[0]->hasFocus());
        options[1]->show();
        if (!c.across) {
            QTest::keyClick(options[0], Qt::Key_Right);
            EXPECT_TRUE(options[0]->hasFocus());
        }
        QTest::keyClick(options[0], c.across ? Qt::Key_Right : Qt::Key_Down);
        // Moving with the arrows does not pick: the tap runs on Space, and picked then holds that
        // one name.
        QTest::keyClick(options[1], Qt::Key_Space);
        EXPECT_EQ(picked, QStringList{QStringLiteral("大纲")});
        // The tap just recorded the name; marking the new current option is a separate step, done
        // with setCurrent.
        group->setCurrent(1);
        EXPECT_FALSE(state(0));
        EXPECT_TRUE(state(1));
        // An option losing its tap stays in the row's focus chain.
        options[0]->setOnTap({});
        EXPECT_EQ(options[0]->focusPolicy(), Qt::TabFocus);
        // The row goes before the next kind is built, so that the first Tab from the field meets
        // the new options.
        delete row;
        field->setFocus();
    }
}

TEST_F(KeyboardTest, ASelectorIsAComboBoxWithItsValueAndDownOpensIt) {
    int opened = 0;
    QString shown = QStringLiteral("1分钟");
    auto* box = SettingsListItemWidget::selectorBox(shown, 150, [&](QWidget*) { ++opened; });
    // selectorBox takes no parent; the window becomes the owner here. setParent leaves the widget
    // hidden, so show has to come after it.
    box->setParent(window.get());
    box->setAccessibleName(QStringLiteral("自动云端同步"));
    box->move(10, 50);
    box->show();
    EXPECT_EQ(accessible(box)->role(), QAccessible::ComboBox);
    EXPECT_EQ(accessible(box)->text(QAccessible::Name), QStringLiteral("自动云端同步"));
    EXPECT_EQ(accessible(box)->text(QAccessible::Value), QStringLiteral("1分钟"));
    box->setFocus(Qt::TabFocusReason);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Return);
    EXPECT_EQ(opened, 2);

    SelectorField::Source source;
    // The field asks this function for its text, so changing shown is enough for the value read
    // next to be the new one, with no call on the picker.
    source.text = [&] { return shown; };
    auto* picker = new SelectorField(source, false, window.get());
    EXPECT_EQ(accessible(picker)->role(), QAccessible::ComboBox);
    shown = QStringLiteral("2026年");
    EXPECT_EQ(accessible(picker)->text(QAccessible::Value), QStringLiteral("2026年"));

    auto* check = new SettingsCheckBox(QStringLiteral("显示新建书籍卡片"), true, [] {}, window.get());
    EXPECT_EQ(accessible(check)->role(), QAccessible::CheckBox);
    EXPECT_TRUE(accessible(check)->state().checked);
}

TEST_F(KeyboardTest, AHeadingAndTextFieldsAreNamed) {
    auto* title = new QLabel(QStringLiteral("青年之家"), window.get());
    // Marking the label changes its role to a heading while the name stays the text it shows.
    PressControl::setHeading(title);
    title->show();
    EXPECT_EQ(accessible(title)->role(), QAccessible::Heading);
    EXPECT_EQ(accessible(title)->text(QAccessible::Name), QStringLiteral("青年之家"));

    // A field in a box of the kit, named by a label beside the box.
    auto* row = new QWidget(window.get());
    row->setGeometry(10, 100, 400, 40);
    auto* line = new QHBoxLayout(row);
    auto* label = new QLabel(QStringLiteral("书名"), row);
    CenteredSingleLineTextField::Options o;
    o.hintText = QStringLiteral("请输入书名");
    // The widget to name is the line edit inside the box, reached through edit(), not the box
    // around it.
    auto* boxed = new CenteredSingleLineTextField(o, row);
    line->addWidget(label);
    line->addWidget(boxed);
    // Named by its placeholder, then by the label that names it once there is one.
    auto* plain = new QLineEdit(window.get());
    plain->setPlaceholderText(QStringLiteral("搜索标题"));
    auto* body = new QTextEdit(window.get());
    body->setPlaceholderText(QStringLiteral("请输入简介"));
    auto* own = new QLineEdit(window.get());
    own->setPlaceholderText(QStringLiteral("请输入"));
    own->setAccessibleName(QStringLiteral("验证码"));
    row->show();
    for (QWidget* w : {static_cast<QWidget*>(plain), static_cast<QWidget*>(body), static_cast<QWidget*>(own)})
        w->show();
    EXPECT_EQ(accessible(boxed->edit())->text(QAccessible::Name), QStringLiteral("请输入书名"));
    EXPECT_EQ(accessible(plain)->text(QAccessible::Name), QStringLiteral("搜索标题"));
    EXPECT_EQ(accessible(body)->text(QAccessible::Name), QStringLiteral("请输入简介"));
    EXPECT_EQ(accessible(own)->text(QAccessible::Name), QStringLiteral("验证码"));
    label->setBuddy(boxed->edit());
    plain->setPlaceholderText(QStringLiteral("搜索标题或大纲"));
    // Names are brought up to date as a field takes the focus, so both are focused in turn and
    // pending events are processed before the names are read again. The label now wins over the
    // placeholder in the boxed field.
    for (QWidget* w : {static_cast<QWidget*>(boxed->edit()), static_cast<QWidget*>(plain)}) {
        w->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    EXPECT_EQ(accessible(boxed->edit())->text(QAccessible::Name), QStringLiteral("书名"));
    EXPECT_EQ(accessible(plain)->text(QAccessible::Name), QStringLiteral("搜索标题或大纲"));
    // An empty field shows its new placeholder: the name follows without a focus change.
    plain->setPlaceholderText(QStringLiteral("搜索大纲"));
    // repaint paints at once, so the new name can be read without running the event loop.
    plain->repaint();
    EXPECT_EQ(accessible(plain)->text(QAccessible::Name), QStringLiteral("搜索大纲"));
    EXPECT_EQ(accessible(own)->text(QAccessible::Name), QStringLiteral("验证码"));
}
