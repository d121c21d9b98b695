// The colour picker: the hexadecimal field's filters and forms, its binding with the palette,
// the preview and the dialog's buttons.
#include "support/png_capture.h"
#include "view_fixture.h"
#include "widget/color_picker_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <optional>

// Checks the three text functions without opening a dialog: what the field lets stand while
// typing, which texts name a colour, and how a colour is written back.
TEST(ColorPickerHexTest, FiltersAndForms) {
    struct Filter {
        // Text is cut at the first character that cannot stand there, rather than having it taken
        // out: "12g4" keeps "12", and "##12" keeps just its first "#". At most eight digits stay,
        // and a leading "#" is not counted among them.
        QString typed, kept;
    } filters[] = {{"f00", "F00"}, {"#ab12", "#AB12"}, {"80ff0000aa", "80FF0000"}, {"##12", "#"},
                   {"zz", ""},     {"12g4", "12"},     {"#FFFFFFFF1", "#FFFFFFFF"}};
    for (const auto& f : filters) {
        EXPECT_EQ(ColorPickerDialog::filterHexInput(f.typed), f.kept) << f.typed.toStdString();
    }
    struct Form {
        QString text;
        // Three digits are doubled and six are taken as they are, both fully opaque; with eight
        // the first two are the opacity. So "F00" becomes FF0000 with FF in front. Any other
        // length names no colour.
        std::optional<QRgb> argb;
    } forms[] = {{"F00", 0xFFFF0000},      {"#f00", 0xFFFF0000},      {"00FF00", 0xFF00FF00},
                 {"80FF0000", 0x80FF0000}, {"#80ff0000", 0x80FF0000}, {"FF000", std::nullopt},
                 {"F0", std::nullopt},     {"", std::nullopt},        {"#", std::nullopt},
                 {"1234567", std::nullopt}};
    for (const auto& f : forms) {
        const std::optional<QColor> c = ColorPickerDialog::parseHex(f.text);
        // Asserted rather than expected, because the comparison below reads both optionals.
        ASSERT_EQ(c.has_value(), f.argb.has_value()) << f.text.toStdString();
        if (c) {
            EXPECT_EQ(c->rgba(), *f.argb) << f.text.toStdString();
        }
    }
    EXPECT_EQ(ColorPickerDialog::hexText(QColor(255, 0, 0)), "FFFF0000");
    // Each part keeps its leading zero: 0A must not shorten to A, or the text would have fewer
    // than eight digits and be read differently.
    EXPECT_EQ(ColorPickerDialog::hexText(QColor::fromRgba(0x0A0B0C0D)), "0A0B0C0D");
}

// Opens the dialog in the test window, records what it hands over and finds its parts by object
// name. A test calls open() first, since the finders look inside the dialog now showing.
class ColorPickerDialogTest : public ViewKitTest {
protected:
    // Empty until a colour is confirmed, so that no answer can be told from black.
    std::optional<QColor> confirmed;
    int calls = 0;

    // The ColorPickerDialog here is a local description that ends with this function, while the
    // dialog it shows stays open. What the shown dialog needs later, such as the callbacks, has to
    // outlast it.
    void open(QColor start, std::function<QWidget*(QColor)> builder = {}) {
        ColorPickerDialog d;
        d.title = QStringLiteral("选择字体颜色");
        d.color = start;
        d.tag = QStringLiteral("editor-cursor-color-picker");
        d.background = [] {
            auto* w = new QWidget();
            // A plain QWidget used as a child does not paint its own Window colour unless this is
            // switched on.
            w->setAutoFillBackground(true);
            QPalette pal = w->palette();
            pal.setColor(QPalette::Window, QColor(0xF5, 0xEB, 0xD2));
            w->setPalette(pal);
            return w;
        };
        d.previewBuilder = std::move(builder);
        d.onConfirm = [this](QColor c) {
            ++calls;
            // Checked inside the callback to fix the order: the dialog has already left the
            // overlay when the colour is handed over.
            EXPECT_TRUE(overlay().dialogs().isEmpty());
            confirmed = c;
        };
        d.show();
        advance(250);
    }
    QLineEdit* input() { return find<QLineEdit>(QStringLiteral("hexInput")); }
    QLabel* sample() { return find<QLabel>(QStringLiteral("colorPreviewSample")); }
    ColorPalette* palette() { return find<ColorPalette>(QStringLiteral("colorPalette")); }
    // Moves time on in steps of 50, up to 20 of them, and stops as soon as no dialog is left. A
    // false result means one was still there after 1000.
    bool closed() {
        for (int i = 0; i < 20 && !overlay().dialogs().isEmpty(); ++i) {
            advance(50);
        }
        return overlay().dialogs().isEmpty();
    }
};

