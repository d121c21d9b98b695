// The reply envelope of every outcome of one exchange, against a real local peer.
#include "event/events.h"
#include "http_fixture.h"
#include "support/manual_clock.h"

#include <QCoreApplication>
#include <atomic>
#include <sys/resource.h>
#include <zlib.h>

namespace {

// A gzip stream of that many zero bytes, compressed piece by piece: about 1 MB for 1 GiB.
QByteArray gzipZeros(qint64 total) {
    // Zeroing the stream leaves its allocator fields null, which tells zlib to use its own
    // allocator; they must be set before deflateInit2 reads them.
    z_stream zs{};
    // Window bits 15 give the 32 KB window and the added 16 asks for a gzip header and trailer
    // instead of zlib's. Z_RLE looks for matches at distance one only, which is quick and enough
    // for a run of equal bytes.
    deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_RLE);
    const QByteArray zeros(1 << 20, '\0');
    QByteArray out;
    char buffer[64 * 1024];
    // For a total of 1 GiB the 1 MiB steps make 1024 passes, and the last one starts with left
    // equal to the block size, so it finishes the stream. A total of 0 still makes one pass and
    // yields a valid empty stream, which is why the test is >= 0.
    for (qint64 left = total; left >= 0; left -= zeros.size()) {
        const bool last = left <= zeros.size();
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        zs.avail_in = static_cast<uInt>(last ? left : zeros.size());
        int rc = Z_OK;
        // A full output buffer means deflate may hold more, so it is called again with fresh room.
        // On the last block the loop also runs until Z_STREAM_END, because without the gzip
        // trailer the stream would be incomplete.
        do {
            zs.next_out = reinterpret_cast<Bytef*>(buffer);
            zs.avail_out = sizeof(buffer);
            rc = deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            out.append(buffer, static_cast<qsizetype>(sizeof(buffer) - zs.avail_out));
        } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
        if (last) {
            break;
        }
    }
    deflateEnd(&zs);
    return out;
}

// On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives megabytes. It is the highest value
// since the process began and does not fall when memory is freed, so tests run earlier in the same
// process count too.
qint64 peakMemoryMb() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// The status here is the one expected in the envelope, not the HTTP status of the reply: a list
// body sent with HTTP 200 is expected as 500.
struct Outcome {
    const char* name;
    PeerResponse reply;
    int status;
    QString message;
    HttpFailureKind kind;
};

} // namespace

TEST_F(HttpRoadTest, EveryReplyShapeMapsToOneEnvelope) {
    // Three bad successes differ here: an object without a status gives -1 and keeps its message,
    // JSON that is no object gives 500, and JSON that cannot be parsed gives -1. JSON labelled as
    // text is refused on success, yet in the 502 row its message is still read.
    const std::vector<Outcome> cases = {
        {"success", PeerResponse::json({{"status", 200}, {"message", "ok"}, {"data", {{"a", 1}}}}), 200, "ok",
         HttpFailureKind::none},
        {"status as text", PeerResponse::json({{"status", "200"}}), 200, "", HttpFailureKind::none},
        {"gzip reply", PeerResponse::gzipJson({{"status", 200}, {"message", "压缩"}}), 200, "压缩",
         HttpFailureKind::none},
        {"business failure", PeerResponse::json({{"status", 1003}, {"message", "余额不足"}}), 1003,
         "余额不足", HttpFailureKind::none},
        {"no status", PeerResponse::json({{"message", "m"}}), -1, "m", HttpFailureKind::none},
        {"list body", PeerResponse::json({1, 2}), 500, "服务器响应格式异常",
         HttpFailureKind::invalidResponse},
        {"number body", PeerResponse::jsonText("5"), 500, "服务器响应格式异常",
         HttpFailureKind::invalidResponse},
        {"text body", PeerResponse::text("{\"status\":200}"), 500, "服务器响应格式异常",
         HttpFailureKind::invalidResponse},
        {"empty body", PeerResponse::text(""), 500, "服务器响应格式异常", HttpFailureKind::invalidResponse},
        {"malformed json", PeerResponse::jsonText("{\"status\":"), -1, "服务器响应格式异常",
         HttpFailureKind::invalidResponse},
        {"503 json", PeerResponse::json({{"message", "  服务维护中 \n"}}, 503), 503, "服务维护中",
         HttpFailureKind::serverUnavailable},
        {"503 html", PeerResponse::text("<html>busy</html>", 503, "text/html"), 503, "服务器响应异常",
         HttpFailureKind::serverUnavailable},
        {"502 text json", PeerResponse::text(" {\"message\":\"网关\"} ", 502), 502, "网关",
         HttpFailureKind::serverUnavailable},
        {"http 401", PeerResponse::json({{"status", 401}, {"message", "未授权"}}, 401), 401, "未授权",
         HttpFailureKind::unknown},
        {"404 empty", PeerResponse::text("", 404), 404, "服务器响应异常", HttpFailureKind::unknown},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler keeps its own copy of the reply, so it does not depend on the table row.
        peer().setHandler([reply = c.reply](const RecordedRequest&) { return reply; });
        int successCalls = 0;
        int failCalls = 0;
        HttpRequestArgs args;
        args.success = [&](const ResponseEntity&) { ++successCalls; };
        args.fail = [&](const ResponseEntity&) { ++failCalls; };
        const ResponseEntity r = send(API::getUserInfo(), std::move(args));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.failureKind, c.kind);
        // One callback runs per exchange, and the envelope's status picks it. The business failure
        // with 1003 goes to fail although its failure kind is none.
        EXPECT_EQ(successCalls, c.status == 200 ? 1 : 0);
        EXPECT_EQ(failCalls, c.status == 200 ? 0 : 1);
    }
}

