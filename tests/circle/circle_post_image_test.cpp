// Post pictures at the peers: the placeholder post and the business id, the resource
// protocol's fields, the limits and failures of a pick, deletion that runs once per key and
// never before the post lets go, and the checks before the markup editor.
#include "circle_post_image_fixture.h"

#include <QFile>
#include <QRegularExpression>

// Runs CirclePostImageService against recorded requests and scripted replies, with one shared
// media object carrying the state from step to step. A picked picture passes from the panel to a
// placeholder post (when the post has no id yet), then to a token, a confirm and finally
// media->images. Removing or replacing a picture moves it to pendingDeleteImages, which a flush
// empties through the delete request. Replies must be served before the call that meets them, and
// since the request log grows through a test, later checks compare counts with an earlier reading.
TEST_F(CirclePostImageTest, TheFirstPictureOfANewPostMakesThePlaceholderAndLaterOnesReuseIt) {
    // A long PNG keeps its format; a JPEG is recompressed as JPEG.
    ASSERT_TRUE(pick({writePicture("a.png", 50, 200), writePicture("b.jpg", 200, 100, "jpg")}));
    ASSERT_TRUE(pick({writePicture("c.png", 120, 90)}));
    ASSERT_EQ(media->images.size(), 3);
    const QList<RecordedRequest> drafts = requestsTo("/app/circle/post/draft");
    // Three pictures over two picks ask for one draft: its id 900 stays in media->draftId, and the
    // second pick takes it from there.
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts.first().method, "POST");
    EXPECT_EQ(media->draftId, 900);

    const QList<RecordedRequest> tokens = requestsTo("/app/qny/resourceToken");
    const QList<RecordedRequest> confirms = requestsTo("/app/qny/resource/confirm");
    ASSERT_EQ(tokens.size(), 3);
    ASSERT_EQ(confirms.size(), 3);
    const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // Index i pairs a token, a confirm and an image, which holds because the uploads keep the
        // order of the pick.
        const RecordedRequest& token = tokens.at(i);
        EXPECT_EQ(queryValue(token, "resourceType"), "circle_image");
        EXPECT_EQ(queryValue(token, "businessId"), "900");
        EXPECT_TRUE(hex32.match(queryValue(token, "resourceId")).hasMatch());
        const Json confirm = confirms.at(i).json();
        // The confirm must repeat the resourceId its own token was asked with. It travels as a
        // query value in the first request and as a JSON string in the second.
        EXPECT_EQ(confirm["resourceId"], JsonUtil::s(queryValue(token, "resourceId")));
        EXPECT_EQ(confirm["resourceType"], "circle_image");
        EXPECT_EQ(confirm["businessId"], "900");
        EXPECT_EQ(confirm["sha256"], "");
        EXPECT_EQ(confirm["qiniuKey"], JsonUtil::s(media->images.at(i).qiniuKey));
        const CircleEditorImage& image = media->images.at(i);
        EXPECT_EQ(image.businessId, 900);
        EXPECT_FALSE(image.existing);
        EXPECT_TRUE(QFile::exists(image.localFile));
        // localTempPath is relative and starts at circle_images/, while localFile can be opened as
        // it stands.
        EXPECT_TRUE(image.localTempPath.startsWith(QStringLiteral("circle_images/circle_")));
    }
    EXPECT_EQ(queryValue(tokens.at(0), "ext"), "png");
    EXPECT_EQ(confirms.at(0).json()["mimeType"], "image/png");
    EXPECT_EQ(queryValue(tokens.at(1), "ext"), "jpg");
    EXPECT_EQ(confirms.at(1).json()["mimeType"], "image/jpeg");
    EXPECT_EQ(media->images.at(0).width, 50);
    EXPECT_EQ(media->images.at(0).height, 200);
    EXPECT_FALSE(media->imageBusy);
}

TEST_F(CirclePostImageTest, AnEditedOrResubmittedPostUploadsUnderItsOwnId) {
    // A set postId takes the place of the draft: 55 goes out as the businessId, no draft is asked
    // for and draftId stays unset.
    media->postId = 55;
    ASSERT_TRUE(pick({writePicture("a.png", 300, 200)}));
    ASSERT_EQ(media->images.size(), 1);
    EXPECT_TRUE(requestsTo("/app/circle/post/draft").isEmpty());
    EXPECT_EQ(queryValue(requestsTo("/app/qny/resourceToken").last(), "businessId"), "55");
    EXPECT_EQ(media->images.first().businessId, 55);
    EXPECT_FALSE(media->draftId);
}

