#include "support/png_capture.h"
#include "utils/text_measure_util.h"
#include "view_fixture.h"
#include "widget/custom_switch.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/elided_text_view.h"
#include "widget/small_views.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <QTextLayout>

class ComponentTest : public ViewKitTest {};

TEST_F(ComponentTest, ContextMenuLabelsKeysAndWrap) {
    auto* edit = new QLineEdit(window.get());
    edit->setGeometry(10, 10, 200, 30);
    edit->show();
    DesktopEditableTextContextMenu::install(edit);
    QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
    auto* empty = DesktopEditableTextContextMenu::build(edit, QPoint(20, 20));
    ASSERT_EQ(empty->items().size(), 1);
    EXPECT_EQ(empty->items()[0].displayLabel(), QStringLiteral("粘贴"));
    EXPECT_TRUE(empty->dividers().isEmpty());

    edit->setText(QStringLiteral("你好世界"));
    edit->setSelection(0, 2);
    auto* menu = DesktopEditableTextContextMenu::build(edit, QPoint(990, 690));
    QStringList labels;
    for (const auto& i : menu->items())
        labels << i.displayLabel() + " " + i.shortcutLabel();
    EXPECT_EQ(labels, (QStringList{"剪切 Ctrl+X", "复制 Ctrl+C", "粘贴 Ctrl+V", "全选 Ctrl+A"}));
    EXPECT_TRUE(menu->dividers().contains(3));
    EXPECT_EQ(menu->geometry().right() + 1, 1000 - 8);
    EXPECT_EQ(menu->geometry().bottom() + 1, 700 - 8);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(menu->selectedIndex(), 3);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(menu->selectedIndex(), 0);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(menu->selectedIndex(), 3);
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(edit->text(), QStringLiteral("你好世界"));
    QApplication::processEvents();

    // Return with nothing selected runs the first entry (cut).
    edit->setSelection(0, 2);
    DesktopEditableTextContextMenu::build(edit, QPoint(20, 20));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(edit->text(), QStringLiteral("世界"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("你好"));
}

TEST_F(ComponentTest, SwitchTogglesPastHalfWayOnlyAndDimsWhenDisabled) {
    std::optional<bool> reported;
    CustomSwitch sw(false, [&](bool v) { reported = v; });
    sw.show();
    QTest::mousePress(&sw, Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseMove(&sw, QPoint(12 + 8, 12));
    QTest::mouseRelease(&sw, Qt::LeftButton, {}, QPoint(12 + 8, 12));
    EXPECT_FALSE(reported.has_value());
    QTest::mousePress(&sw, Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseMove(&sw, QPoint(12 + 10, 12));
    QTest::mouseRelease(&sw, Qt::LeftButton, {}, QPoint(12 + 10, 12));
    ASSERT_TRUE(reported.has_value());
    EXPECT_TRUE(*reported);
    EXPECT_FALSE(sw.value()); // controlled: the owner stores the value

    CustomSwitch off(true, {});
    EXPECT_EQ(off.paintOpacity(), 0.5);
    EXPECT_EQ(sw.paintOpacity(), 1.0);
    EXPECT_EQ(off.activeColor(), ThemeUtil::titleColor());
}

TEST(SmallViewsTest, TabBarAndTextMeasure) {
    CustomUnderlineTabIndicator ind;
    ind.insets = QMarginsF(0, 0, 0, 8);
    const QRectF bar = ind.barRect(QRectF(0, 0, 100, 40));
    EXPECT_EQ(bar.left(), 44);
    EXPECT_EQ(bar.right(), 56);
    EXPECT_EQ(bar.bottom(), 32);

    MeasuredTextStyle style;
    style.font.setPixelSize(14);
    style.lineHeight = 1.5;
    EXPECT_EQ(TextMeasureUtil::boundingTextSize(style, QString()), QSizeF(0, 0));
    const QSizeF one = TextMeasureUtil::boundingTextSize(style, QStringLiteral("短句"));
    EXPECT_EQ(one.height(), 21);
    EXPECT_LT(one.width(), 290);
    const QSizeF wrapped = TextMeasureUtil::boundingTextSize(style, QString(60, QChar(0x5B57)));
    EXPECT_LE(wrapped.width(), 290);
    EXPECT_GE(wrapped.height(), 42);
    EXPECT_EQ(TextMeasureUtil::boundingTextSize(style, QStringLiteral("一\n二\n三")).height(), 63);
}

TEST(ElidedTextViewTest, LinesAreLaidOutOncePerWidthAndEmojiDrawnOnceIntoAKeptPicture) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString emoji;
    for (int i = 0; i < 90; ++i) emoji += family;
    MeasuredTextStyle style;
    style.font.setPixelSize(16);
    style.lineHeight = 1.35;
    ElidedTextView view(emoji, style, Qt::black, 2);
    view.resize(300, 44);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    const int laidOut = view.layoutCount();
    // The layouts' repeated height questions and every repaint (a hover) reuse what is kept.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.heightAt(300), 2 * style.lineHeightPx());
        view.repaint();
    }
    EXPECT_EQ(view.visibleLines().size(), 2);
    EXPECT_EQ(view.layoutCount(), laidOut);
    EXPECT_EQ(view.drawCount(), 1);
    view.heightAt(500);
    EXPECT_EQ(view.layoutCount(), laidOut + 1);
    // A new colour (the theme) draws it again.
    view.setColor(Qt::white);
    view.repaint();
    EXPECT_EQ(view.drawCount(), 2);
}

TEST(ElidedTextViewTest, ShownLinesAreThoseOfTheWholeTextLaidOut) {
    // Only a start of a long text is laid out; the lines shown are the whole text's.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString emoji;
    QString prose;
    QString wrapped;
    for (int i = 0; i < 300; ++i) emoji += family;
    for (int i = 0; i < 400; ++i) prose += QStringLiteral("夜色如水，");
    for (int i = 0; i < 200; ++i) wrapped += QStringLiteral("a word or two\n");
    const QString marks = QStringLiteral("a") + QString(4000, QChar(0x0301)) + QStringLiteral(" end");
    MeasuredTextStyle style;
    style.font.setPixelSize(14);
    for (const QString& text : {emoji, prose, wrapped, marks}) {
        for (const int width : {60, 140, 333}) {
            ElidedTextView view(text, style, Qt::black, 3);
            view.resize(width, 60);
            const QStringList shown = view.visibleLines();
            QTextLayout whole(TextMeasureUtil::forLayout(text));
            const int count = TextMeasureUtil::layoutLines(whole, style, width);
            ASSERT_EQ(shown.size(), std::min(count, 3)) << width;
            for (int i = 0; i + 1 < shown.size(); ++i) {
                const QTextLine line = whole.lineAt(i);
                EXPECT_EQ(shown[i], TextMeasureUtil::forLayout(text).mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator)) << width << " " << i;
            }
            EXPECT_EQ(shown.last().endsWith(QChar(0x2026)), count > 3) << width;
        }
    }
}
