// Memo images: reading references out of stored Deltas, preparing picked files, the clean-up of
// unreferenced assets and the first picture of a gallery card, on real files and rows.
#include "images/image_fixtures.h"
#include "memo_page_fixture.h"
#include "pages/memo/logics/memo_asset_reference_logic.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "pages/memo/utils/memo_image_util.h"
#include "pages/memo/widgets/memo_thumbnail.h"
#include "support/log_catcher.h"
#include "utils/image/image_validation_util.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>

using tvlo::test::runSync;

namespace {
// Follows memo images from a picked file to a stored asset, its reference in a note's Delta, its
// thumbnail and its removal. The tests work on real files and database rows and compare both
// sides, since a row without its file, or the reverse, is what the clean-up must handle on
// purpose. The Delta text decides which assets are still in use, so it is parsed first and nothing
// is removed when that fails. The image bytes are built in code, including this small animation,
// to keep the inputs exact.
QByteArray twoFrameGif() {
    const QByteArray frame = QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8) +
                             QByteArray("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10) +
                             QByteArray("\x02\x02\x44\x01\x00", 5);
    return QByteArray("GIF89a") + QByteArray("\x01\x00\x01\x00\x80\x00\x00", 7) +
           QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6) + QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19) +
           frame + frame + QByteArray("\x3B", 1);
}
} // namespace

