// The proofreading client on the wire, its errors, and the stored request.
#include "correction_fixture.h"

using tvlo::test::runSync;

namespace {

// Runs the task and returns its CorrectionApiError, or nothing when it succeeds. Any other
// exception passes through and fails the calling test.
template <class T> std::optional<CorrectionApiError> apiErrorOf(QCoro::Task<T>&& task) {
    try {
        runSync(std::move(task));
    } catch (const CorrectionApiError& e) {
        return e;
    }
    return std::nullopt;
}

} // namespace

TEST_F(CorrectionTest, RequestsUseTheMethodOfTheirBodyAndEncodeTheirIds) {
    const CorrectionApi api;
    server.edit([](ProofServer::Script& s) {
        // The id contains an ampersand, which must travel as %26: c&1 becomes c%261 in the path.
        // The scripted server decodes it before comparing, so both lookups find this task.
        s.task = {{"taskId", "t1"}, {"clientRequestId", "c&1"}, {"status", "QUEUED"}};
    });
    runSync(api.catalog());
    runSync(api.byRequest("c&1", ""));
    runSync(api.byRequest("c&1", "q&1"));
    runSync(api.cancel("t1"));
    runSync(api.task("t1"));

    const QList<RecordedRequest> sent = HttpTestPeer::shared().requests();
    ASSERT_EQ(sent.size(), 5);
    EXPECT_EQ(sent[0].method, "GET");
    EXPECT_TRUE(sent[0].body.isEmpty());
    EXPECT_EQ(sent[1].target, "/app/correction/v2/tasks/by-request/c%261")
        << "no query for an empty quote id";
    EXPECT_EQ(sent[2].target, "/app/correction/v2/tasks/by-request/c%261?quoteId=q%261");
    EXPECT_EQ(sent[3].method, "POST");
    EXPECT_EQ(sent[3].path, "/app/correction/v2/tasks/t1/cancel");
    EXPECT_EQ(sent[3].body, "{}");
    EXPECT_EQ(sent[3].header("Content-Type"), "application/json;charset=UTF-8");
    EXPECT_EQ(sent[4].method, "GET");
    EXPECT_FALSE(sent[4].header("X-SIGNATURE")) << "proofreading requests are unsigned";

    const CorrectionQuoteEntity quote = runSync(api.quote("std", "正文"));
    EXPECT_EQ(HttpTestPeer::shared().lastRequest().json(), Json({{"tierId", "std"}, {"text", "正文"}}));
    // The server hashes the text it received, so equal hashes also show that the Chinese text
    // arrived unchanged.
    EXPECT_EQ(quote.originalHash, CorrectionEdits::hash("正文"));
}

TEST_F(CorrectionTest, ErrorEnvelopesBecomeApiErrorsAndWrongShapesDoNot) {
    const CorrectionApi api;
    const QByteArray task = "GET /app/correction/v2/tasks/t1";
    struct Case {
        const char* name;
        PeerResponse response;
        // UNKNOWN is used when the envelope has no data to take a code from; the message still
        // comes from the envelope.
        QString code;
        QString message;
        // 75 is the value when retryForSeconds is missing or is not a number, as with the text
        // "9". A given 0 is kept and not mistaken for a missing one.
        qint64 retry;
        // A refusal may bring the task it collided with; it is then parsed and attached to the
        // error.
        bool withTask;
    } cases[] = {
        {"code only", ProofServer::failure({{"code", "QUEUE_FULL"}}, "队列已满"), "QUEUE_FULL", "队列已满",
         75, false},
        {"retry 0", ProofServer::failure({{"code", "QUEUE_FULL"}, {"retryForSeconds", 0}}, "队列已满"),
         "QUEUE_FULL", "队列已满", 0, false},
        {"retry as text", ProofServer::failure({{"code", "X"}, {"retryForSeconds", "9"}}, "失败"), "X",
         "失败", 75, false},
        {"task attached",
         ProofServer::failure(
             {{"code", "REQUEST_CONFLICT"}, {"task", {{"taskId", "t9"}, {"status", "RUNNING"}}}}, "重复提交"),
         "REQUEST_CONFLICT", "重复提交", 75, true},
        {"no data", ProofServer::failure(nullptr, "服务繁忙", 503), "UNKNOWN", "服务繁忙", 75, false},
    };
    for (Case& c : cases) {
        server.edit([&](ProofServer::Script& s) { s.fixed[task] = c.response; });
        const std::optional<CorrectionApiError> error = apiErrorOf(api.task("t1"));
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code, c.code) << c.name;
        EXPECT_EQ(error->message, c.message) << c.name;
        EXPECT_EQ(error->retryForSeconds, c.retry) << c.name;
        EXPECT_EQ(error->task.has_value(), c.withTask) << c.name;
        if (c.withTask) {
            EXPECT_EQ(error->task->taskId, "t9");
        }
    }

    // Wrong shapes fail, but not as CorrectionApiError (the session shows its own texts).
    const std::pair<QByteArray, PeerResponse> malformed[] = {
        {task, ProofServer::ok(nullptr)},
        {task, ProofServer::failure({{"code", 5}})},
        {"GET /app/correction/v2/catalog", ProofServer::ok({{"tierId", "std"}})},
        {"GET /app/correction/v2/catalog", ProofServer::ok(Json::array({1}))},
    };
    for (const auto& [key, response] : malformed) {
        server.edit([&](ProofServer::Script& s) { s.fixed[key] = response; });
        // Stays false both when the call succeeds and when it throws CorrectionApiError, so either
        // outcome fails the check below.
        bool failedOtherwise = false;
        try {
            if (key == task) {
                runSync(api.task("t1"));
            } else {
                runSync(api.catalog());
            }
        } catch (const CorrectionApiError&) {
        } catch (const std::exception&) {
            failedOtherwise = true;
        }
        EXPECT_TRUE(failedOtherwise) << key.toStdString() << " " << response.body.toStdString();
    }
}

