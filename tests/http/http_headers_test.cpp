// What goes on the wire: header order, token, device headers, signature, gzip bodies, query.
#include "http_fixture.h"

#include <QCoreApplication>
#include <QCryptographicHash>

namespace {

// Only membership in this list counts, not its order. It filters out headers that the HTTP stack
// adds by itself.
const QList<QByteArray> kRoadHeaders = {"Accept-Encoding",
                                        "Content-Encoding",
                                        "Authorization",
                                        "X-PLATFORM",
                                        "X-APP-VERSION",
                                        "X-CLIENT-CAPABILITIES",
                                        "X-DEVICE-ID",
                                        "X-DEVICE-VERSION",
                                        "X-DEVICE-NAME",
                                        "X-DEVICE-MODEL",
                                        "X-DEVICE-ID-SOURCE",
                                        "X-DEVICE-ID-QUALITY",
                                        "X-DEVICE-ID-FALLBACK-REASON",
                                        "X-RAW-DEVICE-ID-HASH",
                                        "X-DEVICE-NET",
                                        "X-SIGNATURE"};

// The recorded header names that the road sets or the caller gave, in arrival order.
QList<QByteArray> roadHeaderNames(const RecordedRequest& r, const QList<QByteArray>& extra = {}) {
    QList<QByteArray> names;
    for (const QByteArray& n : r.headerNames()) {
        // The comparison is case-sensitive: a name that arrives in another spelling is left out of
        // the result.
        if (kRoadHeaders.contains(n) || extra.contains(n)) {
            names.append(n);
        }
    }
    return names;
}

// Lower-case hex, which matters because the signature hashes this text a second time.
QString md5(const QString& s) {
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Builds the signature apart from the code under test. The parts are joined without separators:
// app version, device id, device name, device version, body values and suffix. The name goes in
// percent-encoded, just as its header carries it. The second MD5 runs over the hex text of the
// first, not over its raw bytes.
QString expectedSignature(const QString& bodyPart) {
    const QString text = QCoreApplication::applicationVersion() + "ZGV2aWNlLWlk" +
                         "%E5%86%99%E4%BD%9C%E6%9C%BA%20A" + "12" + bodyPart +
                         HttpTestPeer::testSignatureSuffix;
    return md5(md5(text));
}

} // namespace

TEST_F(HttpRoadTest, HeadersArriveInTheirFixedOrder) {
    AccountSessionState::instance().beginSession(3, QStringLiteral(" tok-1 "));
    HttpRequestArgs args;
    args.data = Json{{"a", 1}};
    send(API::pushUpdateChapter(), std::move(args));
    const RecordedRequest r = peer().lastRequest();
    // X-SIGNATURE is absent because this descriptor is not signed. Content-Encoding is there
    // because it compresses its body.
    EXPECT_EQ(
        roadHeaderNames(r),
        (QList<QByteArray>{"Accept-Encoding", "Content-Encoding", "Authorization", "X-PLATFORM",
                           "X-APP-VERSION", "X-CLIENT-CAPABILITIES", "X-DEVICE-ID", "X-DEVICE-VERSION",
                           "X-DEVICE-NAME", "X-DEVICE-MODEL", "X-DEVICE-ID-SOURCE", "X-DEVICE-ID-QUALITY",
                           "X-DEVICE-ID-FALLBACK-REASON", "X-RAW-DEVICE-ID-HASH", "X-DEVICE-NET"}));
    EXPECT_EQ(r.method, "POST");
    // Of the two spaces one is the separator and the other the token's own leading space. The
    // trailing space does not arrive.
    EXPECT_EQ(r.header("Authorization"), "Bearer  tok-1");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(r.header("X-PLATFORM"), "3");
    // The name is sent as percent-encoded UTF-8, with the space as %20 and not as a plus sign.
    EXPECT_EQ(r.header("X-DEVICE-NAME"), "%E5%86%99%E4%BD%9C%E6%9C%BA%20A");
    EXPECT_EQ(r.header("X-DEVICE-MODEL"), "ThinkPad%20X1");
    EXPECT_EQ(r.header("X-DEVICE-NET"), "WiFi");
    EXPECT_EQ(r.header("X-CLIENT-CAPABILITIES"),
              "circle_rich_comment_v1,circle_paid_post_v1,spelling_running_kick_v1,content_visibility_v1");
    EXPECT_EQ(r.header("Content-Type"), "application/json;charset=UTF-8");
}

TEST_F(HttpRoadTest, CallerHeadersComeFirstWithoutTheirAuthorization) {
    AccountSessionState::instance().beginSession(3, QStringLiteral("tok-1"));
    // Being offline does not stop the request; it only changes the X-DEVICE-NET value checked at
    // the end.
    NetworkStateUtil::instance()._networkStateListener({ConnectivityResult::none});
    HttpOptions options;
    // One header of the caller's own, one that must be dropped whatever its spelling, and one that
    // the road sets too.
    options.headers = {{"X-List-Session", "s1"}, {"AuThorization", "Bearer stolen"}, {"X-PLATFORM", "9"}};
    HttpRequestArgs args;
    args.options = options;
    send(API::getCirclePostList(), std::move(args));
    const RecordedRequest r = peer().lastRequest();
    const QList<QByteArray> names = roadHeaderNames(r, {"X-List-Session"});
    ASSERT_GE(names.size(), 4);
    // X-PLATFORM keeps the place the caller gave it, but its value 9 is replaced by 3.
    EXPECT_EQ(names.mid(0, 4),
              (QList<QByteArray>{"X-List-Session", "X-PLATFORM", "Accept-Encoding", "Authorization"}));
    EXPECT_EQ(r.header("X-PLATFORM"), "3");
    EXPECT_EQ(r.header("Authorization"), "Bearer tok-1");
    int authorizations = 0;
    for (const auto& h : r.headers) {
        // This goes through all headers without regard to case, since roadHeaderNames would not
        // show a leftover "AuThorization".
        authorizations += h.first.compare("authorization", Qt::CaseInsensitive) == 0 ? 1 : 0;
    }
    EXPECT_EQ(authorizations, 1);
    EXPECT_EQ(r.header("X-DEVICE-NET"), "%E6%97%A0%E7%BD%91%E7%BB%9C");
}

TEST_F(HttpRoadTest, NoTokenNoAuthorizationAndDefaultsBeforeDeviceInit) {
    // SetUp filled in the device facts; this takes them away again, as before DeviceUtil::init()
    // has run.
    DeviceUtil::instance().resetForTesting();
    send(API::getUserInfo());
    const RecordedRequest r = peer().lastRequest();
    EXPECT_FALSE(r.header("Authorization").has_value());
    // The id falls back to a fixed word, so the header is sent even without a known device.
    EXPECT_EQ(r.header("X-DEVICE-ID"), "unknown");
    EXPECT_EQ(r.header("X-DEVICE-ID-FALLBACK-REASON"), "");
    EXPECT_FALSE(r.header("X-SIGNATURE").has_value());
    EXPECT_EQ(r.method, "GET");
}

TEST_F(HttpRoadTest, SignatureCoversHeaderValuesAndSortedBodyValues) {
    struct Case {
        const char* name;
        Json body;
        QString bodyPart;
    };
    // Values are joined in the order of their keys, without the keys. "map" gives x, [1,2] and
    // null for a, b and c. In "scalars" the upper-case B sorts ahead of x, y and z, so 1e+21 comes
    // first. A top-level string goes in bare, while one inside a nested object keeps its quotes
    // and escapes. A list, an empty map and null add nothing.
    const std::vector<Case> cases = {
        {"map", Json{{"b", {1, 2}}, {"a", "x"}, {"c", nullptr}}, "x[1,2]null"},
        {"scalars", Json{{"z", 1.0}, {"y", true}, {"x", {{"k", "v\n\"q\""}}}, {"B", 1e21}},
         "1e+21{\"k\":\"v\\n\\\"q\\\"\"}true1.0"},
        {"list", Json{1, 2}, ""},
        {"empty map", Json::object(), ""},
        {"null", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequestArgs args;
        args.data = c.body;
        // The query is sent but not signed: expectedSignature does not contain "yes".
        args.queryParameters = Json{{"ignored", "yes"}};
        send(API::authPwdLogin(), std::move(args));
        const RecordedRequest r = peer().lastRequest();
        EXPECT_EQ(r.header("X-SIGNATURE").value_or(QByteArray()).toStdString(),
                  expectedSignature(c.bodyPart).toStdString());
        // The signature covers values of earlier headers and is added after them.
        EXPECT_EQ(roadHeaderNames(r).last(), "X-SIGNATURE");
        EXPECT_EQ(r.query, "ignored=yes");
    }
}

TEST_F(HttpRoadTest, GzipDescriptorsCompressTheirBody) {
    const Json body = {{"chapters", {{{"id", "c1"}, {"content", "第一章 风起"}}}}};
    HttpRequestArgs args;
    args.data = body;
    send(API::pushUpdateChapter(), std::move(args));
    RecordedRequest r = peer().lastRequest();
    EXPECT_EQ(r.header("Content-Encoding"), "gzip");
    // A gzip stream begins with the bytes 1f 8b, so the body is really compressed and not just
    // labelled.
    EXPECT_EQ(r.body.left(2), QByteArray("\x1f\x8b"));
    // json() gives the unpacked content, and comparing the dumps also checks that the key order
    // survived.
    EXPECT_EQ(JsonUtil::dump(r.json()), JsonUtil::dump(body));

    HttpRequestArgs plain;
    plain.data = body;
    // This descriptor does not ask for gzip: the same body travels as plain JSON, byte for byte.
    send(API::pushVolume(), std::move(plain));
    r = peer().lastRequest();
    EXPECT_FALSE(r.header("Content-Encoding").has_value());
    EXPECT_EQ(r.body.toStdString(), JsonUtil::dump(body));

    // With no data there is nothing to compress, yet the header stays, since it follows the
    // descriptor and not the body.
    send(API::pushMindMap());
    r = peer().lastRequest();
    EXPECT_EQ(r.header("Content-Encoding"), "gzip");
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(HttpRoadTest, OptionsReplaceMethodAndQueryIsEncoded) {
    HttpOptions options;
    // The option wins over the descriptor's method and is turned into upper case.
    options.method = QStringLiteral("put");
    HttpRequestArgs args;
    args.options = options;
    args.queryParameters = Json{{"q", "a b&c=中"}, {"page", 2}, {"ids", {1, 2}}};
    send(API::getSyncState(), std::move(args));
    const RecordedRequest r = peer().lastRequest();
    EXPECT_EQ(r.method, "PUT");
    EXPECT_EQ(r.path, "/app/sync/state");
    // An ampersand or equals sign inside a value is encoded, or "a b&c=中" would split into two
    // parameters. A list repeats its key once for each element, and the parameters keep the order
    // given.
    EXPECT_EQ(r.query, "q=a%20b%26c%3D%E4%B8%AD&page=2&ids=1&ids=2");
}

TEST_F(HttpRoadTest, ServerIdsCannotChangeTheRequestTarget) {
    // The id must stay one path segment. In "../../user/info" each slash becomes %2F, so the path
    // still ends in /like beneath the post; an encoded ? or # cannot begin a query or fragment.
    const std::vector<std::pair<QString, QByteArray>> cases = {
        {"42", "/app/circle/post/42/like"},
        {"../../user/info", "/app/circle/post/..%2F..%2Fuser%2Finfo/like"},
        {"a?b#c", "/app/circle/post/a%3Fb%23c/like"},
        {"帖子 1", "/app/circle/post/%E5%B8%96%E5%AD%90%201/like"},
    };
    for (const auto& [id, path] : cases) {
        SCOPED_TRACE(id.toStdString());
        send(API::toggleCirclePostLike(id));
        const RecordedRequest r = peer().lastRequest();
        EXPECT_EQ(r.path, path);
        EXPECT_TRUE(r.query.isEmpty());
    }
    // A dot segment would be resolved away by any URL client: refused, nothing sent.
    const int before = peer().requestCount();
    // Dots are not changed by percent-encoding, as the second case above shows, so encoding cannot
    // help when they are the whole segment.
    for (const QString& id : {QStringLiteral(".."), QStringLiteral(".")}) {
        const ResponseEntity r = send(API::toggleCirclePostLike(id));
        EXPECT_EQ(r.status, -1);
        EXPECT_EQ(r.failureKind, HttpFailureKind::unknown);
    }
    // The failure comes from the client itself: the peer saw no further request.
    EXPECT_EQ(peer().requestCount(), before);
}

TEST_F(HttpRoadTest, DeviceCheckAsksOnlyWhileSignedIn) {
    // Signed out, the check answers with its own message and never reaches the network.
    EXPECT_EQ(tvlo::test::runSync(DeviceUtil::checkDeviceStatus()), "您还未登陆");
    EXPECT_EQ(peer().requestCount(), 0);

    AccountSessionState::instance().beginSession(5, QStringLiteral("tok"));
    peer().respondJson({{"status", 200}});
    // An empty string means that the server answered with status 200.
    EXPECT_EQ(tvlo::test::runSync(DeviceUtil::checkDeviceStatus()), "");
    const RecordedRequest r = peer().lastRequest();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/app/device/check");
    EXPECT_TRUE(r.header("X-SIGNATURE").has_value());
    // The body carries the device name as plain text; only the header form is percent-encoded.
    EXPECT_EQ(JsonUtil::dump(r.json()), R"({"deviceName":"写作机 A","deviceUuid":"ZGV2aWNlLWlk"})");

    // For the status 3001 the server's message is handed back unchanged as the result.
    peer().respondJson({{"status", 3001}, {"message", "设备数量已达上限"}});
    EXPECT_EQ(tvlo::test::runSync(DeviceUtil::checkDeviceStatus()), "设备数量已达上限");
}
