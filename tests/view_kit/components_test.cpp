/*
 * Checks the smaller widgets by driving them with synthetic keys and mouse moves and by comparing
 * their text with a reference. The tests on ComponentTest use the fixture's window or theme, while
 * the others make their views on their own. For the elided text view the reference is the whole
 * text laid out by Qt or drawn by a painter, and its counters show how much work was repeated. The
 * menu test also writes the application's clipboard, which it has to fill before a menu is built.
 */
#include "support/png_capture.h"
#include "utils/text_measure_util.h"
#include "view_fixture.h"
#include "widget/custom_switch.h"
#include "widget/desktop_text_context_menu.h"
#include "widget/elided_text_view.h"
#include "widget/small_views.h"
#include "widget/user_decoration_views.h"
#include "support/hostile_shapes.h"
#include "utils/string_util.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <cmath>

class ComponentTest : public ViewKitTest {};

TEST_F(ComponentTest, ContextMenuLabelsKeysAndWrap) {
    auto* edit = new QLineEdit(window.get());
    edit->setGeometry(10, 10, 200, 30);
    edit->show();
    DesktopEditableTextContextMenu::install(edit);
    QApplication::clipboard()->setText(QStringLiteral("剪贴板"));
    // An empty field has nothing to cut, copy or select, so with text on the clipboard only the
    // paste entry is left.
    auto* empty = DesktopEditableTextContextMenu::build(edit, QPoint(20, 20));
    ASSERT_EQ(empty->items().size(), 1);
    EXPECT_EQ(empty->items()[0].displayLabel(), QStringLiteral("粘贴"));
    EXPECT_TRUE(empty->dividers().isEmpty());

    edit->setText(QStringLiteral("你好世界"));
    edit->setSelection(0, 2);
    // Opened close to the bottom right corner, where the menu cannot fit and has to move back
    // inside.
    auto* menu = DesktopEditableTextContextMenu::build(edit, QPoint(990, 690));
    QStringList labels;
    for (const auto& i : menu->items())
        labels << i.displayLabel() + " " + i.shortcutLabel();
    EXPECT_EQ(labels, (QStringList{"剪切 Ctrl+X", "复制 Ctrl+C", "粘贴 Ctrl+V", "全选 Ctrl+A"}));
    // Index 3 is the select-all entry, set apart from the three clipboard entries.
    EXPECT_TRUE(menu->dividers().contains(3));
    // QRect::right() is one less than the left edge plus the width, hence the + 1. The menu ends 8
    // short of the 1000 by 700 area in both directions.
    EXPECT_EQ(menu->geometry().right() + 1, 1000 - 8);
    EXPECT_EQ(menu->geometry().bottom() + 1, 700 - 8);
    // The keys go to the field, which keeps the typing focus, and the open menu takes them from
    // there. Up with nothing selected starts at the last entry, and stepping past either end wraps
    // round.
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(menu->selectedIndex(), 3);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(menu->selectedIndex(), 0);
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(menu->selectedIndex(), 3);
    QTest::keyClick(edit, Qt::Key_Escape);
    // While the menu was open its keys must not have reached the text or replaced the selection.
    EXPECT_EQ(edit->text(), QStringLiteral("你好世界"));
    QApplication::processEvents();

    // Return with nothing selected runs the first entry (cut).
    edit->setSelection(0, 2);
    DesktopEditableTextContextMenu::build(edit, QPoint(20, 20));
    QTest::keyClick(edit, Qt::Key_Return);
    // The first two characters were selected, so the cut leaves the last two in the field and puts
    // the others on the clipboard.
    EXPECT_EQ(edit->text(), QStringLiteral("世界"));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("你好"));
}

TEST_F(ComponentTest, SwitchTogglesPastHalfWayOnlyAndDimsWhenDisabled) {
    std::optional<bool> reported;
    // The callback writes to reported, which is declared first so that it outlives the switch.
    CustomSwitch sw(false, [&](bool v) { reported = v; });
    sw.show();
    QTest::mousePress(&sw, Qt::LeftButton, {}, QPoint(12, 12));
    // A drag of 8 pixels stays short of half way and reports nothing; the same drag of 10 is past
    // it and reports true.
    QTest::mouseMove(&sw, QPoint(12 + 8, 12));
    QTest::mouseRelease(&sw, Qt::LeftButton, {}, QPoint(12 + 8, 12));
    EXPECT_FALSE(reported.has_value());
    QTest::mousePress(&sw, Qt::LeftButton, {}, QPoint(12, 12));
    QTest::mouseMove(&sw, QPoint(12 + 10, 12));
    QTest::mouseRelease(&sw, Qt::LeftButton, {}, QPoint(12 + 10, 12));
    ASSERT_TRUE(reported.has_value());
    EXPECT_TRUE(*reported);
    EXPECT_FALSE(sw.value()); // controlled: the owner stores the value

    // An empty callback is what makes a switch disabled; its value can still be true.
    CustomSwitch off(true, {});
    EXPECT_EQ(off.paintOpacity(), 0.5);
    EXPECT_EQ(sw.paintOpacity(), 1.0);
    EXPECT_EQ(off.activeColor(), ThemeUtil::titleColor());
}

