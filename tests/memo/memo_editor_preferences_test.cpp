// The memo display preferences: the stored record read field by field, the side padding, and
// the holder's start-up, font loads and queued updates against fake collaborators.
#include "memo_fixture.h"
#include "pages/memo/memo_editor_settings.h"
#include "platform/clock/completion_signal.h"
#include "utils/theme_font_util.h"

#include <stdexcept>

namespace {
using P = MemoEditorPreferences;

// Runs the memo display preferences as plain values first, then through MemoEditorSettings. The
// settings get their stored text, writes, font list and font loads as closures over one Fakes
// object, so a test changes a field and the next call sees it. Since the closures capture that
// object's address, each test declares its Fakes before the settings that use it. A usual test
// calls initialize, then update, and compares the holder's state with the recorded writes and load
// count.
struct Fakes {
    QString stored;
    bool hasStored = false;
    QStringList writes;
    QList<DynamicFontEntity> fonts{DynamicFontEntity(QStringLiteral("默认字体"), {}, 0, {}),
                                   DynamicFontEntity(QStringLiteral("霞鹜文楷"), QStringLiteral("LXGWWenKai"), 1, QStringLiteral("a.ttf"))};
    int loads = 0;
    std::shared_ptr<CompletionSignal> writeGate;  // when set, writes wait for it
    bool failNextWrite = false;
    FontListNotifier notifier;

    MemoEditorSettings::Collaborators collaborators() {
        MemoEditorSettings::Collaborators c;
        c.readStoredJson = [this] { return stored; };
        c.writeStoredJson = [this](QString text) -> QCoro::Task<void> {
            if (writeGate) co_await CompletionSignal::wait(writeGate);
            if (failNextWrite) {
                failNextWrite = false;
                throw std::runtime_error("写入失败");
            }
            writes.append(text);
        };
        c.fontListProvider = [this] { return fonts; };
        c.fontLoader = [this](DynamicFontEntity) -> QCoro::Task<void> {
            ++loads;
            co_return;
        };
        c.fontListRevision = &notifier;
        return c;
    }
};
}  // namespace

// A bad field falls back to its own default and leaves its neighbours alone. For example, a
// displayScale of 9 gives index 1 while the lineHeight of 2 beside it is kept.
TEST(MemoEditorPreferences, ReadsEachFieldOnItsOwn) {
    const struct {
        const char* name;
        const char* json;
        P expected;
    } rows[] = {
        {"empty object", "{}", P{}},
        {"scale out of range, line height kept", R"({"displayScale":9,"lineHeight":2})", P{.lineHeightIndex = 2}},
        {"fraction and text do not count", R"({"displayScale":2.0,"letterSpacing":"3","bottomPadding":-1})", P{}},
        {"empty family is a family", R"({"fontFamily":"","horizontalMargin":0})", P{.fontFamily = QString(""), .horizontalMarginIndex = 0}},
        {"family of another type", R"({"fontFamily":5,"paragraphSpacing":3})", P{.paragraphSpacingIndex = 3}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(P::fromJson(Json::parse(r.json)), r.expected);
    }
    // The text is compared as a whole, so key order counts too. An unset family is written as
    // null, which keeps it apart from the empty string that the rows above accept as a family.
    EXPECT_EQ(JsonUtil::dump(P{}.toJson()),
              R"({"fontFamily":null,"displayScale":1,"lineHeight":0,"paragraphSpacing":0,"letterSpacing":0,"horizontalMargin":1,"bottomPadding":1})");
    P follow{.fontFamily = QStringLiteral("X")};
    // followInterfaceFont wins over a family given in the same call. Without such a flag a copy
    // could not return to no family, since a field left out means unchanged, as the next line
    // shows.
    EXPECT_FALSE(follow.copyWith({.fontFamily = QStringLiteral("Y"), .followInterfaceFont = true}).fontFamily);
    EXPECT_EQ(follow.copyWith({.displayScaleIndex = 3}).fontFamily, QStringLiteral("X"));
}

// The rows start from a base of 28, which the margin index turns into 16.8, 28 or 44.8. The result
// is then capped at 12% of the width: for 300 that is 36, so 44.8 is cut. A negative width gives
// 0, not a negative padding.
TEST(MemoEditorPreferences, SidePaddingByMarginWithinTwelvePercent) {
    const struct {
        int margin;
        double width;
        double padding;
    } rows[] = {{0, 1e9, 16.8}, {1, 1e9, 28}, {2, 1e9, 44.8}, {2, 300, 36}, {1, -5, 0}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.margin);
        EXPECT_DOUBLE_EQ(P{.horizontalMarginIndex = r.margin}.horizontalPadding(28, r.width), r.padding);
    }
    EXPECT_DOUBLE_EQ(P{.horizontalMarginIndex = 2}.horizontalPadding(28), 44.8);  // no width, no bound
}