TEST_F(ColorPickerDialogTest, FieldAndPaletteFollowEachOther) {
    useTheme(false);
    window->resize(1000, 760);
    open(QColor(0x33, 0x66, 0x99));
    ASSERT_TRUE(input());
    EXPECT_EQ(input()->text(), "FF336699");
    tvlo::test::capturePng(window.get(), QStringLiteral("color_picker_dialog"));

    // Typed lower case shows upper case; three digits move the palette and the sample to red.
    input()->selectAll();
    // The keys arrive one at a time, so "F" and "F0" pass through the field first; neither names a
    // colour, and the palette moves at the third digit.
    QTest::keyClicks(input(), "f00");
    EXPECT_EQ(input()->text(), "F00");
    EXPECT_EQ(palette()->color().rgba(), 0xFFFF0000);
    EXPECT_EQ(sample()->palette().color(QPalette::WindowText).rgba(), 0xFFFF0000);
    // Four and five digits change nothing.
    QTest::keyClicks(input(), "00");
    // The two zeros pass through "F000" and end at "F0000". Neither length names a colour, so the
    // palette keeps the last good one.
    EXPECT_EQ(input()->text(), "F0000");
    EXPECT_EQ(palette()->color().rgba(), 0xFFFF0000);
    // Half-transparent red: the sample is drawn over the background at that opacity.
    input()->selectAll();
    QTest::keyClicks(input(), "80ff0000");
    // The opacity travels in the text colour itself, so 80 stays in the top byte instead of being
    // mixed into the red.
    EXPECT_EQ(sample()->palette().color(QPalette::WindowText).rgba(), 0x80FF0000);
    EXPECT_TRUE(find("colorPreviewBackground")->isVisible());
    // A click in the palette writes all eight digits.
    QTest::mouseClick(palette(), Qt::LeftButton, {}, QPoint(ColorPalette::paletteWidth - 1, 1));
    // Eight characters also means that the field is written without a "#".
    EXPECT_EQ(input()->text().size(), 8);
    EXPECT_EQ(ColorPickerDialog::parseHex(input()->text())->rgba(), palette()->color().rgba());
    // The opacity slider's far left: transparent, the field starts with 00.
    const QRectF alpha = palette()->alphaRect();
    QTest::mouseClick(palette(), Qt::LeftButton, {}, QPoint(int(alpha.left()), int(alpha.center().y())));
    EXPECT_TRUE(input()->text().startsWith("00"));

    // The mask leaves it open; "确定" closes, then hands over the colour.
    QTest::mouseClick(overlay().dialogs().last(), Qt::LeftButton, {}, QPoint(3, 3));
    // Gives a closing dialog time to go, so that finding it still there means the click on the
    // mask was ignored.
    advance(250);
    ASSERT_EQ(overlay().dialogs().size(), 1);
    // Read before the button is pressed, because the palette goes away with the dialog.
    const QRgb chosen = palette()->color().rgba();
    QTest::mouseClick(find("confirmButton"), Qt::LeftButton);
    ASSERT_TRUE(closed());
    ASSERT_EQ(calls, 1);
    EXPECT_EQ(confirmed->rgba(), chosen);
}

TEST_F(ColorPickerDialogTest, EscapeAndCloseGiveNothingAndABuilderReplacesTheSample) {
    useTheme(true);
    window->resize(1000, 760);
    open(QColor::fromRgba(0xC0E04040));
    tvlo::test::capturePng(window.get(), QStringLiteral("color_picker_dialog_dark"));
    // The back request must be reported as handled, and it must close the dialog without calling
    // onConfirm.
    EXPECT_TRUE(overlay().handleBackRequest());
    ASSERT_TRUE(closed());
    open(Qt::black);
    QTest::mouseClick(find("closeButton"), Qt::LeftButton);
    ASSERT_TRUE(closed());
    // Counted after both dialogs have gone, so it covers the back request and the close button
    // alike.
    EXPECT_EQ(calls, 0);

    QList<QRgb> built;
    open(Qt::blue, [&built](QColor c) {
        built << c.rgba();
        return new QLabel(QStringLiteral("自定义"));
    });
    // With a builder the standard sample and its background still exist but are hidden, which is
    // why they can be found and asked here.
    EXPECT_FALSE(sample()->isVisible());
    EXPECT_FALSE(find("colorPreviewBackground")->isVisible());
    ASSERT_TRUE(find("colorPreviewCustom"));
    input()->selectAll();
    QTest::keyClicks(input(), "0f0");
    // Only the last build is compared: the builder also ran for the starting blue, and how often
    // it runs is left open.
    EXPECT_EQ(built.last(), 0xFF00FF00);
}
