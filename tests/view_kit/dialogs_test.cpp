/*
 * Opens each kind of dialog on the fixture's shared overlay and checks what a user would meet:
 * when callbacks run, which dialogs stay open, sizes, colours, focus and painted pixels. A typical
 * test fills in a plain dialog object, calls show(), steps time with advance(200) so the opening
 * has ended, then finds widgets by object name and sends them mouse or key events. Closing takes
 * another advance(200) before the list of dialogs is checked. Because the overlay outlives a
 * single show(), tests that loop over themes or cases call overlay().reset() so that one pass does
 * not see the dialog of another.
 */
#include "support/coro.h"
#include "support/png_capture.h"
#include "view_fixture.h"
#include "widget/app_hud.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/dropdown_dialog.h"
#include "widget/elided_text_view.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

class DialogTest : public ViewKitTest {};

// The click only starts the closing. At 199 onConfirm has still not run, and the one further step
// to 200 runs it together with onDismiss.
TEST_F(DialogTest, AlertConfirmRunsAfterTheCardHasLeft) {
    bool confirmed = false, dismissed = false;
    CustomAlertDialog a;
    a.content = QStringLiteral("确定删除吗？");
    a.onConfirm = [&] {
        confirmed = true;
        // Checked inside the callback because the order matters: a confirm action may open another
        // dialog, so the old one has to be off the overlay by then.
        EXPECT_TRUE(overlay().dialogs().isEmpty());
    };
    a.onDismiss = [&] { dismissed = true; };
    a.show();
    advance(200);
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    EXPECT_FALSE(confirmed);
    advance(199);
    EXPECT_FALSE(confirmed);
    advance(1);
    EXPECT_TRUE(confirmed);
    EXPECT_TRUE(dismissed);
}

// A non-dismissible alert ignores the mask; Escape does what its close button does (it closes
// it without the cancel action), as for a dismissible one.
TEST_F(DialogTest, NonDismissibleAlertIgnoresTheMaskAndEscapeActsAsItsCloseButton) {
    for (bool dismissible : {false, true}) {
        bool cancelled = false;
        bool dismissed = false;
        CustomAlertDialog a;
        a.dismissible = dismissible;
        a.onCancel = [&] { cancelled = true; };
        a.onDismiss = [&] { dismissed = true; };
        a.show();
        advance(200);
        OverlayEntry* entry = overlay().dialogs().last();
        // The point (5, 5) is in the corner of the entry, on the mask and away from the card.
        QTest::mouseClick(entry, Qt::LeftButton, {}, QPoint(5, 5));
        advance(200);
        EXPECT_EQ(overlay().dialogs().size(), dismissible ? 0 : 1);
        // Escape is sent just in the non-dismissible pass. In the other one the mask click has
        // already closed the dialog, so the entry pointer must not be used again.
        if (!dismissible) {
            QTest::keyClick(entry, Qt::Key_Escape);
            advance(200);
            EXPECT_TRUE(overlay().dialogs().isEmpty());
        }
        // Both ways of closing report onDismiss, while onCancel stays silent in both passes.
        EXPECT_TRUE(dismissed);
        EXPECT_FALSE(cancelled);
        overlay().reset();
    }
}

// The second untagged alert takes the place of the first, so one dialog is left and it shows the
// second title. An alert with a tag of its own is added on top, making two. The covered dialog's
// mask then drops to alpha 0x40 while the top one has 0x61, which keeps the stacked masks from
// darkening the window too much.
TEST_F(DialogTest, UntaggedAlertsShareOneSlotTaggedOnesStack) {
    CustomAlertDialog a;
    a.title = QStringLiteral("第一");
    a.show();
    CustomAlertDialog b;
    b.title = QStringLiteral("第二");
    b.show();
    advance(200);
    // An ASSERT, so that the test stops here rather than reading the title of a dialog that is not
    // there.
    ASSERT_EQ(overlay().dialogs().size(), 1);
    EXPECT_EQ(topContent()->findChild<QLabel*>("dialogTitle")->text(), QStringLiteral("第二"));
    CustomAlertDialog c;
    c.tag = QStringLiteral("nested");
    c.show();
    advance(200);
    ASSERT_EQ(overlay().dialogs().size(), 2);
    EXPECT_EQ(overlay().dialogs().last()->effectiveMaskColor().alpha(), 0x61);
    EXPECT_EQ(overlay().dialogs().first()->effectiveMaskColor().alpha(), 0x40);
}

