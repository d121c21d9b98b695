/*
 * Drives a log writer against a temporary folder and a hand-moved clock, then compares the names,
 * sizes and bytes of the files it leaves. Appended lines sit in a buffer until a 500 ms timer
 * fires, the buffer fills up or a line marked urgent arrives; a test must wait for the returned
 * future before it looks at the disk. The cases cover rolling at the size limit, naming by UTC
 * day, clean-up by total size and by age, and a write that fails.
 */
#include "utils/log/local_log_writer.h"

#include "support/manual_clock.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 Day = 24LL * 3600 * 1000;

qint64 utcMs(const char* iso) { return QDateTime::fromString(iso, Qt::ISODateWithMs).toMSecsSinceEpoch(); }

class LocalLogWriterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // A missing file reads as empty bytes, so a wrong name shows up as a content mismatch.
    QByteArray read(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    qint64 size(const QString& name) const { return QFileInfo(path(name)).size(); }
    // A file of the given size (sparse) and modification time.
    void makeFile(const QString& name, qint64 bytes, qint64 modifiedMs) const {
        QFile f(path(name));
        // A failed ASSERT leaves only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(bytes));
        // Set after the resize, which would otherwise move the modification time to the present.
        ASSERT_TRUE(f.setFileTime(QDateTime::fromMSecsSinceEpoch(modifiedMs), QFileDevice::FileModificationTime));
    }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }

    QTemporaryDir dir;
    // Declared before the writer and therefore destroyed after it, because the writer's timers run
    // on this clock.
    ManualClock clock{utcMs("2026-03-01T12:00:00.000Z")};
    LocalLogWriter writer{[this] { return dir.path(); }};
};

}  // namespace