TEST(SmallViewsTest, TabBarAndTextMeasure) {
    CustomUnderlineTabIndicator ind;
    ind.insets = QMarginsF(0, 0, 0, 8);
    const QRectF bar = ind.barRect(QRectF(0, 0, 100, 40));
    // The bar is 12 wide and centred in a tab of 100, so it runs from 44 to 56. The bottom inset
    // of 8 lifts it from 40 to 32.
    EXPECT_EQ(bar.left(), 44);
    EXPECT_EQ(bar.right(), 56);
    EXPECT_EQ(bar.bottom(), 32);

    MeasuredTextStyle style;
    style.font.setPixelSize(14);
    style.lineHeight = 1.5;
    // Empty text measures nothing at all, not one empty line.
    EXPECT_EQ(TextMeasureUtil::boundingTextSize(style, QString()), QSizeF(0, 0));
    const QSizeF one = TextMeasureUtil::boundingTextSize(style, QStringLiteral("短句"));
    // One line is 14 × 1.5 = 21 high, whatever the font's own height; the heights below are
    // multiples of it.
    EXPECT_EQ(one.height(), 21);
    EXPECT_LT(one.width(), 290);
    // Sixty full-width characters at 14 pixels come to about 840, well over the limit of 290, so
    // there must be at least two lines, 42 high.
    const QSizeF wrapped = TextMeasureUtil::boundingTextSize(style, QString(60, QChar(0x5B57)));
    EXPECT_LE(wrapped.width(), 290);
    EXPECT_GE(wrapped.height(), 42);
    // Hard breaks count even where the text is narrow: three lines of 21.
    EXPECT_EQ(TextMeasureUtil::boundingTextSize(style, QStringLiteral("一\n二\n三")).height(), 63);
}

TEST(ElidedTextViewTest, LinesAreLaidOutOncePerWidthAndEmojiDrawnOnceIntoAKeptPicture) {
    // Four emoji joined by zero-width joiners: 11 UTF-16 units that form one grapheme cluster and
    // may not be split.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString emoji;
    for (int i = 0; i < 90; ++i) emoji += family;
    MeasuredTextStyle style;
    style.font.setPixelSize(16);
    style.lineHeight = 1.35;
    ElidedTextView view(emoji, style, Qt::black, 2);
    view.resize(300, 44);
    view.show();
    // The draw count below depends on real paint events, so the view must be on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Taken as a baseline after showing, because how many layouts the first display needs is not
    // what is tested.
    const int laidOut = view.layoutCount();
    // The layouts' repeated height questions and every repaint (a hover) reuse what is kept.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(view.heightAt(300), 2 * style.lineHeightPx());
        view.repaint();
    }
    EXPECT_EQ(view.visibleLines().size(), 2);
    EXPECT_EQ(view.layoutCount(), laidOut);
    // Still one drawing after the first paint and three repaints: the kept picture is copied
    // instead.
    EXPECT_EQ(view.drawCount(), 1);
    view.heightAt(500);
    // A width not asked before costs exactly one more layout.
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
    // One letter with 4000 combining marks is a single cluster of 4001 units, far longer than a
    // line's usual share of text.
    const QString marks = QStringLiteral("a") + QString(4000, QChar(0x0301)) + QStringLiteral(" end");
    MeasuredTextStyle style;
    style.font.setPixelSize(14);
    for (const QString& text : {emoji, prose, wrapped, marks}) {
        for (const int width : {60, 140, 333}) {
            ElidedTextView view(text, style, Qt::black, 3);
            view.resize(width, 60);
            const QStringList shown = view.visibleLines();
            // QTextLayout breaks at line separators and not at "\n", so the text is converted
            // first, the same way on both sides of the comparison.
            QTextLayout whole(TextMeasureUtil::forLayout(text));
            const int count = TextMeasureUtil::layoutLines(whole, style, width);
            ASSERT_EQ(shown.size(), std::min(count, 3)) << width;
            // The last shown line is left out here because it may end in an ellipsis and then
            // differs from the laid-out text.
            for (int i = 0; i + 1 < shown.size(); ++i) {
                const QTextLine line = whole.lineAt(i);
                // A line's length includes the separator that ends it, while the shown line does
                // not, so it is removed before comparing.
                EXPECT_EQ(shown[i], TextMeasureUtil::forLayout(text).mid(line.textStart(), line.textLength()).remove(QChar::LineSeparator)) << width << " " << i;
            }
            // The ellipsis must appear exactly when the whole text has more than three lines; text
            // that just fills them stays as it is.
            EXPECT_EQ(shown.last().endsWith(QChar(0x2026)), count > 3) << width;
        }
    }
}

