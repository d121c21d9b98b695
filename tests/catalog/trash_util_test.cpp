// The trash service on a real writing database: timed cleaning runs, tombstones for synced
// rows, the volume rules and the remaining-time texts.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_group.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/trash/trash_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QSemaphore>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

class TrashUtilTest : public WriterMapperTest {
protected:
    void addBook(const char* id, qint64 usn, qint64 deletedAt) {
        BookEntity b;
        b.id = QString::fromUtf8(id);
        b.name = QStringLiteral("书");
        runSync(TBBook().createBook(b));
        exec("UPDATE book SET usn=?, deletedAt=?, dirty=0 WHERE id=?", sqlArgs(usn, deletedAt, id));
    }
    void addVolume(const char* id, const char* bookId, qint64 usn, qint64 deletedAt = 0) {
        VolumeEntity v;
        v.id = QString::fromUtf8(id);
        v.bookId = QString::fromUtf8(bookId);
        v.title = QStringLiteral("卷");
        runSync(TBVolume().createVolume(v));
        exec("UPDATE book_volume SET usn=?, deletedAt=?, dirty=0 WHERE id=?", sqlArgs(usn, deletedAt, id));
    }
    void addChapter(const char* id, const char* bookId, const char* volumeId, qint64 usn,
                    qint64 deletedAt = 0) {
        ChapterEntity c;
        c.id = QString::fromUtf8(id);
        c.bookId = QString::fromUtf8(bookId);
        c.volumeId = QString::fromUtf8(volumeId);
        c.title = QStringLiteral("章");
        c.sort = 1;
        runSync(TBChapter().createChapter(c));
        exec("UPDATE book_chapter SET usn=?, deletedAt=?, dirty=0 WHERE id=?", sqlArgs(usn, deletedAt, id));
    }
    Json state(const std::string& table, const char* id) {
        return row("SELECT expunged, dirty, deletedAt FROM " + table + " WHERE id=?", sqlArgs(id));
    }
    qint64 rowsOf(const std::string& table, const char* column, const char* value) {
        return count("SELECT COUNT(*) FROM " + table + " WHERE " + column + "=?", sqlArgs(value));
    }
    qint64 now() const { return clock.nowMs(); }
};

