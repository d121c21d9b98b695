// The daily backup on a real writing database and real folders: one time-stamped folder per
// run, one file per book, the once-a-day rule and shared runs.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "planning_mappers/planning_fixture.h"
#include "services/backup/bak_util.h"
#include "services/book_io/book_archive_codec.h"
#include "support/log_catcher.h"
#include "support/temp_documents.h"
#include "utils/hive/hive_util.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using tvlo::test::runSync;

namespace {

// Runs the book backup against a real database, real folders and a test clock, and checks the
// folders, files, messages and stored last time. A run writes one folder named after the current
// time, with one file per book, and its result is turned into a message by the first rule that
// fits. The format, folder and last backup time are options kept between calls, which SetUp opens
// and TearDown closes. Since the clock stands still unless a test moves it, folder names can be
// foretold, and a second separate run needs the clock advanced first.
TEST(BookBackupResultTest, MessageFollowsTheFirstRuleThatHolds) {
    // Builds a result from its four parts, so that each line below sets just what its rule needs.
    auto result = [](int ok, int failed, bool skipped = false, std::optional<QString> error = std::nullopt) {
        BookBackupResult r;
        r.successCount = ok;
        r.failureCount = failed;
        r.skippedToday = skipped;
        r.errorMessage = error;
        return r.message();
    };
    // The error wins although the skipped flag is set too, which fixes the order of the first two
    // rules.
    EXPECT_EQ(result(0, 0, true, QStringLiteral("备份失败，请检查备份目录后重试")),
              QStringLiteral("备份失败，请检查备份目录后重试"));
    EXPECT_EQ(result(0, 0, true), QStringLiteral("今日已完成自动备份"));
    EXPECT_EQ(result(0, 0), QStringLiteral("没有可备份的书籍"));
    // The last three cases depend on both counts: no failure gives the total, no success gives the
    // number failed, and a mixture gives both.
    EXPECT_EQ(result(12, 0), QStringLiteral("备份完成，共12本"));
    EXPECT_EQ(result(0, 3), QStringLiteral("备份失败，共3本"));
    EXPECT_EQ(result(2, 1), QStringLiteral("已备份2本，1本失败"));
}

// Provides the planning database and clock together with a temporary documents folder and a log
// catcher, so that a test can check a failure by its log line as well as by its result.
class BakUtilTest : public PlanningTest {
protected:
    tvlo::test::TempDocuments documents;
    LogCatcher logs;