TEST(MemoImageReferenceTest, ReadsImageValuesAndAssetIdsFromStoredDeltas) {
    struct Row {
        const char* name;
        QString delta;
        bool valid;
        QStringList values;
        QStringList ids;
    };
    // The image values keep document order and duplicates and lose surrounding spaces; an empty
    // value and other embeds are dropped. Asset ids are stricter: duplicates, web addresses and a
    // prefix with nothing after it do not count. In the fourth row five values therefore give only
    // the ids a and b. A blank Delta is valid and empty, unlike broken JSON or an object.
    const QList<Row> rows = {
        {"blank", QStringLiteral("  "), true, {}, {}},
        {"not JSON", QStringLiteral("[{\"insert\":"), false, {}, {}},
        {"an object", QStringLiteral(R"({"ops":[{"insert":{"image":"memo-image://a"}}]})"), false, {}, {}},
        {"references, a web image, a duplicate and an empty id",
         QStringLiteral(R"([{"insert":"x"},{"insert":{"image":" memo-image://a "}},{"insert":{"image":"https://e.com/p.png"}},)"
                        R"({"insert":{"image":"memo-image://a"}},{"insert":{"image":"memo-image://"}},{"insert":{"image":""}},)"
                        R"({"insert":{"formula":"x"}},{"insert":{"image":"memo-image://b"}},{"insert":"\n"}])"),
         true,
         {"memo-image://a", "https://e.com/p.png", "memo-image://a", "memo-image://", "memo-image://b"},
         {"a", "b"}},
        {"the prefix is case-sensitive", QStringLiteral(R"([{"insert":{"image":"MEMO-IMAGE://a"}}])"), true,
         {"MEMO-IMAGE://a"}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const MemoImageReferenceParseResult p = MemoImageReferenceUtil::parse(r.delta);
        EXPECT_EQ(p.isValid, r.valid);
        EXPECT_EQ(p.imageValues, r.values);
        EXPECT_EQ(p.assetIds(), r.ids);
    }
    const QString delta = QStringLiteral(R"([{"insert":{"image":"memo-image://gone"}},{"insert":{"image":"memo-image://b"}},)"
                                         R"({"insert":{"image":"https://e.com/p.png"}}])");
    // An asset reference counts only when its id is among those given, so "gone" is passed over
    // for "b". With no ids the web image is next, as it needs no asset. An invalid Delta gives
    // nothing, whatever ids are offered.
    EXPECT_EQ(MemoImageReferenceUtil::firstRenderableImageValue(delta, {"b"}), QStringLiteral("memo-image://b"));
    EXPECT_EQ(MemoImageReferenceUtil::firstRenderableImageValue(delta, {}), QStringLiteral("https://e.com/p.png"));
    EXPECT_EQ(MemoImageReferenceUtil::firstRenderableImageValue(QStringLiteral("{}"), {"b"}), std::nullopt);
}

class MemoImageFileTest : public MemoPageTest {
protected:
    QTemporaryDir dir;
    // Writes the bytes under the given name in a temporary folder apart from the memo storage, so
    // that a picked file and its stored copy are never the same file.
    QString picked(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        imgtest::writeFile(path, bytes);
        return path;
    }
};

TEST_F(MemoImageFileTest, PickedImagesAreStoredByTheirBytesNotTheirNames) {
    const QByteArray jpeg = imgtest::jpeg(40, 30);
    const QByteArray png = imgtest::encode(imgtest::pattern(21, 13), "png");
    const QByteArray webp = imgtest::encode(imgtest::pattern(17, 9), "webp", 80);
    const QByteArray gif = twoFrameGif();
    struct Row {
        const char* name;
        QString file;
        QByteArray bytes;
        QString ext;
        QString mime;
        // When false, the stored bytes may differ from the picked ones, and only the opening JPEG
        // marker is compared.
        bool byteForByte;
        qint64 width;
    };
    const QList<Row> rows = {
        {"a JPEG named .png", "photo.png", jpeg, "jpg", "image/jpeg", false, 40},
        {"PNG", "a.png", png, "png", "image/png", true, 21},
        {"animated GIF", "a.gif", gif, "gif", "image/gif", true, 1},
        {"WebP", "a.webp", webp, "webp", "image/webp", true, 17},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const MemoAssetEntity a = runSync(MemoImageUtil::savePickedImage(picked(r.file, r.bytes), "n1"));
        // The extension comes from the detected type, so the JPEG picked as photo.png is stored as
        // .jpg. The file name is the new asset's id, which keeps two picks with the same name
        // apart.
        EXPECT_EQ(a.localPath, "memo/n1/" + a.id.value() + "." + r.ext);
        EXPECT_EQ(a.mimeType, r.mime);
        const QByteArray stored = imgtest::readFile(FileUtil::absolutePath(a.localPath));
        if (r.byteForByte) EXPECT_EQ(stored, r.bytes);
        else EXPECT_TRUE(stored.startsWith("\xFF\xD8"));
        // Size and hash describe the stored file, not the picked one. The two differ when a JPEG
        // is changed on the way in, and a hash of the original would then never match the file on
        // disk.
        EXPECT_EQ(a.sizeBytes, stored.size());
        EXPECT_EQ(a.sha256, QString::fromLatin1(QCryptographicHash::hash(stored, QCryptographicHash::Sha256).toHex()));
        EXPECT_EQ(a.width, r.width);
        EXPECT_EQ(a.status, 0);
        EXPECT_TRUE(a.qiniuKey.isEmpty());
    }
}

TEST_F(MemoImageFileTest, ADamagedImageIsRefusedAndLeavesNoFile) {
    const QByteArray jpeg = imgtest::jpeg(60, 40);
    // A truncated JPEG gets its end marker and is stored when it then decodes.
    const MemoAssetEntity repaired =
        runSync(MemoImageUtil::savePickedImage(picked("cut.jpg", imgtest::cutInScan(jpeg, '\x12', '\x34')), "n1"));
    EXPECT_TRUE(fileExists(repaired.localPath));
    // The three inputs fail in different ways: a GIF header without a usable image, a JPEG without
    // the tables it needs for decoding, and bytes that are no image at all. The user sees the same
    // message for each.
    for (const QByteArray& bad : {QByteArray("GIF89a broken"), imgtest::withoutQuantTables(jpeg), QByteArray("plain text")}) {
        try {
            runSync(MemoImageUtil::savePickedImage(picked("bad.png", bad), "n2"));
            FAIL() << "accepted";
        } catch (const ImageValidationException& e) {
            EXPECT_STREQ(e.what(), "图片文件不完整或已损坏，请重新选择");
        }
    }
    // The note's folder may have been created before the refusal. What matters is that no file is
    // left in it.
    EXPECT_FALSE(QDir(FileUtil::absolutePath("memo/n2")).exists() &&
                 !QDir(FileUtil::absolutePath("memo/n2")).isEmpty(QDir::Files));
}

// An unreferenced asset that is purely local loses both its row and its file. One with an upload
// key, or created with the 7, loses its file but keeps its row, marked as expunged and dirty. The
// asset that is referenced twice stays whole.
TEST_F(MemoImageFileTest, UnreferencedAssetsGoAndReferencedOnesStay) {
    addNote("n1", "t", "x");
    const MemoAssetEntity kept = addAsset("kept", "n1");
    const MemoAssetEntity local = addAsset("local", "n1");
    const MemoAssetEntity uploaded = addAsset("uploaded", "n1", 0, "memo/key");
    const MemoAssetEntity synced = addAsset("synced", "n1", 7);
    const QString delta = QStringLiteral(R"([{"insert":{"image":"memo-image://kept"}},{"insert":{"image":"memo-image://kept"}},{"insert":"\n"}])");
    EXPECT_TRUE(runSync(MemoAssetReferenceLogic::reconcileRemovedAssets(delta, "n1")));
    EXPECT_FALSE(asset("kept").is_null());
    EXPECT_TRUE(fileExists(kept.localPath));
    EXPECT_TRUE(asset("local").is_null());
    EXPECT_FALSE(fileExists(local.localPath));
    for (const MemoAssetEntity& a : {uploaded, synced}) {
        SCOPED_TRACE(a.id.value().toStdString());
        const Json r = asset(a.id.value());
        EXPECT_EQ(r["status"], 2);
        EXPECT_EQ(r["expunged"], 1);
        EXPECT_EQ(r["dirty"], 1);
        EXPECT_FALSE(fileExists(a.localPath));
    }
}

TEST_F(MemoImageFileTest, AnUnreadableDeltaKeepsEveryAsset) {
    addNote("n1", "t", "x");
    const MemoAssetEntity a = addAsset("a1", "n1");
    LogCatcher log;
    // The first text is cut off and the second is valid JSON but not an array. Neither tells which
    // images are still in use, and treating it as "none" would delete every picture of the note.
    // Both calls return false and log one warning each, hence the count of 2.
    for (const QString& delta : {QStringLiteral("[{\"insert\":"), QStringLiteral(R"({"insert":"x"})")}) {
        EXPECT_FALSE(runSync(MemoAssetReferenceLogic::reconcileRemovedAssets(delta, "n1")));
    }
    EXPECT_EQ(log.count(QStringLiteral("备忘录正文 Delta 解析失败，已跳过图片资源清理: noteId=n1")), 2);
    EXPECT_FALSE(asset("a1").is_null());
    EXPECT_TRUE(fileExists(a.localPath));
}

TEST_F(MemoImageFileTest, AThumbnailSkipsAMissingAssetForTheNextImage) {
    addNote("n1", "t", "x");
    const MemoAssetEntity a = addAsset("a1", "n1");
    const QString delta = QStringLiteral(R"([{"insert":{"image":"memo-image://gone"}},{"insert":{"image":"memo-image://a1"}}])");
    const std::optional<MemoThumbnailSource> s = runSync(MemoThumbnail::loadSource("n1", delta));
    ASSERT_TRUE(s && s->asset);
    EXPECT_EQ(s->asset->id.value(), "a1");
    EXPECT_EQ(s->pictureSource(), MemoImagePictureCache::fileSource(a.localPath));
    // With no usable image left the result is empty, not a source that points to nothing.
    EXPECT_EQ(runSync(MemoThumbnail::loadSource("n1", R"([{"insert":{"image":"memo-image://gone"}}])")), std::nullopt);
}

TEST_F(MemoImageFileTest, AStoredPathOutsideTheFolderIsNeverOpenedOrDeleted) {
    addNote("n1", "t", "x");
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim.png");
    imgtest::writeFile(victim, imgtest::encode(imgtest::pattern(3, 3), "png"));
    // The same file is reached in two ways, by its absolute path and by a relative one that climbs
    // out of the base folder. A check for absolute paths alone would miss the second.
    const QString relative = QDir(FileUtil::baseDirectory()).relativeFilePath(victim);
    for (const QString& path : {victim, relative}) {
        // Both rounds use the same id, so the row of the round before has to go first.
        exec("DELETE FROM memo_asset");
        MemoAssetEntity a;
        a.id = "evil";
        a.noteId = "n1";
        a.localPath = path;
        TBMemoAsset assets;
        runSync(assets.createMemoAsset(a));
        // The path is set once more by SQL, so the row holds exactly this text whatever the create
        // call stores.
        exec("UPDATE memo_asset SET localPath=? WHERE id='evil'", tvlo::db::sqlArgs(JsonUtil::s(path)));
        // Shown as the placeholder, then removed from the text: the row goes, the file stays.
        a.localPath = path;
        MemoImageEmbedBuilder builder({a});
        // The first resolve still names the file, since the cache has not tried it yet. The
        // request then ends as missing although the file exists, and from then on resolve gives no
        // source, which leads to the placeholder.
        EXPECT_EQ(builder.resolve("memo-image://evil").source, MemoImagePictureCache::fileSource(path));
        MemoImagePictureCache::instance().request(MemoImagePictureCache::fileSource(path));
        ASSERT_TRUE(tvlo::test::waitUntil([&] {
            return MemoImagePictureCache::instance().state(MemoImagePictureCache::fileSource(path)) ==
                   MemoImagePictureCache::State::missing;
        }));
        EXPECT_FALSE(builder.resolve("memo-image://evil").source);
        // An empty array is a valid Delta that references nothing, so the clean-up really does
        // process this asset. Its return value of true shows that it was not skipped as
        // unreadable.
        EXPECT_TRUE(runSync(MemoAssetReferenceLogic::reconcileRemovedAssets("[]", "n1")));
        EXPECT_TRUE(QFile::exists(victim));
    }
}
