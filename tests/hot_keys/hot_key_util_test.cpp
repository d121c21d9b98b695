/*
 * Drives hot keys from stored JSON to the action they trigger: a test stores or changes a
 * combination, registers the keys, sends key clicks to the fixture's window and looks at what came
 * of it. Outcomes are read from the callback's arguments, from registeredCount and from log lines,
 * whose exact text the tests depend on. Stored "meta" is Ctrl in descriptions and in the clicks,
 * while stored "control" is described as Super. Registrations live in the HotKeyUtil and
 * GlobalHotKey singletons, and a new editor registration replaces the one before it.
 */
#include "hot_key_fixture.h"

#include "platform/global_hot_key/hid_keys.h"

#include <QLineEdit>
#include <QTest>

namespace {
using M = HotKeyModifier;
// HID letter codes run from 0x04 for A, so Z is 0x04 + 25 = 0x1D, the same key as usageCode 29 in
// stored JSON.
constexpr qint64 usageZ = 0x1D;
} // namespace

// The default for format is Ctrl + L, so that text means the stored value was turned down as a
// whole. The fn row shows this: its J and meta are usable, yet the result is not Ctrl + J.
TEST_F(HotKeyTest, StoredCombinationsReadAsStoredAndAnythingUnusableGivesTheDefault) {
    struct Row {
        const char* name;
        const char* json;
        // Expected text. Usage code 13 is 0x04 + 9, which is J, and 62 is 0x3A + 4, which is F5.
        // The keyId 106 is the character code of a small j and ends up as the same key.
        const char* desc;
    } rows[] = {
        {"usage code",
         R"({"identifier":"a","key":{"usageCode":13},"modifiers":["alt","control"],"scope":"system"})",
         "Alt + Super + J"},
        {"older key name", R"({"keyCode":"KeyB","modifiers":["meta"],"scope":"system"})", "Ctrl + B"},
        {"logical key of a letter", R"({"key":{"keyId":106},"modifiers":["meta","shift"]})",
         "Ctrl + Shift + J"},
        {"function key without modifiers", R"({"key":{"usageCode":62}})", "F5"},
        {"not json", "Command+L", "Ctrl + L"},
        {"not an object", "[15]", "Ctrl + L"},
        {"unknown usage code", R"({"key":{"usageCode":999},"modifiers":["meta"]})", "Ctrl + L"},
        {"unknown logical key", R"({"key":{"keyId":4294970000},"modifiers":["meta"]})", "Ctrl + L"},
        {"caps lock", R"({"key":{"usageCode":13},"modifiers":["capsLock"]})", "Ctrl + L"},
        {"fn", R"({"key":{"usageCode":13},"modifiers":["fn","meta"]})", "Ctrl + L"},
        {"unknown modifier", R"({"key":{"usageCode":13},"modifiers":["hyper"]})", "Ctrl + L"},
        {"empty", "", "Ctrl + L"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        store(HotKeyType::format, r.json);
        EXPECT_EQ(desc(HotKeyType::format), QString::fromUtf8(r.desc));
    }
}

TEST_F(HotKeyTest, ImmersiveModeIsAlwaysInAppAndIsStoredSoAgain) {
    store(HotKeyType::immersiveMode,
          R"({"identifier":"i1","key":{"usageCode":14},"modifiers":["meta"],"scope":"system"})");
    // The stored scope is system, so inapp here can only come from the type overriding what was
    // stored.
    const HotKey read = HotKeyUtil::getHotKey(HotKeyType::immersiveMode);
    EXPECT_EQ(read.scope, HotKeyScope::inapp);
    tvlo::test::runSync(HotKeyUtil::setHotKey(read, HotKeyType::immersiveMode));
    // Compared as exact text: identifier, key and modifiers must survive the round trip in this
    // field order, with the scope alone changed.
    EXPECT_EQ(HiveUtil().getString("hotkey_immersiveMode"),
              R"({"identifier":"i1","key":{"usageCode":14},"modifiers":["meta"],"scope":"inapp"})");
    // The other types keep the scope they are given.
    tvlo::test::runSync(HotKeyUtil::setHotKey(read, HotKeyType::sync));
    EXPECT_EQ(HotKeyUtil::getHotKey(HotKeyType::sync).scope, HotKeyScope::inapp);
}

TEST_F(HotKeyTest, KeyLabelsAndTheDefaultsAsShown) {
    // Codes at both ends of each run: letters 0x04 to 0x1D, digits 0x1E to 0x27 with 0 last,
    // function keys 0x3A to 0x45. A code without a label, such as 0x28 (Enter), gives "Unknown"
    // rather than an empty text.
    const QList<std::pair<qint64, QString>> labels = {
        {0x04, "A"},   {0x1D, "Z"}, {0x1E, "1"}, {0x27, "0"},       {0x3A, "F1"},
        {0x45, "F12"}, {0x2B, "⇥"}, {0x2C, "␣"}, {0x28, "Unknown"}, {0x99, "Unknown"},
    };
    for (const auto& [usage, label] : labels) {
        EXPECT_EQ(HidKeys::label(usage), label) << usage;
    }
    EXPECT_EQ(desc(HotKeyType::undo), "Ctrl + Z");
    EXPECT_EQ(desc(HotKeyType::redo), "Ctrl + Shift + Z");
    EXPECT_EQ(desc(HotKeyType::intent), "⇥");
    EXPECT_EQ(HotKeyUtil::getQuickInputKeyModifier(), M::meta);
}

TEST_F(HotKeyTest, SameHotKeyIgnoresModifierOrderAndIdentifierButNotScope) {
    // Each row below differs from this key in one respect, apart from the first, which changes
    // both things that must not matter.
    const HotKey a{"a", {usageZ, {}}, {M::meta, M::shift}, HotKeyScope::system};
    struct Row {
        const char* name;
        HotKey b;
        bool same;
    } rows[] = {
        {"other order and identifier", {"b", {usageZ, {}}, {M::shift, M::meta}, HotKeyScope::system}, true},
        {"other scope", {"a", {usageZ, {}}, {M::meta, M::shift}, HotKeyScope::inapp}, false},
        {"fewer modifiers", {"a", {usageZ, {}}, {M::meta}, HotKeyScope::system}, false},
        {"other modifier", {"a", {usageZ, {}}, {M::meta, M::alt}, HotKeyScope::system}, false},
        {"other key", {"a", {0x1C, {}}, {M::meta, M::shift}, HotKeyScope::system}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(HotKeyUtil::isSameHotKey(a, r.b), r.same);
    }
}

TEST_F(HotKeyTest, ACombinationSharedByTwoEditorTypesIsRegisteredOnceAndServesBoth) {
    // Puts format on Ctrl + Z, which undo already has by default.
    store(HotKeyType::format, R"({"key":{"usageCode":29},"modifiers":["meta"],"scope":"system"})");
    QList<HotKeyType> calls;
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(0, [&](auto type, auto) {
        calls << *type;
        return true;
    }));
    EXPECT_EQ(registeredCount(usageZ, {M::meta}), 1);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    // One press calls back once per type, undo first. The first call returning true does not keep
    // the second from being made.
    EXPECT_EQ(calls, (QList<HotKeyType>{HotKeyType::undo, HotKeyType::format}));
    EXPECT_EQ(lines.count("按下热键: Ctrl + Z"), 1);
}

TEST_F(HotKeyTest, QuickInputKeysFollowThePhraseCountAndTheModifierOfTheLastRegistration) {
    QList<int> indexes;
    auto callback = [&](std::optional<HotKeyType>, std::optional<int> index) {
        if (index) {
            indexes << *index;
        }
        return true;
    };
    // Indexes count from 0, so digit(2) is the 3 key: three phrases register up to digit(2) and
    // leave digit(3) out.
    auto digit = [](int i) { return HotKeyUtil::quickKeyUsage(i); };
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(3, callback));
    EXPECT_EQ(registeredCount(digit(2), {M::meta}), 1);
    EXPECT_EQ(registeredCount(digit(3), {M::meta}), 0);

    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(12, callback));
    EXPECT_EQ(registeredCount(digit(9), {M::meta}), 1); // the 0 key
    EXPECT_EQ(registeredCount(digit(3), {M::meta}), 1);
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_1, Qt::AltModifier);
    // The 0 key gives index 9 and the 1 key gives 0. Alt + 1 adds nothing, because these keys were
    // registered with meta.
    EXPECT_EQ(indexes, (QList<int>{9, 0}));

    tvlo::test::runSync(HotKeyUtil::setQuickInputKeyModifier(M::alt));
    EXPECT_EQ(registeredCount(digit(0), {M::meta}), 1); // until the editor registers again
    // Drops the lines of the earlier registrations, as the next comparison is of the whole list.
    lines.take();
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(1, callback));
    // The registration is logged first and the removal of the old keys second, so the removal is
    // part of registering again.
    EXPECT_EQ(lines.take(), (QStringList{"注册编辑器热键", "卸载编辑器内的快捷键"}));
    // The old meta key has to go when the alt key comes, or both modifiers would insert the
    // phrase.
    EXPECT_EQ(registeredCount(digit(0), {M::meta}), 0);
    EXPECT_EQ(registeredCount(digit(0), {M::alt}), 1);
    EXPECT_EQ(registeredCount(digit(1), {M::alt}), 0);
}