TEST_F(TrashUtilTest, TimedRunsPurgeExpiredBooksLeavingTombstonesForSyncedRows) {
    LogCatcher log;
    const qint64 expired = now() - TrashUtil::retentionMs; // exactly 30 days: due
    // A synced book with a synced volume, a synced and a never-synced chapter, planning rows.
    addBook("synced", 7, expired);
    addVolume("v1", "synced", 3);
    addChapter("c1", "synced", "v1", 2);
    addChapter("c2", "synced", "v1", 0);
    exec("INSERT INTO book_character(id, bookId) VALUES('ch1', 'synced')");
    exec("INSERT INTO book_character_group(id, bookId) VALUES('g1', 'synced')");
    exec("INSERT INTO book_foreshadow(id, bookId) VALUES('f1', 'synced')");
    exec("INSERT INTO book_mind_map(id, bookId) VALUES('m1', 'synced')");
    // Synced foreshadows and mind maps go up as deletions of their own.
    exec("INSERT INTO book_foreshadow(id, bookId, usn, dirty, expunged) VALUES('f2', 'synced', 4, 0, 0)");
    exec("INSERT INTO book_mind_map(id, bookId, usn, dirty, expunged) VALUES('m2', 'synced', 5, 0, 0)");
    exec("INSERT INTO character_scan_meta(bookId) VALUES('synced')");
    // A never-synced book goes entirely; one with 100 s left waits for the periodic run.
    addBook("local", 0, expired);
    addChapter("c3", "local", "", 0);
    addBook("later", 0, now() - TrashUtil::retentionMs + 100'000);
    addBook("live", 0, 0);

    int bookEvents = 0;
    auto sub = eventBus().on<AutoCleanBookTrashEvent>([&](const AutoCleanBookTrashEvent&) { ++bookEvents; });
    TrashUtil trash;
    EXPECT_EQ(TrashUtil::getRemainingTime(expired), QStringLiteral("已过期"));
    clock.advance(TrashUtil::firstRunDelayMs - 1);
    EXPECT_EQ(state("book", "synced")["expunged"], 0);

    clock.advance(1);
    ASSERT_TRUE(waitUntil([&] { return log.contains(QStringLiteral("清理了2条过期书籍数据")); }));
    EXPECT_EQ(state("book", "synced"), Json({{"expunged", 1}, {"dirty", 1}, {"deletedAt", now()}}));
    EXPECT_EQ(state("book_volume", "v1")["expunged"], "1"); // a text column in that table
    EXPECT_EQ(state("book_chapter", "c1")["expunged"], 1);
    EXPECT_TRUE(state("book_chapter", "c2").is_null());
    for (const char* table : {"book_character", "book_character_group", "character_scan_meta"}) {
        EXPECT_EQ(rowsOf(table, "bookId", "synced"), 0) << table;
    }
    EXPECT_TRUE(state("book_foreshadow", "f1").is_null());
    EXPECT_TRUE(state("book_mind_map", "m1").is_null());
    EXPECT_EQ(state("book_foreshadow", "f2"), Json({{"expunged", 1}, {"dirty", 1}, {"deletedAt", now()}}));
    EXPECT_EQ(state("book_mind_map", "m2"), Json({{"expunged", 1}, {"dirty", 1}, {"deletedAt", now()}}));
    EXPECT_TRUE(state("book", "local").is_null());
    EXPECT_TRUE(state("book_chapter", "c3").is_null());
    EXPECT_EQ(state("book", "later")["expunged"], 0);
    EXPECT_EQ(state("book", "live")["expunged"], 0);
    EXPECT_TRUE(log.contains(QStringLiteral("清理过期书籍，id=synced")));
    EXPECT_TRUE(waitUntil([&] { return bookEvents == 1; }));

    // The periodic run, 600 s after creation, takes the book whose time ran out meanwhile.
    clock.advance(TrashUtil::runIntervalMs - TrashUtil::firstRunDelayMs);
    ASSERT_TRUE(waitUntil([&] { return state("book", "later").is_null(); }));
    EXPECT_EQ(state("book", "live")["expunged"], 0);
}

TEST_F(TrashUtilTest, ARunDecidesByTheRowAsStoredWhenItsTransactionStarts) {
    const qint64 expired = now() - TrashUtil::retentionMs;
    addBook("restored", 0, expired);
    addBook("synced", 0, expired);
    addBook("trashedAgain", 0, expired);
    addBook("due", 0, expired);
    TrashUtil trash;
    // The database thread is held so that the run waits on its list read (a read that
    // finishes at once lets the run go on into its purges before the change below is queued).
    QSemaphore held;
    QCoro::Task<void> holding = base.rawRun([&held](tvlo::db::SqliteConnection&) { held.acquire(); });
    QCoro::Task<void> run = trash.checkTrashData(); // the trash list is being read
    // One statement between the list and the purges: a restore, a sync that gave the row a
    // usn, and a restore followed by a new delete.
    QCoro::Task<int> change =
        base.rawUpdate("UPDATE book SET deletedAt = CASE id WHEN 'restored' THEN 0 WHEN 'trashedAgain' THEN ? "
                       "ELSE deletedAt END, usn = CASE id WHEN 'synced' THEN 5 ELSE usn END",
                       sqlArgs(now()));
    held.release();
    runSync(std::move(holding));
    runSync(std::move(change));
    runSync(std::move(run));

    EXPECT_EQ(state("book", "restored"), Json({{"expunged", 0}, {"dirty", 0}, {"deletedAt", 0}}));
    EXPECT_EQ(state("book", "synced"), Json({{"expunged", 1}, {"dirty", 1}, {"deletedAt", now()}}))
        << "a row the server knows leaves a tombstone";
    EXPECT_EQ(state("book", "trashedAgain")["deletedAt"], now());
    EXPECT_TRUE(state("book", "due").is_null());

    // A delete from the trash list itself takes the item as listed.
    addBook("listed", 0, now());
    BookEntity listed;
    listed.id = QStringLiteral("listed");
    EXPECT_TRUE(runSync(trash.hardDeleteBook(listed)));
    EXPECT_TRUE(state("book", "listed").is_null());
}

TEST_F(TrashUtilTest, ChapterPurgesAndVolumeMoves) {
    TrashUtil trash;
    const qint64 expired = now() - TrashUtil::retentionMs - 1;
    addBook("b", 0, 0);
    exec("UPDATE book SET recentChapterId='k1' WHERE id='b'");
    // A trashed volume whose last chapter row is purged goes with it; a synced chapter's
    // tombstone keeps its volume in the trash.
    addVolume("tv", "b", 0, expired);
    addChapter("t1", "b", "tv", 0, expired);
    addVolume("sv", "b", 0, expired);
    addChapter("s1", "b", "sv", 5, expired);
    exec("INSERT INTO book_chapter_history(chapterId, title) VALUES('t1', '旧稿')");
    // A mind-map node bound to the purged chapter loses its binding.
    exec("INSERT INTO book_mind_map(id, bookId, documentJson, sort, dirty, expunged, deletedAt, usn) "
         "VALUES('m1', 'b', ?, 0, 0, 0, 0, 3)",
         sqlArgs(std::string(R"({"data":{"nodeData":{"id":"r","topic":"根","children":[],)"
                             R"("binding":{"type":"chapter","targetId":"t1"}}}})")));
    runSync(trash.checkTrashData());
    const Json map = row("SELECT documentJson, dirty FROM book_mind_map WHERE id='m1'");
    EXPECT_EQ(map["documentJson"].get<std::string>().find("t1"), std::string::npos);
    EXPECT_EQ(map["dirty"], 1);
    EXPECT_TRUE(state("book_chapter", "t1").is_null());
    EXPECT_TRUE(state("book_volume", "tv").is_null());
    EXPECT_EQ(rowsOf("book_chapter_history", "chapterId", "t1"), 0);
    EXPECT_EQ(state("book_chapter", "s1")["expunged"], 1);
    EXPECT_EQ(state("book_volume", "sv")["expunged"], "0");

    // An empty volume is never listed in the trash: it is deleted at once.
    addVolume("empty", "b", 4);
    VolumeEntity empty = *runSync(TBVolume().findVolume(QStringLiteral("empty")));
    EXPECT_TRUE(runSync(trash.deleteVolume(empty)));
    EXPECT_EQ(state("book_volume", "empty")["expunged"], "1"); // synced: a tombstone

    addVolume("fresh", "b", 0);
    empty = *runSync(TBVolume().findVolume(QStringLiteral("fresh")));
    EXPECT_TRUE(runSync(trash.deleteVolume(empty)));
    EXPECT_TRUE(state("book_volume", "fresh").is_null());

    // A volume with chapters moves to the trash with them and clears the recent chapter.
    addVolume("full", "b", 0);
    addChapter("k1", "b", "full", 0);
    addChapter("k2", "b", "full", 0);
    VolumeEntity full = *runSync(TBVolume().findVolume(QStringLiteral("full")));
    ChapterListFilter inFull;
    inFull.volumeId = QStringLiteral("full");
    full.chapterList = runSync(TBChapter().findChapterList(inFull));
    ASSERT_EQ(full.chapterList.size(), 2);
    EXPECT_TRUE(runSync(trash.deleteVolume(full)));
    EXPECT_EQ(state("book_volume", "full")["deletedAt"], now());
    EXPECT_EQ(state("book_chapter", "k2")["deletedAt"], now());
    EXPECT_EQ(row("SELECT recentChapterId FROM book WHERE id='b'")["recentChapterId"], "");
    const QList<ChapterEntity> trashed = runSync(trash.getDeletedChaptersByBookId(QStringLiteral("b")));
    EXPECT_EQ(trashed.size(), 2); // s1 is a tombstone and not listed

    // Restoring one chapter brings its volume back.
    EXPECT_TRUE(runSync(trash.restoreChapter(full.chapterList.first())));
    EXPECT_EQ(state("book_volume", "full")["deletedAt"], 0);
    EXPECT_EQ(state("book_chapter", "k1")["deletedAt"], 0);
    EXPECT_EQ(state("book_chapter", "k2")["deletedAt"], now());
}

TEST_F(TrashUtilTest, DeletesTakeTheUsnOfTheStoredRowNotOfTheListedCopy) {
    TrashUtil trash;
    addBook("b", 0, 0);
    addVolume("v", "b", 0);
    const VolumeEntity listedVolume = *runSync(TBVolume().findVolume(QStringLiteral("v")));
    addBook("t", 0, now());
    const BookEntity listedBook = runSync(trash.getDeletedBooks()).first();
    ASSERT_EQ(listedVolume.usn, 0);
    ASSERT_EQ(listedBook.usn, 0);
    // A push acknowledged both rows after the views listed them.
    exec("UPDATE book_volume SET usn='9' WHERE id='v'");
    exec("UPDATE book SET usn=9 WHERE id='t'");

    EXPECT_TRUE(runSync(trash.deleteVolume(listedVolume)));
    const Json volume = state("book_volume", "v");
    ASSERT_FALSE(volume.is_null()) << "a volume the server knows must leave a tombstone";
    EXPECT_EQ(TBBase::parseInt(volume["expunged"]), 1);
    EXPECT_EQ(TBBase::parseInt(volume["dirty"]), 1);

    EXPECT_TRUE(runSync(trash.hardDeleteBook(listedBook)));
    const Json book = state("book", "t");
    ASSERT_FALSE(book.is_null()) << "a book the server knows must leave a tombstone";
    EXPECT_EQ(book["expunged"], 1);
    EXPECT_EQ(book["dirty"], 1);

    GroupEntity listedGroup;
    listedGroup.id = QStringLiteral("g");
    listedGroup.name = QStringLiteral("组");
    runSync(TBGroup().createGroup(listedGroup));
    exec("UPDATE book_group SET usn=9, dirty=0 WHERE id='g'");
    EXPECT_TRUE(runSync(trash.deleteGroup(listedGroup)));
    const Json group = row("SELECT expunged, dirty FROM book_group WHERE id='g'");
    ASSERT_FALSE(group.is_null()) << "a group the server knows must leave a tombstone";
    EXPECT_EQ(group["expunged"], 1);
    EXPECT_EQ(group["dirty"], 1);
}

TEST_F(TrashUtilTest, RemainingTimeShowsTheLargestUnit) {
    const qint64 minute = 60'000;
    const qint64 hour = 60 * minute;
    const std::pair<qint64, const char*> rows[] = {
        {30'000, "0分钟"},
        {59 * minute, "59分钟"},
        {23 * hour + 59 * minute, "23小时"},
        {25 * hour, "1天"},
        {TrashUtil::retentionMs, "30天"},
        {0, "已过期"},
        {-hour, "已过期"},
    };
    for (const auto& [left, text] : rows) {
        SCOPED_TRACE(text);
        const qint64 deletedAt = now() - TrashUtil::retentionMs + left;
        EXPECT_EQ(TrashUtil::getRemainingTime(deletedAt), QString::fromUtf8(text));
    }
}

} // namespace
