// The editor preference controller on a real settings store in a fresh folder.
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/utils/editor_background_color_sampler.h"
#include "support/coro.h"
#include "support/manual_clock.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/theme_util.h"

#include "data/account/account_session_state.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>

using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

// Runs the editor preference controller against a real key-value store and compares what its
// getters report, what lands in the store and how often it signals. Tests seed raw keys, then call
// start(), so that loading sees them. Setters follow, and each step is checked through the
// controller, through stored() and through the notification or revision counts. restart() builds a
// second controller on the same store to show what survives. The clock, the store handle, the
// controller and the signal count are shared by the helpers, and TearDown takes them apart in a
// fixed order.
class EditorConfigLogicTest : public AppSupportTest {
protected:
    void SetUp() override {
        // Several tests switch to dark mode and leave it on, so light mode is set again here. The
        // expected colours depend on it, such as body text 0xFF252a38.
        ThemeUtil::setDarkModeForTesting(false);
        // The clock goes in before any controller exists, because start() runs onInit(), and work
        // due on the first frame waits for clock.advance().
        Clock::setInstance(&clock);
        runSync(HiveUtil::init());
    }
    void TearDown() override {
        // The sampling test's hook refers to locals of its test body, so it is detached before
        // anything else is shut down.
        EditorBackgroundColorSampler::setWorkerHookForTesting({});
        // Workers finish first, then the event loop delivers what they posted, and only then is
        // the controller destroyed. Swapping these steps would leave results arriving for a
        // controller that is gone.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        logic.reset();
        // The store closes after the controller, which reads and writes it for as long as it
        // lives.
        HiveUtil::closeForTesting();
        // Clock holds a pointer to a member of this fixture, so it has to be cleared before the
        // fixture is destroyed.
        Clock::setInstance(nullptr);
    }

    // Connects the counter before onInit(), so a signal sent while loading would be counted. That
    // is why tests can expect 0 notifications right after this call.
    EditorConfigLogic& start() {
        logic = std::make_unique<EditorConfigLogic>();
        QObject::connect(logic.get(), &EditorConfigLogic::changed, [this] { ++notifications; });
        logic->onInit();
        return *logic;
    }
    // A fresh controller on the same store, as after a restart.
    EditorConfigLogic& restart() {
        // The old controller is destroyed first. Without this, make_unique in start() would build
        // the new one while the old one still lived. References returned earlier are invalid from
        // here on.
        logic.reset();
        return start();
    }

    // Reads the store directly and not through the controller, so a test can tell a value
    // corrected in memory from one that was written back.
    HiveValue stored(const char* key) const { return hive.get(key); }
    // setBool receives a HiveValue, so the same helper seeds text, string lists and integers as
    // well as flags.
    void store(const char* key, const HiveValue& v) const { runSync(hive.setBool(key, v)); }

    // A solid picture written under the application-support folder; returns its stored path.
    QString writePicture(const QString& name, QRgb argb) const {
        // QImage::save does not create missing folders, so the folder has to exist first.
        QDir().mkpath(appSupport.appSupportPath() + "/tvlo_images");
        QImage image(8, 6, QImage::Format_ARGB32);
        // One flat colour in a lossless format lets the sampling test expect exactly this value
        // back.
        image.fill(QColor::fromRgba(argb));
        const QString relative = "tvlo_images/" + name;
        // ASSERT_TRUE would not compile here, since it returns nothing from a function that must
        // return a string.
        EXPECT_TRUE(image.save(appSupport.appSupportPath() + "/" + relative, "PNG"));
        return relative;
    }

    ManualClock clock;
    HiveUtil hive;
    std::unique_ptr<EditorConfigLogic> logic;
    // Counts signals from every controller the test starts; restart() does not set it back to
    // zero.
    int notifications = 0;
};

