/*
 * Puts the process-wide objects a request reads into one fixed state before each test, then runs
 * requests to their end so that a test can send and look at the peer right after. A test that
 * needs a token or another network state sets it between SetUp and send(). TearDown clears the
 * session and device facts, which would otherwise reach later tests.
 */
#pragma once
// Shared set-up of the request-road tests: the shared peer as API server, a connected
// network, a signed-out session and known device facts.
#include "data/account/account_session_state.h"
#include "data/http/device_util.h"
#include "data/http/http.h"
#include "data/http/network_state_util.h"
#include "support/coro.h"
#include "support/http_test_peer.h"

#include <gtest/gtest.h>

class HttpRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer().reset();
        NetworkStateUtil::instance().detachSystemBackend();
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::wifi});
        AccountSessionState::instance().clear();
        DeviceUtil& d = DeviceUtil::instance();
        d.resetForTesting();
        // The header and signature tests repeat these values, so change them together.
        d.deviceUuid = QStringLiteral("ZGV2aWNlLWlk");
        d.deviceName = QStringLiteral("写作机 A");
        d.deviceModel = QStringLiteral("ThinkPad X1");
        d.deviceVersion = QStringLiteral("12");
        d.deviceIdSource = QStringLiteral("macos_ioplatform_uuid");
        d.deviceIdQuality = QStringLiteral("stable");
        d.rawDeviceIdHash = QStringLiteral("abc123");
    }
    void TearDown() override {
        AccountSessionState::instance().clear();
        DeviceUtil::instance().resetForTesting();
    }

    static HttpTestPeer& peer() { return HttpTestPeer::shared(); }

    static ResponseEntity send(const API& api, HttpRequestArgs args = {}) {
        return tvlo::test::runSync(Http::request(api, std::move(args)));
    }
};