TEST_F(HttpRoadTest, HostileRepliesFailClearlyWithoutCrashingOrFillingMemory) {
    // The brackets alone are 80,000 bytes, a small body, but a parser that calls itself for each
    // level would need 40,000 nested calls and could run out of stack.
    const QByteArray deep = "{\"message\":" + QByteArray(40'000, '[') + QByteArray(40'000, ']') + "}";
    PeerResponse bomb = PeerResponse::jsonText("", 200);
    bomb.body = gzipZeros(qint64(1) << 30);
    // The body is already compressed, so the header that makes the client inflate it has to be
    // added by hand.
    bomb.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    // The bomb must stay small on the wire, under 1,126,400 bytes. Otherwise a refusal could come
    // from the transferred size and say nothing about the limit on inflated data.
    ASSERT_LT(bomb.body.size(), 1100 * 1024);
    // Too deep a body on an HTTP error keeps the HTTP status and gets the general text, while on a
    // success it counts as a malformed reply with -1.
    const std::vector<Outcome> cases = {
        {"40,000 levels in an error body", PeerResponse::jsonText(deep, 500), 500, "服务器响应异常",
         HttpFailureKind::unknown},
        {"the same as text", PeerResponse::text(deep, 502), 502, "服务器响应异常",
         HttpFailureKind::serverUnavailable},
        {"40,000 levels in a success body", PeerResponse::jsonText(deep), -1, "服务器响应格式异常",
         HttpFailureKind::invalidResponse},
        {"1 MB of gzip inflating to 1 GiB", bomb, -1, "服务器响应过大", HttpFailureKind::invalidResponse},
    };
    for (const Outcome& c : cases) {
        SCOPED_TRACE(c.name);
        peer().setHandler([reply = c.reply](const RecordedRequest&) { return reply; });
        const ResponseEntity r = send(API::getUserInfo());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.failureKind, c.kind);
    }
    // Inflating the whole 1 GiB before checking its size would lift the peak far above this bound.
    // It is measured before the 8 MB reply below, so that one has no part in it.
    EXPECT_LT(peakMemoryMb(), 200);

    // Small on the wire, 8 MB inflated: decoded (off the window's thread) and delivered.
    const std::string text(8 << 20, 'x');
    peer().setHandler([text](const RecordedRequest&) {
        return PeerResponse::gzipJson({{"status", 200}, {"data", text}});
    });
    const ResponseEntity big = send(API::getUserInfo());
    EXPECT_EQ(big.status, 200);
    // Taking a reference avoids another copy of the 8,388,608 bytes; get_ref throws if the data is
    // not a string.
    EXPECT_EQ(big.data.get_ref<const std::string&>().size(), text.size());
}

TEST_F(HttpRoadTest, ReplyDataArrivesUnchanged) {
    peer().respondJson({{"status", 200}, {"data", {{"list", {1, 2.5, "三"}}, {"n", nullptr}}}});
    const ResponseEntity r = send(API::getUserInfo());
    // Comparing the dumped text also checks the number forms and the null: 1 must not become 1.0,
    // and the key n must stay although it holds nothing.
    EXPECT_EQ(JsonUtil::dump(r.data), R"({"list":[1,2.5,"三"],"n":null})");
}