TEST_F(CirclePostImageTest, APlaceholderFailureStopsThePick) {
    struct Row {
        const char* name;
        Json reply;
        QString toast;
    } rows[] = {
        {"reply without an id", {{"status", 200}, {"data", {{"title", "x"}}}}, QStringLiteral("帖子草稿创建失败")},
        {"refused", {{"status", 500}, {"message", "草稿太多"}}, QStringLiteral("草稿太多")},
    };
    // The first row must leave draftId unset, otherwise the second pick would reuse it and never
    // meet the refusal served for it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        serve("/app/circle/post/draft", row.reply);
        // A pick counts as run even when the upload fails, so the outcome is read from the toast
        // and from media.
        ASSERT_TRUE(pick({writePicture("a.png", 300, 200)}));
        // A reply with status 200 but no id gets the fixed text, while a refusal shows the
        // server's own message.
        EXPECT_TRUE(waitForToast(row.toast));
        EXPECT_TRUE(media->images.isEmpty());
        EXPECT_FALSE(media->draftId);
        EXPECT_TRUE(tempCopies().isEmpty());
    }
    // Counted over both rows: the token is only asked for once a business id exists.
    EXPECT_TRUE(requestsTo("/app/qny/resourceToken").isEmpty());
}

TEST_F(CirclePostImageTest, PickLimitsAndFailuresKeepWhatWasUploaded) {
    // 8 held, 3 chosen: only the first goes.
    for (int i = 0; i < 8; ++i) {
        media->images << existingImage(QStringLiteral("k%1").arg(i).toLatin1().constData());
    }
    ASSERT_TRUE(pick({writePicture("a.png", 30, 20), writePicture("b.png", 30, 20), writePicture("c.png", 30, 20)}));
    // 8 held and 3 chosen would make 11; the limit of 9 leaves room for one, hence one token and a
    // toast about the limit.
    EXPECT_EQ(media->images.size(), 9);
    EXPECT_EQ(requestsTo("/app/qny/resourceToken").size(), 1);
    EXPECT_TRUE(waitForToast(QStringLiteral("最多选择9张图片")));
    // Nine held: the panel is not even asked.
    const qsizetype asked = picker.asked.size();
    ASSERT_TRUE(run(CirclePostImageService::pickImages(media)));
    EXPECT_EQ(picker.asked.size(), asked);

    // The second of three fails: the first stays, the third is never tried.
    media->images.clear();
    // Earlier uploads are already in the log, so the check below looks for one more token than
    // this.
    const int tokensBefore = int(requestsTo("/app/qny/resourceToken").size());
    ASSERT_TRUE(pick({writePicture("d.png", 30, 20), tmp.filePath("missing.png"), writePicture("e.png", 30, 20)}));
    EXPECT_EQ(media->images.size(), 1);
    // The one new token belongs to d.png. The missing file fails while being read, before a token
    // is asked for, and e.png is not reached.
    EXPECT_EQ(requestsTo("/app/qny/resourceToken").size(), tokensBefore + 1);
    EXPECT_TRUE(waitForToast(QStringLiteral("已上传1张，剩余图片上传失败：图片读取失败，请重新选择")));

    // The panel itself fails.
    picker.failFilesOpen = true;
    ASSERT_TRUE(run(CirclePostImageService::pickImages(media)));
    EXPECT_TRUE(waitForToast(QStringLiteral("图片选择失败，请重新选择")));
    // The busy flag has to fall on the failure path too, since reordering, for one, is refused
    // while it is set.
    EXPECT_FALSE(media->imageBusy);
}

TEST_F(CirclePostImageTest, ARefusedConfirmLeavesNoStoredObjectAndNoTemporaryCopy) {
    // Confirm comes last, so by the time it is refused the object is already stored and has to be
    // taken back.
    serve("/app/qny/resource/confirm", {{"status", 500}, {"message", "确认失败"}});
    ASSERT_TRUE(pick({writePicture("a.png", 300, 200)}));
    EXPECT_TRUE(waitForToast(QStringLiteral("确认失败")));
    EXPECT_TRUE(media->images.isEmpty());
    // The deletion goes out within the pick itself: the picture never enters media->images, so no
    // later removal could name this key.
    EXPECT_EQ(deletedKeys(), QStringList{QStringLiteral("circle_image/stored-1.jpg")});
    const Json body = requestsTo("/app/qny/resource/delete").first().json();
    // The deletion carries the same type and business id as the upload did.
    EXPECT_EQ(body["resourceType"], "circle_image");
    EXPECT_EQ(body["businessId"], "900");
    EXPECT_TRUE(tempCopies().isEmpty());
}