TEST(ElidedTextViewTest, ALineCutBeforeAHardBreakKeepsWholeClusters) {
    // A last line whose paragraph fits, with more text after the break, still takes the
    // ellipsis: what makes room for it goes cluster by cluster, and a huge one goes whole.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    MeasuredTextStyle style;
    style.font.setPixelSize(14);
    const QFontMetricsF fm(style.font);
    const QString six = family + family + family + family + family + family;
    const QString marks = QStringLiteral("a") + QString(4000, QChar(0x0301));
    const struct {
        QString paragraph;
        // The first and last cases are one pixel wider than their paragraph, so it fits but leaves
        // no room for an ellipsis. A width of 1 leaves no room for any text.
        double width;
    } cases[] = {{six, fm.horizontalAdvance(six) + 1}, {marks, 1}, {QStringLiteral("夜色如水"), fm.horizontalAdvance(QStringLiteral("夜色如水")) + 1}};
    for (const auto& c : cases) {
        ElidedTextView view(c.paragraph + QStringLiteral("\n下一段"), style, Qt::black, 1);
        view.resize(int(std::ceil(c.width)), 20);
        const QStringList shown = view.visibleLines();
        ASSERT_EQ(shown.size(), 1);
        ASSERT_TRUE(shown[0].endsWith(QChar(0x2026))) << shown[0].toStdString();
        // Without its ellipsis the line must be a plain start of the paragraph, with nothing
        // changed or dropped in between.
        const QString kept = shown[0].chopped(1);
        EXPECT_TRUE(c.paragraph.startsWith(kept));
        QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, c.paragraph);
        // The cut must fall between two clusters: for the six families that means a multiple of 11
        // units. Position 0, when nothing is kept, is a boundary as well.
        clusters.setPosition(int(kept.size()));
        EXPECT_TRUE(clusters.isAtBoundary()) << kept.size();
        // The ellipsis alone stands when not even that fits.
        if (!kept.isEmpty()) EXPECT_LE(fm.horizontalAdvance(shown[0]), c.width);
    }
}