TEST_F(LocalLogWriterTest, FullFileRollsToTheNextNumberAndLaterSegmentsStillFill) {
    makeFile("2026-03-01.tlg", 2'000'000, clock.nowMs());
    // 199,999 letters and a line break are 200,000 bytes; on top of 2,000,000 they would pass
    // 2,097,152, so they open segment 1.
    writer.append(QString(199'999, 'a'), true).waitForFinished();
    EXPECT_EQ(size("2026-03-01-1.tlg"), 200'000);
    // These 90,000 bytes still fit the first file, which is filled again although segment 1
    // exists.
    writer.append(QString(89'999, 'b'), true).waitForFinished();
    EXPECT_EQ(size("2026-03-01.tlg"), 2'090'000);  // still under 2 MiB
    EXPECT_EQ(size("2026-03-01-1.tlg"), 200'000);

    // One write larger than a file is split at line breaks ("\r\n" and "\r" included); a line
    // longer than a file is a segment of its own.
    LocalLogWriter small([this] { return path("small"); }, LocalLogWriterLimits{.maxFileBytes = 10});
    // With breaks the first lines take 5 + 3 + 2 = 10 bytes, exactly the limit. The last line
    // needs 12, more than a whole file, and is still written uncut.
    small.append("aaaa");
    small.append("bb\r\nc");
    small.append("oversized12");
    small.flush().waitForFinished();
    EXPECT_EQ(read("small/2026-03-01.tlg"), "aaaa\nbb\nc\n");
    EXPECT_EQ(read("small/2026-03-01-1.tlg"), "oversized12\n");
    // A channel gets its own files.
    writer.append("audit line", true, "audit").waitForFinished();
    EXPECT_EQ(read("audit-2026-03-01.tlg"), "audit line\n");
}

TEST_F(LocalLogWriterTest, LinesWaitForTheTimerAndGoToTheUtcDayOfWriting) {
    // 07:59 on 2 March in Shanghai, still 1 March in UTC; the write happens after midnight UTC.
    clock.setNowMs(utcMs("2026-03-01T23:59:59.800Z"));
    writer.append("一");
    writer.append("two");
    clock.advance(499);
    EXPECT_TRUE(writer.hasPendingFlush());
    // Units are UTF-16 characters, not bytes: 1 + 1 for the first line and 3 + 1 for the second.
    EXPECT_EQ(writer.bufferedUnits(), 6);
    clock.advance(1);
    EXPECT_FALSE(writer.hasPendingFlush());
    EXPECT_EQ(writer.bufferedUnits(), 0);
    writer.flush().waitForFinished();  // empty: waits for the write queued by the timer
    EXPECT_EQ(files(), QStringList{"2026-03-02.tlg"});
    EXPECT_EQ(read("2026-03-02.tlg"), QString("一\ntwo\n").toUtf8());
}

TEST_F(LocalLogWriterTest, ErrorLineIsWrittenAtOnceWithTheBufferedLines) {
    writer.append("a");
    writer.append("b");
    ASSERT_EQ(clock.pendingTimers(), 1);
    // The urgent line takes the waiting ones with it in their order and cancels their timer.
    writer.append("error", true).waitForFinished();
    EXPECT_EQ(read("2026-03-01.tlg"), "a\nb\nerror\n");
    EXPECT_EQ(clock.pendingTimers(), 0);
    EXPECT_FALSE(writer.hasPendingFlush());
}

TEST_F(LocalLogWriterTest, FullBufferIsWrittenWithoutWaiting) {
    const QString line(1023, 'x');  // 1024 units with the line break
    for (int i = 0; i < 255; ++i) {
        writer.append(line);
    }
    EXPECT_EQ(writer.bufferedUnits(), 255 * 1024);
    writer.append(line).waitForFinished();  // the 256th reaches 256 Ki units
    EXPECT_EQ(writer.bufferedUnits(), 0);
    EXPECT_FALSE(writer.hasPendingFlush());
    EXPECT_EQ(size("2026-03-01.tlg"), 256 * 1024);
}

TEST_F(LocalLogWriterTest, SizeCapDeletesTheOldestLogEvenTodaysAndOnlyLogs) {
    const qint64 now = clock.nowMs();
    // The logs add up to 20 MiB and one byte, so one has to go. Age is taken from the modification
    // time, not the name, and notes.txt counts for nothing.
    makeFile("2026-03-01.tlg", 4 * MiB + 1, now - 4 * Day);  // today's name, oldest time
    makeFile("2026-02-27.tlg", 8 * MiB, now - 3 * Day);
    makeFile("2026-02-28.tlg", 8 * MiB, now - 2 * Day);
    makeFile("notes.txt", 30 * MiB, now - 6 * Day);
    writer.initialize().waitForFinished();
    EXPECT_EQ(files(), (QStringList{"2026-02-27.tlg", "2026-02-28.tlg", "notes.txt"}));

    // Exactly 20 MiB stays.
    makeFile("2026-02-26.tlg", 4 * MiB, now - 5 * Day);
    // The 16 MiB left over plus 4 MiB meet the cap without passing it, so even the oldest file
    // survives.
    writer.initialize().waitForFinished();
    EXPECT_EQ(files().size(), 4);
}

TEST_F(LocalLogWriterTest, RetentionRunsOncePerRunAndSparesOtherFiles) {
    clock.setNowMs(QDateTime::currentMSecsSinceEpoch());  // file times are real times
    const qint64 now = clock.nowMs();
    // Logs are dropped between 6 and 8 days of age, exported archives between 23 and 25 hours.
    // Other endings stay, however old.
    makeFile("old.tlg", 10, now - 8 * Day);
    makeFile("recent.tlg", 10, now - 6 * Day);
    makeFile("logs_export.zip", 10, now - 25 * 3600 * 1000);
    makeFile("logs_fresh.zip", 10, now - 23 * 3600 * 1000);
    makeFile("other.txt", 10, now - 30 * Day);
    makeFile("old.tlg.bak", 10, now - 30 * Day);
    // There is no initialize() call here: the first write of the run sets off the clean-up.
    writer.append("x", true).waitForFinished();
    const QString today = LocalLogWriter::baseName(QString(), now) + ".tlg";
    QStringList expected{"logs_fresh.zip", "old.tlg.bak", "other.txt", "recent.tlg", today};
    expected.sort();
    EXPECT_EQ(files(), expected);

    clock.advance(2 * Day);  // the run goes on: recent.tlg is 8 days old now, but stays
    writer.append("y", true).waitForFinished();
    EXPECT_TRUE(files().contains("recent.tlg"));
}

TEST_F(LocalLogWriterTest, FailedWriteFailsItsFutureAndTheQueueGoesOn) {
    // A plain file where the parent folder should be makes the log folder impossible to create.
    QFile blocker(path("blocked"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LocalLogWriter blocked([this] { return path("blocked/logs"); });
    QFuture<void> failed = blocked.append("lost", true);
    EXPECT_THROW(failed.waitForFinished(), std::runtime_error);
    // With the obstacle gone the same writer must succeed, which shows that one failure does not
    // jam its queue.
    ASSERT_TRUE(QFile::remove(path("blocked")));
    blocked.append("kept", true).waitForFinished();
    EXPECT_EQ(QDir(path("blocked/logs")).entryList(QDir::Files).size(), 1);
}
