// Sync requests with their retries, and the texts a failed cycle shows the writer.
#include "services/sync/sync_feedback_policy.h"
#include "support/log_catcher.h"
#include "sync/sync_engine_fixture.h"

namespace {
using Fault = SyncTestServer::Fault;
} // namespace

// Two failures lead to waits of 350 and 1000 ms, 1350 in all, before the third attempt gets the
// real answer. The time is read from the manual clock, and the lower bound leaves room for other
// steps that move it.
TEST_F(SyncEngineTest, TransientGetFailuresAreRetriedAfter350msAnd1s) {
    markFeaturesInitialized();
    LogCatcher logs;
    server->addFault("/app/sync/state", Fault::http(503), 2);
    const qint64 start = clock.nowMs();
    cycle();
    EXPECT_EQ(server->requestsTo("/app/sync/state").size(), 3);
    EXPECT_GE(clock.nowMs() - start, 1350);
    QStringList retries;
    for (const QString& line : logs.all()) {
        if (line.startsWith("云同步请求准备重试")) {
            retries << line;
        }
    }
    // Three requests mean two retries, and the log names the attempt that comes next: 2/3 and then
    // 3/3.
    ASSERT_EQ(retries.size(), 2);
    EXPECT_TRUE(
        retries[0].contains("nextAttempt=2/3, delayMs=350, failureKind=serverUnavailable, status=503"))
        << retries[0].toStdString();
    EXPECT_TRUE(retries[1].contains("nextAttempt=3/3, delayMs=1000")) << retries[1].toStdString();
    EXPECT_EQ(events.back().status, SyncStatus::finished);
}

TEST_F(SyncEngineTest, WhichRequestsAreRetried) {
    struct Case {
        const char* name;
        QString path;
        Fault fault;
        // How many requests in a row get the fault before the server answers normally again.
        int faults;
        int expectedAttempts;
        bool finished;
    };
    // The faults of a case are used up by its own attempts, so none is left over for the next one.
    // With three 503 replies the third is taken as the final answer and the cycle ends in an
    // error, while an HTTP 500 ends it at the first attempt.
    const Case cases[] = {
        {"device check (POST with retry) like a GET", "/app/device/check", Fault::http(503), 2, 3, true},
        {"dropped connection", "/app/sync/state", Fault::dropped(), 1, 2, true},
        {"three failures answer the third", "/app/sync/state", Fault::http(503), 3, 3, false},
        {"HTTP 500 is not retried", "/app/sync/state",
         Fault{500, Json{{"status", 500}, {"message", "服务器内部错误"}}, false}, 1, 1, false},
    };
    markFeaturesInitialized();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->clearLog();
        server->addFault(c.path, c.fault, c.faults);
        // Clearing the events makes events.back() belong to this case alone.
        events.clear();
        cycle();
        EXPECT_EQ(server->requestsTo(c.path).size(), c.expectedAttempts);
        EXPECT_EQ(events.back().status, c.finished ? SyncStatus::finished : SyncStatus::error);
    }
    // The last case was the HTTP 500, so this is its error. The server's own message reaches the
    // writer unchanged.
    ASSERT_TRUE(lastError());
    EXPECT_EQ(lastError()->errorKind, SyncErrorKind::server);
    EXPECT_EQ(lastError()->message, "服务器内部错误");
}

// Three faults are queued but only one is used. drive would carry a retry through its wait, so a
// single request shows that none was planned. The caller gets the 503 back as a reply with its
// failure kind and decides what to do.
TEST_F(SyncEngineTest, PushRequestsAreSentOnce) {
    server->addFault("/app/sync/push/group", Fault::http(503), 3);
    SyncRequest push;
    push.data = Json::array();
    const ResponseEntity reply = drive(engine->_requestSync(API::pushGroup(), push));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.failureKind, HttpFailureKind::serverUnavailable);
    EXPECT_EQ(server->requests().size(), 1);
}

TEST_F(SyncEngineTest, FailedCyclesTellTheWriterTheLocalTextIsSafe) {
    markFeaturesInitialized();
    {
        SCOPED_TRACE("server unavailable");
        // It takes three failures to fail the cycle: with two, the third attempt would succeed and
        // no error would be shown.
        server->addFault("/app/sync/state", Fault::http(503), 3);
        cycle();
        ASSERT_TRUE(lastError());
        EXPECT_EQ(lastError()->message, "云同步服务暂时不可用；本地内容已保存，可稍后重试");
        EXPECT_EQ(lastError()->errorKind, SyncErrorKind::server);
        EXPECT_TRUE(lastError()->canRetry);
    }
    {
        SCOPED_TRACE("offline");
        LogCatcher logs;
        server->clearLog();
        events.clear();
        // The device is offline: the exchange fails and the client says so.
        NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::none});
        // More than one dropped reply is queued because the network layer may resend by itself,
        // and that second exchange has to fail as well.
        server->addFault("/app/device/check", Fault::dropped(), 3);
        cycle();
        ASSERT_TRUE(lastError());
        EXPECT_EQ(lastError()->message, "当前无网络，云同步已暂停；本地内容已保存，可稍后重试");
        EXPECT_EQ(lastError()->errorKind, SyncErrorKind::network);
        EXPECT_TRUE(lastError()->canRetry);
        EXPECT_FALSE(lastError()->requiresInteraction);
        // One attempt: the network layer may resend on a closed keep-alive connection itself,
        // but the engine does not retry.
        EXPECT_FALSE(logs.contains("云同步请求准备重试"));
        EXPECT_TRUE(engine->hasSyncError());
    }
}

