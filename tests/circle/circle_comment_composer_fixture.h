/*
 * Every request the composer makes runs through one handler, which looks the path up first in the
 * queued replies, then among the standing ones, and falls back to a built-in success. The helpers
 * start the composer's coroutines and pump the event loop until they end, so a test reads as plain
 * sequential steps. Time passes on a clock the tests advance themselves, which is how time-outs
 * and toasts are brought to their end. The standing replies have to be in place before the handler
 * is installed, and the handler before the composer is made.
 */
#pragma once
// Shared by the comment composer tests: the draft against the API peer and a storage peer
// (pictures prepared for real into the temporary folder, the file panel behind the driver),
// replies scripted per path (a queue of one-off replies before the standing one) and what
// reached the peer.
#include "circle_post_image_fixture.h"

#include "services/community/circle_comment_composer.h"
#include "support/shown_toast.h"

#include <QMutex>
#include <deque>

class CircleCommentComposerTest : public CirclePostImageTest {
protected:
    void SetUp() override {
        CirclePostImageTest::SetUp();
        standing["/app/circle/comment/config"] = PeerResponse::json(configJson());
        // Matched on the exact path, so a request to upload-session/batch-1 does not get this
        // reply but the handler's general success.
        standing["/app/circle/comment/upload-session"] =
            PeerResponse::json(Json{{"status", 200}, {"data", {{"id", "batch-1"}}}});
        // The server names its own resourceId here; the confirmation has to carry this r-1, not
        // the id the client sent when it asked for the token.
        standing["/app/qny/resourceToken"] = PeerResponse::json(
            Json{{"status", 200}, {"data", {{"token", "up-token"}, {"key", nullptr}, {"resourceId", "r-1"}}}});
        standing["/app/circle/comment"] =
            PeerResponse::json(Json{{"status", 200}, {"data", {{"id", 501}, {"content", "ok"}}}});
        standing["/app/user/info"] = PeerResponse::json(Json{{"status", 200}, {"data", {{"id", 7}, {"nick", "我"}}}});
        installHandler();
        composer = std::make_unique<CircleCommentComposer>();
        QObject::connect(composer.get(), &CircleCommentComposer::changed, [this] { ++notifications; });
    }
    // Forgets the requests seen so far; the scripts stay.
    void forget() {
        peer().reset();
        installHandler();
    }
    // Replies are looked up from the most specific to the most general. With one 400 queued for
    // the confirmation, the first confirmation gets the 400 and the second the built-in srv-1.
    void installHandler() {
        peer().setHandler([this](const RecordedRequest& r) {
            // Lookup and pop happen under the mutex that script() and stand() take, so a test may
            // change the scripts while the peer is answering.
            QMutexLocker lock(&scriptMutex);
            auto queued = once.find(r.path);
            // A queue that has been used up stays in the map, hence the check for empty before
            // front().
            if (queued != once.end() && !queued->second.empty()) {
                PeerResponse reply = queued->second.front();
                queued->second.pop_front();
                return reply;
            }
            const auto it = standing.find(r.path);
            if (it != standing.end()) {
                return it->second;
            }
            if (r.path == "/app/qny/resource/confirm") {
                return PeerResponse::json(Json{{"status", 200}, {"data", {{"id", "srv-1"}}}});
            }
            return PeerResponse::json(Json{{"status", 200}, {"data", true}});
        });
    }
    void TearDown() override {
        // The composer goes while the base fixture's peers and temporary folder still exist.
        composer.reset();
        CirclePostImageTest::TearDown();
    }

    // A null argument leaves emojiPacks out of the reply altogether, while an empty array sends
    // the key with no packs; the tests need both.
    static Json configJson(Json emojiPacks = Json::array({{{"id", "basic"}, {"codes", {"basic/smile", "basic/laugh"}}}}),
                           int version = 1) {
        Json data = {{"version", version}};
        if (!emojiPacks.is_null()) {
            data["emojiPacks"] = std::move(emojiPacks);
        }
        return Json{{"status", 200}, {"data", std::move(data)}};
    }
    void script(const QByteArray& path, PeerResponse reply) {
        QMutexLocker lock(&scriptMutex);
        once[path].push_back(std::move(reply));
    }
    void stand(const QByteArray& path, PeerResponse reply) {
        QMutexLocker lock(&scriptMutex);
        standing[path] = std::move(reply);
    }