// Fourteen lines go in and ten are shown, the tenth ending in an ellipsis. At 21 per line the
// message is 210 high.
TEST_F(DialogTest, AlertCutsLongMessagesAndKeepsItsFrame) {
    QStringList lines;
    for (int i = 1; i <= 14; ++i)
        lines << QStringLiteral("第%1行内容").arg(i);
    CustomAlertDialog a;
    a.content = lines.join('\n');
    a.show();
    advance(200);
    auto* message = find<ElidedTextView>("alertMessage");
    const QStringList shown = message->visibleLines();
    ASSERT_EQ(shown.size(), 10);
    EXPECT_EQ(shown.last(), QStringLiteral("第10行内容") + QChar(0x2026)); // line 11 never joins line 10
    EXPECT_EQ(message->height(), 10 * 21);
    // The same alert object is shown again below, so the fourteen lines stay and the title is
    // added to them.
    a.title = QStringLiteral("温馨提示");
    for (bool dark : {false, true}) {
        // Opened while the theme is on, as a writer meets it.
        useTheme(dark);
        // Drops the alert opened under the earlier theme, so that the next show() builds its
        // widgets with the current colours.
        overlay().reset();
        a.show();
        advance(200);
        auto* card = static_cast<DialogCard*>(topContent());
        const QImage png = tvlo::test::capturePng(window.get(), dark ? "alert_dark" : "alert_light");
        // cardRect() is in the card widget's own coordinates. Adding the widget's position gives
        // the place to sample in the captured window.
        const QRect cardRect = card->cardRect().translated(card->pos());
        EXPECT_LE(cardRect.width(), 350);
        EXPECT_EQ(QColor(png.pixel(cardRect.center().x(), cardRect.top() + 60)).rgb(),
                  ThemeUtil::containerColor().rgb());
        auto* confirm = find("confirmButton");
        EXPECT_EQ(confirm->size(), QSize(76, 30));
        // Four in from the left edge and halfway down the 30 high button, to sample its fill
        // rather than its label.
        const QPoint inButton = confirm->mapTo(window.get(), QPoint(4, 15));
        const QColor title = ThemeUtil::titleColor(), under = ThemeUtil::containerColor();
        const double alpha = title.alphaF();
        // The button is filled with the title colour, which may be translucent, so the expected
        // red is blended over the card. For example, red 0 at alpha 0.9 over 255 gives 25.5,
        // rounded to 26. The tolerance of 2 below absorbs rounding in the painting.
        const int expectedRed = qRound(title.red() * alpha + under.red() * (1 - alpha));
        EXPECT_NEAR(QColor(png.pixel(inButton)).red(), expectedRed, 2);
    }
}

// Covers the filter by itself first, then the dialog around it. A decimal field keeps the leading
// part that is a number, so "12.5.3" becomes "12.5" and "a1" leaves nothing.
TEST_F(DialogTest, SingleFieldFiltersTrimsAndRefusesEmpty) {
    struct Case {
        TextKeyboardType type;
        int maxLength;
        bool denySpaces;
        QString input, expected;
    } cases[] = {
        {TextKeyboardType::decimal, -1, false, "12.5.3", "12.5"},
        {TextKeyboardType::decimal, -1, false, "a1", ""},
        {TextKeyboardType::number, 3, false, "1a234", "12"}, // cut to 3 first, then digits only
        {TextKeyboardType::text, -1, true, "a b", "ab"},
    };
    for (const auto& c : cases) {
        // The extra parentheses keep the preprocessor from splitting the braced initializer at its
        // commas into separate macro arguments.
        EXPECT_EQ((TextInputFilters{c.denySpaces, c.maxLength, c.type}.apply(c.input)), c.expected)
            << c.input.toStdString();
    }
    // Starts as a text the dialog is not given, so a callback that did not run can be told from
    // one that passed an empty string.
    QString result = "unset";
    SingleFieldDialog d;
    d.title = QStringLiteral("新建分组");
    d.hintText = QStringLiteral("请输入分组名称");
    d.maxLength = 40;
    d.onConfirm = [&](const QString& t) { result = t; };
    d.show();
    advance(200);
    auto* edit = find<QLineEdit>("singleFieldInput");
    // Its hint is painted, not a placeholder: it is the field's name all the same.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(edit)->text(QAccessible::Name), "请输入分组名称");
    // Two spaces are not an empty field, but they trim to nothing, so confirming has to show the
    // toast and leave the dialog open.
    edit->insert(QStringLiteral("  "));
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    advance(0);
    ASSERT_NE(overlay().toastEntry(), nullptr);
    EXPECT_EQ(static_cast<AppHudToast*>(overlay().toastEntry()->content())->message(),
              QStringLiteral("您还未输入任何内容"));
    EXPECT_EQ(overlay().dialogs().size(), 1);
    edit->setText(QString());
    edit->insert(QStringLiteral(" 第一卷 "));
    // The counter counts the text as typed: three characters and two spaces make 5. Trimming
    // happens on confirm.
    EXPECT_EQ(find<QLabel>("singleFieldCounter")->text(), QStringLiteral("5/40"));
    for (bool dark : {false, true}) {
        useTheme(dark);
        overlay().reset();
        d.show();
        advance(200);
        // Each show() builds a new field, so the pointer is looked up again; the earlier one
        // belonged to the dialog that reset() removed.
        edit = find<QLineEdit>("singleFieldInput");
        tvlo::test::capturePng(window.get(), dark ? "single_field_hint_dark" : "single_field_hint_light");
        edit->insert(QStringLiteral("第一卷"));
        tvlo::test::capturePng(window.get(), dark ? "single_field_dark" : "single_field_light");
    }
    // Runs on the dialog left open by the last pass of the loop. The surrounding spaces must be
    // gone from the result.
    edit->setText(QStringLiteral(" 第一卷 "));
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    advance(200);
    EXPECT_EQ(result, QStringLiteral("第一卷"));
}