TEST_F(CirclePostImageTest, APictureThatCouldNotBeRecompressedGoesAsItIsWithANotice) {
    // Too wide for the desktop's recompression budget, so the picked file is copied unchanged.
    ASSERT_TRUE(pick({writePicture("wide.jpg", 16500, 8, "jpg")}));
    ASSERT_EQ(media->images.size(), 1);
    // The full width is recorded, so the picture was not scaled down. At 16500 by 8 it has only
    // 132,000 pixels, so it is the long side that counts here.
    EXPECT_EQ(media->images.first().width, 16500);
    EXPECT_TRUE(waitForToast(QStringLiteral("图片未能压缩，已按原图上传；超大图片可直接发布，暂不支持编辑")));
}

TEST_F(CirclePostImageTest, RemovalDeletesUploadsAtOnceAndOnlyQueuesThePostsOwn) {
    ASSERT_TRUE(pick({writePicture("a.png", 300, 200)}));
    // Prepending puts the post's own picture at 0 and moves the upload to 1, the indices read
    // below.
    media->images.prepend(existingImage("post/old-1.jpg"));
    ASSERT_EQ(tempCopies().size(), 1);
    // Both are copies, because removeImage changes the list they come from and the keys are still
    // compared afterwards.
    const CircleEditorImage uploaded = media->images.at(1);
    const CircleEditorImage existing = media->images.at(0);

    CirclePostImageService::removeImage(media, uploaded);
    // removeImage returns before its deletion is answered, so wait until the queue is empty and
    // the run has ended.
    EXPECT_TRUE(waitUntil([&] { return media->pendingDeleteImages.isEmpty() && !media->flushingPendingDeletes; }));
    EXPECT_EQ(deletedKeys(), QStringList{uploaded.qiniuKey});
    EXPECT_TRUE(tempCopies().isEmpty());

    CirclePostImageService::removeImage(media, existing);
    CirclePostImageService::queueDeleteUploadedImageResource(media, existing);
    // A deletion run would start from the removal itself: none runs, and nothing is out.
    EXPECT_FALSE(media->flushingPendingDeletes);
    // With no reply outstanding, a deletion sent by mistake would already be in the log when the
    // keys are counted below.
    ASSERT_TRUE(waitUntil([] { return NetworkClient::repliesInFlight() == 0; }));
    EXPECT_TRUE(media->images.isEmpty());
    ASSERT_EQ(media->pendingDeleteImages.size(), 1) << "a key is queued once";
    EXPECT_EQ(deletedKeys().size(), 1) << "the post's own picture waits for the submit";

    // A refused deletion stays pending for the next run with the post's own pictures.
    serve("/app/qny/resource/delete", {{"status", 500}, {"message", "稍后再试"}});
    // The second argument is includeExisting. The request goes out and is refused, and the entry
    // stays queued.
    ASSERT_TRUE(run(CirclePostImageService::flushPendingDeleteImages(media, true)));
    EXPECT_EQ(media->pendingDeleteImages.size(), 1);
    serve("/app/qny/resource/delete", {{"status", 200}, {"data", true}});
    ASSERT_TRUE(run(CirclePostImageService::flushPendingDeleteImages(media, false)));
    EXPECT_EQ(media->pendingDeleteImages.size(), 1) << "without includeExisting it stays";
    ASSERT_TRUE(run(CirclePostImageService::flushPendingDeleteImages(media, true)));
    EXPECT_TRUE(media->pendingDeleteImages.isEmpty());
    // Two requests for this key: the refused one and the accepted one. The run without
    // includeExisting sent none.
    EXPECT_EQ(deletedKeys().count(existing.qiniuKey), 2);
}

TEST_F(CirclePostImageTest, DeletionRunsAreSingleFlight) {
    for (const char* key : {"u/1.jpg", "u/2.jpg", "u/3.jpg"}) {
        CircleEditorImage image = existingImage(key);
        // Marked as uploads, so that the runs without includeExisting take them as well.
        image.existing = false;
        media->pendingDeleteImages << image;
    }
    bool first = false;
    bool second = false;
    bool third = false;
    // spawn does not wait, so the three calls overlap on one queue. Each sets its flag when it
    // finishes, and the flags must outlive all three.
    ErrorZone::spawn(finish(CirclePostImageService::flushPendingDeleteImages(media, false), &first));
    ErrorZone::spawn(finish(CirclePostImageService::flushPendingDeleteImages(media, false), &second));
    ErrorZone::spawn(finish(CirclePostImageService::flushPendingDeleteImages(media, true), &third));
    ASSERT_TRUE(waitUntil([&] { return first && second && third; }));
    EXPECT_TRUE(media->pendingDeleteImages.isEmpty());
    // Comparing the whole list checks both the queue order and that no key was sent twice,
    // although three callers asked.
    EXPECT_EQ(deletedKeys(), (QStringList{"u/1.jpg", "u/2.jpg", "u/3.jpg"}));
    EXPECT_FALSE(media->flushingPendingDeletes);
    EXPECT_FALSE(media->pendingDeleteFlush);
}