TEST_F(EditorConfigLogicTest, FreshStoreGetsTheWrittenDefaults) {
    EditorConfigLogic& c = start();
    // Writing defaults into an empty store is silent: loading sends no change signal.
    EXPECT_EQ(notifications, 0);

    const std::pair<const char*, HiveValue> written[] = {
        {"isJumpToRecentChapter", true},
        {"isCompletePunctuation", false},
        {"keyboardSoundSetName", "钢琴"},
        {"keyboardSoundVolume", 1.0},
        {"keyboardSoundPlaybackRate", 1.0},
        {"feePer1kWords", 0.0},
        {"isShowSystemTime", true},
        {"isShowWordCount", true},
        {"isShowTodayCodeWordPlan", true},
        {"isShowRealTimeWriteSpeed", true},
        {"fontSizeIndex", 6},
        {"rowSpacingIndex", 8},
        {"wordSpacingIndex", 1},
        {"isFormatIntent", true},
        {"emptyRowCountIndex", 0},
        {"isAdaptiveEditorScroll", true},
        {"editorChromeMode", "adaptive"},
        {"editorChromeClarity", 0.5},
        {"editorBackgroundReveal", 0.5},
        {"isUseLocalSensitive", true},
        {"CHARACTER_HIGHLIGHT_MODE", 1},
        {"editorCursorConfigVersion", 1},
        {"editorCursorColorMode", "system"},
        {"editorCursorColorValue", ""},
        {"editorCursorStroke", "standard"},
        {"editorCursorHeightScale", "full"},
        {"editorCursorCorner", "system"},
        {"editorCursorBlink", "system"},
        {"gridLineConfigVersion", 1},
        {"gridLineEnabled", false},
        {"gridLinePattern", "shortDash"},
        {"gridLineAlignment", "rowBottom"},
        {"gridLineBold", false},
        {"gridLineColorValue", "automatic"},
        {"diyGridLineColorList", QStringList()},
        {"underlineType", 0},
    };
    // The key is printed on failure, since a bare value mismatch would not say which row broke.
    for (const auto& [key, value] : written) {
        EXPECT_EQ(stored(key), value) << key;
    }
    // Keys without a written default stay absent.
    for (const char* key :
         {"isScreenAlwaysOn", "typingEffectIndex", "enterChapterLocationIndex", "isEnableKeyboardSound",
          "isEnableFishingReminder", "fontColorIndex", "bgType", "bgIndex", "editorFocusMode",
          "editorLineHighlightColorValue", "isSensitiveHighlight", "isUseNovelPlatformSensitive",
          "cloudSensitiveList", "_emptyRowCountIndex", "editorBackgroundBaseColors"}) {
        // A getter would report a default either way, so only containsKey shows that loading left
        // the key unwritten.
        EXPECT_FALSE(hive.containsKey(key)) << key;
    }

    // The stored numbers are positions in option tables, not sizes: index 6 gives 17 pixels, index
    // 8 gives 1.8 and index 1 gives 1.1.
    EXPECT_EQ(c.currentFontPixelSize(), 17);
    EXPECT_DOUBLE_EQ(c.currentRowSpacing(), 1.8);
    EXPECT_DOUBLE_EQ(c.currentWordSpacing(), 1.1);
    EXPECT_EQ(c.currentFontColor().rgba(), 0xFF252a38u);
    EXPECT_EQ(c.editorHighlightSummary(), "1 项已开启");
    EXPECT_EQ(c.editorCursorSummary(), "标准 · 100% · 系统默认");
    EXPECT_TRUE(c.isEditorCursorConfigDefault());
    // Both revisions start at 0, so writing the defaults does not count as a layout or highlight
    // change.
    EXPECT_EQ(c.editorTextLayoutRevision().value(), 0);
    EXPECT_EQ(c.editorHighlightRevision().value(), 0);
}

