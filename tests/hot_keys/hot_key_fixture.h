#pragma once
// The settings fixture with every hot key of the application dropped before and after each
// test, the log lines of the facade captured, and a sync engine that counts its runs.
#include "services/hot_key/hot_key_util.h"
#include "settings/settings_fixture.h"
#include "support/log_catcher.h"

class CountingSync : public SyncUtil {
public:
    QCoro::Task<void> doSync(SyncTriggerSource) override {
        ++runs;
        co_return;
    }
    void checkAutoSyncTimer() override {}
    int runs = 0;
};

class HotKeyTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
        auto engine = std::make_unique<CountingSync>();
        sync = engine.get();
        SyncUtil::install(std::move(engine));
        WindowManager::instance().setWindow(window.get());
    }
    void TearDown() override {
        tvlo::test::runSync(HotKeyUtil::instance().unregisterAll());
        if (HotKeyUtil::instance().isKioskActive()) {
            tvlo::test::runSync(HotKeyUtil::instance().unregisterKioskHotKey());
        }
        HotKeyUtil::instance().setRecording(false);
        SettingsTest::TearDown();
    }
    void store(HotKeyType type, const char* json) {
        tvlo::test::runSync(HiveUtil().setBool(HotKeyUtil::settingsKey(type), QString::fromUtf8(json)));
    }
    static QString desc(HotKeyType type) { return HotKeyUtil::hotKeyDesc(HotKeyUtil::getHotKey(type)); }
    // How many registrations of the facility have this key and modifiers.
    static int registeredCount(qint64 usage, QList<HotKeyModifier> modifiers) {
        int n = 0;
        for (const HotKey& k : GlobalHotKey::instance().registeredHotKeys()) {
            n += k.key.usageCode == usage && k.modifiers == modifiers;
        }
        return n;
    }

    LogCatcher lines;
    CountingSync* sync = nullptr;
};
