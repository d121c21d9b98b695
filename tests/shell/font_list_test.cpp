/*
 * Feeds the theme's font list from a scripted system source and checks how fixed, imported and
 * system families are merged, what is skipped when a source fails, and when the system is asked
 * again. The fixture installs the fake before each test and puts an ordinary platform object back
 * afterwards. Tests of the list set the fake's answer or failure first, then import or refresh,
 * and read the outcome through names(). The stored imports and the cached system answer carry over
 * from one refresh to the next, so the order of calls within a test matters.
 */
#include "platform/desktop_font_list/desktop_font_list.h"
#include "shell_fixture.h"
#include "utils/theme_font_util.h"

#include <QFontDatabase>
#include <QVariantMap>

namespace {
// Stands in for the system's font query. Failing calls are counted too, because the counter goes
// up before the throw.
class ScriptedFonts : public DesktopFontListPlatform {
public:
    QVariantList answer;
    bool fail = false;
    int calls = 0;
    QCoro::Task<QVariantList> getFontEntries() override {
        ++calls;
        if (fail) {
            // The function is a coroutine, so the exception is kept in the task and surfaces where
            // the task is awaited, not at the call.
            throw std::runtime_error("字体通道无应答");
        }
        QVariantList copy = answer;
        co_return copy;
    }
};

// The PostScript name is the same for each font, so it cannot be what tells two entries apart.
QVariant font(const QString& family, const QString& name) {
    return QVariantMap{{"fontFamily", family}, {"fontName", name}, {"postScriptName", "x"}};
}

QStringList names() {
    QStringList out;
    for (const DynamicFontEntity& e : ThemeUtil::allFontList()) {
        out << *e.fontName;
    }
    return out;
}

class FontListTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        auto p = std::make_unique<ScriptedFonts>();
        // The raw pointer is taken before the move, since ownership passes to DesktopFontList. It
        // must not be used once TearDown() has replaced the platform.
        fonts = p.get();
        DesktopFontList::setPlatform(std::move(p));
    }
    void TearDown() override {
        DesktopFontList::setPlatform(std::make_unique<DesktopFontListPlatform>());
        ShellTest::TearDown();
    }
    ScriptedFonts* fonts = nullptr;
};
}  // namespace

TEST_F(FontListTest, FixedThenImportedThenSystemFamiliesWithoutDuplicates) {
    // Only the first of the seven entries survives. The two WenKai spellings match the built-in
    // family, one entry has an empty name, imp-1 is already imported, 5 is not a map, and the last
    // repeats the first one's family under another name.
    fonts->answer = {font("Noto Serif CJK SC", "思源宋体"), font("LXGWWenKai", "霞鹜文楷副本"),
                     font("LXGW WenKai", "LXGW WenKai"), font("Empty Name", ""), font("imp-1", "同族"),
                     QVariant(5), font("Noto Serif CJK SC", "重复")};
    // No refresh follows, yet the system font is listed afterwards: importing rebuilds the whole
    // list.
    tvlo::test::runSync(ThemeUtil::importFont(DynamicFontEntity("我的字体.ttf", "imp-1", 2, "tvlo_fonts/a.ttf")));
    EXPECT_EQ(names(), (QStringList{"默认字体", "霞鹜文楷", "我的字体.ttf", "思源宋体"}));
    EXPECT_EQ(ThemeUtil::customFontIndex(), 0);
    EXPECT_TRUE(ThemeUtil::isCustomFontAvailable());
    const auto all = ThemeUtil::allFontList();
    EXPECT_EQ(ThemeUtil::fontSourceName(all[0]), "内置");
    EXPECT_EQ(ThemeUtil::fontSourceName(all[1]), "内置");
    EXPECT_EQ(ThemeUtil::fontSourceName(all[2]), "导入");
    EXPECT_EQ(ThemeUtil::fontSourceName(all[3]), "系统");
    // stored as the JSON text of each entry, all four keys
    EXPECT_EQ(HiveUtil().getStringList("importFontList"),
              QStringList{R"({"fontName":"我的字体.ttf","fontFamily":"imp-1","type":2,"path":"tvlo_fonts/a.ttf"})"});
}

TEST_F(FontListTest, AFailingSystemQueryOrABrokenImportedEntryIsSkipped) {
    fonts->fail = true;
    tvlo::test::runSync(HiveUtil().setBool(
        "importFontList", QStringList{"{不是JSON", R"({"fontName":"好字体","fontFamily":"imp-2","type":2,"path":"p"})",
                                      R"({"fontName":"缺族名"})"}));
    // Compared relative to this value, so revisions counted earlier do not matter.
    const int before = ThemeUtil::fontListRevision();
    tvlo::test::runSync(ThemeUtil::refreshAllFontList());
    EXPECT_EQ(names(), (QStringList{"默认字体", "霞鹜文楷", "好字体"}));
    EXPECT_EQ(ThemeUtil::fontListRevision(), before + 1);
    // Two of the three stored entries are unusable: the first is not JSON and the third has no
    // family. The failed system query logs its own single warning.
    EXPECT_EQ(countLogs(ShellLog::warn, "读取导入字体失败，已跳过: "), 2);
    EXPECT_EQ(countLogs(ShellLog::warn, "读取系统字体失败，已跳过: "), 1);
    EXPECT_EQ(HiveUtil().getStringList("importFontList").size(), 3);  // nothing stored is lost
}

TEST_F(FontListTest, AnEmptyAnswerIsAskedAgainAndAMissingChoiceStaysStored) {
    // The first refresh gets an empty answer, the second asks again and gets one font, and the
    // third uses the cached answer. That makes two calls for three refreshes.
    tvlo::test::runSync(ThemeUtil::refreshAllFontList());
    fonts->answer.append(font("Noto Sans CJK SC", "思源黑体"));
    tvlo::test::runSync(ThemeUtil::refreshAllFontList());
    tvlo::test::runSync(ThemeUtil::refreshAllFontList());
    EXPECT_EQ(names(), (QStringList{"默认字体", "霞鹜文楷", "思源黑体"}));
    EXPECT_EQ(fonts->calls, 2);  // cached once not empty
    // This family is in no source. The stored choice is kept, while the index falls back to 0, the
    // default font.
    tvlo::test::runSync(HiveUtil().setBool("customFontFamily", QString("gone-font")));
    tvlo::test::runSync(ThemeUtil::applyCachedDynamicFont());
    EXPECT_EQ(ThemeUtil::customFontFamily(), "gone-font");
    EXPECT_FALSE(ThemeUtil::isCustomFontAvailable());
    EXPECT_EQ(ThemeUtil::customFontIndex(), 0);
}

TEST_F(FontListTest, TheBuiltInFamilyRendersWithTheBundledWenKai) {
    // The name stored in settings has no space, while Qt knows the bundled font by its family name
    // with one.
    EXPECT_EQ(ThemeUtil::qtFontFamily("LXGWWenKai"), "LXGW WenKai");
    EXPECT_TRUE(QFontDatabase::families().contains("LXGW WenKai"));
}