// There is no second show() after the switch, so the colours checked are those of a dialog that
// was open while the theme changed.
TEST_F(DialogTest, OpenDialogTakesTheNewColoursOnAThemeSwitch) {
    SingleFieldDialog d;
    d.title = QStringLiteral("重命名");
    d.maxLength = 40;
    d.show();
    advance(200);
    tvlo::test::runSync(ThemeUtil::switchThemeMode());
    ASSERT_TRUE(ThemeUtil::isDarkMode());
    EXPECT_EQ(find<QLabel>("dialogTitle")->palette().color(QPalette::WindowText), ThemeUtil::titleColor());
    auto* edit = find<QLineEdit>("singleFieldInput");
    EXPECT_EQ(edit->palette().color(QPalette::Text), ThemeUtil::titleColor());
    EXPECT_EQ(edit->palette().color(QPalette::PlaceholderText), ThemeUtil::placeholderColor());
    EXPECT_EQ(find<QLabel>("singleFieldCounter")->palette().color(QPalette::WindowText),
              ThemeUtil::placeholderColor());
}

// Rows are 40 high: three give 120 without a scroll bar, while ten need 400 and are capped at 240.
TEST_F(DialogTest, DropdownHeightScrollingAndPlacement) {
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(100, 100, 300, 50);
    anchor->show();
    // The DropdownDialog is destroyed when this lambda returns, yet its list stays open, so the
    // list must not refer back to it.
    auto open = [&](int n) {
        DropdownDialog d;
        d.anchor = anchor;
        for (int i = 0; i < n; ++i)
            d.items << QStringLiteral("选项%1").arg(i + 1);
        d.selectedIndex = 1;
        d.show();
        advance(200);
        return topContent();
    };
    for (bool dark : {false, true}) {
        useTheme(dark);
        QWidget* small = open(3);
        auto* scroll = small->findChild<QScrollArea*>("dropdownScroll");
        EXPECT_EQ(scroll->height(), 120);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible());
        // Centred under the selector: same width, so the same left edge.
        EXPECT_EQ(scroll->mapTo(window.get(), QPoint(0, 0)), QPoint(100, 150 + 10));
        tvlo::test::capturePng(window.get(), dark ? "dropdown_dark" : "dropdown_light");
        overlay().reset();
    }
    QWidget* big = open(10);
    auto* scroll = big->findChild<QScrollArea*>("dropdownScroll");
    EXPECT_EQ(scroll->height(), 240);
    EXPECT_TRUE(scroll->verticalScrollBar()->isVisible());
    QTest::keyClick(big, Qt::Key_End);
    // The end of the scroll range is 400 - 240 = 160. The position is polled while time moves in
    // steps of 10, as the list need not arrive there at once.
    const bool atEnd = tvlo::test::waitUntil(
        [&] {
            advance(10);
            return scroll->verticalScrollBar()->value() == 160;
        },
        20'000);
    EXPECT_TRUE(atEnd) << scroll->verticalScrollBar()->value();
    QTest::keyClick(big, Qt::Key_Escape);
    advance(200);
    EXPECT_TRUE(overlay().dialogs().isEmpty());

    // The arguments are the wanted point, the list's height and the window's height. Here 600 +
    // 240 passes 700, so the list moves up to 410 and ends at 650.
    EXPECT_EQ(DropdownDialog::correctAttachPoint(QPointF(50, 600), 240, 700), QPointF(50, 410));
    // The list is taller than the window, so no position fits and the top is held at 0.
    EXPECT_EQ(DropdownDialog::correctAttachPoint(QPointF(50, 100), 240, 200), QPointF(50, 0));
    // 100 + 240 = 340 fits within 700, so the point is left alone.
    EXPECT_EQ(DropdownDialog::correctAttachPoint(QPointF(50, 100), 240, 700), QPointF(50, 100));
}

