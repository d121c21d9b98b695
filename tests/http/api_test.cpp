// The endpoint table's descriptors.
#include "data/http/api.h"
#include "support/http_test_peer.h"

#include <gtest/gtest.h>

namespace {
// Asked anew each time, so expected addresses follow the peer the process is using.
QString base() {
    return HttpTestPeer::shared().baseUrl();
}
} // namespace

TEST(Api, DescriptorsCarryUrlMethodSignatureAndEncoding) {
    // Called only so that the shared peer exists before a descriptor is built, because url holds
    // the full address including the base.
    HttpTestPeer::shared();
    const API venue = API::getYouthVenue(42);
    EXPECT_EQ(venue.url, base() + "/app/youth-home/venues/42");
    EXPECT_EQ(venue.method, "get");
    EXPECT_FALSE(venue.sign);
    const API follow = API::followYouthVenue(42);
    // An id given as int or as qint64 leads to the same path.
    const API unfollow = API::unfollowYouthVenue(qint64(42));
    EXPECT_EQ(follow.url, base() + "/app/youth-home/venues/42/follow");
    EXPECT_EQ(unfollow.url, follow.url);
    EXPECT_EQ(follow.method, "put");
    EXPECT_EQ(unfollow.method, "delete");
    EXPECT_TRUE(follow.sign && unfollow.sign);

    EXPECT_EQ(API::getUserInfo().url, API::updateUserInfo().url);
    EXPECT_EQ(API::getUserInfo().method, "get");
    EXPECT_FALSE(API::getUserInfo().sign);
    EXPECT_EQ(API::updateUserInfo().method, "post");
    EXPECT_TRUE(API::updateUserInfo().sign);
    // Both calls return the same object, so this descriptor is shared and not rebuilt per call.
    EXPECT_EQ(&API::getUserInfo(), &API::getUserInfo());

    for (const API* gz :
         {&API::pushUpdateChapter(), &API::pushReduceChapter(), &API::pushMemoNote(), &API::pushMindMap()}) {
        EXPECT_EQ(gz->contentEncoding, QString("gzip"));
        EXPECT_FALSE(gz->sign);
    }
    EXPECT_FALSE(API::pushVolume().contentEncoding.has_value());
    EXPECT_EQ(API::pushVolume().contentType, "application/json;charset=UTF-8");

    EXPECT_EQ(API::reportClientErrorBatch().url, base() + "/app/clientErrorLog/reportBatch");
    EXPECT_EQ(API::getLearningSectionBookPreview("hot").url,
              base() + "/app/learning/sections/hot/books/preview");
    EXPECT_EQ(API::readCircleMessage("m-1").url, base() + "/app/circle/message/m-1/read");
}

TEST(Api, BuiltPathsEncodeEverySegment) {
    HttpTestPeer::shared();
    // An encoded slash keeps an id inside its own segment: "t/1" below becomes "t%2F1" and does
    // not add a level to the path.
    EXPECT_EQ(API::encodePathSegment("a/b"), "a%2Fb");
    // A segment that is only a dot has a special meaning in a path, so it is encoded; dots inside
    // a longer name stay.
    EXPECT_EQ(API::encodePathSegment("."), "%2E");
    EXPECT_EQ(API::encodePathSegment("a..b"), "a..b");
    EXPECT_EQ(API::encodePathSegment("~x_y-z"), "~x_y-z");
    // The method may be given in capitals; the descriptor holds it in lowercase.
    const API task = API::correctionV2({"tasks", "t/1", "result"}, "GET");
    EXPECT_EQ(task.url, base() + "/app/correction/v2/tasks/t%2F1/result");
    EXPECT_EQ(task.method, "get");
    // The third argument turns signing on.
    const API speech = API::speech({"downloads"}, "post", true);
    EXPECT_EQ(speech.url, base() + "/app/speech/downloads");
    EXPECT_TRUE(speech.sign);
}