    // True says only that the load ended: a refused or dropped configuration gives true as well.
    bool loadConfig() { return run(composer->loadConfig()); }
    // Picks the files through the panel and waits until every upload ended.
    bool pickFiles(const QStringList& files) {
        // An answer is used up only when the panel opens. Tests that expect no panel check that
        // theirs is still queued.
        picker.fileListAnswers.push_back(files);
        return run(composer->pickImages(postId));
    }
    QStringList pictures(int n, const char* format = "png") {
        QStringList out;
        for (int i = 0; i < n; ++i) {
            // The running number keeps names apart across calls, and the width tells pictures of
            // one call apart: pictures(2) first gives pick-0-0.png at 40x30 and pick-1-1.png at
            // 41x30.
            out << writePicture(QStringLiteral("pick-%1-%2.%3").arg(picked++).arg(i).arg(QLatin1String(format)),
                                40 + i, 30, format);
        }
        return out;
    }
    // An empty result means the composer declined to send; a refusal by the peer comes back as a
    // reply.
    std::optional<ResponseEntity> submit(qint64 parentId = 0) {
        std::optional<ResponseEntity> reply;
        bool done = false;
        ErrorZone::spawn(submitInto(composer.get(), parentId, &reply, &done));
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return reply;
    }
    // Parameters are copied into the coroutine's frame, whereas the captures of a lambda would
    // last only as long as the lambda object.
    static QCoro::Task<void> submitInto(CircleCommentComposer* c, qint64 parentId,
                                        std::optional<ResponseEntity>* out, bool* done) {
        QCoro::Task<std::optional<ResponseEntity>> submitting = c->submit(33, parentId);
        *out = co_await std::move(submitting);
        *done = true;
    }
    // A send whose reply comes too late: the peer holds it until the test ends, and the client's
    // receive time-out ends the send.
    std::optional<ResponseEntity> submitTimingOut(qint64 parentId = 0) {
        script("/app/circle/comment",
               PeerResponse::json(Json{{"status", 200}, {"data", {{"id", 1}}}}).heldBy(heldPastTheTimeOut));
        // Earlier sends count too, so the wait below looks for one more than before. The clock
        // moves only once the request is at the peer.
        const qsizetype before = requestsTo("/app/circle/comment").size();
        std::optional<ResponseEntity> reply;
        bool done = false;
        ErrorZone::spawn(submitInto(composer.get(), parentId, &reply, &done));
        EXPECT_TRUE(waitUntil([&] { return requestsTo("/app/circle/comment").size() > before; }));
        // Each round adds a minute of test time for about 2 ms of real time, so the receive
        // time-out is soon passed.
        for (int i = 0; i < 400 && !done; ++i) {
            clock.advance(60'000);
            QCoreApplication::processEvents();
            QThread::msleep(2);
        }
        EXPECT_TRUE(done);
        return reply;
    }
    QList<QByteArray> bodiesTo(const QByteArray& path) const {
        QList<QByteArray> out;
        for (const RecordedRequest& r : requestsTo(path)) {
            out << r.body;
        }
        return out;
    }
    QStringList tempCommentCopies() const {
        return QDir(FileUtil::absolutePath(QStringLiteral("circle_comments"), DirectoryType::temporary))
            .entryList(QDir::Files);
    }
    QString nextToast() {
        waitUntil([] { return !tvlo::test::shownToastText().isEmpty(); });
        const QString text = tvlo::test::shownToastText();
        // Waits for the toast just read to go, at most 400 x 20 ms = 8 s of test time, so that the
        // next call does not read it again.
        for (int i = 0; i < 400 && tvlo::test::shownToastText() == text; ++i) {
            clock.advance(20);
            QCoreApplication::processEvents();
        }
        return text;
    }
    void type(const QString& text) { composer->textController()->setText(text); }
    // Let fire-and-forget requests reach the peer.
    void drain() {
        waitUntil([] { return NetworkClient::repliesInFlight() == 0; });
        // A reply that has just ended may lead to another request, so events are processed and the
        // wait is repeated.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
        waitUntil([] { return NetworkClient::repliesInFlight() == 0; });
    }

    const qint64 postId = 33;
    int picked = 0;
    int notifications = 0;
    std::unique_ptr<CircleCommentComposer> composer;
    QMutex scriptMutex;
    ReplyHold heldPastTheTimeOut;
    std::map<QByteArray, std::deque<PeerResponse>> once;
    std::map<QByteArray, PeerResponse> standing;
};
