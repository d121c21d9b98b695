// The JPEG end-marker repair of bytes and files.
#include "images/image_fixtures.h"
#include "support/coro.h"
#include "utils/image/jpeg_integrity_util.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using tvlo::test::runSync;

namespace {

// Returns the text of a format error. Other exception types pass through and fail the test, and
// "no error" equals none of the expected texts.
std::string repairError(const QByteArray& bytes) {
    try {
        runSync(JpegIntegrityUtil::repairBytes(bytes));
    } catch (const JpegFormatError& e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(JpegRepairTest, BytesAreRepairedOnlyWhenCutInsideTheScan) {
    const QByteArray full = imgtest::jpeg(120, 80);
    // The last byte is not FF, so the repair has to append the whole end marker: 12 34 becomes 12
    // 34 FF D9.
    const QByteArray cut1234 = imgtest::cutInScan(full, '\x12', '\x34');
    // The final FF already serves as the first half of an end marker, so D9 alone completes it: 12
    // FF becomes 12 FF D9.
    const QByteArray cutFF = imgtest::cutInScan(full, '\x12', '\xFF');
    struct Row {
        const char* name;
        QByteArray bytes;
        QByteArray expected;
    };
    // An empty expected value stands for bytes that come back unchanged. The row with trailing
    // filler does not end in FF D9 either, yet nothing may be appended, because its end marker
    // comes earlier.
    const std::vector<Row> rows = {
        {"png is left alone", imgtest::encode(imgtest::pattern(8, 8), "png"), {}},
        {"complete jpeg", full, full},
        {"bytes after the end marker are left alone", full + QByteArray("trailing filler"), {}},
        {"cut ending 12 34 gets FF D9", cut1234, cut1234 + QByteArray("\xFF\xD9", 2)},
        {"cut ending FF gets D9 only", cutFF, cutFF + QByteArray("\xD9", 1)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QByteArray expected = row.expected.isEmpty() ? row.bytes : row.expected;
        EXPECT_EQ(runSync(JpegIntegrityUtil::repairBytes(row.bytes)), expected);
    }
}

TEST(JpegRepairTest, BrokenStructuresFailWithTheirTexts) {
    const QByteArray full = imgtest::jpeg(120, 80);
    const qsizetype scan = imgtest::scanStart(full);
    // The first segment after SOI ends at 4 + its length: a cut there leaves whole segments only.
    const int firstLength = (quint8(full[4]) << 8) | quint8(full[5]);
    // A start marker, a scan header whose length of 8 covers everything after its marker, and two
    // bytes of scan data. No frame header comes before the scan, so there is no picture size to
    // decode with.
    QByteArray sosWithoutFrame = QByteArray("\xFF\xD8", 2) +
                                 QByteArray("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) +
                                 QByteArray("\x12\x34", 2);
    struct Row {
        const char* name;
        QByteArray bytes;
        const char* text;
    };
    // With three colour components the scan header takes 14 bytes, so cutting 30 bytes before the
    // scan data lands 16 bytes ahead of it. The garbage row puts 00 01 where the next segment
    // should begin with FF. In the last row the segments are well formed and the end marker can be
    // added, so only the decoding afterwards can refuse it.
    const std::vector<Row> rows = {
        {"cut inside a header segment", full.left(scan - 30), "JPEG数据段不完整"},
        {"cut at a segment boundary before the scan", full.left(4 + firstLength), "JPEG缺少图像数据"},
        {"scan without a frame", sosWithoutFrame, "JPEG缺少图像数据"},
        {"garbage between segments",
         imgtest::cutInScan(full, '\x12', '\x34').insert(4 + firstLength, QByteArray("\x00\x01", 2)),
         "JPEG标记损坏"},
        {"repair that still does not decode",
         imgtest::cutInScan(imgtest::withoutQuantTables(full), '\x12', '\x34'),
         "图片文件不完整或已损坏，请重新选择"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(repairError(row.bytes), row.text);
    }
}

class JpegFileRepairTest : public ::testing::Test {
protected:
    // The hook is set on the class and outlives a test. One of them refers to a local variable, so
    // it must be gone before another repair runs.
    void TearDown() override { JpegIntegrityUtil::setAfterReadHookForTesting({}); }
    QTemporaryDir dir;
};

TEST_F(JpegFileRepairTest, FilesAreExtendedNotRewritten) {
    const QString png = dir.filePath(QStringLiteral("a.png"));
    imgtest::writeFile(png, imgtest::encode(imgtest::pattern(8, 8), "png"));
    // False means that the file was not changed; a PNG is no error here.
    EXPECT_FALSE(runSync(JpegIntegrityUtil::repairFile(png)));

    const QByteArray cut = imgtest::cutInScan(imgtest::jpeg(200, 100), '\x12', '\x34');
    const QString path = dir.filePath(QStringLiteral("cut.jpg"));
    imgtest::writeFile(path, cut);
    EXPECT_TRUE(runSync(JpegIntegrityUtil::repairFile(path)));
    EXPECT_EQ(imgtest::readFile(path), cut + QByteArray("\xFF\xD9", 2));
    // Repairing again finds the end marker in place and adds nothing.
    EXPECT_FALSE(runSync(JpegIntegrityUtil::repairFile(path)));

    const QByteArray broken =
        imgtest::cutInScan(imgtest::withoutQuantTables(imgtest::jpeg(60, 40)), '\x12', '\x34');
    const QString brokenPath = dir.filePath(QStringLiteral("broken.jpg"));
    imgtest::writeFile(brokenPath, broken);
    EXPECT_THROW(runSync(JpegIntegrityUtil::repairFile(brokenPath)), JpegFormatError);
    // A failed repair must not leave the two marker bytes behind in the file.
    EXPECT_EQ(imgtest::readFile(brokenPath), broken);
}

TEST_F(JpegFileRepairTest, ConcurrentRepairsOfOneFileShareOneRun) {
    const QByteArray cut = imgtest::cutInScan(imgtest::jpeg(400, 300), '\x12', '\x34');
    const QString path = dir.filePath(QStringLiteral("shared.jpg"));
    imgtest::writeFile(path, cut);
    // The counter is shared by the tests of this process, so only its increase is compared.
    const int before = JpegIntegrityUtil::fileRepairRunsForTesting();
    // Both calls start before either can finish: the hook holds the first run.
    std::atomic<bool> release{false};
    // Captures release by reference, so both repairs have to finish before this function returns;
    // the two runSync calls below see to that.
    JpegIntegrityUtil::setAfterReadHookForTesting([&release](const QString&) {
        while (!release.load()) {
            QThread::msleep(1);
        }
    });
    // The repair starts with the call, not when runSync waits for it. Release is set only after
    // the second call, which therefore meets a run still in progress.
    auto first = JpegIntegrityUtil::repairFile(path);
    auto second = JpegIntegrityUtil::repairFile(QFileInfo(path).absoluteFilePath());
    release = true;
    EXPECT_TRUE(runSync(std::move(first)));
    // The joined caller gets the same true as the first, although the file was extended once.
    EXPECT_TRUE(runSync(std::move(second)));
    EXPECT_EQ(JpegIntegrityUtil::fileRepairRunsForTesting() - before, 1);
    // A second run appending on its own would leave FF D9 twice.
    EXPECT_EQ(imgtest::readFile(path), cut + QByteArray("\xFF\xD9", 2));
}

TEST_F(JpegFileRepairTest, AFileReplacedMeanwhileIsLeftAlone) {
    const QByteArray cut = imgtest::cutInScan(imgtest::jpeg(200, 100), '\x12', '\x34');
    // The replacement is cut as well, so a repair that touched it would show as two extra bytes.
    const QByteArray other = imgtest::cutInScan(imgtest::jpeg(210, 100), '\x12', '\x34');
    const QString path = dir.filePath(QStringLiteral("replaced.jpg"));
    imgtest::writeFile(path, cut);
    // Swaps the content between the repair's read and its write, the only moment at which the
    // change can be missed.
    JpegIntegrityUtil::setAfterReadHookForTesting(
        [other](const QString& p) { imgtest::writeFile(p, other); });
    try {
        runSync(JpegIntegrityUtil::repairFile(path));
        FAIL() << "no error";
    } catch (const JpegFileChangedError& e) {
        EXPECT_STREQ(e.what(), "图片文件已更新，请重试");
        EXPECT_EQ(e.path(), QFileInfo(path).absoluteFilePath());
    }
    // The new content stays as it was written, still without an end marker.
    EXPECT_EQ(imgtest::readFile(path), other);
}