TEST_F(HotKeyTest, SyncRunsWithoutTheEditorAndNothingActsWhileRecording) {
    int calls = 0;
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(0, [&](auto, auto) {
        ++calls;
        return false;
    }));
    // Ctrl + S runs sync directly. The editor callback would have raised calls if it had been
    // asked.
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(sync->runs, 1);
    EXPECT_EQ(calls, 0);

    HotKeyUtil::instance().setRecording(true);
    // The Ctrl + S above was pressed before recording began; its lines must not count in the check
    // at the end.
    lines.take();
    QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(sync->runs, 1);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(lines.contains("按下热键"));
}

TEST_F(HotKeyTest, APressTheEditorDoesNotUseReachesTheFocusedFieldOnce) {
    QLineEdit field(window.get());
    // Gives the field something to undo, so that a Ctrl + Z reaching it later shows in its text.
    QTest::keyClicks(&field, "ab");
    int calls = 0;
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(0, [&](auto type, auto) {
        calls += type == HotKeyType::undo;
        // False means the editor did not use the press, which lets it go on to the focused field.
        return false;
    }));
    // The unused press travels up to the parents, and is still one press.
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(lines.count("按下热键: Ctrl + Z"), 1);
    // The field's own undo has changed the text, so the press got through to it.
    EXPECT_NE(field.text(), "ab");
}

