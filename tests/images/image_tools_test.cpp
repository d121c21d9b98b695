// Header sniffing, size budgets, recompression, validation and the preparation of picked
// pictures for upload.
#include "images/image_fixtures.h"
#include "support/coro.h"
#include "support/one_pool_thread.h"
#include "support/temp_app_support.h"
#include "utils/file_util.h"
#include "utils/image/image_compress_util.h"
#include "utils/image/image_validation_util.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {

// Puts the low byte first, as GIF and WebP store their sizes: 400 is 0x0190 and becomes 90 01.
QByteArray le16(quint16 v) {
    return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8));
}
// The low 16 bits go through le16 and the third byte follows: 639 is 0x00027F and becomes 7F 02
// 00. Anything above 24 bits is dropped.
QByteArray le24(quint32 v) {
    return le16(quint16(v & 0xFFFF)) + QByteArray(1, char((v >> 16) & 0xFF));
}

// Builds the 12-byte RIFF header, a four-character chunk name and a chunk size, so the body starts
// at offset 20. Exactly four characters are read from the name, which is why "VP8 " needs its
// trailing space. Both size fields stay zero.
QByteArray webpHeader(const char* chunk, const QByteArray& body) {
    QByteArray b = QByteArray("RIFF") + QByteArray(4, '\0') + QByteArray("WEBP") + QByteArray(chunk, 4);
    b += QByteArray(4, '\0'); // chunk size
    b += body;
    // Pads short bodies with zeros up to 30 bytes and never shortens a longer one: the 10-byte
    // VP8X body already ends at 30, and the 20-byte ALPH body ends at 40.
    b.resize(std::max<qsizetype>(b.size(), 30), '\0');
    return b;
}

// One input with the metadata expected from it. Width and height are the displayed ones, so they
// are swapped against the stored ones where the orientation turns the picture on its side. In rows
// without a format the three numbers are not compared.
struct SniffRow {
    const char* name;
    QByteArray bytes;
    std::optional<ImageFileFormat> format; // none: no reader recognises it
    int width;
    int height;
    int orientation;
};

} // namespace