// A large reply is taken piece by piece as it arrives and joined off the window's thread:
// every piece in its place, plain and gzip, whole in one piece or in many.
TEST_F(HttpRoadTest, ALargeReplyInPiecesArrivesWhole) {
    std::string text;
    text.reserve(3 << 20);
    // Counting numbers make each stretch of the text different, so a lost or swapped piece changes
    // the result. The character after each number takes three bytes in UTF-8, so a piece may also
    // end in the middle of a character.
    for (int i = 0; text.size() < (3u << 20); ++i) {
        text += std::to_string(i) + "章";
    }
    struct Case {
        const char* name;
        bool gzip;
        int paceBytes;
    };
    // At 64 KB a piece the plain body of a little over 3 MB comes in about 48 pieces. A pace of 0
    // stands for the reply sent whole.
    for (const Case c : {Case{"plain, in 64 KB pieces", false, 64 * 1024}, Case{"plain, whole", false, 0},
                         Case{"gzip, in 16 KB pieces", true, 16 * 1024}}) {
        SCOPED_TRACE(c.name);
        peer().setHandler([&text, c](const RecordedRequest&) {
            const Json body = {{"status", 200}, {"data", text}};
            PeerResponse r = c.gzip ? PeerResponse::gzipJson(body) : PeerResponse::json(body);
            r.paceBytes = c.paceBytes;
            r.paceMs = c.paceBytes > 0 ? 1 : 0;
            return r;
        });
        const ResponseEntity r = send(API::getUserInfo());
        // This must stop the test on failure, since a failed reply need not carry a string and
        // get_ref would then throw.
        ASSERT_EQ(r.status, 200) << r.message.toStdString();
        // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of 3 MB each.
        EXPECT_TRUE(r.data.get_ref<const std::string&>() == text);
    }
}

// A 409 names what it refused in its body's data; other HTTP errors carry none.
TEST_F(HttpRoadTest, AnHttp409KeepsTheDataOfItsBody) {
    const Json refused{{"conflictType", "chapter_id_ownership"}, {"dataIds", {"c1"}}};
    struct Case {
        const char* name;
        PeerResponse reply;
        Json data;
    };
    // The 500 row sends the same data as the first 409 row, so it is the HTTP status that decides
    // whether data is kept. A 409 with an empty body gives null data.
    const Case cases[] = {
        {"409 with data",
         PeerResponse::json({{"status", 409}, {"message", "标识冲突"}, {"data", refused}}, 409), refused},
        {"409 without a body", PeerResponse::text("", 409), nullptr},
        {"500 with data", PeerResponse::json({{"status", 500}, {"message", "异常"}, {"data", refused}}, 500),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer().setHandler([reply = c.reply](const RecordedRequest&) { return reply; });
        const ResponseEntity r = send(API::pushUpdateChapter());
        EXPECT_NE(r.status, 200);
        EXPECT_EQ(r.data, c.data);
    }
}

TEST_F(HttpRoadTest, BusinessStatus401SignsOutOnlyTheSessionThatSentIt) {
    int events = 0;
    auto sub = eventBus().on<TokenInvalidEvent>([&](const TokenInvalidEvent&) { ++events; });
    peer().respondJson({{"status", 401}, {"message", "token失效"}});
    // The account id stays 7 in both sessions of this test and only the token changes, so the id
    // alone cannot decide whether the event fires.
    AccountSessionState::instance().beginSession(7, QStringLiteral("token-a"));

    // Sent with the token still held.
    int failCalls = 0;
    HttpRequestArgs args;
    args.fail = [&](const ResponseEntity&) { ++failCalls; };
    ResponseEntity r = send(API::getUserInfo(), std::move(args));
    // Events still queued are delivered before the counter is read. The later steps need this as
    // well: without it an unwanted event could arrive after the check and go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(r.status, 401);
    // The server's own text is replaced by a fixed one for a business status of 401, in each of
    // the three ways of sending tried here.
    EXPECT_EQ(r.message, "登录过期，请重新登录");
    EXPECT_EQ(failCalls, 1);
    EXPECT_EQ(events, 1);

    // Sent with a token that was replaced before the reply came.
    auto pending = Http::request(API::getUserInfo());
    // The order matters: the request is made while token-a is held, and the session changes before
    // the reply is awaited. The reply then speaks of a token no longer in use, and the event count
    // must stay at 1.
    AccountSessionState::instance().beginSession(7, QStringLiteral("token-b"));
    r = tvlo::test::runSync(std::move(pending));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.message, "登录过期，请重新登录");
    EXPECT_EQ(events, 1);

    // Sent without credentials.
    HttpRequestArgs anonymous;
    anonymous.includeAuthorization = false;
    r = send(API::getUserInfo(), std::move(anonymous));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.message, "登录过期，请重新登录");
    // The peer's record proves that the header was really left out, so the unchanged count belongs
    // to a request without a token.
    EXPECT_FALSE(peer().lastRequest().header("Authorization").has_value());
    EXPECT_EQ(events, 1);

    // An HTTP-level 401 is a transport failure and fires nothing.
    peer().respondJson({{"message", "expired"}}, 401);
    r = send(API::getUserInfo());
    QCoreApplication::processEvents();
    EXPECT_EQ(r.status, 401);
    // Here the body's message is passed on as sent, unlike the fixed sign-in text of the business
    // status.
    EXPECT_EQ(r.message, "expired");
    EXPECT_EQ(events, 1);
}