TEST_F(EditorConfigLogicTest, MigrationsAndCorrectionsOnLoad) {
    // The old key's 9 is out of range. It loads as 4, the new key receives 4, and the old key
    // keeps its 9.
    store("_emptyRowCountIndex", 9);
    // No gridLineConfigVersion is stored, so this old code is translated on load. Code 2 becomes
    // an enabled solid line in 0x80CCCCCC.
    runSync(hive.setInt("underlineType", 2));
    runSync(hive.setDouble("editorChromeClarity", 1.7));
    runSync(hive.setDouble("editorBackgroundReveal", -0.3));
    runSync(hive.setInt("typingEffectIndex", 11));
    runSync(hive.setInt("CHARACTER_HIGHLIGHT_MODE", 7));
    runSync(hive.setInt("enterChapterLocationIndex", 5));
    store("editorChromeMode", "glass");
    store("editorLineHighlightColorValue", "0xff768395");
    store("editorDialogueHighlightColorValue", "nonsense");
    // Only the first entry survives loading. The second is the same number spelled with 0X, the
    // third is a preset, and the last is not a number.
    store("diyEditorLineHighlightColorList", QStringList{"0x80112233", "0X80112233", "0xFFF2B84B", "abc"});
    store("editorFocusMode", "Paragraph");
    store("editorLineHighlightMode", "textLine");
    store("cloudSensitiveList",
          QStringList{R"({"id":3,"word":"甲","updatedAt":"x"})", "{bad", "[1]", R"({"id":"4","word":""})"});

    EditorConfigLogic& c = start();
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(c.emptyRowCountIndex(), 4);
    EXPECT_EQ(stored("emptyRowCountIndex"), HiveValue(4));
    EXPECT_EQ(stored("_emptyRowCountIndex"), HiveValue(9));

    EXPECT_TRUE(c.gridLineEnabled());
    EXPECT_EQ(c.gridLinePattern(), GridLinePattern::solid);
    EXPECT_EQ(c.gridLineColorValue(), "0x80CCCCCC");
    EXPECT_EQ(c.gridLineAlignment(), GridLineAlignment::rowBottom);
    EXPECT_EQ(stored("gridLineConfigVersion"), HiveValue(1));
    // The migrated settings translate back to code 2, so the old key still reads 2.
    EXPECT_EQ(stored("underlineType"), HiveValue(2));

    EXPECT_DOUBLE_EQ(c.editorChromeClarity(), 1.0);
    // Clarity is limited to 1.0 in memory only; the stored 1.7 stays until a setter writes the
    // key.
    EXPECT_EQ(stored("editorChromeClarity"), HiveValue(1.7));
    EXPECT_DOUBLE_EQ(c.editorBackgroundReveal(), 0.0);
    // An unknown effect index falls back to off, not to the nearest effect. The character mode (7
    // to 3) and the chapter location (5 to 2) become a smaller index instead.
    EXPECT_EQ(c.typingEffectType(), TypingEffectType::off);
    EXPECT_EQ(stored("typingEffectIndex"), HiveValue(11));
    EXPECT_EQ(c.characterHighlightModeIndex(), 3);
    EXPECT_EQ(c.enterChapterLocationIndex(), 2);
    EXPECT_EQ(c.editorChromeMode(), EditorChromeMode::adaptive);
    // Unlike the numeric corrections above, an unknown chrome mode name is replaced in the store
    // during loading.
    EXPECT_EQ(stored("editorChromeMode"), HiveValue("adaptive"));

    // The stored text has the same value as a preset, so the getter returns the preset's own
    // spelling.
    EXPECT_EQ(c.editorLineHighlightColorValue(), "0xFF768395");
    EXPECT_EQ(c.editorDialogueHighlightColorValue(), "automatic");
    EXPECT_EQ(c.diyEditorLineHighlightColorList(), QStringList{"0x80112233"});
    EXPECT_EQ(c.editorFocusMode(), EditorFocusMode::off);
    EXPECT_EQ(c.editorLineHighlightMode(), EditorLineHighlightMode::textLine);

    // Two of four entries load: "{bad" is not JSON and "[1]" is not an object. The text id "4" is
    // accepted. ASSERT stops the test before the index below could run past the end.
    ASSERT_EQ(c.cloudSensitiveList().size(), 2);
    EXPECT_EQ(c.cloudSensitiveList()[0].id, 3);
    // The entry with the empty word stays in the list but is left out of the words.
    EXPECT_EQ(c.cloudSensitiveWords(), QStringList{"甲"});

    // Corrections reach the store with the next save only.
    EXPECT_EQ(stored("editorLineHighlightColorValue"), HiveValue("0xff768395"));
}