TEST(ElidedTextViewTest, ALayoutsHeightQuestionIsTheLaidOutHeightAndNeedsNoLayoutOnceTheStartFillsTheLines) {
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const auto repeated = [](const QString& piece, int times) {
        QString out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    const QString emoji = repeated(family, 300);
    const struct {
        // Names the failing case in the message, since the texts are too long to print.
        const char* name;
        QString text;
    } cases[] = {
        {"family emoji", emoji},
        {"prose", repeated(QStringLiteral("夜色如水，"), 400)},
        {"words", repeated(QStringLiteral("a word or two "), 100)},
        {"hard breaks", repeated(QStringLiteral("a word or two\n"), 200)},
        {"one cluster of marks", QStringLiteral("a") + QString(4000, QChar(0x0301)) + QStringLiteral(" end")},
        {"right to left", repeated(QStringLiteral("שלום עולם "), 100)},
        {"tabs", repeated(QStringLiteral("列\t表"), 200)},
        {"mixed", repeated(QStringLiteral("夜色 \U0001F600 mixed ") + family, 50)},
        {"short", QStringLiteral("短句")},
    };
    MeasuredTextStyle style;
    style.font.setPixelSize(14);
    style.lineHeight = 1.35;
    for (const auto& c : cases) {
        for (const int maxLines : {1, 2, 3}) {
            for (const int width : {1, 60, 140, 804}) {
                // Two separate views, so that the layout made by heightAt() in one cannot answer
                // the question put to the other.
                const ElidedTextView asked(c.text, style, Qt::black, maxLines);
                const ElidedTextView laidOut(c.text, style, Qt::black, maxLines);
                EXPECT_EQ(asked.heightForLayout(width), laidOut.heightAt(width)) << c.name << " " << maxLines << " " << width;
            }
        }
    }
    // The widths a card's layouts ask while it settles, its size hint's at an unshown width
    // among them: a start of the text answers them all.
    const ElidedTextView view(emoji, style, Qt::black, 2);
    for (const int width : {100, 141, 149, 804, 790, 100, 804}) {
        EXPECT_EQ(view.heightForLayout(width), 2 * style.lineHeightPx()) << width;
    }
    // The heights were answered without a full layout, although seven questions at five different
    // widths were asked.
    EXPECT_EQ(view.layoutCount(), 0);
    EXPECT_GT(view.measuredLength(), 0);
    // The text has 300 × 11 = 3300 units, so fewer than 1100 of them may be measured for two
    // lines.
    EXPECT_LT(view.measuredLength(), emoji.size() / 3);
}

TEST(ElidedTextViewTest, LinesAreDrawnAsTheirTextDrawnInTheirRows) {
    // Lines drawn from their layout stand where their text drawn into its row would.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    QString prose;
    QString words;
    QString emoji;
    for (int i = 0; i < 60; ++i) prose += QStringLiteral("夜色如水，");
    for (int i = 0; i < 40; ++i) words += QStringLiteral("a quick word ");
    for (int i = 0; i < 40; ++i) emoji += family;
    MeasuredTextStyle style;
    style.font.setPixelSize(13);
    style.lineHeight = 1.55;
    const QColor colour(200, 30, 60);
    const double lh = style.lineHeightPx();
    for (const QString& text : {prose, words, emoji, QStringLiteral("第一行\n第二行"), QStringLiteral("短句")}) {
        for (const int maxLines : {1, 3}) {
            ElidedTextView view(text, style, colour, maxLines);
            view.resize(333, int(std::ceil(maxLines * lh)));
            QImage drawn(view.size(), QImage::Format_ARGB32_Premultiplied);
            drawn.fill(Qt::white);
            // Drawn without the window background, so the white fill stays and the image holds
            // just the text.
            view.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
            // Emoji go through a picture of the lines first.
            QImage lines(view.size(), QImage::Format_ARGB32_Premultiplied);
            // Emoji are first drawn on a transparent picture and then laid over white. Doing the
            // same here keeps the rounding of half-transparent edges equal, which an exact
            // comparison needs.
            lines.fill(text == emoji ? Qt::transparent : Qt::white);
            {
                // The inner block ends the painter before the image is copied and compared.
                QPainter p(&lines);
                p.setFont(style.font);
                p.setPen(colour);
                const QStringList shown = view.visibleLines();
                for (int i = 0; i < shown.size(); ++i) {
                    // Rows are 13 × 1.55 = 20.15 high, so their tops fall between pixels; each is
                    // worked out from its index, so no rounding adds up.
                    p.drawText(QRectF(0, i * lh, view.width(), lh), Qt::AlignLeft | Qt::AlignVCenter, shown[i]);
                }
            }
            QImage expected = lines;
            if (text == emoji) {
                expected.fill(Qt::white);
                QPainter(&expected).drawImage(0, 0, lines);
            }
            // Compared pixel by pixel, which is why size, format, font and colour are the same on
            // both sides.
            EXPECT_EQ(drawn, expected) << text.left(12).toStdString() << " " << maxLines;
        }
    }
}

TEST_F(ComponentTest, OutsideNamesOfEveryShapeAreMeasuredAndDrawnFromABoundedStart) {
    for (const HostileTextShape& c : hostileTextShapes()) {
        UserNickname name(c.text, QStringLiteral("（作者）"));
        name.resize(160, 24);
        name.show();
        // What is measured, drawn, told to a screen reader or shown on hover is a bounded start
        // of the name; the name itself stays as given.
        EXPECT_EQ(name.fullText(), c.text + QStringLiteral("（作者）")) << c.name;
        // The factor of two allows for the name and the text after it, each with one unit beyond
        // the limit.
        EXPECT_LE(name.shownText().size(), 2 * (StringUtil::maxNameUnits + 1)) << c.name;
        EXPECT_LE(name.displayedText().size(), name.shownText().size()) << c.name;
        EXPECT_LE(name.toolTip().size(), name.shownText().size()) << c.name;
        EXPECT_LE(name.accessibleName().size(), name.shownText().size()) << c.name;
        // A shortened name must still claim some width, or a layout could squeeze it to nothing.
        EXPECT_GT(name.sizeHint().width(), 0) << c.name;
        // Draws each shape once at a width of 160; what matters is that this comes to an end for
        // every one of them.
        name.repaint();
    }
    // An ordinary name is whole.
    UserNickname ordinary(QStringLiteral("青山"), QStringLiteral("（作者）"));
    // Wide enough for both parts, so any shortening here would come from the limit on length and
    // not from the width.
    ordinary.resize(400, 24);
    EXPECT_EQ(ordinary.displayedText(), QStringLiteral("青山（作者）"));
}