TEST_F(HttpRoadTest, RefusedConnectionDependsOnTheWatcher) {
    // This is a copy, so pointing it at a refused port leaves the shared API entry as it was for
    // other tests.
    API api = API::getUserInfo();
    api.url = QStringLiteral("http://127.0.0.1:%1/app/user/info").arg(HttpTestPeer::refusedPort());

    // Calling the listener directly sets the known network state without touching the real
    // network. Both sends below go to the same refused port, so only this state can turn 600 into
    // -1.
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::none});
    ResponseEntity r = send(api);
    EXPECT_EQ(r.status, 600);
    EXPECT_EQ(r.message, "无网络连接");
    EXPECT_EQ(r.failureKind, HttpFailureKind::noNetwork);

    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::ethernet});
    r = send(api);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.message, "网络连接失败，请检查网络后重试");
    EXPECT_EQ(r.failureKind, HttpFailureKind::connection);
}

TEST_F(HttpRoadTest, ASilentServerEndsInAReceiveTimeout) {
    // Counts the time-outs armed: the connect one first, the receive one once the client has
    // learnt (through queued events) that its request went out.
    class ArmCountingClock : public ManualClock {
    public:
        std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> callback) override {
            // Only timers of 60,000 ms count; timers of another length must not make the test
            // believe that the receive time-out is armed.
            timeoutsArmed += ms == 60'000 ? 1 : 0;
            return ManualClock::singleShot(ms, std::move(callback));
        }
        std::atomic<int> timeoutsArmed = 0;
    } clock;
    ReplyHold silence; // released (at the end) only after the time-out
    peer().setHandler([&silence](const RecordedRequest&) { return PeerResponse::json({{"status", 200}}).heldBy(silence); });
    auto pending = Http::request(API::getUserInfo());
    ASSERT_TRUE(silence.waitUntilWaiting());
    // The peer holds its answer: the receive time-out is armed meanwhile.
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return clock.timeoutsArmed >= 2; }));
    // Moving the clock too early would break the test: a receive timer armed afterwards would
    // count its 60 seconds from the new time, and this clock stands still unless it is advanced.
    clock.advance(60'000);
    const ResponseEntity r = tvlo::test::runSync(std::move(pending));
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.message, "响应超时");
    EXPECT_EQ(r.failureKind, HttpFailureKind::timeout);
}

TEST_F(HttpRoadTest, AReplyThatTricklesFailsAtTheWholeReplyDeadline) {
    // Counts every time-out armed: a byte that comes arms the receive one again.
    class ArmCountingClock : public ManualClock {
    public:
        std::unique_ptr<ClockTimer> singleShot(qint64 ms, std::function<void()> callback) override {
            ++armed;
            return ManualClock::singleShot(ms, std::move(callback));
        }
        std::atomic<int> armed = 0;
    } clock;
    peer().setHandler([](const RecordedRequest&) {
        PeerResponse r = PeerResponse::json({{"status", 200}, {"data", std::string(4000, 'x')}});
        // One byte every 20 ms makes more than 4000 bytes last over 80 seconds of real time, so
        // the reply cannot be complete before the test has moved its clock.
        r.paceBytes = 1;
        r.paceMs = 20;
        return r;
    });
    auto pending = Http::request(API::getUserInfo());
    ASSERT_TRUE(peer().waitForRequests(1));
    // Bytes keep coming: no silence ever reaches the receive time-out.
    int before = clock.armed;
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return clock.armed >= before + 3; }));
    clock.advance(30'000);
    // The count is taken again after the advance, and two more arms are awaited because the first
    // may have begun before it. The second then starts at 30 s, so the 60-second receive time-out
    // is not due before 90 s.
    before = clock.armed;
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return clock.armed >= before + 2; }));
    // Half of the time has passed and the request must still be open; this shows that the failure
    // below comes from the full 60 seconds.
    EXPECT_FALSE(pending.isReady());
    clock.advance(30'000);
    ASSERT_TRUE(tvlo::test::waitUntil([&] { return pending.isReady(); }));
    const ResponseEntity r = tvlo::test::runSync(std::move(pending));
    EXPECT_EQ(r.status, -1) << r.message.toStdString();
    // The kind is timeout as for a silent server, but the text is that of a failed connection.
    EXPECT_EQ(r.message, "网络连接失败，请检查网络后重试");
    EXPECT_EQ(r.failureKind, HttpFailureKind::timeout);
}