TEST_F(EditorConfigLogicTest, LegacyGridCodeAndCaretVersionAreRewritten) {
    // Code 7 is not a known one. It loads as an enabled short dash in 0x80333333, and that
    // combination is written back as 3.
    runSync(hive.setInt("underlineType", 7));
    // A caret version other than 1 discards the stored stroke: "bold" is replaced by "standard" in
    // the store and the version goes back to 1.
    runSync(hive.setInt("editorCursorConfigVersion", 2));
    store("editorCursorStroke", "bold");
    store("editorCursorCorner", "rounded");
    EditorConfigLogic& c = start();
    EXPECT_EQ(c.gridLinePattern(), GridLinePattern::shortDash);
    EXPECT_EQ(c.gridLineColorValue(), "0x80333333");
    EXPECT_EQ(stored("underlineType"), HiveValue(3));
    EXPECT_EQ(c.editorCursorStroke(), EditorCursorStroke::standard);
    EXPECT_EQ(stored("editorCursorStroke"), HiveValue("standard"));
    EXPECT_EQ(stored("editorCursorConfigVersion"), HiveValue(1));

    // A custom caret mode without a readable colour reads as system; the store keeps custom.
    c.setEditorCursorCustomColor(QColor::fromRgba(0xFF112233));
    store("editorCursorColorValue", "");
    EditorConfigLogic& again = restart();
    EXPECT_EQ(again.editorCursorColorMode(), EditorCursorColorMode::system);
    EXPECT_EQ(stored("editorCursorColorMode"), HiveValue("custom"));
    // Decimal colour text is a colour.
    store("editorCursorColorMode", "custom");
    // 4278190335 is 0xFF000000 (4278190080) plus 255, so it reads as opaque blue.
    store("editorCursorColorValue", "4278190335");
    EXPECT_EQ(restart().editorCursorCustomColor().rgba(), 0xFF0000FFu);
}

TEST_F(EditorConfigLogicTest, SettersThatSkipAndSettersThatAlwaysWrite) {
    EditorConfigLogic& c = start();
    int layoutRevisions = 0;
    QObject::connect(&c.editorTextLayoutRevision(), &RevisionCounter::changed, [&] { ++layoutRevisions; });

    // Another writer changed the keys behind the controller's back: a skipped write leaves them.
    runSync(hive.setInt("fontSizeIndex", 12));
    runSync(hive.setInt("bottomMarginIndex", 40));
    // The setter compares with the controller's own value, which is still 6, so it returns early
    // and the foreign 12 survives.
    c.setFontSizeIndex(6);
    EXPECT_EQ(stored("fontSizeIndex"), HiveValue(12));
    EXPECT_EQ(notifications, 0);
    EXPECT_EQ(layoutRevisions, 0);

    // This setter has no such check: it overwrites the 40 and notifies. It leaves the text layout
    // revision alone.
    c.setBottomMarginIndex(0);
    EXPECT_EQ(stored("bottomMarginIndex"), HiveValue(0));
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(layoutRevisions, 0);

    // A real change does all three things: it writes the key, raises the layout revision and
    // notifies.
    c.setFontSizeIndex(7);
    EXPECT_EQ(stored("fontSizeIndex"), HiveValue(7));
    EXPECT_EQ(layoutRevisions, 1);
    EXPECT_EQ(c.editorTextLayoutRevision().value(), 1);
    EXPECT_EQ(notifications, 2);

    // The same effect again: nothing; an out-of-range index means off.
    c.setTypingEffectIndex(3);
    c.setTypingEffectIndex(3);
    EXPECT_EQ(notifications, 3);
    // The setter stores the corrected 0, while loading leaves a bad index in the store as it was.
    c.setTypingEffectIndex(42);
    EXPECT_EQ(stored("typingEffectIndex"), HiveValue(0));

    // The setter limits the value before writing, so the store receives 0.0 and not -0.2.
    c.setEditorChromeClarity(-0.2);
    EXPECT_EQ(stored("editorChromeClarity"), HiveValue(0.0));

    // The caret stroke skips an unchanged value; the custom colour always writes.
    const int before = notifications;
    c.setEditorCursorStroke(EditorCursorStroke::standard);
    EXPECT_EQ(notifications, before);
    c.setEditorCursorCustomColor(QColor::fromRgba(0xFF102030));
    c.setEditorCursorCustomColor(QColor::fromRgba(0xFF102030));
    EXPECT_EQ(notifications, before + 2);
    // The caret colour is stored as lower-case hex with alpha first.
    EXPECT_EQ(stored("editorCursorColorValue"), HiveValue("0xff102030"));
    EXPECT_EQ(c.editorCursorSummary(), "标准 · 100% · 自定义");
    c.resetEditorCursorConfig();
    EXPECT_TRUE(c.isEditorCursorConfigDefault());
    EXPECT_EQ(c.editorCursorColorValue(), "");

    // Grid setters write every key even for the current pattern.
    store("underlineType", 99);
    c.setGridLinePattern(c.gridLinePattern());
    EXPECT_EQ(stored("underlineType"), HiveValue(0));
    c.setGridLineEnabled(true);
    // Adding a colour also selects it, in lower-case text. The old code is chosen by comparing
    // text, so "0x80cccccc" does not match "0x80CCCCCC", and the solid line gets 1 instead of 2.
    c.addDiyGridLineColor(QColor::fromRgba(0x80CCCCCC));
    c.setGridLinePattern(GridLinePattern::solid);
    EXPECT_EQ(c.gridLineColorValue(), "0x80cccccc");
    EXPECT_EQ(stored("underlineType"), HiveValue(1));
    c.setGridLineBold(true);
    EXPECT_EQ(c.gridLineWidth(), 1.75);
    // Removing the selected custom colour returns the selection to automatic, so no removed colour
    // stays in use.
    c.removeDiyGridLineColor(0);
    EXPECT_EQ(c.gridLineColorValue(), "automatic");
    // 0.38 x 255 is 96.9, which rounds to 97, or 0x61.
    EXPECT_EQ(c.currentGridLineColor().rgba(), 0x61252a38u); // body colour at 0.38
}