TEST_F(CorrectionTest, NoNetworkAndTheBalance) {
    const CorrectionApi api;
    EXPECT_EQ(runSync(api.balance()), 50);
    // Only a whole number is accepted as a balance. Text, a fraction and null all give an error,
    // and none of them is read as 0 or rounded.
    for (const Json& gold : {Json("50"), Json(5.5), Json(nullptr)}) {
        server.edit([&](ProofServer::Script& s) {
            s.fixed["GET /app/user/info"] = ProofServer::ok({{"id", 7}, {"gold", gold}});
        });
        const std::optional<CorrectionApiError> error = apiErrorOf(api.balance());
        ASSERT_TRUE(error) << gold.dump();
        EXPECT_EQ(error->code, "BALANCE_UNAVAILABLE");
        EXPECT_EQ(error->message, "积分余额暂未获取");
    }

    // This comes after the balance checks, which need a working connection. The state reads as
    // offline, and the peer would also close the connection if the request got through.
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::none});
    server.edit([](ProofServer::Script& s) {
        PeerResponse drop;
        drop.dropConnection = true;
        s.fixed["GET /app/correction/v2/catalog"] = drop;
    });
    const std::optional<CorrectionApiError> error = apiErrorOf(api.catalog());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "UNKNOWN");
    EXPECT_EQ(error->message, "无网络连接");
}

TEST_F(CorrectionTest, StoreWritesInOrderAndAFailedWriteBlocksNoOther) {
    QStringList written;
    // Counts attempts, including the one that throws, whereas written holds only the texts that
    // were stored.
    int calls = 0;
    CorrectionCurrentTaskStore store =
        CorrectionCurrentTaskStore::_([&] { return written.isEmpty() ? QString() : written.last(); },
                                      [&](QString text) -> QCoro::Task<void> {
                                          ++calls;
                                          if (calls == 1) {
                                              throw std::runtime_error("磁盘已满");
                                          }
                                          written.append(text);
                                          co_return;
                                      });
    CorrectionPendingEntity record;
    record.userId = 7;
    record.clientRequestId = "c1";
    // All three saves are begun before any is awaited, and the record changes in between. Each
    // must therefore keep the record as it was at its call, and a later one must still be written
    // after the first has failed.
    auto first = store.save(record);
    record.clientRequestId = "c2";
    auto second = store.save(record);
    record.clientRequestId = "c3";
    auto third = store.save(record);
    // The error stays with the task of the first save and appears when that one is awaited.
    EXPECT_THROW(runSync(std::move(first)), std::runtime_error);
    runSync(std::move(second));
    runSync(std::move(third));
    // Three attempts less the failed one: c2, then c3, which the store reads back as the latest.
    ASSERT_EQ(written.size(), 2);
    EXPECT_EQ(store.read()->clientRequestId, "c3");
    runSync(store.save(std::nullopt));
    EXPECT_EQ(written.last(), "") << "none is stored as the empty text";
    EXPECT_FALSE(store.read());
}

TEST_F(CorrectionTest, StoredRecordKeysAndWhatABindAdopts) {
    CorrectionCurrentTaskStore store = CorrectionCurrentTaskStore::settings();
    CorrectionPendingEntity record;
    record.userId = 7;
    record.clientRequestId = "c1";
    record.quoteId = "q1";
    record.expiresAt = 123;
    runSync(store.save(record));
    const Json json = storedJson();
    QStringList keys;
    // Iteration follows the order in which the object holds its keys, so the check covers order as
    // well as names. Fields never set above, such as taskId, are stored too.
    for (auto it = json.begin(); it != json.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    EXPECT_EQ(keys, QStringList({"userId", "clientRequestId", "quoteId", "taskId", "bookId", "chapterId",
                                 "originalHash", "cancelRequested", "expiresAt"}));

    struct Case {
        const char* name;
        QString text;
        // A record is adopted when it parses as an object, belongs to user 7 and has a request id.
        // A missing expiresAt does not rule it out.
        bool adopted;
    } cases[] = {
        {"own record", R"({"userId":7,"clientRequestId":"c1"})", true},
        {"older record without expiresAt", R"({"userId":7,"clientRequestId":"c1","quoteId":"q1"})", true},
        {"another user's", R"({"userId":8,"clientRequestId":"c1"})", false},
        {"no request id", R"({"userId":7,"clientRequestId":""})", false},
        {"not an object", R"([1,2])", false},
        {"not JSON", "{", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        runSync(HiveUtil().setBool(CorrectionSession::currentTaskKey, c.text));
        // The text must be in the settings before the session is made and refreshed; earlier
        // sessions stay alive until TearDown but are not asked again.
        CorrectionSession& session = newSession();
        runSync(session.refreshCatalog());
        EXPECT_EQ(session.pending() != nullptr, c.adopted) << c.name;
    }
}
