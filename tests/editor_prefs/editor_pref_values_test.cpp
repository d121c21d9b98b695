// Colour texts, option tables, the chrome palette rules and the fee check.
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_cursor_config.h"
#include "pages/book/utils/editor_highlight_config.h"
#include "pages/book/utils/editor_theme_palette.h"
#include "pages/book/utils/grid_line_config.h"
#include "utils/color_util.h"
#include "utils/theme_util.h"

#include <gtest/gtest.h>

namespace {

// Checks the value rules beneath the preference controller, without a store or a controller
// object. Colour texts are parsed, matched to presets and cleaned. Option names and old grid codes
// are then translated, and finally the palette, the colour arithmetic and the fee input are tried.
// Most checks are direct calls with fixed inputs, or tables whose rows name themselves on failure.
// Dark mode is the one process-wide setting involved, and lightInputs() sets it before reading
// theme colours.
TEST(EditorColorTexts, IntegerTextsAndColours) {
    EXPECT_EQ(ColorUtil::toHex(QColor(255, 0, 0)), "0xffff0000");
    struct Case {
        const char* text;
        std::optional<qint64> value;
    };
    // A leading zero does not mean octal: "0123" is 123. The whole text has to be a number, so a
    // leading space is refused, and so is a value too large for 64 bits.
    const Case cases[] = {
        {"0xff768395", 0xff768395},
        {"0XFF768395", 0xff768395},
        {"0123", 123},
        {"-5", -5},
        {"+7", 7},
        {"4278190080", 4278190080},
        {"0xZZ", std::nullopt},
        {"0x", std::nullopt},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {" 12", std::nullopt},
        {"1.5", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"automatic", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditorHighlightColors::parseInteger(c.text), c.value) << c.text;
    }
    // Decimal text is a colour too: its low 32 bits.
    EXPECT_EQ(EditorHighlightColors::parseColorText("0123")->rgba(), 0x0000007Bu);
    // Nine hex digits exceed 32 bits; the leading 1 is cut off and 0xFF000000 remains.
    EXPECT_EQ(EditorHighlightColors::parseColorText("0x1FF000000")->rgba(), 0xFF000000u);
    // The second argument is returned when the text is not a number.
    EXPECT_EQ(EditorHighlightColors::parse("0xZZ", Qt::green), QColor(Qt::green));
    EXPECT_EQ(EditorHighlightColors::parse("automatic", Qt::green), QColor(Qt::green));
}

TEST(EditorColorTexts, PresetsAndCustomLists) {
    EXPECT_EQ(EditorHighlightColors::matchingPreset("0xff768395"), QString("0xFF768395"));
    // Presets are matched by value, not by spelling: 4294096971 is 0xFFF2B84B in decimal.
    EXPECT_EQ(EditorHighlightColors::matchingPreset("4294096971"), QString("0xFFF2B84B"));
    EXPECT_FALSE(EditorHighlightColors::matchingPreset("0xff768396"));
    EXPECT_EQ(EditorConfigLogic::_validEditorHighlightColor("0xff768395"), "0xFF768395");
    // A readable colour that is no preset keeps its text.
    EXPECT_EQ(EditorConfigLogic::_validEditorHighlightColor("0x80123456"), "0x80123456");
    EXPECT_EQ(EditorConfigLogic::_validEditorHighlightColor(""), "automatic");
    EXPECT_EQ(EditorConfigLogic::_validEditorHighlightColor("abc"), "automatic");

    // 0xff6aae92 is a readable colour but is dropped as well, as presets are not kept among the
    // custom ones.
    const QStringList stored = {"0x80112233", "0x80112233", "0X80112233", "0xff6aae92", "abc", "2148606515"};
    // 2148606515 is 0x80112233 in decimal: the same value again.
    EXPECT_EQ(EditorHighlightColors::sanitizeCustomValues(stored), QStringList{"0x80112233"});
    // The first spelling wins and is kept as typed, with its capital X and digits.
    EXPECT_EQ(EditorHighlightColors::sanitizeCustomValues({"0X80AABBCC", "0x80aabbcc"}),
              QStringList{"0X80AABBCC"});

    // Automatic and presets take the band alpha; a custom colour keeps its own.
    const QColor black(Qt::black);
    EXPECT_EQ(EditorHighlightColors::lineDisplayColor("automatic", black, 0.11).rgba(), 0x1C000000u);
    // 0.18 x 255 is 45.9, which rounds to 46, or 0x2E. It replaces the preset's own FF.
    EXPECT_EQ(EditorHighlightColors::lineDisplayColor("0xFF768395", black, 0.18).rgba(), 0x2E768395u);
    EXPECT_EQ(EditorHighlightColors::lineDisplayColor("0x40102030", black, 0.11).rgba(), 0x40102030u);
}

TEST(EditorOptionTables, StoredNamesAndLegacyGridCodes) {
    using namespace EditorCursorOptions;
    // Stored names are matched with their exact case; other text falls back to the default.
    EXPECT_EQ(strokeFromStorage("Bold"), EditorCursorStroke::standard);
    EXPECT_EQ(strokeFromStorage("bold"), EditorCursorStroke::bold);
    EXPECT_EQ(heightScaleFromStorage(""), EditorCursorHeightScale::full);
    EXPECT_EQ(colorModeFromStorage("followText"), EditorCursorColorMode::followText);
    EXPECT_EQ(resolveCorner(EditorCursorCorner::rounded, width(EditorCursorStroke::bold)), 1.5);
    EXPECT_EQ(resolveCorner(EditorCursorCorner::square, 2.0), 0.0);
    // The system corner gives no value at all, which differs from the 0.0 of a square one.
    EXPECT_EQ(resolveCorner(EditorCursorCorner::system, 2.0), std::nullopt);
    // With the flag set, fade stops animating. The system blink gives no answer instead of true or
    // false.
    EXPECT_EQ(opacityAnimates(EditorCursorBlink::fade, true), false);
    EXPECT_EQ(opacityAnimates(EditorCursorBlink::fade, false), true);
    EXPECT_EQ(opacityAnimates(EditorCursorBlink::system, false), std::nullopt);

    QFont font;
    font.setPixelSize(20);
    const auto half = resolveHeight(EditorCursorHeightScale::half, font);
    const auto quarterMore = resolveHeight(EditorCursorHeightScale::oneAndQuarter, font);
    // Both values are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(half && quarterMore);
    EXPECT_GT(*half, 0);
    // Comparing the two heights avoids relying on font metrics, which differ between platforms:
    // 1.25 / 0.5 is 2.5.
    EXPECT_DOUBLE_EQ(*quarterMore, *half * 2.5);
    EXPECT_EQ(resolveHeight(EditorCursorHeightScale::full, font), std::nullopt);

    using namespace GridLineOptions;
    EXPECT_EQ(patternFromStorage("Solid"), GridLinePattern::shortDash);
    EXPECT_EQ(alignmentFromStorage("textBottom"), GridLineAlignment::textBottom);
    struct Legacy {
        qint64 code;
        bool enabled;
        GridLinePattern pattern;
        const char* color;
        // The code produced when the translated settings are turned back into the old form.
        int writtenBack;
    };
    // Codes 1 and 2 are solid, 3 and 4 dashed; the odd ones are dark grey and the even ones light
    // grey. Unknown codes such as 7 and -1 are treated as 3, so only they change on the way back.
    const Legacy cases[] = {
        {0, false, GridLinePattern::shortDash, "", 0},
        {1, true, GridLinePattern::solid, "0x80333333", 1},
        {2, true, GridLinePattern::solid, "0x80CCCCCC", 2},
        {3, true, GridLinePattern::shortDash, "0x80333333", 3},
        {4, true, GridLinePattern::shortDash, "0x80CCCCCC", 4},
        {7, true, GridLinePattern::shortDash, "0x80333333", 3},
        {-1, true, GridLinePattern::shortDash, "0x80333333", 3},
    };
    for (const Legacy& c : cases) {
        const LegacyGridLine g = fromLegacyUnderlineType(c.code);
        EXPECT_EQ(g.enabled, c.enabled) << c.code;
        EXPECT_EQ(g.pattern, c.pattern) << c.code;
        EXPECT_EQ(g.colorValue, c.color) << c.code;
        EXPECT_EQ(legacyUnderlineType(g.enabled, g.pattern, g.colorValue), c.writtenBack) << c.code;
    }
    // Compared as text: the lower-case form of the light grey is a custom colour.
    EXPECT_EQ(legacyUnderlineType(true, GridLinePattern::solid, "0x80cccccc"), 1);
}

EditorThemePaletteInputs lightInputs() {
    // The mode is set before the theme getters below are read, since the colours they return
    // depend on it.
    ThemeUtil::setDarkModeForTesting(false);
    EditorThemePaletteInputs in;
    in.container = ThemeUtil::containerColor();
    in.page = ThemeUtil::pageBgColor();
    in.shadow = ThemeUtil::containerShadowColor();
    in.subtitle = ThemeUtil::subtitleColor();
    in.title = ThemeUtil::titleColor();
    in.mutedText = ThemeUtil::mutedTextColor();
    in.separator = ThemeUtil::containerSeparatorColor();
    in.base = QColor::fromRgba(0xFFFFFFFF);
    return in;
}

TEST(EditorThemePalette, ContrastSearchAndModes) {
    EditorThemePaletteInputs in = lightInputs();
    in.base = QColor::fromRgba(0xFF202020); // a dark picture under light chrome
    in.picture = true;
    in.ownPicture = true;
    const EditorThemePalette p = EditorThemePalette::resolve(in);
    // The surface is pulled toward the container until the title reads at 7:1.
    const EditorRgba s = EditorRgba::from(p.surfaceColor);
    // The base is nearly as dark as the title, so used unchanged it would fail this limit.
    EXPECT_GE(EditorRgba::contrast(s, EditorRgba::from(in.title)), 7.0);
    EXPECT_GE(EditorRgba::contrast(EditorRgba::from(p.secondaryTextColor), s), 4.4);
    EXPECT_EQ(p.surfaceColor.alpha(), 255);

    in.mode = EditorChromeMode::transparent;
    // Reveal is limited to the range 0 to 1 and then inverted: 1.7 counts as 1 and gives opacity
    // 0, while -1 counts as 0 and gives 1.0.
    in.surfaceOpacity = EditorChromeSettings::surfaceOpacityForReveal(1.7);
    // The white is the container's. The dark picture colour does not enter the surface in
    // transparent mode.
    EXPECT_EQ(EditorThemePalette::resolve(in).surfaceColor.rgba(), 0x00FFFFFFu);
    EXPECT_EQ(EditorChromeSettings::surfaceOpacityForReveal(-1), 1.0);

    const QColor c = QColor::fromRgba(0x33445566);
    using S = EditorChromeInteraction;
    // Pressed and hovered take precedence over focus and clear the overlay. Focus alone shows the
    // given colour, with its alpha unchanged.
    EXPECT_EQ(resolveEditorChromeModeOverlay(S::pressed | S::focused, c).alpha(), 0);
    EXPECT_EQ(resolveEditorChromeModeOverlay(S::hovered | S::focused, c).alpha(), 0);
    EXPECT_EQ(resolveEditorChromeModeOverlay(S::focused, c), c);
    EXPECT_EQ(resolveEditorChromeModeOverlay({}, c).alpha(), 0);
}

TEST(EditorThemePalette, CompositingRules) {
    const EditorRgba white{1, 1, 1, 1};
    const EditorRgba accent = EditorRgba::from(QColor::fromRgba(0xFF0099FF));
    // Red is 0.9 x 255 = 229.5, rounded to 230 (E6). Green is 15.3 + 229.5 = 244.8, rounded to 245
    // (F5).
    EXPECT_EQ(EditorRgba::over(accent.withAlpha(0.1), white).argb(), 0xFFE6F5FFu);
    EXPECT_EQ(EditorRgba::over(accent.withAlpha(0), white).argb(), 0xFFFFFFFFu);
    // Onto a translucent colour: alpha 0.5 + 0.5 x 0.5.
    const EditorRgba half = EditorRgba::over(EditorRgba{0.5, 1, 0, 0}, EditorRgba{0.5, 0, 0, 1});
    EXPECT_DOUBLE_EQ(half.a, 0.75);
    // The mixed colour is divided by the resulting alpha: 0.5 x 1 / 0.75 is 2/3. Without that
    // division it would come out as 0.5.
    EXPECT_NEAR(half.r, 2.0 / 3.0, 1e-12);
    // Contrast is (1 + 0.05) / (0 + 0.05) = 21, the largest ratio there is.
    EXPECT_NEAR(EditorRgba::contrast(white, EditorRgba{1, 0, 0, 0}), 21.0, 1e-9);
}

TEST(EditorFeeInput, RefusesNonNumbersOutsideRangeAndNaN) {
    struct Case {
        const char* text;
        std::optional<double> value;
        const char* error;
    };
    // NaN is neither below 0 nor above 1000, so a range test alone would let it through.
    // Infinities also get the "not a number" message instead of the range one. Both limits are
    // allowed, and surrounding spaces are ignored.
    const Case cases[] = {
        {"abc", std::nullopt, "请输入合法小数或整数"},
        {"nan", std::nullopt, "请输入合法小数或整数"},
        {"NaN", std::nullopt, "请输入合法小数或整数"},
        {"inf", std::nullopt, "请输入合法小数或整数"},
        {"-inf", std::nullopt, "请输入合法小数或整数"},
        {"-1", std::nullopt, "请输入正确范围，0.00~1000"},
        {"1000.01", std::nullopt, "请输入正确范围，0.00~1000"},
        {"1000", 1000.0, ""},
        {"0", 0.0, ""},
        {" 12.5 ", 12.5, ""},
    };
    for (const Case& c : cases) {
        const auto r = EditorConfigLogic::parseFeeInput(c.text);
        EXPECT_EQ(r.value, c.value) << c.text;
        EXPECT_EQ(r.error, c.error) << c.text;
    }
}

} // namespace