TEST_F(HttpRoadTest, ACallbackThatThrowsBecomesALocalError) {
    peer().respondJson({{"status", 200}});
    std::vector<int> failStatuses;
    HttpRequestArgs args;
    args.success = [](const ResponseEntity&) { throw std::runtime_error("boom"); };
    // Storing the statuses checks two things at once: fail runs exactly once after success has
    // thrown, and it gets the new -1 envelope rather than the 200 reply.
    args.fail = [&](const ResponseEntity& r) { failStatuses.push_back(r.status); };
    const ResponseEntity r = send(API::getUserInfo(), std::move(args));
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.message.startsWith("请求处理异常：")) << r.message.toStdString();
    EXPECT_EQ(failStatuses, std::vector<int>{-1});
}

TEST_F(HttpRoadTest, ABodyThatIsNotJsonIsRefusedBeforeSending) {
    // The list holds addresses, so each API entry is used in place without a copy.
    for (const API* api : {&API::pushUpdateChapter(), &API::pushVolume(), &API::authPwdLogin()}) {
        SCOPED_TRACE(api->url.toStdString());
        int failCalls = 0;
        HttpRequestArgs args;
        // JSON has no form for NaN, and the JSON library would write it as null. Without a check
        // before sending, the server would get a changed value and no error would show.
        args.data = Json{{"x", {std::nan("")}}};
        args.fail = [&](const ResponseEntity&) { ++failCalls; };
        const ResponseEntity r = send(*api, std::move(args));
        EXPECT_EQ(r.status, -1);
        EXPECT_TRUE(r.message.startsWith("请求处理异常：")) << r.message.toStdString();
        EXPECT_EQ(failCalls, 1);
    }
    // The peer's count covers all three requests, so the refusals came before anything was sent.
    EXPECT_EQ(peer().requestCount(), 0);
}

TEST(ResponseEntity, JsonFormsAndText) {
    // Loose forms are accepted: the number 5 becomes the text "5" and 200.0 becomes 200. A status
    // text that is no number falls back to -1, as a missing one does.
    const ResponseEntity r = ResponseEntity::fromJson(Json{{"data", {1}}, {"message", 5}, {"status", 200.0}});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.message, "5");
    // The written JSON has status, message and data in this order and leaves the failure kind out;
    // toString below does show it.
    EXPECT_EQ(JsonUtil::dump(r.toJson()), R"({"status":200,"message":"5","data":[1]})");
    EXPECT_EQ(ResponseEntity::fromJson(Json{{"status", "abc"}}).status, -1);
    EXPECT_EQ(ResponseEntity(600, "无网络连接", nullptr, HttpFailureKind::noNetwork).toString(),
              "ResponseEntity{status: 600, message: 无网络连接, data: null, failureKind: "
              "HttpFailureKind.noNetwork}");
}

TEST(PageEntity, RequiresEveryKeyAndKeepsWhatWasRead) {
    const Json good = {
        {"currentPage", 2}, {"pageSize", 20}, {"totalPage", 3}, {"list", {{{"id", 1}}}}, {"totalCount", 41}};
    const PageEntity p = PageEntity::fromJson(good);
    EXPECT_EQ(p.currentPage, 2);
    EXPECT_EQ(p.totalCount, 41);
    EXPECT_EQ(JsonUtil::dump(p.toJson()), JsonUtil::dump(good));

    PageEntity partial;
    Json bad = good;
    // A number written as text is refused here, although ResponseEntity accepts "200" as a status.
    bad["totalPage"] = "3";
    EXPECT_THROW(partial.readJson(bad), PageEntityFormatError);
    // Fields are stored as they are read, with no way back on an error: the 2 and 20 read before
    // the bad key stay, and totalPage keeps its default of 1. Callers that catch the error hold a
    // half-filled object.
    EXPECT_EQ(partial.currentPage, 2);
    EXPECT_EQ(partial.pageSize, 20);
    EXPECT_EQ(partial.totalPage, 1);
    bad = good;
    bad.erase("list");
    EXPECT_THROW(PageEntity::fromJson(bad), PageEntityFormatError);
}
