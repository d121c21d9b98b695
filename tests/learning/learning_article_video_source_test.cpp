// Article video sources: which items play, direct files, and the video site's page list and
// play addresses asked of a scripted peer.
#include "learning_fixture.h"
#include "support/coro.h"
#include "support/manual_clock.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

namespace {

using tvlo::test::runSync;

// The address is read as UTF-8 and stored untrimmed, so the cases can hand over padded or empty
// addresses exactly as written. Fields other than kind, title and url keep their defaults.
LearningArticleEmbedData videoItem(LearningArticleEmbedKind kind, const char* url) {
    LearningArticleEmbedData item;
    item.kind = kind;
    item.title = QStringLiteral("视频");
    item.url = QString::fromUtf8(url);
    return item;
}

class LearningVideoSource : public ::testing::Test {
protected:
    // Some tests call this again halfway through: it clears the recorded requests and puts the two
    // scripted answers back, so request counts start from zero.
    void SetUp() override {
        peer().reset();
        peer().setHandler([](const RecordedRequest& r) {
            // Two pages, one cid as a number and one as a string, so that choosing either page
            // also checks one of the two JSON forms.
            if (r.path == "/x/player/pagelist")
                return PeerResponse::json(Json::parse(R"({"code":0,"data":[{"cid":111},{"cid":"222"}]})"));
            // The code is the string "0" here and the number 0 in the page list; both must count
            // as success. Of the five durl entries two are usable: the first after trimming its
            // blanks, and the last. The relative address, the ftp address and the bare number must
            // be skipped without spooling the rest.
            if (r.path == "/x/player/playurl")
                return PeerResponse::json(Json::parse(
                    R"({"code":"0","data":{"durl":[{"url":" https://cdn.example.test/a.flv?x=1 "},{"url":"/relative.flv"},{"url":"ftp://h/x"},7,{"url":"http://cdn.example.test/b.flv"}]}})"));
            return PeerResponse::text("missing", 404);
        });
    }
    static HttpTestPeer& peer() { return tvlo::test::learningPeer(); }
    // Runs the coroutine to its end in the calling test. An empty result means the item has no
    // playable source; a failed request comes out as an exception instead, which
    // FailedRequestsFail relies on.
    static std::optional<LearningArticleVideoSource> resolve(const LearningArticleEmbedData& item) {
        return runSync(resolveLearningArticleVideoSource(item));
    }
    // The peer's port is known only at run time, so the expected Host value is put together here.
    static QString apiAuthority() { return QStringLiteral("127.0.0.1:%1").arg(peer().port()); }
};

TEST_F(LearningVideoSource, SupportsDecidesWithoutRequests) {
    using K = LearningArticleEmbedKind;
    struct Case {
        K kind;
        const char* url;
        bool plays;
    };
    // The kind decides how strict the check is. A video item plays from any http or https address
    // once blanks are trimmed. External and audio items need a path ending in a playable
    // extension, in either letter case and ignoring query and fragment, or a link to the site's
    // player page. "v.mp4/" fails because the path ends in a slash, and "/embed" fails although
    // its host is the right one.
    const Case cases[] = {
        {K::video, "https://h/anything", true},
        {K::video, " http://h/page ", true},
        {K::video, "ftp://h/v.mp4", false},
        {K::video, "", false},
        {K::external, "https://h/v.MP4", true},
        {K::external, "http://h/v.mp4?x=y#z", true},
        {K::external, "https://h/v.mp4/", false},
        {K::external, "https://h/v.", false},
        {K::audio, "https://h/a.m3u8", true},
        {K::audio, "https://h/a.mp3", false},
        {K::external, "https://PLAYER.example.test/player.html?bvid=BV1", true},
        {K::external, "https://player.example.test/embed?bvid=BV1", false},
        {K::external, "https://other.example.test/player.html?bvid=BV1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LearningArticleVideoSourceResolver::supports(videoItem(c.kind, c.url)), c.plays) << c.url;
    // The decision is made from the item alone, without asking the site.
    EXPECT_EQ(peer().requestCount(), 0);
}

TEST_F(LearningVideoSource, DirectFilesPlayFromTheirOwnAddress) {
    // A video item needs no file extension: "/watch?v=1" is taken as it is, with the blanks around
    // it removed in both the segment and the page address.
    const auto video = resolve(videoItem(LearningArticleEmbedKind::video, " https://h/watch?v=1 "));
    ASSERT_TRUE(video);
    ASSERT_EQ(video->segments.size(), 1);
    EXPECT_EQ(video->segments[0].url, "https://h/watch?v=1");
    // The browser-like headers belong to the site's segments; a direct file goes out with none of
    // them.
    EXPECT_TRUE(video->segments[0].headers.isEmpty());
    EXPECT_EQ(video->pageUrl, "https://h/watch?v=1");
    const auto file = resolve(videoItem(LearningArticleEmbedKind::external, "http://h/clip.MP4"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->segments[0].url, "http://h/clip.MP4");
    // Items that do not qualify give an empty result rather than an exception, and again without a
    // request.
    EXPECT_FALSE(resolve(videoItem(LearningArticleEmbedKind::external, "https://h/clip.mp4/")));
    EXPECT_FALSE(resolve(videoItem(LearningArticleEmbedKind::table, "")));
    EXPECT_EQ(peer().requestCount(), 0);
}

TEST_F(LearningVideoSource, PlayerLinkAsksPageListThenPlayAddresses) {
    // The link carries both ids and a padded bvid. The bvid wins over the aid, and "%20BV1ab%20"
    // is decoded and trimmed to "BV1ab" before it goes into a query or a Referer.
    const auto source = resolve(videoItem(LearningArticleEmbedKind::external,
                                          "https://player.example.test/player.html?aid=170001&bvid=%20BV1ab%20&p=3"));
    const QList<RecordedRequest> requests = peer().requests();
    // The size is asserted before indexing, as both requests are taken by position: page list
    // first, because its cid goes into the second query.
    ASSERT_EQ(requests.size(), 2);
    const RecordedRequest& pages = requests[0];
    EXPECT_EQ(pages.path, "/x/player/pagelist");
    EXPECT_EQ(pages.query, "bvid=BV1ab&jsonp=jsonp");
    // The two requests differ in their Referer: the page list is asked from the site's front page,
    // the play address from the video's own page.
    EXPECT_EQ(pages.header("Referer"), "http://www.example.test/");
    EXPECT_EQ(pages.header("Accept"), "application/json, text/plain, */*");
    const RecordedRequest& play = requests[1];
    EXPECT_EQ(play.path, "/x/player/playurl");
    // Page 3 of two: the last page's cid.
    EXPECT_EQ(play.query, "bvid=BV1ab&cid=222&qn=64&fnval=0&fnver=0&fourk=0&platform=html5&high_quality=1");
    EXPECT_EQ(play.header("Referer"), "http://www.example.test/video/BV1ab");
    for (const RecordedRequest& r : requests) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.header("Host"), apiAuthority().toUtf8());
        EXPECT_EQ(r.header("User-Agent"),
                  "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 Chrome/140.0 Safari/537.36");
        // The app's own credentials must not reach the video site. The header lookup gives an
        // optional, so even an empty header of these names would fail the check.
        for (const char* secret : {"Authorization", "X-DEVICE", "X-SIGNATURE", "Cookie"})
            EXPECT_FALSE(r.header(secret)) << secret;
    }
    ASSERT_TRUE(source);
    EXPECT_EQ(source->pageUrl, "http://www.example.test/video/BV1ab");
    ASSERT_EQ(source->segments.size(), 2);
    // The two survivors of the five scripted entries, in their original order and with the first
    // one trimmed.
    EXPECT_EQ(source->segments[0].url, "https://cdn.example.test/a.flv?x=1");
    EXPECT_EQ(source->segments[1].url, "http://cdn.example.test/b.flv");
    // The segment's Referer is the video page used for the play-address request, and its
    // User-Agent is the same too.
    EXPECT_EQ(source->segments[0].headers,
              (LearningVideoHeaders{{"Accept", "*/*"},
                                    {"Range", "bytes=0-"},
                                    {"Referer", "http://www.example.test/video/BV1ab"},
                                    {"User-Agent", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                                   "Chrome/140.0 Safari/537.36"}}));
}

TEST_F(LearningVideoSource, PageNumbersAndIdsChooseTheRequests) {
    struct Case {
        const char* query;
        int requests;
        const char* play; // the play-address query's start
        const char* page;
    };
    // A page of 0, below 0 or not a number falls back to the first page, so cid 111 is chosen.
    // With only an aid the query uses "avid" and the page address gets the "av" prefix. A cid in
    // the link makes the page list unnecessary, which leaves one request.
    const Case cases[] = {
        {"aid=170001&p=0", 2, "avid=170001&cid=111&", "/video/av170001"},
        {"aid=170001&p=-4", 2, "avid=170001&cid=111&", "/video/av170001"},
        {"aid=170001&p=x", 2, "avid=170001&cid=111&", "/video/av170001"},
        {"bvid=BV9&cid=5", 1, "bvid=BV9&cid=5&", "/video/BV9"},
    };
    for (const Case& c : cases) {
        peer().reset();
        // Without a fresh start the requests of the previous case would be counted again.
        SetUp();
        const auto source = resolve(videoItem(LearningArticleEmbedKind::external,
                                              (std::string("https://player.example.test/player/?") + c.query).c_str()));
        ASSERT_TRUE(source) << c.query;
        const QList<RecordedRequest> requests = peer().requests();
        ASSERT_EQ(requests.size(), c.requests) << c.query;
        // With a single request, the first entry is already the play-address query, so there is no
        // page list query to compare.
        if (c.requests == 2) {
            EXPECT_EQ(requests[0].query, "aid=170001&jsonp=jsonp");
        }
        // The play-address query comes last whether or not the page list was asked.
        EXPECT_TRUE(requests.back().query.startsWith(c.play)) << requests.back().query.constData();
        EXPECT_EQ(source->pageUrl, QStringLiteral("http://www.example.test") + QString::fromUtf8(c.page));
    }
}

TEST_F(LearningVideoSource, RepliesOfTheWrongShapeGiveNone) {
    // In turn: an error code, a code that is no number, no code, data as a list, durl as an
    // object, and a durl list without one usable entry. The first three hold a good address, so it
    // is the code that must turn them down.
    const char* const replies[] = {
        R"({"code":-404,"data":{"durl":[{"url":"https://c/a"}]}})",
        R"({"code":"x","data":{"durl":[{"url":"https://c/a"}]}})",
        R"({"data":{"durl":[{"url":"https://c/a"}]}})",
        R"({"code":0,"data":[]})",
        R"({"code":0,"data":{"durl":{"url":"https://c/a"}}})",
        R"({"code":0,"data":{"durl":[{"url":"relative/a"},{"url":5},"https://c/a"]}})",
    };
    for (const char* reply : replies) {
        peer().respondJson(Json::parse(reply));
        // The link names its cid, so the reply under test answers the play-address query directly.
        EXPECT_FALSE(resolve(videoItem(LearningArticleEmbedKind::external, "https://player.example.test/player?bvid=B&cid=1")))
            << reply;
    }
    // Here the link has no cid and the reply meets the page list query first: an empty list, an
    // error code with a good cid, and a page without a cid.
    for (const char* pages : {R"({"code":0,"data":[]})", R"({"code":1,"data":[{"cid":1}]})", R"({"code":0,"data":[{"x":1}]})"}) {
        peer().respondJson(Json::parse(pages));
        EXPECT_FALSE(resolve(videoItem(LearningArticleEmbedKind::external, "https://player.example.test/player?bvid=B")))
            << pages;
    }
    // A cid alone does not name a video; an aid or a bvid is needed as well.
    EXPECT_FALSE(resolve(videoItem(LearningArticleEmbedKind::external, "https://player.example.test/player?cid=1")));
}

TEST_F(LearningVideoSource, ThePageListsCidIsTakenAsText) {
    struct Case {
        const char* cid;  // the page list's cid, as JSON
        const char* play; // the play-address query's start; empty: no source
    };
    // Numbers and strings both become text: " 77 " is trimmed, 12.0 loses its fraction, and
    // "c0ffee9" shows that digits are not required. A value with a comma, an empty string, a
    // boolean and an object are turned down.
    const Case cases[] = {
        {R"(111)", "bvid=B&cid=111&"},
        {R"("c0ffee9")", "bvid=B&cid=c0ffee9&"},
        {R"(" 77 ")", "bvid=B&cid=77&"},
        {R"(12.0)", "bvid=B&cid=12&"},
        {R"("7,Referer: x")", ""},
        {R"("")", ""},
        {R"(true)", ""},
        {R"({"n":1})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cid);
        peer().reset();
        // The cid is pasted in as raw JSON, so its quotes and type reach the parser as the case
        // wrote them.
        const std::string pages = std::string(R"({"code":0,"data":[{"cid":)") + c.cid + "}]}";
        // The reply text is captured by value because the handler stays installed on the shared
        // peer after this round's string is gone.
        peer().setHandler([pages](const RecordedRequest& r) {
            if (r.path == "/x/player/pagelist") return PeerResponse::json(Json::parse(pages));
            return PeerResponse::json(Json::parse(R"({"code":0,"data":{"durl":[{"url":"https://cdn.example.test/a.flv"}]}})"));
        });
        const auto source = resolve(videoItem(LearningArticleEmbedKind::external, "https://player.example.test/player?bvid=B"));
        EXPECT_EQ(bool(source), *c.play != 0);
        if (*c.play) {
            EXPECT_TRUE(peer().requests().back().query.startsWith(c.play)) << peer().requests().back().query.constData();
        } else {
            // The refusal comes between the two requests: the page list was asked, the play
            // address was not.
            EXPECT_EQ(peer().requestCount(), 1);
        }
    }
    // A cid given in the link is taken as text too.
    peer().reset();
    // Puts the path-dependent answers back, since the last case left a handler with a bad cid.
    SetUp();
    ASSERT_TRUE(resolve(videoItem(LearningArticleEmbedKind::external, "https://player.example.test/player?bvid=B&cid=ab12")));
    ASSERT_EQ(peer().requestCount(), 1);
    EXPECT_TRUE(peer().requests().back().query.startsWith("bvid=B&cid=ab12&"));
}

TEST_F(LearningVideoSource, FailedRequestsFail) {
    const auto item = videoItem(LearningArticleEmbedKind::external, "https://player.example.test/player?bvid=B&cid=1");
    // Valid JSON, but a list where an object is expected. Unlike a well-formed object with wrong
    // contents, this throws.
    peer().setHandler([](const RecordedRequest&) { return PeerResponse::jsonText("[1,2]"); });
    try {
        resolve(item);
        // The failure is recorded without throwing, so the catch below does not swallow it. The
        // try block is used because EXPECT_THROW would not check the message.
        ADD_FAILURE() << "a list body resolved";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Invalid video source response");
    }
    peer().setHandler([](const RecordedRequest&) { return PeerResponse::text("not json"); });
    EXPECT_THROW(resolve(item), std::exception);
    // The body is valid JSON, so it is the 404 status that must raise the error.
    peer().setHandler([](const RecordedRequest&) { return PeerResponse::json(Json::object(), 404); });
    EXPECT_THROW(resolve(item), std::exception);
    // For a refused connection the loader is called directly, as it takes an address of the test's
    // choosing.
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/x").arg(HttpTestPeer::refusedPort()));
    EXPECT_THROW(runSync(LearningArticleVideoSourceResolver::loadJson(refused, {})), std::exception);
}

TEST_F(LearningVideoSource, SilentSiteTimesOut) {
    // The time-out is driven by this clock, so the test does not sit through it in real time.
    ManualClock clock;
    ReplyHold silent; // answers only after the test, past the time-out
    peer().setHandler([hold = silent.state()](const RecordedRequest&) {
        PeerResponse r = PeerResponse::json(Json::object());
        r.hold = hold;
        return r;
    });
    // The task starts running when it is created and is kept here unfinished, so the clock can
    // move while the request is pending.
    QCoro::Task<Json> loading =
        LearningArticleVideoSourceResolver::loadJson(QUrl(peer().baseUrl() + QStringLiteral("/slow")), {});
    // Time may move only after the request has reached the peer; otherwise the test would not show
    // a site that accepted a request and stayed silent.
    ASSERT_TRUE(peer().waitForRequests(1));
    clock.advance(9'000);
    clock.advance(13'000);
    try {
        // Waiting on the task hands over the exception it ended with.
        runSync(std::move(loading));
        ADD_FAILURE() << "a silent site answered";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "视频地址请求超时");
    }
}

TEST_F(LearningVideoSource, IdsThatCouldSplitHeadersAreRefused) {
    // Decoded, these would put a comma or a line break into the Referer of every segment.
    for (const char* query : {"bvid=BV1%2CReferer%3A%20x&cid=1", "bvid=BV1%0D%0AX-A%3A%20b&cid=1",
                              "aid=1%2C2&cid=1", "aid=12&cid=3%0A4", "bvid=BV%2F..%2Fx&cid=1"}) {
        const auto source = resolve(videoItem(LearningArticleEmbedKind::external,
                                              (std::string("https://player.example.test/player?") + query).c_str()));
        EXPECT_FALSE(source) << query;
    }
    // The ids are checked before the first request, unlike a cid from the page list, which can be
    // judged only after one.
    EXPECT_EQ(peer().requestCount(), 0);
}

}  // namespace
