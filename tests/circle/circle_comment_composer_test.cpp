// The comment draft against the API peer and the storage peer: the configuration, the body
// of a send, the count limit, picking and uploading under one batch, retries, removal, the
// locked draft whose result is unknown, and resets.
#include "circle_comment_composer_fixture.h"

#include <QRegularExpression>

namespace {

// The form of a random UUID: the third group starts with the version digit 4, the fourth with one
// of 8, 9, a or b.
const QRegularExpression dashedUuid(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
// Resource ids are 32 hex digits without dashes, unlike the client request id.
const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));

// The lookup result is dereferenced unchecked, so basic/smile has to be in the catalogue.
QString smileToken() {
    return CircleCommentEmojiCatalog::_byCode(QStringLiteral("basic/smile"))->token();
}

} // namespace

// Version 1 in a well-formed reply is what turns rich comments on. Packs that are missing or of
// another shape leave them on with an empty pack list; every other outcome leaves a plain composer
// that can still send text.
TEST_F(CircleCommentComposerTest, ConfigurationDecidesRichCommentsSilently) {
    struct Case {
        const char* name;
        PeerResponse reply;
        bool rich;
    };
    const QList<Case> cases = {
        {"version 1 without packs", PeerResponse::json(configJson(nullptr)), true},
        {"version 1 with packs of another shape", PeerResponse::json(configJson(Json{{"basic", 1}})), true},
        {"version 2", PeerResponse::json(configJson(Json::array(), 2)), false},
        {"data not a map", PeerResponse::json(Json{{"status", 200}, {"data", "1"}}), false},
        {"refused", PeerResponse::json(Json{{"status", 500}, {"message", "坏了"}}), false},
        {"no answer", [] { PeerResponse r; r.dropConnection = true; return r; }(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A composer per case, so that no case starts with the rich state the one before it
        // loaded.
        composer = std::make_unique<CircleCommentComposer>();
        stand("/app/circle/comment/config", c.reply);
        ASSERT_TRUE(loadConfig());
        EXPECT_FALSE(composer->configLoading());
        EXPECT_EQ(composer->richCommentsEnabled(), c.rich);
        EXPECT_TRUE(composer->emojiPacks().isEmpty());
        // Typed by hand, a token stays text.
        type(QStringLiteral(" 你好") + smileToken() + QStringLiteral(" "));
        // insertEmoji is what makes a part of type emoji, as the next test shows; the same
        // characters set as text do not become one.
        for (const CircleCommentPartEntity& part : composer->textController()->document().parts) {
            EXPECT_EQ(part.type, "text");
        }
        picker.fileListAnswers.push_back(pictures(1));
        ASSERT_TRUE(run(composer->pickImages(postId)));
        EXPECT_EQ(composer->images().size(), c.rich ? 1 : 0) << "images only with rich comments";
        // In the plain cases the panel never opened and the answer is still queued; left there, it
        // would be handed to the next case.
        picker.fileListAnswers.clear();
        if (!c.rich) {
            // Drops the configuration and upload requests, leaving only the send to be counted.
            forget();
            ASSERT_TRUE(submit().has_value());
            const QList<RecordedRequest> sent = requestsTo("/app/circle/comment");
            ASSERT_EQ(sent.size(), 1);
            // The keys are compared as a list, so their order counts too. A plain body has no
            // clientRequestId, richContent or images.
            EXPECT_EQ(keysOf(sent[0].json()), (QStringList{"postId", "parentId", "content"}));
            // The blanks at both ends are trimmed before sending; the token travels as ordinary
            // characters.
            EXPECT_EQ(sent[0].json()["content"], "你好" + smileToken().toStdString());
        }
        composer.reset();
    }
    forget();
}

// Follows one draft from typing to the send. The id the draft starts with opens the batch, the
// batch id goes into each token request as businessId, and both ids come back in the comment's
// body.
TEST_F(CircleCommentComposerTest, ARichCommentGoesOutInTheWireOrderUnderOneBatch) {
    ASSERT_TRUE(loadConfig());
    EXPECT_EQ(composer->emojiPacks().size(), 1);
    // Read before the draft has any content and compared with the session request and the comment
    // below, which must both still carry it.
    const QString before = composer->clientRequestId();
    EXPECT_TRUE(dashedUuid.match(before).hasMatch()) << before.toStdString();
    type(QStringLiteral("  看这里"));
    CircleAuthorEntity friendRecord;
    friendRecord.id = 9;
    friendRecord.nick = QStringLiteral("阿青");
    ASSERT_TRUE(composer->mention(friendRecord));
    ASSERT_TRUE(composer->insertEmoji(*CircleCommentEmojiCatalog::_byCode(QStringLiteral("basic/smile"))));
    // Two formats, so that the ext of each token request can be traced to its picture and the
    // upload order be seen.
    ASSERT_TRUE(pickFiles(pictures(1, "png") + pictures(1, "webp")));
    ASSERT_EQ(composer->images().size(), 2);
    for (const CircleCommentAttachmentRef& image : composer->images()) {
        EXPECT_FALSE(image->busy);
        EXPECT_FALSE(image->errorText) << image->errorText.value_or(QString()).toStdString();
        EXPECT_TRUE(image->qiniuKey);
        EXPECT_TRUE(image->ownsFile);
        EXPECT_GT(image->width, 0);
    }
    const QList<RecordedRequest> sessions = requestsTo("/app/circle/comment/upload-session");
    // The batch is opened once, for the first picture, and the second joins it.
    ASSERT_EQ(sessions.size(), 1) << "one batch for the draft";
    EXPECT_EQ(sessions[0].json(), (Json{{"postId", 33}, {"clientRequestId", before.toStdString()}}));
    const QList<RecordedRequest> tokens = requestsTo("/app/qny/resourceToken");
    ASSERT_EQ(tokens.size(), 2);
    QStringList exts;
    for (const RecordedRequest& t : tokens) {
        EXPECT_EQ(queryValue(t, "resourceType"), "circle_comment_image");
        EXPECT_EQ(queryValue(t, "businessId"), "batch-1");
        // The client makes up this id for the upload; the server answers with its own, r-1, which
        // the confirmation uses.
        EXPECT_TRUE(hex32.match(queryValue(t, "resourceId")).hasMatch());
        exts << queryValue(t, "ext");
    }
    EXPECT_EQ(exts, (QStringList{"png", "webp"}));
    const QList<RecordedRequest> confirms = requestsTo("/app/qny/resource/confirm");
    ASSERT_EQ(confirms.size(), 2);
    EXPECT_EQ(keysOf(confirms[0].json()), (QStringList{"resourceId", "resourceType", "businessId", "qiniuKey",
                                                        "sizeBytes", "mimeType", "sha256"}));
    EXPECT_EQ(confirms[0].json()["resourceId"], "r-1");

    EXPECT_TRUE(composer->canSend());
    const std::optional<ResponseEntity> reply = submit(12);
    ASSERT_TRUE(reply && reply->isSuccess());
    const QList<RecordedRequest> sent = requestsTo("/app/circle/comment");
    ASSERT_EQ(sent.size(), 1);
    const Json body = sent[0].json();
    EXPECT_EQ(keysOf(body), (QStringList{"postId", "parentId", "content", "clientRequestId", "richContent",
                                         "uploadSessionId", "images"}));
    EXPECT_EQ(body["parentId"], 12);
    // The two leading blanks are gone, while the blank that follows the mention stays, as it
    // stands inside the text.
    EXPECT_EQ(body["content"], "看这里@阿青 " + smileToken().toStdString());
    EXPECT_EQ(body["clientRequestId"], before.toStdString());
    EXPECT_EQ(body["uploadSessionId"], "batch-1");
    // The four parts are the text 看这里, the mention @阿青, the blank after it as a text part of its
    // own, and the emoji.
    ASSERT_EQ(body["richContent"]["parts"].size(), 4u);
    EXPECT_EQ(body["richContent"]["parts"][3]["type"], "emoji");
    EXPECT_EQ(body["richContent"]["parts"][1], (Json{{"type", "mention"}, {"text", "@阿青"}, {"userId", 9}}));
    ASSERT_EQ(body["images"].size(), 2u);
    EXPECT_EQ(keysOf(body["images"][0]), (QStringList{"qiniuKey", "width", "height"}));
    EXPECT_EQ(body["images"][0]["width"], composer->images()[0]->width);
    EXPECT_FALSE(composer->pendingRequest()) << "a known result drops the body";
}

// Each image counts as one character: 995 letters and 5 images make exactly 1000, which may still
// go out, and one more letter makes 1001.
TEST_F(CircleCommentComposerTest, TheLimitCountsTextAndImages) {
    ASSERT_TRUE(loadConfig());
    ASSERT_TRUE(pickFiles(pictures(5)));
    ASSERT_EQ(composer->images().size(), 5);
    type(QString(995, QLatin1Char('a')));
    EXPECT_EQ(composer->contentLength(), 1000);
    EXPECT_TRUE(composer->canSend());
    type(QString(996, QLatin1Char('a')));
    EXPECT_FALSE(composer->canSend());
    // Refused in the composer itself: no reply, a toast, and nothing sent, as the last check of
    // the test confirms.
    EXPECT_FALSE(submit().has_value());
    EXPECT_EQ(nextToast(), "评论内容最多1000字");
    type(QStringLiteral("   "));
    composer->reset();
    // The reset has taken both the text and the five images, so this is an empty draft. It gets
    // the same toast as a draft with a failed upload.
    EXPECT_FALSE(submit().has_value());
    EXPECT_EQ(nextToast(), "请填写评论，并处理上传失败的图片");
    EXPECT_TRUE(requestsTo("/app/circle/comment").isEmpty());
}

// With four images in the draft there is room for 9 - 4 = 5, so of the twelve picked files the
// last seven are dropped with a toast.
TEST_F(CircleCommentComposerTest, PickingMoreThanTheRoomKeepsTheFirstAndUploadsOneByOne) {
    ASSERT_TRUE(loadConfig());
    ASSERT_TRUE(pickFiles(pictures(4)));
    // The first pick opened the batch and made four uploads; they are forgotten so that the order
    // below covers the second pick alone.
    forget();
    const QStringList twelve = pictures(12);
    ASSERT_TRUE(pickFiles(twelve));
    EXPECT_EQ(nextToast(), "评论最多添加9张图片");
    ASSERT_EQ(composer->images().size(), 9);
    // The five kept are the first five, each prepared into a copy of ours.
    EXPECT_EQ(tempCommentCopies().size(), 9u);
    QStringList order;
    for (const RecordedRequest& r : peer().requests()) {
        // The uploads themselves go to the storage peer and do not show up here. Cutting the 9
        // characters of /app/qny/ leaves names such as resourceToken.
        if (r.path.startsWith("/app/qny/")) {
            order << QString::fromLatin1(r.path.mid(9));
        }
    }
    // Strict alternation means that a picture's token is asked for only after the one before it
    // was confirmed; parallel uploads would put tokens side by side.
    EXPECT_EQ(order, (QStringList{"resourceToken", "resource/confirm", "resourceToken", "resource/confirm",
                                  "resourceToken", "resource/confirm", "resourceToken", "resource/confirm",
                                  "resourceToken", "resource/confirm"}));
    EXPECT_TRUE(requestsTo("/app/circle/comment/upload-session").isEmpty()) << "the batch is the draft's";
    // Full: the panel does not open again.
    picker.fileListAnswers.push_back(pictures(1));
    ASSERT_TRUE(run(composer->pickImages(postId)));
    // The answer is still queued, which shows that the panel was not asked.
    EXPECT_EQ(picker.fileListAnswers.size(), 1u);
    picker.fileListAnswers.clear();
    // A panel that fails to open says so.
    composer->reset();
    // The reset has made room again. With nine images the pick would return before the panel and
    // its failure would not be seen.
    picker.failFilesOpen = true;
    ASSERT_TRUE(run(composer->pickImages(postId)));
    EXPECT_EQ(nextToast(), "图片选择失败，请重新选择");
}

// Goes through three failures: too large before any request, stored but not confirmed, and a retry
// that cannot remove what was stored. In each the image stays in the draft with its error text and
// blocks the send.
TEST_F(CircleCommentComposerTest, FailedStepsStayOnTheTileAndARetryRemovesTheStoredObjectFirst) {
    ASSERT_TRUE(loadConfig());
    // An oversized prepared file is refused before anything is sent.
    const QString big = tmp.filePath(QStringLiteral("big.png"));
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(imgtest::encode(imgtest::pattern(10, 10), "png"));
        // Growing a small valid picture to one byte past the limit saves encoding a huge one. The
        // file is closed at the end of the block, before the composer reads its size.
        f.resize(CircleCommentComposer::maxImageBytes + 1);
    }
    const auto realPrepare = composer->prepare;
    // Whatever was picked, the big file is handed over as the prepared one. The coroutine reads
    // its capture, so the lambda has to stay in composer->prepare until the pick has ended.
    composer->prepare = [big](QString) -> QCoro::Task<PreparedImageFile> {
        co_return PreparedImageFile{big, QStringLiteral("circle_comments/big.png"),
                                    ImageFileMetadata(ImageFileFormat::png, 10, 10)};
    };
    ASSERT_TRUE(pickFiles(pictures(1)));
    ASSERT_EQ(composer->images().size(), 1);
    EXPECT_EQ(composer->images()[0]->errorText, "图片过大，请压缩后重新选择");
    EXPECT_TRUE(requestsTo("/app/qny/resourceToken").isEmpty());
    EXPECT_FALSE(composer->canSend());
    // Put back before the next pick, which needs a real prepared copy that passes the size check.
    composer->prepare = realPrepare;
    composer->reset();

    // Stored, then the confirmation refused: the key stays for the retry to remove.
    script("/app/qny/resource/confirm", PeerResponse::json(Json{{"status", 400}, {"message", "确认失败"}}));
    ASSERT_TRUE(pickFiles(pictures(1)));
    // value(0) gives a null reference for an empty list, so a missing image fails the assertion
    // below.
    CircleCommentAttachmentRef image = composer->images().value(0);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->errorText, "确认失败");
    // The object is in storage although its confirmation failed; this key is what the retry needs
    // to name it for removal.
    const QString storedKey = image->qiniuKey.value_or(QString());
    ASSERT_FALSE(storedKey.isEmpty());
    const QString firstResource = image->resourceId;
    type(QStringLiteral("有字"));
    // There is text to send, yet the failed image holds the whole comment back.
    EXPECT_FALSE(submit().has_value());
    EXPECT_EQ(nextToast(), "请填写评论，并处理上传失败的图片");

    // A retry whose removal is refused cannot start over.
    script("/app/qny/resource/delete", PeerResponse::json(Json{{"status", 200}, {"data", false}}));
    // Uploading an image that has a stored key is a retry and starts with the removal. The peer
    // answers status 200 with data false, which counts as refused, and the key stays for the next
    // attempt.
    ASSERT_TRUE(run(composer->uploadImage(image, postId)));
    EXPECT_EQ(image->errorText, "暂时无法重试，请检查网络");
    EXPECT_EQ(image->qiniuKey, storedKey);

    // The queued refusal is used up, so the removal now gets the handler's general data true.
    forget();
    ASSERT_TRUE(run(composer->uploadImage(image, postId)));
    EXPECT_FALSE(image->errorText);
    const QList<RecordedRequest> deletes = requestsTo("/app/qny/resource/delete");
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes[0].json(), (Json{{"resourceType", "circle_comment_image"},
                                       {"businessId", "batch-1"},
                                       {"qiniuKey", storedKey.toStdString()}}));
    ASSERT_EQ(requestsTo("/app/qny/resourceToken").size(), 1);
    QList<QByteArray> order;
    for (const RecordedRequest& r : peer().requests()) {
        order << r.path;
    }
    // Removal first, then the new token. Both requests were counted above, so neither index is -1.
    EXPECT_LT(order.indexOf("/app/qny/resource/delete"), order.indexOf("/app/qny/resourceToken"));
    // Each attempt takes a new resource id.
    EXPECT_NE(queryValue(requestsTo("/app/qny/resourceToken")[0], "resourceId"), firstResource);
    EXPECT_TRUE(composer->canSend());
}