TEST(ImageSniffTest, HeadersGiveFormatDisplayedSizeAndOrientation) {
    // Stored as 400x300; the orientation rows splice different EXIF values into these same bytes.
    const QByteArray jpeg43 = imgtest::jpeg(400, 300);
    // VP8X: flags (4 bytes) at 20, width-1 and height-1 as 24-bit values at 24 and 27.
    const QByteArray vp8x = webpHeader("VP8X", QByteArray(4, '\0') + le24(640 - 1) + le24(480 - 1));
    const QByteArray lossy = imgtest::encode(imgtest::pattern(120, 90), "webp", 80);
    const QByteArray lossless = imgtest::encode(imgtest::pattern(77, 33), "webp", 100);
    // A VP8 key frame carries the start code 9D 01 2A after its three-byte frame tag. The last
    // byte is 2B here, so the 50x60 that follows must not be reported: the row expects the webp
    // format with size 0x0.
    QByteArray badVp8 =
        webpHeader("VP8 ", QByteArray(3, '\0') + QByteArray("\x9D\x01\x2B", 3) + le16(50) + le16(60));
    // The row with the cut frame segment keeps 8 bytes from the FF C0 marker on: marker, length,
    // precision, height and only the first of the two width bytes. Rows of format webp with size
    // 0x0 show that a known container with an unreadable size still gives metadata, while unknown
    // or cut input gives none.
    const std::vector<SniffRow> rows = {
        {"jpeg stored 400x300 with orientation 6 is shown 300x400", imgtest::withExifOrientation(jpeg43, 6),
         ImageFileFormat::jpeg, 300, 400, 6},
        {"jpeg orientation 3 keeps its sides", imgtest::withExifOrientation(jpeg43, 3), ImageFileFormat::jpeg,
         400, 300, 3},
        {"jpeg orientation 9 stays 1", imgtest::withExifOrientation(jpeg43, 9), ImageFileFormat::jpeg, 400,
         300, 1},
        {"jpeg without exif", jpeg43, ImageFileFormat::jpeg, 400, 300, 1},
        {"png", imgtest::encode(imgtest::pattern(321, 123), "png"), ImageFileFormat::png, 321, 123, 1},
        {"gif", QByteArray("GIF89a") + le16(64) + le16(48) + QByteArray("\xF7\x00\x00", 3),
         ImageFileFormat::gif, 64, 48, 1},
        {"gif87a", QByteArray("GIF87a") + le16(5) + le16(7), ImageFileFormat::gif, 5, 7, 1},
        {"webp VP8 (lossy)", lossy, ImageFileFormat::webp, 120, 90, 1},
        {"webp VP8L (lossless)", lossless, ImageFileFormat::webp, 77, 33, 1},
        {"webp VP8X", vp8x, ImageFileFormat::webp, 640, 480, 1},
        {"webp whose first chunk is ALPH", webpHeader("ALPH", QByteArray(20, '\x11')), ImageFileFormat::webp,
         0, 0, 1},
        {"webp VP8 with a wrong start code", badVp8, ImageFileFormat::webp, 0, 0, 1},
        {"bmp is no format the sniffers know", imgtest::encode(imgtest::pattern(10, 10), "bmp"), std::nullopt,
         0, 0, 0},
        {"jpeg start marker only", QByteArray("\xFF\xD8\xFF", 3), std::nullopt, 0, 0, 0},
        {"jpeg whose frame segment runs past the end",
         jpeg43.left(jpeg43.indexOf(QByteArray("\xFF\xC0", 2)) + 8), std::nullopt, 0, 0, 0},
        {"empty", QByteArray(), std::nullopt, 0, 0, 0},
    };
    for (const SniffRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<ImageFileMetadata> m = ImageCompressUtil::readImageMetadata(row.bytes);
        // Has to stop the test on a mismatch, because both optionals are dereferenced below on the
        // strength of this check.
        ASSERT_EQ(m.has_value(), row.format.has_value());
        if (!m) {
            continue;
        }
        EXPECT_EQ(m->format(), *row.format);
        EXPECT_EQ(m->width(), row.width);
        EXPECT_EQ(m->height(), row.height);
        EXPECT_EQ(m->orientation(), row.orientation);
    }
}

TEST(ImageSniffTest, LongImagesAndBudgets) {
    // A picture counts as long from a height of four times its width: 4000 against 1000 is long,
    // 3999 is not.
    EXPECT_TRUE(ImageFileMetadata(ImageFileFormat::jpeg, 1000, 4000).isLongImage());
    EXPECT_FALSE(ImageFileMetadata(ImageFileFormat::jpeg, 1000, 3999).isLongImage());
    // Orientation 6 turns a 4000 × 1000 picture into a long one.
    EXPECT_TRUE(ImageFileMetadata(ImageFileFormat::jpeg, 4000, 1000, 6).isLongImage());
    // An unknown size must not count as long, although 0 >= 4 * 0 would hold in a plain
    // comparison.
    EXPECT_FALSE(ImageFileMetadata(ImageFileFormat::webp, 0, 0).isLongImage());

    // Two limits are probed here, one on the side and one on the area. 16384 x 2929 is 47,988,736
    // pixels and passes, 8000 x 6001 is 48,008,000 and fails, and 16385 x 10 fails on its side
    // alone.
    EXPECT_TRUE(ImageCompressUtil::isWithinDesktopCompressionBudget({16384, 2929}));
    EXPECT_FALSE(ImageCompressUtil::isWithinDesktopCompressionBudget({16385, 10}));
    EXPECT_FALSE(ImageCompressUtil::isWithinDesktopCompressionBudget({8000, 6001}));
    EXPECT_FALSE(ImageCompressUtil::isWithinDesktopCompressionBudget({0, 10}));
    // The editor's limit is lower: 24,000,000 pixels pass and 24,006,000 do not.
    EXPECT_TRUE(ImageCompressUtil::isWithinDesktopEditorBudget({6000, 4000}));
    EXPECT_FALSE(ImageCompressUtil::isWithinDesktopEditorBudget({6000, 4001}));

    // The wider side decides: 3200 to 1600 is a factor of one half, which takes the height from
    // 1000 to 500.
    EXPECT_EQ(ImageCompressUtil::_targetSizeForMaxBounds(ImagePixelSize{3200, 1000}, 1600, 1600),
              (ImagePixelSize{1600, 500}));
    // No value means that no resizing is needed, here because the picture already fits.
    EXPECT_FALSE(ImageCompressUtil::_targetSizeForMaxBounds(ImagePixelSize{1600, 500}, 1600, 1600));
    // A bound of zero counts as no bound, just like a missing one.
    EXPECT_FALSE(ImageCompressUtil::_targetSizeForMaxBounds(ImagePixelSize{3200, 1000}, 0, std::nullopt));
    // Scaling by 1/100 would leave a height of 0.03, so the short side is held at one pixel.
    EXPECT_EQ(ImageCompressUtil::_targetSizeForMaxBounds(ImagePixelSize{10000, 3}, 100, std::nullopt),
              (ImagePixelSize{100, 1}));
}