// classify sorts a failure by its kind, status and message, and userMessage then keeps the message
// or replaces it. A message can decide by itself: "ToKeN" in any case means authentication even
// with status 200 and no failure kind.
TEST_F(SyncEngineTest, FeedbackPolicySortsAndRewordsFailures) {
    // A message that contains the server's address is not meant for the writer, so the general
    // text replaces it.
    const QString apiHostMessage = QStringLiteral("请求 %1/app/sync/state 失败").arg(peer().baseUrl());
    struct Case {
        const char* name;
        HttpFailureKind failure;
        int status;
        QString message;
        // Says whether the local text has been saved. With false, the wording must not claim that
        // it was, as in the offline case.
        bool saved;
        SyncErrorKind kind;
        QString text;
    };
    const QString safe = QStringLiteral("；本地内容已保存，可稍后重试");
    // The 503 gets a general text while the 500 keeps the server's message, although both are
    // sorted as server errors. An empty message falls back to the same text as one showing the
    // server's address.
    const Case cases[] = {
        {"401", HttpFailureKind::unknown, 401, "登录过期，请重新登录", true, SyncErrorKind::authentication,
         "登录过期，请重新登录"},
        {"503", HttpFailureKind::serverUnavailable, 503, "服务器响应异常", true, SyncErrorKind::server,
         "云同步服务暂时不可用" + safe},
        {"500 with a message", HttpFailureKind::unknown, 500, "服务器内部错误", true, SyncErrorKind::server,
         "服务器内部错误"},
        {"token in mixed case", HttpFailureKind::none, 200, "ToKeN 无效", true, SyncErrorKind::authentication,
         "ToKeN 无效"},
        {"failed transaction", HttpFailureKind::none, 200, "事务操作失败", true, SyncErrorKind::localData,
         "事务操作失败"},
        {"plan conflict", HttpFailureKind::none, 200, "码字计划冲突，请重新同步", true,
         SyncErrorKind::conflict, "码字计划冲突，请重新同步"},
        {"exception", HttpFailureKind::unknown, -1, "同步发生异常，请稍后重试", true, SyncErrorKind::unknown,
         "同步发生异常，请稍后重试"},
        {"API host", HttpFailureKind::none, 200, apiHostMessage, true, SyncErrorKind::unknown,
         "云同步未完成" + safe},
        {"empty message", HttpFailureKind::none, 200, "", true, SyncErrorKind::unknown,
         "云同步未完成" + safe},
        {"offline before saving", HttpFailureKind::noNetwork, 600, "无网络连接", false,
         SyncErrorKind::network, "当前无网络，云同步已暂停，请稍后重试"},
        {"timeout", HttpFailureKind::timeout, -1, "连接超时", true, SyncErrorKind::network,
         "网络暂时不稳定，云同步未完成" + safe},
        {"certificate", HttpFailureKind::certificate, -1, "安全证书异常", true, SyncErrorKind::security,
         "安全证书异常"},
        {"device", HttpFailureKind::none, 403, "设备已失效", true, SyncErrorKind::device, "设备已失效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SyncErrorKind kind = SyncFeedbackPolicy::classify(c.failure, c.status, c.message);
        EXPECT_EQ(kind, c.kind);
        EXPECT_EQ(SyncFeedbackPolicy::userMessage(kind, c.failure, c.saved, c.message), c.text);
    }
    // The two answers are independent of each other: authentication gives neither, localData asks
    // for interaction without a retry, and security allows both.
    EXPECT_FALSE(SyncFeedbackPolicy::canRetry(SyncErrorKind::authentication));
    EXPECT_FALSE(SyncFeedbackPolicy::requiresInteraction(SyncErrorKind::authentication));
    EXPECT_FALSE(SyncFeedbackPolicy::canRetry(SyncErrorKind::localData));
    EXPECT_TRUE(SyncFeedbackPolicy::requiresInteraction(SyncErrorKind::localData));
    EXPECT_TRUE(SyncFeedbackPolicy::canRetry(SyncErrorKind::security));
    EXPECT_TRUE(SyncFeedbackPolicy::requiresInteraction(SyncErrorKind::security));
}
