#pragma once
// Shared by the sign-in tests: a fresh data home with the settings store open, the secret
// store on its file, a manual clock, the overlay on a 1000 x 760 window, known device facts,
// the account signed out, and the shared peer as API server answering by path.
#include "support/overlay_clock_kit.h"
#include "data/account/account.h"
#include "data/http/device_util.h"
#include "data/http/network_client_factory.h"
#include "data/http/network_state_util.h"
#include "data/local/writer_db.h"
#include "pages/main/account_form.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/secret_store/secret_store.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/manual_clock.h"
#include "support/shown_toast.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/timing_util.h"
#include "widget/country_code_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

class SignInTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        SecretStore::resetForTesting();
        Clock::setInstance(&clock);
        TimingUtil::resetForTesting();
        tvlo::test::runSync(HiveUtil::init());
        ThemeUtil::setDarkModeForTesting(false);
        Account::instance().resetForTesting();
        DeviceUtil& d = DeviceUtil::instance();
        d.resetForTesting();
        d.deviceUuid = QStringLiteral("ZGV2aWNlLWlk");
        d.deviceName = QStringLiteral("写作机 A");
        d.deviceModel = QStringLiteral("ThinkPad X1");
        d.deviceVersion = QStringLiteral("12");
        d.deviceIdSource = QStringLiteral("linux_machine_id");
        d.deviceIdQuality = QStringLiteral("stable");
        d.rawDeviceIdHash = QStringLiteral("abc123");
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(1000, 760);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        peer().setHandler([this](const RecordedRequest& r) { return route(r); });
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        tvlo::test::runSync(WriterDB::instance().closeOnlineDB());
        tvlo::test::runSync(WriterDB::instance().closeOfflineDB());
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        SecretStore::resetForTesting();
        DeviceUtil::instance().resetForTesting();
        Clock::setInstance(nullptr);
        peer().reset();
    }

public:
    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }

    // The reply of the API server for a path; {"status":200} where none was set.
    void serve(const QByteArray& path, const Json& body) {
        QMutexLocker lock(&_routesMutex);
        _routes[path] = body;
    }
    void serveUser(qint64 id, const char* mobile = "13800138000") {
        serve("/app/user/info",
              {{"status", 200},
               {"data", {{"id", id}, {"nick", "作者"}, {"mobile", mobile}, {"mobileCountryCode", "86"}}}});
    }
    QList<RecordedRequest> requestsTo(const QByteArray& path) const {
        QList<RecordedRequest> out;
        for (const RecordedRequest& r : peer().requests()) {
            if (r.path == path) {
                out << r;
            }
        }
        return out;
    }
    static QStringList keysOf(const Json& body) {
        QStringList keys;
        for (auto it = body.begin(); it != body.end(); ++it) {
            keys << QString::fromStdString(it.key());
        }
        return keys;
    }
    static QStringList deviceKeys() {
        return {"deviceName",      "deviceModel",    "deviceUuid",      "deviceVersion", "deviceIdSource",
                "deviceIdQuality", "fallbackReason", "rawDeviceIdHash", "platform"};
    }

    // Runs events and steps the clock until the condition holds (at most 30 s of real time:
    // a loaded machine answers late, and a condition that holds ends the wait at once). The
    // clock stands while a request is out: stepped meanwhile, it would run past the client's
    // time-outs (and the failure's toast would be another) whenever the peer is slower than a
    // few loop turns.
    bool waitUntil(const std::function<bool()>& done, qint64 stepMs = 20) {
        return tvlo::test::waitStepping(clock, done, stepMs);
    }
    // Lets the open and close animations finish.
    void settle() { tvlo::test::settleStepping(clock); }

    OverlayManager& overlay() { return OverlayManager::instance(); }
    QWidget* topContent() { return tvlo::test::topOverlayContent(); }
    QString topName() {
        QWidget* top = topContent();
        return top ? top->objectName() : QString();
    }
    template <class T = QWidget> T* find(const QString& name) {
        QWidget* top = topContent();
        return top ? top->findChild<T*>(name) : nullptr;
    }
    // The visible child of that name (the mode switch has one per mode).
    QWidget* findVisible(const QString& name) {
        QWidget* top = topContent();
        if (!top) {
            return nullptr;
        }
        for (QWidget* w : top->findChildren<QWidget*>(name)) {
            if (w->isVisibleTo(top)) {
                return w;
            }
        }
        return nullptr;
    }
    QLineEdit* input(const QString& name) { return find<QLineEdit>(name); }
    void type(const QString& name, const QString& text) {
        QLineEdit* edit = input(name);
        ASSERT_NE(edit, nullptr) << name.toStdString();
        QTest::keyClicks(edit, text);
    }
    void click(const QString& name) {
        QWidget* w = findVisible(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        QTest::mouseClick(w, Qt::LeftButton);
        // Presses of one button within 300 ms are one press.
        clock.advance(TimingUtil::debounceWindowMs + 1);
        QCoreApplication::processEvents();
    }
    bool confirmActive() {
        auto* b = find<RoundConfirmButton>(QStringLiteral("confirmButton"));
        return b && b->isActive();
    }
    bool waitForToast(const QString& text) {
        return waitUntil([&] { return tvlo::test::shownToastText() == text; });
    }

    TempAppSupport appSupport;
    ManualClock clock;
    std::unique_ptr<QWidget> window;

private:
    PeerResponse route(const RecordedRequest& r) {
        QMutexLocker lock(&_routesMutex);
        const auto it = _routes.find(r.path);
        return PeerResponse::json(it == _routes.end() ? Json{{"status", 200}} : it.value());
    }
    QMutex _routesMutex;
    QMap<QByteArray, Json> _routes;
};