TEST_F(DialogTest, ADropdownWidensToItsLongestOptionInsideTheWindow) {
    // A 120 list under a field at the window's right edge, as the editor's settings panel has.
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(window->width() - 127, 100, 112, 28);
    anchor->show();
    // Has to match the font the rows are drawn with, or the fit check below would measure the
    // wrong text width.
    QFont rowFont;
    rowFont.setPixelSize(13);
    rowFont.setWeight(QFont::Medium);
    const QFontMetrics fm(rowFont);
    struct Case {
        QStringList items;
        int width;
    };
    const QList<Case> cases{
        {{QStringLiteral("定位至顶部"), QStringLiteral("定位至底部"), QStringLiteral("上次输入位置")}, 120},
        {{QStringLiteral("甲"), QStringLiteral("乙")}, 120},
        {{QString(200, QChar(0x5B57))}, 120},
    };
    for (bool dark : {false, true}) {
        useTheme(dark);
        for (const Case& c : cases) {
            DropdownDialog d;
            d.anchor = anchor;
            d.items = c.items;
            d.width = c.width;
            d.selectedIndex = 0;
            d.show();
            advance(200);
            QWidget* list = topContent();
            ASSERT_TRUE(list);
            auto* last = list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(c.items.size() - 1));
            ASSERT_TRUE(last);
            // QRect::right() is left + width - 1, which is why the right edge is compared with the
            // window's width less one.
            const QRect shown(list->mapTo(window.get(), QPoint()), list->size());
            SCOPED_TRACE(c.items.last().left(8).toStdString());
            EXPECT_GE(last->width(), c.width);
            EXPECT_GE(shown.left(), 0);
            EXPECT_LE(shown.right(), window->width() - 1) << "inside the window";
            // The 200-character option is held to the width and window limits alone, without
            // asking that its text fit.
            if (c.items.last().size() < 20) {
                // Text from 15, the check mark's 30 at the right: the whole option fits between.
                EXPECT_GE(last->width() - 45, fm.horizontalAdvance(c.items.last()));
            }
            if (c.items.size() == 2) EXPECT_EQ(last->width(), c.width) << "short options keep the caller's width";
            if (c.items.size() == 3) tvlo::test::capturePng(window.get(), dark ? "dropdown_wide_dark" : "dropdown_wide_light");
            overlay().reset();
        }
    }
}

TEST_F(DialogTest, EscapeInANestedDropdownClosesOnlyTheList) {
    CustomAlertDialog a;
    a.show();
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(10, 10, 100, 30);
    DropdownDialog d;
    d.anchor = anchor;
    // The tag gives the list its own slot, so that it opens over the untagged alert instead of
    // replacing it.
    d.tag = QStringLiteral("t-dropdown");
    d.items = {QStringLiteral("甲"), QStringLiteral("乙")};
    d.show();
    advance(200);
    QTest::keyClick(topContent(), Qt::Key_Escape);
    advance(200);
    EXPECT_EQ(overlay().dialogs().size(), 1);
}