TEST_F(EditorConfigLogicTest, HighlightRevisions) {
    EditorConfigLogic& c = start();
    int highlight = 0;
    int character = 0;
    // -1 means that the listener never ran, which keeps that case apart from the expected 0.
    int notificationsAtFirstRevision = -1;
    QObject::connect(&c.editorHighlightRevision(), &RevisionCounter::changed, [&] {
        // Only the first revision records the count, so later changes cannot overwrite the order
        // being checked.
        if (++highlight == 1) {
            notificationsAtFirstRevision = notifications;
        }
    });
    QObject::connect(&c.characterHighlightRevision(), &RevisionCounter::changed, [&] { ++character; });

    c.setEditorFocusMode(EditorFocusMode::sentence);
    EXPECT_EQ(highlight, 1);
    EXPECT_EQ(notificationsAtFirstRevision, 0) << "revision listeners run before the views";
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(stored("editorFocusMode"), HiveValue("sentence"));
    c.setEditorFocusMode(EditorFocusMode::sentence);
    EXPECT_EQ(highlight, 1);
    EXPECT_EQ(character, 0);

    // Mode 1 is already the written default, so nothing moves.
    c.setCharacterHighlightModeIndex(1);
    EXPECT_EQ(character, 0);
    // -2 is stored as 0. Character highlighting has its own revision, so the general highlight
    // count stays at 1.
    c.setCharacterHighlightModeIndex(-2);
    EXPECT_EQ(character, 1);
    EXPECT_EQ(highlight, 1);
    EXPECT_EQ(stored("CHARACTER_HIGHLIGHT_MODE"), HiveValue(0));
    // Focus mode is now on and character mode is 0, so the summary again counts one.
    EXPECT_EQ(c.editorHighlightSummary(), "1 项已开启");

    // A picked preset colour selects the preset; a repeated custom colour is added once.
    c.addDiyEditorLineHighlightColor(QColor::fromRgba(0xFFF2B84B));
    EXPECT_EQ(c.editorLineHighlightColorValue(), "0xFFF2B84B");
    EXPECT_TRUE(c.diyEditorLineHighlightColorList().isEmpty());
    c.addDiyEditorLineHighlightColor(QColor::fromRgba(0x40102030));
    c.addDiyEditorLineHighlightColor(QColor::fromRgba(0x40102030));
    EXPECT_EQ(c.diyEditorLineHighlightColorList(), QStringList{"0x40102030"});
    EXPECT_EQ(c.currentEditorLineHighlightColor().rgba(), 0x40102030u);
    c.removeDiyEditorLineHighlightColor(0);
    EXPECT_EQ(c.editorLineHighlightColorValue(), "automatic");
    // One from the focus mode plus four from the colour calls, the repeated add included.
    EXPECT_EQ(highlight, 5);
    // In light mode the automatic band is the body colour at 0.11: 28.05 rounds to 28, or 0x1C.
    EXPECT_EQ(c.currentEditorLineHighlightColor().rgba(), 0x1C252a38u);
    // No setter runs after this switch, so the getters have to work out their colours for the
    // current mode on each call.
    ThemeUtil::setDarkModeForTesting(true);
    EXPECT_EQ(c.currentEditorLineHighlightColor().rgba(), 0x2EE9E9E9u);
    EXPECT_EQ(c.currentFontColor().rgba(), 0xCCE9E9E9u);
    EXPECT_EQ(c.currentEditorDialogueHighlightColor().rgba(), 0xFFFFB56Bu);
}

