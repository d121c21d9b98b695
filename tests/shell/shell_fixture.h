#pragma once
// A fresh application-support folder with the settings store open, a manual clock, the
// account signed out and the overlay on a test window; log lines are captured. The shared
// local HTTP peer is the API server and the network counts as connected.
#include "data/account/account.h"
#include "data/http/network_state_util.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "platform/window/window_manager.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"
#include "support/shown_toast.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log/shell_log.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"

#include <QApplication>
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <memory>

class ShellTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        Clock::setInstance(&clock);
        tvlo::test::runSync(HiveUtil::init());
        ThemeUtil::setDarkModeForTesting(false);
        Account::instance().resetForTesting();
        ShellLog::setSinkForTesting([this](ShellLog::Level level, const QString& line) {
            logs.push_back({level, line});
        });
        WindowManager::instance().setDestroyHandlerForTesting([this] { ++destroyed; });
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        ServiceLocator::instance().resetForTesting();
        WindowManager::instance().setWindow(nullptr);
        WindowManager::instance().setDestroyHandlerForTesting({});
        WindowManager::instance().setPreventClose(false);
        ShellLog::setSinkForTesting({});
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        Clock::setInstance(nullptr);
        peer().reset();
    }
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }
    void pump(int rounds = 4) {
        for (int i = 0; i < rounds; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        pump();
    }
    int countLogs(ShellLog::Level level, const QString& prefix) const {
        int n = 0;
        for (const auto& [l, line] : logs) {
            n += l == level && line.startsWith(prefix);
        }
        return n;
    }
    // The message of the toast on screen, empty when none.
    QString toastText() const { return tvlo::test::shownToastText(); }

    TempAppSupport appSupport;
    ManualClock clock;
    std::vector<std::pair<ShellLog::Level, QString>> logs;
    int destroyed = 0;
};
