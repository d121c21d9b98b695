// The defaults of the hot keys grabbed from the whole desktop, and the one-time move of a
// stored earlier default to the present one.
#include "hot_keys/hot_key_fixture.h"

#include <QTest>

using M = HotKeyModifier;

TEST_F(HotKeyTest, OnlyTheBossKeyIsGrabbedFromTheDesktopAndItLeavesCtrlBToThePrograms) {
    EXPECT_EQ(desc(HotKeyType::boos), "Alt + Ctrl + B");
    // The editor's keys are matched in the application only: they keep Ctrl.
    EXPECT_EQ(desc(HotKeyType::sync), "Ctrl + S");
    EXPECT_EQ(desc(HotKeyType::undo), "Ctrl + Z");
    tvlo::test::runSync(HotKeyUtil::instance().registerGlobalHotKey());
    tvlo::test::runSync(HotKeyUtil::instance().registerEditorHotKey(2, [](auto, auto) { return true; }));
    for (const HotKey& k : GlobalHotKey::instance().registeredHotKeys()) {
        if (k.scope == HotKeyScope::system) {
            EXPECT_EQ(k.key.usageCode, 0x05);
            EXPECT_EQ(k.modifiers, (QList<M>{M::alt, M::meta}));
        }
    }
    EXPECT_EQ(registeredCount(0x05, {M::alt, M::meta}), 1);
    EXPECT_EQ(registeredCount(0x05, {M::meta}), 0);
}

TEST_F(HotKeyTest, AStoredEarlierDefaultMovesOnceAndAWritersOwnChoiceStays) {
    const struct {
        const char* name;
        const char* stored;   // under hotkey_boos; "" for nothing stored
        const char* shown;    // after the move
        bool rewritten;
    } rows[] = {
        {"the earlier default", R"({"identifier":"i","key":{"usageCode":5},"modifiers":["meta"],"scope":"system"})",
         "Alt + Ctrl + B", true},
        {"the earlier default in the older form", R"({"keyCode":"KeyB","modifiers":["meta"],"scope":"system"})",
         "Alt + Ctrl + B", true},
        {"a writer's own combination", R"({"identifier":"i","key":{"usageCode":5},"modifiers":["meta","shift"],"scope":"system"})",
         "Ctrl + Shift + B", false},
        {"another key", R"({"identifier":"i","key":{"usageCode":62},"modifiers":[],"scope":"system"})", "F5", false},
        {"nothing stored", "", "Alt + Ctrl + B", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        tvlo::test::runSync(HiveUtil().remove(QStringLiteral("hotkey_defaults_revision")));
        tvlo::test::runSync(HiveUtil().remove(HotKeyUtil::settingsKey(HotKeyType::boos)));
        if (*row.stored) store(HotKeyType::boos, row.stored);
        tvlo::test::runSync(HotKeyUtil::migrateStoredDefaults());
        EXPECT_EQ(desc(HotKeyType::boos), row.shown);
        const QString now = HiveUtil().getString(HotKeyUtil::settingsKey(HotKeyType::boos));
        if (row.rewritten) {
            EXPECT_TRUE(now.contains(R"("modifiers":["alt","meta"],"scope":"system")")) << now.toStdString();
        } else {
            EXPECT_EQ(now, QString::fromUtf8(row.stored));
        }
    }
    // Once done, a Ctrl + B the writer records later stays theirs.
    store(HotKeyType::boos, R"({"identifier":"i","key":{"usageCode":5},"modifiers":["meta"],"scope":"system"})");
    tvlo::test::runSync(HotKeyUtil::migrateStoredDefaults());
    EXPECT_EQ(desc(HotKeyType::boos), "Ctrl + B");
}