TEST(ImageSniffTest, ReadImageSizeFallsBackToDecoding) {
    // The header sniffers do not know BMP, as the table above shows, so this size can only come
    // from the decoding fallback.
    EXPECT_EQ(ImageCompressUtil::readImageSize(imgtest::encode(imgtest::pattern(31, 17), "bmp")),
              (ImagePixelSize{31, 17}));
    EXPECT_FALSE(ImageCompressUtil::readImageSize(QByteArray("not a picture at all")));
    EXPECT_FALSE(ImageCompressUtil::readImageSize(QByteArray()));
}

TEST(ImageCompressTest, RecompressesWithinBounds) {
    // Both the format and the size have to change: a PNG twice as wide as the bound goes in, and a
    // JPEG of half the size comes out.
    const QByteArray png = imgtest::encode(imgtest::pattern(3200, 1000), "png");
    const std::optional<QByteArray> jpeg = runSync(ImageCompressUtil::tryCompressJpgInQueue(png, 1600, 1600));
    ASSERT_TRUE(jpeg);
    const std::optional<ImageFileMetadata> m = ImageCompressUtil::readImageMetadata(*jpeg);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->format(), ImageFileFormat::jpeg);
    EXPECT_EQ(m->size(), (ImagePixelSize{1600, 500}));

    // Input that cannot be decoded gives an empty result. An exception would leave runSync and
    // fail the test.
    EXPECT_FALSE(runSync(ImageCompressUtil::tryCompressJpgInQueue(QByteArray())));
    EXPECT_FALSE(runSync(ImageCompressUtil::tryCompressJpgInQueue(QByteArray("garbage bytes"))));
}

TEST(ImageValidationTest, DecodesEveryFrameOrThrows) {
    const ImageValidationResult r = runSync(ImageValidationUtil::validateBytes(imgtest::jpeg(300, 200)));
    EXPECT_EQ(r.frameCount, 1);
    EXPECT_EQ(r.width, 300);
    EXPECT_EQ(r.height, 200);
    // The frame header with its size is still there, so reading headers would not be enough to
    // refuse this picture; the pixels have to be decoded.
    EXPECT_THROW(
        runSync(ImageValidationUtil::validateBytes(imgtest::withoutQuantTables(imgtest::jpeg(30, 20)))),
        ImageValidationException);
    // A correct GIF signature alone does not make a picture valid.
    EXPECT_THROW(runSync(ImageValidationUtil::validateBytes(QByteArray("GIF89a broken"))),
                 ImageValidationException);
    // The first half of a PNG keeps its signature and size, so the cut shows only when the image
    // data is read.
    const QByteArray png = imgtest::encode(imgtest::pattern(64, 64), "png");
    EXPECT_THROW(runSync(ImageValidationUtil::validateBytes(png.left(png.size() / 2))),
                 ImageValidationException);
    // A file that cannot be read is reported with the same exception type as a broken picture.
    EXPECT_THROW(runSync(ImageValidationUtil::validateFile(QStringLiteral("/nonexistent/x.png"))),
                 ImageValidationException);
    // EXPECT_THROW would check the type only; the text is compared as well here.
    try {
        runSync(ImageValidationUtil::validateBytes(QByteArray()));
        FAIL();
    } catch (const ImageValidationException& e) {
        EXPECT_STREQ(e.what(), "图片文件不完整或已损坏，请重新选择");
    }
}