// Unusable stored text must not stop start-up or be overwritten by it. Empty text, an array and
// plain words give the defaults, while the object in the last row still yields its one valid
// field.
TEST(MemoEditorSettings, StartUpReadsDefaultsAndWritesNothing) {
    const char* stored[] = {"", "[1,2]", "plain words", R"({"displayScale":9,"lineHeight":2})"};
    for (const char* text : stored) {
        SCOPED_TRACE(text);
        Fakes f;
        f.stored = QString::fromUtf8(text);
        MemoEditorSettings s(f.collaborators());
        tvlo::test::runSync(s.initialize());
        EXPECT_EQ(s.preferences().displayScaleIndex, 1);
        EXPECT_EQ(s.preferences().lineHeightIndex, QString::fromUtf8(text).contains("lineHeight") ? 2 : 0);
        EXPECT_EQ(s.fontLabel(), "跟随界面字体");
        EXPECT_TRUE(f.writes.isEmpty());
    }
}

TEST(MemoEditorSettings, UpdatesApplyInOrderAndAFailureBlocksNoLaterOne) {
    Fakes f;
    MemoEditorSettings s(f.collaborators());
    tvlo::test::runSync(s.initialize());
    // The gate holds both writes back, so the second update is requested while the first is still
    // unfinished. Without it the first could fail before the second is even queued.
    f.writeGate = std::make_shared<CompletionSignal>();
    // The flag clears itself when it throws, so it hits whichever write comes through first. That
    // this is the first update's write is part of what the test proves.
    f.failNextWrite = true;
    bool firstFailed = false, secondDone = false;
    // Named closures: a coroutine lambda's captures live in the closure object.
    auto firstFn = [&]() -> QCoro::Task<void> {
        try {
            QCoro::Task<void> u = s.update(P{.displayScaleIndex = 4});
            co_await u;
        } catch (const std::exception&) {
            firstFailed = true;
        }
    };
    auto secondFn = [&]() -> QCoro::Task<void> {
        QCoro::Task<void> u = s.update(P{.lineHeightIndex = 7});  // out of range: its default
        co_await u;
        secondDone = true;
    };
    QCoro::Task<void> first = firstFn();
    QCoro::Task<void> second = secondFn();
    // Nothing may be awaited to its end before this point, because the updates cannot finish while
    // the gate is closed.
    f.writeGate->complete();
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return firstFailed && secondDone; }));
    EXPECT_EQ(s.preferences().displayScaleIndex, 1);  // the failed one changed nothing
    EXPECT_EQ(s.preferences().lineHeightIndex, 0);
    ASSERT_EQ(f.writes.size(), 1);
    EXPECT_EQ(f.writes[0], R"({"fontFamily":null,"displayScale":1,"lineHeight":0,"paragraphSpacing":0,"letterSpacing":0,"horizontalMargin":1,"bottomPadding":1})");
}

TEST(MemoEditorSettings, FontsThatAreMissingOrRemoved) {
    Fakes f;
    MemoEditorSettings s(f.collaborators());
    tvlo::test::runSync(s.initialize());
    try {
        // The family is refused before any font load: the load count further down is 1 and belongs
        // to the known family alone.
        tvlo::test::runSync(s.update(P{.fontFamily = QStringLiteral("Nope")}));
        ADD_FAILURE() << "an unknown family applied";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "字体不可用");
    }
    tvlo::test::runSync(s.update(P{.fontFamily = QStringLiteral("LXGWWenKai")}));
    EXPECT_EQ(s.resolvedFontFamily(), QStringLiteral("LXGWWenKai"));
    EXPECT_EQ(s.fontLabel(), "霞鹜文楷");
    EXPECT_EQ(f.loads, 1);

    f.fonts.removeLast();
    // Shortening the list is not enough, as the holder learns of it through this signal. The wait
    // allows the fallback to arrive later than the signal.
    Q_EMIT f.notifier.revisionChanged(2);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return !s.resolvedFontFamily(); }));
    EXPECT_FALSE(s.fontAvailable());
    EXPECT_EQ(s.fontLabel(), "字体不可用，已使用默认");
    EXPECT_EQ(s.preferences().fontFamily, QStringLiteral("LXGWWenKai"));  // the choice stays

    // A stored family that is gone at start-up reads the same.
    Fakes later;
    later.stored = QStringLiteral(R"({"fontFamily":"Gone"})");
    MemoEditorSettings s2(later.collaborators());
    tvlo::test::runSync(s2.initialize());
    EXPECT_EQ(s2.fontLabel(), "字体不可用，已使用默认");
}