namespace {

// Stands in for the markup editor. The path is taken by value so that the coroutine frame owns it
// for as long as the task runs.
QCoro::Task<std::optional<QString>> editedCopy(QString path) {
    imgtest::writeFile(path, imgtest::encode(imgtest::pattern(64, 48), "jpg"));
    co_return path;
}

} // namespace

TEST_F(CirclePostImageTest, EditingChecksThePictureThenReplacesItInPlace) {
    ASSERT_TRUE(pick({writePicture("still.webp", 40, 30, "webp")}));
    ASSERT_EQ(media->images.size(), 1);
    CircleEditorImage huge = existingImage("post/huge.jpg", 20000, 1000);
    CircleEditorImage hidden = existingImage("post/hidden.jpg");
    hidden.available = false;
    // The order fixes the indices the rows use: 0 the WebP, 1 the huge one, 2 the hidden one, 3
    // the one that can be edited.
    media->images << huge << hidden << existingImage("post/ok.jpg");
    struct Row {
        const char* name;
        int index;
        QString toast;
    } rows[] = {
        {"a local WebP", 0, QStringLiteral("动图或 WebP 图片可直接发布，暂不支持编辑")},
        {"beyond the editor's budget", 1,
         QStringLiteral("该图片尺寸较大，可直接发布；为避免编辑时闪退，当前暂不支持编辑原图")},
        {"not available", 2, QStringLiteral("图片不可显示，暂不能编辑")},
        {"no markup editor yet", 3, QStringLiteral("图片编辑暂不可用")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first three rows get their own toasts although no editor is set, so the picture is
        // checked before the editor is looked for.
        ASSERT_TRUE(run(CirclePostImageService::editImage(media, row.index)));
        EXPECT_TRUE(waitForToast(row.toast));
    }

    const QString edited = tmp.filePath(QStringLiteral("edited.jpg"));
    // Installed only now, because the last row above needs the editor to be absent.
    CirclePostImageService::markupEditor() = [edited](QString, QString) { return editedCopy(edited); };
    const int tokensBefore = int(requestsTo("/app/qny/resourceToken").size());
    ASSERT_TRUE(run(CirclePostImageService::editImage(media, 3)));
    // Still four pictures: the edited one is uploaded as new and takes slot 3 instead of being
    // appended.
    ASSERT_EQ(media->images.size(), 4);
    const CircleEditorImage& replaced = media->images.at(3);
    EXPECT_NE(replaced.qiniuKey, QStringLiteral("post/ok.jpg"));
    EXPECT_FALSE(replaced.existing);
    EXPECT_EQ(replaced.width, 64);
    EXPECT_EQ(requestsTo("/app/qny/resourceToken").size(), tokensBefore + 1);
    // The replaced picture belonged to the post, so it is queued rather than deleted at once, like
    // a removed one.
    ASSERT_EQ(media->pendingDeleteImages.size(), 1);
    EXPECT_EQ(media->pendingDeleteImages.first().qiniuKey, QStringLiteral("post/ok.jpg"));
    EXPECT_FALSE(QFile::exists(edited)) << "the edited file is removed once uploaded";
    EXPECT_FALSE(media->imageBusy);
}

TEST_F(CirclePostImageTest, ReorderMovesTheDraggedPictureAndRefusesWhileBusy) {
    media->images << existingImage("a") << existingImage("b") << existingImage("c");
    const auto keys = [&] {
        QStringList out;
        for (const CircleEditorImage& i : media->images) out << i.qiniuKey;
        return out;
    };
    // Takes the picture at 2 out and puts it in at 0, so a, b, c becomes c, a, b.
    CirclePostImageService::reorderImage(media, 2, 0);
    EXPECT_EQ(keys(), (QStringList{"c", "a", "b"}));
    // Moving a picture onto itself, or from index 5 in a list of three, changes nothing.
    CirclePostImageService::reorderImage(media, 1, 1);
    CirclePostImageService::reorderImage(media, 5, 0);
    EXPECT_EQ(keys(), (QStringList{"c", "a", "b"}));
    media->imageBusy = true;
    CirclePostImageService::reorderImage(media, 0, 2);
    EXPECT_TRUE(waitForToast(QStringLiteral("图片上传中")));
    // Cleared before submitting is set, so the second refusal can only come from submitting, which
    // has a text of its own.
    media->imageBusy = false;
    media->submitting = true;
    CirclePostImageService::reorderImage(media, 0, 2);
    EXPECT_TRUE(waitForToast(QStringLiteral("正在处理")));
    EXPECT_EQ(keys(), (QStringList{"c", "a", "b"}));
}