// Writes a source picture into one folder, runs the preparation on it and looks at the staged
// result in another. The environment is redirected before a test body runs and put back
// afterwards.
class ImagePrepareTest : public AppSupportTest {
protected:
    tvlo::test::OnePoolThread onePoolThread; // a kept picture is copied and repaired on the pool
    // A name used twice in one test overwrites the earlier file, which the table test relies on
    // when it writes each row to picked.bin.
    QString picked(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        imgtest::writeFile(path, bytes);
        return path;
    }
    // The prefix and folder given here reappear in the path pattern of the recompression test and
    // in the search for leftover files.
    PreparedImageFile prepare(const QString& path) {
        return runSync(ImageCompressUtil::preparePickedImageForUpload(path, QStringLiteral("circle"),
                                                                      QStringLiteral("circle_images")));
    }
    // Catches the preparation's own error type only, so any other exception fails the test instead
    // of being compared. "no error" matches none of the expected texts.
    std::string prepareError(const QString& path) {
        try {
            prepare(path);
        } catch (const ImagePrepareError& e) {
            return e.what();
        }
        return "no error";
    }
    // Each test has its own temporary and staging folders: ctest runs tests of this executable
    // side by side.
    void SetUp() override {
        _previousTmp = qgetenv("TMPDIR");
        _previousCache = qgetenv("XDG_CACHE_HOME");
        // The fixture's members are built before SetUp, so both temporary folders were created
        // under the previous TMPDIR and only what follows lands inside tmp.
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        qputenv("XDG_CACHE_HOME", (tmp.path() + QStringLiteral("/cache")).toLocal8Bit());
    }
    void TearDown() override {
        qputenv("TMPDIR", _previousTmp);
        qputenv("XDG_CACHE_HOME", _previousCache);
    }
    QTemporaryDir tmp;
    QByteArray _previousTmp;
    QByteArray _previousCache;
    // Holds the picked sources, apart from tmp, where the staged copies go.
    QTemporaryDir dir;
};

TEST_F(ImagePrepareTest, LargeJpegIsRecompressedAt82KeepingItsSize) {
    // Quality 95 makes the source differ from its version at 82, so a plain copy could not pass
    // the byte comparison below.
    const QByteArray source = imgtest::jpeg(4000, 3000, 95);
    const QString path = picked(QStringLiteral("photo.jpg"), source);
    const PreparedImageFile out = prepare(path);
    EXPECT_FALSE(out.keptUncompressed);
    EXPECT_EQ(out.metadata.format(), ImageFileFormat::jpeg);
    EXPECT_EQ(out.metadata.size(), (ImagePixelSize{4000, 3000}));
    // The name is the prefix, 32 hexadecimal digits and the extension of the output format.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^circle_images/circle_[0-9a-f]{32}\\.jpg$"))
                    .match(out.relativePath)
                    .hasMatch())
        << out.relativePath.toStdString();
    EXPECT_EQ(out.file, FileUtil::absolutePath(out.relativePath, DirectoryType::temporary));
    // Staged for this user alone.
    EXPECT_EQ(QFileInfo(out.file).permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    // The same picture encoded at 82 by the codec gives the same bytes.
    QImage decoded;
    decoded.loadFromData(source);
    // Equal bytes mean one decode and one encode at quality 82 without resizing; a second lossy
    // pass or another quality would change them.
    EXPECT_EQ(imgtest::readFile(out.file), imgtest::encode(decoded, "jpg", 82));
    EXPECT_EQ(imgtest::readFile(path), source);
}