TEST_F(HotKeyTest, TheWritingLockMakesTheBossKeyInertAndSwallowsTheQuitCombination) {
    window->show();
    tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());
    tvlo::test::runSync(HotKeyUtil::instance().registerKioskHotKey());
    EXPECT_TRUE(lines.contains("注册Kiosk模式禁用的快捷键"));
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    // The boss key is registered, but the lock keeps it from minimizing the window. The missing
    // press line checked below covers it as well as Ctrl + Q.
    EXPECT_FALSE(WindowManager::instance().isMinimized());
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(lines.count("拦截了热键: Ctrl + Q"), 1);
    EXPECT_FALSE(lines.contains("按下热键"));

    tvlo::test::runSync(HotKeyUtil::instance().unregisterKioskHotKey());
    EXPECT_TRUE(lines.contains("卸载Kiosk模式禁用的快捷键"));
    // 0x14 is 0x04 + 16, the Q key: releasing the lock also removes its hold on Ctrl + Q.
    EXPECT_EQ(registeredCount(0x14, {M::meta}), 0);
    // The same press as before now works without registering the boss key again; the lock had only
    // suspended it. A second press brings the window back.
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_TRUE(WindowManager::instance().isMinimized());
    EXPECT_EQ(lines.count("按下热键: Alt + Ctrl + B"), 1);
    QTest::keyClick(window.get(), Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_FALSE(WindowManager::instance().isMinimized());

    // Covers global and editor keys alike: nothing may stay behind in GlobalHotKey.
    tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
    EXPECT_TRUE(lines.contains("卸载所有快捷键"));
    EXPECT_TRUE(GlobalHotKey::instance().registeredHotKeys().isEmpty());
}