    void SetUp() override {
        PlanningTest::SetUp();
        // Opened after the base is ready and before the first option is read or written.
        runSync(HiveUtil::init());
        // 2023-11-15 06:13:20.000 in Asia/Shanghai.
        clock.setNowMs(1'700'000'000'000);
    }
    void TearDown() override {
        // Closed before the base is torn down, in the reverse order of SetUp.
        HiveUtil::closeForTesting();
        PlanningTest::TearDown();
    }
    // Creates a book with one chapter, since a backup needs text to write. The chapter text
    // contains the book's name, so a file can be matched to its book.
    void addBook(const QString& id, const QString& name, qint64 sort) {
        BookEntity book;
        book.id = id;
        book.name = name;
        book.sort = sort;
        runSync(TBBook().createBook(book));
        ChapterEntity c;
        c.id = id + QStringLiteral("-c1");
        c.bookId = id;
        c.title = QStringLiteral("第一章");
        c.content = QStringLiteral("正文") + name;
        c.sort = 1;
        runSync(TBChapter().createChapter(c));
    }
    QString defaultFolder() const { return documents.documents() + QStringLiteral("/Tavlio备份"); }
    // Lists the run folders by name, and plain files are not counted. A root that does not exist
    // gives an empty list, which means no run.
    QStringList runFolders(const QString& root) const {
        return QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    }
    // Counts regular files only, so a folder that bears the name of a backup file does not appear.
    QStringList filesIn(const QString& folder) const {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }
    // A file that cannot be opened is recorded as a failure with its path and read as empty text,
    // so the checks after it still run.
    static QString read(const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        return QString::fromUtf8(f.readAll());
    }
    BookBackupResult backUp(bool automatic) { return runSync(BakUtil::doOnceBak(automatic)); }
};

TEST_F(BakUtilTest, GeneralFormatWritesOneTextFilePerBookUnderSafeNames) {
    // The text format has to be chosen, because the dedicated format is the default.
    runSync(BakUtil::modifyBakFormat(false));
    addBook(QStringLiteral("b1"), QStringLiteral("山:海/经"), 1);
    // A name made of dots and a space leaves nothing usable and becomes 未命名. The id in the file
    // name keeps such books apart.
    addBook(QStringLiteral("b2"), QStringLiteral(". ."), 2);
    addBook(QStringLiteral("b3"), QStringLiteral("全角：书名"), 3);
    addBook(QStringLiteral("bt"), QStringLiteral("回收站"), 4);
    // A book with a deletion time is in the recycle bin, so three of the four books are backed up.
    exec("UPDATE book SET deletedAt=5 WHERE id='bt'");
    // Hidden from the shelf, backed up all the same.
    exec("INSERT INTO content_visibility (targetType, targetId, hidden) VALUES ('book', 'b3', 1)");

    const BookBackupResult r = backUp(false);
    EXPECT_EQ(r.message(), QStringLiteral("备份完成，共3本"));
    EXPECT_EQ(runFolders(defaultFolder()), QStringList{QStringLiteral("2023-11-15 06-13-20-000")});
    const QString run = defaultFolder() + QStringLiteral("/2023-11-15 06-13-20-000");
    // The order is that of the characters, 全 (U+5168), 山 (U+5C71), 未 (U+672A), not the sort value
    // of the books. The full-width colon may stay in a file name, while the plain colon and the
    // slash become underscores.
    EXPECT_EQ(filesIn(run), (QStringList{QStringLiteral("全角：书名-b3-通用格式.txt"),
                                         QStringLiteral("山_海_经-b1-通用格式.txt"),
                                         QStringLiteral("未命名-b2-通用格式.txt")}));
    const QString text = read(run + QStringLiteral("/山_海_经-b1-通用格式.txt"));
    // Only the file name is altered. The text inside keeps the title as the author wrote it.
    EXPECT_TRUE(text.startsWith(QStringLiteral("《山:海/经》"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("正文山:海/经")));
    // The stored time uses colons and has no milliseconds, unlike the folder name.
    EXPECT_EQ(BakUtil::lastBakTime(), QStringLiteral("2023-11-15 06:13:20"));
}

TEST_F(BakUtilTest, DedicatedFormatWritesArchives) {
    addBook(QStringLiteral("b1"), QStringLiteral("山海"), 1);
    EXPECT_TRUE(BakUtil::isDedicatedFormat());
    EXPECT_EQ(backUp(false).message(), QStringLiteral("备份完成，共1本"));
    const QString file =
        defaultFolder() + QStringLiteral("/2023-11-15 06-13-20-000/山海-b1-专用格式.tvlobook");
    EXPECT_TRUE(read(file).startsWith(BookArchiveCodec::marker));
}

TEST_F(BakUtilTest, OneFailingBookIsCountedAndKeepsTheLastTime) {
    runSync(BakUtil::modifyBakFormat(false));
    for (int i = 1; i <= 3; ++i) {
        addBook(QStringLiteral("b%1").arg(i), QStringLiteral("书%1").arg(i), i);
    }
    // The time is stored as text, although the method is called setBool. It lies 22 hours 13
    // minutes before the run but on another date, so the automatic run is due: the date counts,
    // not a span of 24 hours.
    runSync(HiveUtil().setBool(BakUtil::lastBakTimeKey, QStringLiteral("2023-11-14 08:00:00")));
    // A folder where the second book's file should go makes its write fail.
    const QString run = defaultFolder() + QStringLiteral("/2023-11-15 06-13-20-000");
    // The path can be prepared because the clock stands still and the run folder's name is known.
    ASSERT_TRUE(QDir().mkpath(run + QStringLiteral("/书2-b2-通用格式.txt")));

    const BookBackupResult r = backUp(true);
    EXPECT_EQ(r.successCount, 2);
    EXPECT_EQ(r.failureCount, 1);
    EXPECT_EQ(r.message(), QStringLiteral("已备份2本，1本失败"));
    EXPECT_EQ(logs.count(QStringLiteral("备份书籍失败: b2, ")), 1);
    // With one book failed, the day does not count as done and the earlier time stays.
    EXPECT_EQ(BakUtil::lastBakTime(), QStringLiteral("2023-11-14 08:00:00"));
    EXPECT_EQ(filesIn(run),
              (QStringList{QStringLiteral("书1-b1-通用格式.txt"), QStringLiteral("书3-b3-通用格式.txt")}));
}

TEST_F(BakUtilTest, TheAutomaticRunHappensOnceADay) {
    addBook(QStringLiteral("b1"), QStringLiteral("山海"), 1);
    EXPECT_EQ(backUp(false).message(), QStringLiteral("备份完成，共1本"));
    // One minute is still the same day, so the automatic run is skipped. It also gives the manual
    // run below a folder name of its own, 06-14-20.
    clock.advance(60'000);
    const BookBackupResult skipped = backUp(true);
    EXPECT_TRUE(skipped.skippedToday);
    EXPECT_EQ(skipped.message(), QStringLiteral("今日已完成自动备份"));
    // A skipped run must not leave an empty folder behind.
    EXPECT_EQ(runFolders(defaultFolder()).size(), 1);
    // A manual run is never skipped.
    EXPECT_EQ(backUp(false).message(), QStringLiteral("备份完成，共1本"));
    EXPECT_EQ(runFolders(defaultFolder()).size(), 2);
    // The next day the automatic run writes again.
    clock.advance(24 * 3600 * 1000LL);
    EXPECT_FALSE(backUp(true).skippedToday);
    EXPECT_EQ(runFolders(defaultFolder()).size(), 3);
}

TEST_F(BakUtilTest, AnUnreadableLastTimeIsRemovedAndTheBackupRuns) {
    addBook(QStringLiteral("b1"), QStringLiteral("山海"), 1);
    // This text is no date. It must not block backups for good, so it is cleared, logged once and
    // replaced by the time of the run.
    runSync(HiveUtil().setBool(BakUtil::lastBakTimeKey, QStringLiteral("昨天")));
    EXPECT_EQ(backUp(true).message(), QStringLiteral("备份完成，共1本"));
    EXPECT_EQ(logs.count(QStringLiteral("备份日期解析失败，已清理异常缓存: ")), 1);
    EXPECT_EQ(BakUtil::lastBakTime(), QStringLiteral("2023-11-15 06:13:20"));
}

TEST_F(BakUtilTest, ConcurrentCallsShareOneRun) {
    addBook(QStringLiteral("b1"), QStringLiteral("山海"), 1);
    // A time from the day before keeps the automatic run from being skipped, so there is a run to
    // share.
    runSync(HiveUtil().setBool(BakUtil::lastBakTimeKey, QStringLiteral("2023-11-14 01:00:00")));
    // A manual call while the automatic run is in progress gets that run's result.
    QCoro::Task<BookBackupResult> automatic = BakUtil::doOnceBak(true);
    // Both calls are made before either is waited for, so the second finds the first in progress
    // and reports the same single book.
    QCoro::Task<BookBackupResult> manual = BakUtil::doOnceBak(false);
    EXPECT_EQ(runSync(std::move(automatic)).successCount, 1);
    EXPECT_EQ(runSync(std::move(manual)).successCount, 1);
    EXPECT_EQ(runFolders(defaultFolder()).size(), 1);
    // Once it ended, a new call starts a new run.
    clock.advance(1);
    backUp(false);
    EXPECT_EQ(runFolders(defaultFolder()).size(), 2);
}

TEST_F(BakUtilTest, TheFolderIsCreatedAgainOrTheRunFailsWhole) {
    QTemporaryDir root;
    // Neither the folder nor its parent exists yet, so the whole path has to be created when there
    // is something to write.
    const QString custom = root.path() + QStringLiteral("/gone/备份");
    runSync(BakUtil::modifyBakDirectory(custom));
    EXPECT_EQ(backUp(false).message(), QStringLiteral("没有可备份的书籍"));
    EXPECT_FALSE(QDir(custom).exists()) << "nothing is created without books";

    addBook(QStringLiteral("b1"), QStringLiteral("山海"), 1);
    EXPECT_EQ(backUp(false).message(), QStringLiteral("备份完成，共1本"));
    EXPECT_EQ(runFolders(custom).size(), 1);

    // A file where the folder should be.
    QFile blocker(root.path() + QStringLiteral("/file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // No folder can be created below a regular file, so the run fails before it reaches a book.
    runSync(BakUtil::modifyBakDirectory(blocker.fileName() + QStringLiteral("/备份")));
    clock.advance(1);
    const BookBackupResult failed = backUp(false);
    EXPECT_EQ(failed.message(), QStringLiteral("备份失败，请检查备份目录后重试"));
    // Both counts stay at zero because the failure concerns the run and not single books. The
    // message therefore comes from the error text and not from the counts.
    EXPECT_EQ(failed.successCount + failed.failureCount, 0);
    EXPECT_EQ(logs.count(QStringLiteral("执行书籍备份失败: ")), 1);
}

// Reads the options before anything is stored, so these are the defaults. The switch turns the
// automatic backup over and the new value is read back.
TEST_F(BakUtilTest, OptionsDefaultToADailyArchiveInDocuments) {
    EXPECT_TRUE(BakUtil::isAutoBak());
    runSync(BakUtil::switchAutoBak());
    EXPECT_FALSE(BakUtil::isAutoBak());
    EXPECT_EQ(runSync(BakUtil::getBakDirectory()), defaultFolder());
    // No backup has run here, yet the folder exists once its path has been asked for.
    EXPECT_TRUE(QDir(defaultFolder()).exists());
}

} // namespace