// In all three cases the comment may or may not have been created. The composer therefore keeps
// the body it sent and locks the draft until a later send gets a definite answer; a refusal with
// status 400 is treated differently, as the next test shows.
TEST_F(CircleCommentComposerTest, AnUnknownResultLocksTheDraftAndResendsTheSameBytes) {
    struct Case {
        const char* name;
        std::optional<PeerResponse> failure; // none: the reply comes after the time-out
    };
    const QList<Case> cases = {
        {"time-out", std::nullopt},
        {"gateway error", PeerResponse::text("bad gateway", 502)},
        {"server error", PeerResponse::json(Json{{"status", 500}, {"message", "服务繁忙"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        composer = std::make_unique<CircleCommentComposer>();
        ASSERT_TRUE(loadConfig());
        type(QStringLiteral("第一版"));
        ASSERT_TRUE(pickFiles(pictures(1)));
        // From here on only the sends of this case are recorded, which the count of two bodies
        // relies on.
        forget();
        std::optional<ResponseEntity> first;
        // A scripted failure answers at once; the time-out needs the helper that moves the clock
        // while the peer holds the reply.
        if (c.failure) {
            script("/app/circle/comment", *c.failure);
            first = submit();
        } else {
            first = submitTimingOut();
        }
        ASSERT_TRUE(first);
        EXPECT_TRUE(composer->resultUnknown()) << first->status << " " << httpFailureKindText(first->failureKind).toStdString();
        EXPECT_TRUE(composer->locked());
        // The kept body is what the next submit sends instead of building one from the draft.
        ASSERT_TRUE(composer->pendingRequest());

        // Nothing of the draft may change meanwhile.
        CircleAuthorEntity f;
        f.id = 3;
        f.nick = QStringLiteral("三");
        EXPECT_FALSE(composer->mention(f));
        EXPECT_FALSE(composer->insertEmoji(*CircleCommentEmojiCatalog::_byCode(QStringLiteral("basic/smile"))));
        picker.fileListAnswers.push_back(pictures(1));
        ASSERT_TRUE(run(composer->pickImages(postId)));
        // The locked draft returned before the panel opened, so the answer was not taken.
        EXPECT_EQ(picker.fileListAnswers.size(), 1u);
        picker.fileListAnswers.clear();
        // The call ends normally but leaves the image where it is, since the body waiting to be
        // resent refers to it.
        ASSERT_TRUE(run(composer->removeImage(composer->images()[0])));
        EXPECT_EQ(composer->images().size(), 1);
        // An edit of the text that slipped through is not what goes out again.
        type(QStringLiteral("第二版"));

        // A locked draft can still be submitted: that is how the result gets settled. The peer
        // receives 第一版 again, with the same clientRequestId.
        const std::optional<ResponseEntity> second = submit();
        ASSERT_TRUE(second && second->isSuccess());
        const QList<QByteArray> bodies = bodiesTo("/app/circle/comment");
        ASSERT_EQ(bodies.size(), 2);
        // Raw bytes are compared, so a body rebuilt with another key order or spacing would fail
        // as well.
        EXPECT_EQ(bodies[0], bodies[1]);
        EXPECT_FALSE(composer->resultUnknown());
        EXPECT_FALSE(composer->pendingRequest());
        composer.reset();
    }
}

// A 400 is a definite answer, so nothing stays locked and the next send is built from the current
// text. The id belongs to the draft, not to the attempt, and stays the same.
TEST_F(CircleCommentComposerTest, ARefusalDropsTheBodyAndTheRebuiltOneKeepsTheId) {
    ASSERT_TRUE(loadConfig());
    type(QStringLiteral("第一版"));
    script("/app/circle/comment", PeerResponse::json(Json{{"status", 400}, {"message", "含有敏感词"}}));
    const std::optional<ResponseEntity> refused = submit();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "含有敏感词");
    EXPECT_FALSE(composer->resultUnknown());
    EXPECT_FALSE(composer->pendingRequest());
    type(QStringLiteral("第二版"));
    ASSERT_TRUE(submit());
    const QList<RecordedRequest> sent = requestsTo("/app/circle/comment");
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[1].json()["content"], "第二版");
    EXPECT_EQ(sent[1].json()["clientRequestId"], sent[0].json()["clientRequestId"]);
}

// The batch lasts as long as the draft has an image. When the last one goes, the batch is given up
// and the draft takes a new id, under which a later image opens the next batch.
TEST_F(CircleCommentComposerTest, RemovingTheLastImageAbandonsTheBatchAndTakesANewId) {
    ASSERT_TRUE(loadConfig());
    ASSERT_TRUE(pickFiles(pictures(2)));
    ASSERT_EQ(tempCommentCopies().size(), 2u);
    const QString firstId = composer->clientRequestId();

    // Only the first removal is refused. Its image stays in the list, no longer busy, so that it
    // can be removed again.
    script("/app/qny/resource/delete", PeerResponse::json(Json{{"status", 500}, {"message", "x"}}));
    ASSERT_TRUE(run(composer->removeImage(composer->images()[0])));
    EXPECT_EQ(nextToast(), "移除失败，请检查网络后重试");
    EXPECT_EQ(composer->images().size(), 2);
    EXPECT_FALSE(composer->images()[0]->busy);

    // The other picture moves up to index 0, which is why the next removal uses the same index.
    ASSERT_TRUE(run(composer->removeImage(composer->images()[0])));
    EXPECT_EQ(composer->images().size(), 1);
    EXPECT_EQ(tempCommentCopies().size(), 1u);
    EXPECT_EQ(composer->uploadSessionId(), "batch-1");
    ASSERT_TRUE(run(composer->removeImage(composer->images()[0])));
    // Giving up the batch is not awaited by removeImage, so its request may still be on the way.
    drain();
    EXPECT_TRUE(composer->images().isEmpty());
    EXPECT_TRUE(tempCommentCopies().isEmpty());
    const QList<RecordedRequest> abandoned = requestsTo("/app/circle/comment/upload-session/batch-1");
    ASSERT_EQ(abandoned.size(), 1);
    EXPECT_EQ(abandoned[0].method, "DELETE");
    EXPECT_FALSE(composer->uploadSessionId());
    EXPECT_NE(composer->clientRequestId(), firstId);

    // The next image opens a batch of its own under the new id.
    stand("/app/circle/comment/upload-session", PeerResponse::json(Json{{"status", 200}, {"data", {{"id", "batch-2"}}}}));
    ASSERT_TRUE(pickFiles(pictures(1)));
    const QList<RecordedRequest> sessions = requestsTo("/app/circle/comment/upload-session");
    // Nothing was forgotten in this test, so the list holds the first batch's request and the
    // second's.
    ASSERT_EQ(sessions.size(), 2);
    EXPECT_EQ(sessions[1].json()["clientRequestId"], composer->clientRequestId().toStdString());
    EXPECT_EQ(composer->uploadSessionId(), "batch-2");
}

// A batch is given up only when the comment surely does not exist: not after publishing, and not
// while the result is open, since the comment may then use its images. The local side is cleared
// in every case.
TEST_F(CircleCommentComposerTest, ResetsAbandonTheBatchUnlessTheCommentMayExist) {
    struct Case {
        const char* name;
        // published is handed to reset, unknown is brought about by a send that times out, and
        // abandoned is the expected outcome.
        bool published;
        bool unknown;
        bool abandoned;
    };
    const QList<Case> cases = {
        {"discarded draft", false, false, true},
        {"published comment", true, false, false},
        {"result unknown", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        composer = std::make_unique<CircleCommentComposer>();
        ASSERT_TRUE(loadConfig());
        type(QStringLiteral("草稿"));
        ASSERT_TRUE(pickFiles(pictures(2)));
        if (c.unknown) {
            ASSERT_TRUE(submitTimingOut());
            ASSERT_TRUE(composer->resultUnknown());
        }
        // Clears the uploads and a timed-out send, so that what is counted below comes from the
        // reset.
        forget();
        const QString before = composer->clientRequestId();
        const int revision = composer->draftRevision();
        composer->reset(c.published);
        drain();
        EXPECT_EQ(requestsTo("/app/circle/comment/upload-session/batch-1").size(), c.abandoned ? 1 : 0);
        EXPECT_TRUE(tempCommentCopies().isEmpty()) << "the copies go in every case";
        EXPECT_EQ(composer->draftRevision(), revision + 1);
        // The new draft gets an id of its own even when the old result is unknown, so its send is
        // not a repeat of the old one.
        EXPECT_NE(composer->clientRequestId(), before);
        EXPECT_TRUE(composer->images().isEmpty());
        EXPECT_TRUE(composer->textController()->text().isEmpty());
        EXPECT_FALSE(composer->locked());
        EXPECT_FALSE(composer->pendingRequest());
        composer.reset();
        // Whatever is still in flight ends before the next case uses the same paths.
        drain();
    }
}

// Signs out while the upload waits for the storage peer's answer. When the answer comes, the
// coroutine has to notice that its session is over: it deletes its copy and stops without a
// confirmation, a notification or a toast.
TEST_F(CircleCommentComposerTest, SigningOutDuringAnUploadEndsItQuietlyAndDeletesTheCopy) {
    ASSERT_TRUE(loadConfig());
    storage.setHandler([this](const RecordedRequest&) {
        return PeerResponse::json(Json{{"key", "circle_comments/late.jpg"}}).heldBy(held);
    });
    const QStringList original = pictures(1);
    picker.fileListAnswers.push_back(original);
    bool done = false;
    ErrorZone::spawn(finish(composer->pickImages(postId), &done));
    // Once the file is at the storage peer, the copy has been prepared and the token fetched, so
    // the sign-out falls exactly between upload and confirmation.
    ASSERT_TRUE(waitUntil([&] { return storage.requests().size() == 1; }));
    ASSERT_EQ(tempCommentCopies().size(), 1u);
    // Taken before the sign-out, so the sign-out itself must not notify through this composer
    // either.
    const int heard = notifications;
    signOut();
    releaseHeld(); // the upload's answer arrives after the sign-out
    ASSERT_TRUE(waitUntil([&] { return done; }));
    drain();
    EXPECT_EQ(notifications, heard) << "a stale upload notifies nobody";
    EXPECT_TRUE(tempCommentCopies().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(original[0])) << "the picked file is never touched";
    EXPECT_TRUE(requestsTo("/app/qny/resource/confirm").isEmpty());
    EXPECT_EQ(tvlo::test::shownToastText(), QString());
}