TEST_F(EditorConfigLogicTest, PaletteIsCachedAndFollowsTheChromeSettings) {
    EditorConfigLogic& c = start();
    const auto fixed = c.editorThemePalette();
    // Comparing addresses shows whether the palette was reused; equal colours would not prove it.
    EXPECT_EQ(fixed.get(), c.editorThemePalette().get());
    EXPECT_EQ(fixed->surfaceColor.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(fixed->controlSurfaceColor.rgba(), 0xFFFFFFFFu);
    EXPECT_EQ(fixed->dividerColor.rgba(), 0xFFF2F4F8u);
    EXPECT_EQ(fixed->hoverColor.rgba(), 0xFFF6F6F6u);
    EXPECT_EQ(fixed->selectedColor.rgba(), 0xFFE6F5FFu);
    EXPECT_EQ(fixed->controlOutlineColor.rgba(), 0xFFF6F6F6u);
    EXPECT_EQ(fixed->inactiveTrackColor.rgba(), 0x78C0C0C0u);
    EXPECT_EQ(fixed->secondaryTextColor.rgba(), 0xFFBDBEC2u);
    EXPECT_EQ(fixed->brandTextColor.rgba(), 0xFF0099FFu);
    // Alpha 0x8C is 140 of 255, about 0.55, on the same blue as the main brand text.
    EXPECT_EQ(fixed->brandSecondaryTextColor.rgba(), 0x8C0099FFu);

    c.setEditorChromeMode(EditorChromeMode::transparent);
    // The default reveal of 0.5 leaves an opacity of 0.5: 127.5 rounds to 128, or 0x80.
    EXPECT_EQ(c.chromeSurfaceColor().rgba(), 0x80FFFFFFu);
    const auto transparent = c.editorThemePalette();
    c.setEditorChromeClarity(0.1);
    // Clarity is part of what the cache is keyed on, so a new palette is built although the
    // transparent surface colour itself does not change.
    EXPECT_NE(c.editorThemePalette().get(), transparent.get());
    EXPECT_EQ(c.editorThemePalette()->surfaceColor.rgba(), 0x80FFFFFFu);
    // Full reveal means an opacity of 0, so the chrome surface disappears.
    c.setEditorBackgroundReveal(1.0);
    EXPECT_EQ(c.chromeSurfaceColor().alpha(), 0);

    // Dark mode changes the key by itself: a new palette over the page colour.
    c.setEditorChromeMode(EditorChromeMode::adaptive);
    const auto light = c.editorThemePalette();
    ThemeUtil::setDarkModeForTesting(true);
    EXPECT_NE(c.editorThemePalette().get(), light.get());
    EXPECT_EQ(c._currentBackgroundBaseColor(), ThemeUtil::pageBgColor());
    EXPECT_FALSE(c.isNormalBgStyle());
}

TEST_F(EditorConfigLogicTest, BackgroundLookups) {
    // The unreadable entry is dropped before indexing, so "b" is found at index 1 and not 2.
    store("cloudBgList",
          QStringList{R"({"id":"a","qiniuKey":"k/a"})", "not json", R"({"id":"b","qiniuKey":"k/b"})"});
    runSync(hive.setInt("bgType", 1));
    runSync(hive.setInt("bgIndex", 2));
    EditorConfigLogic& c = start();
    ASSERT_EQ(c.cloudBgList().size(), 2);
    // File names count from 1 while the index counts from 0, so index 2 gives picture 3.
    EXPECT_EQ(c._currentNormalBgImagePath(), "assets/images/theme/book_editor_background_3.png");
    EXPECT_EQ(c._currentBgImageColor().rgba(), 0xFFb0d2f9u);
    EXPECT_EQ(c._currentBackgroundBaseColor().rgba(), 0xFFb0d2f9u);
    // The plain colour is transparent while a picture type is selected.
    EXPECT_EQ(c._currentBgColor().alpha(), 0);

    c.setBgType(3);
    c.setBgIndex(1);
    EXPECT_EQ(c._currentCloudBgKey(), "k/b");
    EXPECT_EQ(c._currentBackgroundSource(), "k/b");
    EXPECT_EQ(c._currentBackgroundBaseColor().rgba(), 0xFFE5E1D8u); // not sampled yet
    // An index past the two loaded entries gives an empty key.
    c.setBgIndex(5);
    EXPECT_EQ(c._currentCloudBgKey(), "");
    c.setBgType(0);
    c.setBgIndex(20);
    EXPECT_EQ(c._currentBgColor().alpha(), 0);
    // With no plain colour at index 20, the base falls back to the page colour.
    EXPECT_EQ(c._currentBackgroundBaseColor(), ThemeUtil::pageBgColor());
    c.setBgIndex(0);
    EXPECT_TRUE(c.isNormalBgStyle());
    EXPECT_EQ(stored("bgType"), HiveValue(0));
}

TEST_F(EditorConfigLogicTest, OwnPictureIsSampledOnceAndOvertakenSamplesAreDropped) {
    const QString a = writePicture("background_1.png", 0xFF336699);
    const QString b = writePicture("background_2.png", 0xFFCC8844);
    store("diyBgImageNameList", QStringList{a, b});
    // No bgIndex is stored, so the first list entry, picture A, is current at start.
    runSync(hive.setInt("bgType", 2));

    // Hold the first sample (picture A) on its worker until released.
    std::atomic<int> calls{0};
    std::atomic<bool> releaseFirst{false};
    EditorBackgroundColorSampler::setWorkerHookForTesting([&] {
        // fetch_add returns the old count, so only the first call sees 0 and waits. The sample of
        // B passes straight through.
        if (calls.fetch_add(1) == 0) {
            while (!releaseFirst.load()) {
                QThread::msleep(1);
            }
        }
    });

    EditorConfigLogic& c = start();
    clock.advance(0); // the first frame: onReady
    // A has to be on its worker before the switch. Otherwise B could be the first call and be held
    // in its place.
    ASSERT_TRUE(waitUntil([&] { return calls.load() == 1; }));
    EXPECT_EQ(c._currentBackgroundBaseColor().rgba(), 0xFFE5E1D8u);

    c.setBgIndex(1); // switch to B while A is being sampled
    ASSERT_TRUE(waitUntil([&] { return c.sampledBackgroundBaseColor().has_value(); }));
    EXPECT_EQ(c.sampledBackgroundBaseColor()->rgba(), 0xFFCC8844u);
    // A's sample now finishes after B's, which makes its result the outdated one.
    releaseFirst = true;
    QThreadPool::globalInstance()->waitForDone();
    // Results arrive through the event loop after the worker ends. Several passes also let events
    // run that were queued while handling earlier ones.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(c.sampledBackgroundBaseColor()->rgba(), 0xFFCC8844u);
    // A's late result is kept out of the cache too, not just out of the current colour.
    ASSERT_EQ(c.backgroundBaseColorCache().size(), 1);
    // A cache key is the background type, a colon and the source, so equal sources of different
    // types stay apart.
    EXPECT_EQ(c.backgroundBaseColorCache()[0].first, "2:" + b);
    // The colour is saved as a plain decimal number: 0xFFCC8844 becomes 4291594308.
    EXPECT_EQ(stored("editorBackgroundBaseColors"),
              HiveValue(QStringList{QString(R"({"key":"2:%1","color":%2})").arg(b).arg(0xFFCC8844u)}));
    // In adaptive mode the sampled colour tints the chrome, so it is no longer pure white.
    EXPECT_NE(c.chromeSurfaceColor().rgba(), 0xFFFFFFFFu);

    // After a restart the cached colour is used at once, without the picture.
    QFile::remove(appSupport.appSupportPath() + "/" + b);
    EditorConfigLogic& again = restart();
    clock.advance(0);
    ASSERT_TRUE(again.sampledBackgroundBaseColor().has_value());
    EXPECT_EQ(again.sampledBackgroundBaseColor()->rgba(), 0xFFCC8844u);
    // Still one call each for A and B, so the restart took no new sample.
    EXPECT_EQ(calls.load(), 2);

    // A picture that cannot be read gives no colour and caches nothing.
    QFile::remove(appSupport.appSupportPath() + "/" + a);
    again.setBgIndex(0);
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
    // The colour of B is cleared when the background changes, so a failed sample does not leave
    // the previous picture's colour in place.
    EXPECT_FALSE(again.sampledBackgroundBaseColor().has_value());
    EXPECT_EQ(again._currentBackgroundBaseColor().rgba(), 0xFFE5E1D8u);
    EXPECT_EQ(again.backgroundBaseColorCache().size(), 1);
}

TEST_F(EditorConfigLogicTest, CacheJustAddedPictureAndRemoveItsEntry) {
    EditorConfigLogic& c = start();
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(0xFF208040);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // The bytes are sampled for a background that is not selected, so the cache gains an entry
    // while the current sampled colour stays empty.
    runSync(c.cacheBackgroundBaseColor(3, bytes, "k/new"));
    ASSERT_EQ(c.backgroundBaseColorCache().size(), 1);
    EXPECT_FALSE(c.sampledBackgroundBaseColor()); // not the current background
    // The type matches but the source does not, so the entry stays.
    c._removeBackgroundBaseColorCache(3, "k/other");
    EXPECT_EQ(c.backgroundBaseColorCache().size(), 1);
    c._removeBackgroundBaseColorCache(3, "k/new");
    EXPECT_TRUE(c.backgroundBaseColorCache().isEmpty());
    // Removing the last entry writes an empty list.
    EXPECT_EQ(stored("editorBackgroundBaseColors"), HiveValue(QStringList()));

    // Bad cache entries are skipped on load; a later key replaces an earlier one.
    store("editorBackgroundBaseColors",
          QStringList{R"({"key":"2:x","color":1})", R"({"key":"","color":2})", R"({"key":"2:y","color":"3"})",
                      "{", R"({"key":"2:x","color":4278190080})"});
    EditorConfigLogic& again = restart();
    ASSERT_EQ(again.backgroundBaseColorCache().size(), 1);
    EXPECT_EQ(again.backgroundBaseColorCache()[0].second.rgba(), 0xFF000000u);
}

TEST_F(EditorConfigLogicTest, SensitiveListsAndAccountGate) {
    store("isUseNovelPlatformSensitive", true);
    EditorConfigLogic& c = start();
    // The session object is shared by the whole process, so the test sets its state itself and
    // clears it again once the gate is checked.
    AccountSessionState::instance().clear();
    EXPECT_FALSE(c.isUseNovelPlatformSensitive());
    c.setIsUseNovelPlatformSensitive(true);
    EXPECT_EQ(notifications, 0);
    AccountSessionState::instance().beginSession(7, "token");
    // The stored flag was true all along; the getter reports it only while a session exists.
    EXPECT_TRUE(c.isUseNovelPlatformSensitive());
    AccountSessionState::instance().clear();

    EditorSensitiveWordListEntity list;
    list.enabled = true;
    list.limit = 50;
    EditorSensitiveWordItemEntity item;
    item.id = 9;
    item.word = "乙";
    list.items = {item};
    c.updateCloudSensitiveWordList(list);
    // An item without an update time is written with an empty updatedAt, so the field is still
    // present.
    EXPECT_EQ(stored("cloudSensitiveList"), HiveValue(QStringList{R"({"id":9,"word":"乙","updatedAt":""})"}));
    EXPECT_EQ(stored("cloudSensitiveLimit"), HiveValue(50));
    const int before = notifications;
    c.removeCloudSensitiveWord(1234);
    // Removing an unknown id still notifies once.
    EXPECT_EQ(notifications, before + 1);
    c.removeCloudSensitiveWord(9);
    EXPECT_EQ(stored("cloudSensitiveList"), HiveValue(QStringList()));
}

} // namespace