// The options are a list of items, the chosen one selected; the keyboard is on the highlighted
// one, the arrows move it there and Enter picks it.
TEST_F(DialogTest, ADropdownIsAListWhoseHighlightedItemHasTheFocus) {
    // A widget reports hasFocus() only while its window is the active one, so the focus checks
    // below depend on this.
    QApplication::setActiveWindow(window.get());
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(10, 10, 100, 30);
    anchor->show();
    int picked = -1;
    DropdownDialog d;
    d.anchor = anchor;
    d.items = {QStringLiteral("未分卷"), QStringLiteral("第一卷"), QStringLiteral("第二卷")};
    d.selectedIndex = 1;
    d.onSelected = [&](int i) { picked = i; };
    d.show();
    advance(200);
    QWidget* list = topContent();
    QWidget* rows[3];
    for (int i = 0; i < 3; ++i) rows[i] = list->findChild<QWidget*>(QStringLiteral("dropdownRow%1").arg(i));
    QAccessibleInterface* chosen = QAccessible::queryAccessibleInterface(rows[1]);
    EXPECT_EQ(chosen->role(), QAccessible::ListItem);
    EXPECT_EQ(chosen->text(QAccessible::Name), "第一卷");
    EXPECT_TRUE(chosen->state().selected);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(rows[0])->state().selected);
    EXPECT_EQ(chosen->parent()->role(), QAccessible::List);
    EXPECT_TRUE(rows[1]->hasFocus());
    // Each key goes to the row that holds the focus at that moment: Down moves from row 1 to row
    // 2, and Return then picks index 2.
    QTest::keyClick(rows[1], Qt::Key_Down);
    EXPECT_TRUE(rows[2]->hasFocus());
    QTest::keyClick(rows[2], Qt::Key_Return);
    advance(200);
    EXPECT_EQ(picked, 2);
}

// The automatic width follows the text between limits: a two-character item gives 85, and 400
// characters stop at 960. The width can be asked for before the menu is shown.
TEST_F(DialogTest, PopoverWidthAndActionAfterClose) {
    auto* anchor = new QWidget(window.get());
    anchor->setGeometry(10, 10, 100, 30);
    CustomPopoverMenu m;
    m.anchorContext = anchor;
    m.autoWidth = true;
    m.items = {{QStringLiteral("删除"), {}, {}, {}, {}}};
    EXPECT_EQ(m.resolvedWidth(), 85);
    m.items = {{QString(400, QChar(0x5B57)), {}, {}, {}, {}}};
    EXPECT_EQ(m.resolvedWidth(), 960);
    bool ran = false;
    m.items = {{QStringLiteral("重命名"),
                {},
                QStringLiteral("assets/svgs/check.svg"),
                [&] {
                    ran = true;
                    EXPECT_TRUE(overlay().dialogs().isEmpty());
                },
                {}}};
    m.show();
    advance(200);
    // As with the alert's confirm, the click starts the closing and the item's action waits until
    // the menu has left the overlay.
    QTest::mouseClick(topContent()->findChild<QWidget*>("popoverItem0"), Qt::LeftButton);
    EXPECT_FALSE(ran);
    advance(200);
    EXPECT_TRUE(ran);
    // The vertical fit moves the menu up near the bottom edge, never above 0.
    EXPECT_EQ(m.attachPoint(QPointF(10, 690), QSizeF(), 85).y(), 700 - (34 + 17 + 34));
}

TEST_F(DialogTest, TextBoxesAndListsAreOnScreenOnceTheOpeningFadeEnds) {
    // Filled in by the builder passed to show(). A QPointer turns null if the box is destroyed, so
    // the ASSERT below also catches a card that has already gone.
    QPointer<QPlainTextEdit> box;
    overlay().show(
        [&box] {
            auto* card = new QWidget();
            card->setAutoFillBackground(true);
            card->setFixedSize(300, 200);
            box = new QPlainTextEdit(card);
            box->setPlaceholderText(QStringLiteral("请输入简介（可选）"));
            box->setGeometry(20, 20, 260, 160);
            return card;
        },
        OverlayOptions{});
    advance(300);
    ASSERT_TRUE(box);
    // What the screen holds, not a fresh render: the viewport must have been painted.
    const QImage screen = tvlo::test::captureScreen(window.get());
    // The viewport's rectangle in window coordinates, to match the pixels of the screen capture.
    const QRect area(box->viewport()->mapTo(window.get(), QPoint(0, 0)), box->viewport()->size());
    int dark = 0, hint = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            // Sorts pixels by grey level: below 40 is dark, 40 to 219 counts as hint text, and 220
            // upwards is background and not counted. This presumes a light theme.
            const int v = qGray(screen.pixel(x, y));
            dark += v < 40;
            hint += v >= 40 && v < 220;
        }
    }
    // The focus is in the box: its caret is the one dark column allowed.
    EXPECT_LE(dark, area.height()) << "an unpainted viewport";
    EXPECT_GT(hint, 30) << "the hint is drawn";
}