TEST_F(ImagePrepareTest, KeptFormatsAndFallbacks) {
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* ext;
        ImagePixelSize size;
        bool keptUncompressed;
    };
    // Ends in 12 34 in the middle of its scan, without an end marker.
    QByteArray cutJpeg = imgtest::cutInScan(imgtest::jpeg(600, 400), '\x12', '\x34');
    // The 1000x5000 JPEG is long, since 5000 is at least four times 1000. The 20000x1000 one
    // exceeds the side limit of 16384 but stays under the 30000 at which pictures are refused.
    // Only that one reports keptUncompressed, although the long JPEG and the PNG are copied
    // unchanged too.
    const std::vector<Row> rows = {
        {"long jpeg is copied", imgtest::jpeg(1000, 5000), "jpg", {1000, 5000}, false},
        {"png stays png", imgtest::encode(imgtest::pattern(500, 400), "png"), "png", {500, 400}, false},
        {"jpeg beyond the desktop budget is copied as is",
         imgtest::jpeg(20000, 1000, 50),
         "jpg",
         {20000, 1000},
         true},
        {"bmp becomes jpeg", imgtest::encode(imgtest::pattern(200, 100), "bmp"), "jpg", {200, 100}, false},
        {"jpeg cut in its scan is recompressed", cutJpeg, "jpg", {600, 400}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString path = picked(QStringLiteral("picked.bin"), row.bytes);
        const PreparedImageFile out = prepare(path);
        // The source is named picked.bin, so the extension has to come from the content.
        EXPECT_TRUE(out.file.endsWith(QStringLiteral(".") + row.ext)) << out.file.toStdString();
        EXPECT_EQ(out.metadata.size(), row.size);
        EXPECT_EQ(out.keptUncompressed, row.keptUncompressed);
        EXPECT_EQ(imgtest::readFile(path), row.bytes) << "the picked file is never changed";
        // Picks out the rows that must be byte-for-byte copies: the PNG, the long JPEG and the one
        // over the budget. The BMP and the cut JPEG are encoded anew.
        if (QByteArray(row.ext) != "jpg" || row.size.height == 5000 || row.keptUncompressed) {
            EXPECT_EQ(imgtest::readFile(out.file), row.bytes);
        }
    }
}

TEST_F(ImagePrepareTest, RefusalsCarryTheWritersTexts) {
    const QString empty = picked(QStringLiteral("empty.jpg"), QByteArray());
    struct Row {
        const char* name;
        QString path;
        const char* text;
    };
    // The last picture is 100x500, long enough to be copied instead of recompressed. Its cut scan
    // can be closed with an end marker, but without quantisation tables the copy still does not
    // decode.
    const std::vector<Row> rows = {
        {"too wide png",
         picked(QStringLiteral("wide.png"), imgtest::encode(imgtest::pattern(40000, 100), "png")),
         "图片最长边不能超过30000像素，请先压缩后再上传"},
        {"unknown bytes", picked(QStringLiteral("x.jpg"), QByteArray(4096, 'x')),
         "无法识别图片格式，请重新选择"},
        {"missing file", dir.filePath(QStringLiteral("missing.jpg")), "图片读取失败，请重新选择"},
        {"empty file", empty, "图片读取失败，请重新选择"},
        {"empty path", QString(), "图片读取失败，请重新选择"},
        {"long jpeg whose copy does not decode",
         picked(QStringLiteral("broken_long.jpg"),
                imgtest::cutInScan(imgtest::withoutQuantTables(imgtest::jpeg(100, 500)), '\x12', '\x34')),
         "图片文件不完整或已损坏，请重新选择"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(prepareError(row.path), row.text);
    }
    // A refusal must leave nothing staged, not even the copy of the long JPEG. TMPDIR belongs to
    // this test, so files of tests running alongside cannot show up here.
    const QStringList left =
        QDir(FileUtil::absolutePath(QStringLiteral("circle_images"), DirectoryType::temporary)).entryList(QDir::Files);
    EXPECT_TRUE(left.isEmpty()) << left.join(',').toStdString();
}
