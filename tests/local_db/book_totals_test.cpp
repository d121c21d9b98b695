// The totals each book keeps (volumes, chapters, outlines and their words): equal to a count
// over the rows whatever writes them (mappers, sync upserts, moves to the trash, restores, hard
// deletes, a changed book id), filled by the schema step from an older file, and an upgrade
// whose step fails leaves the older file as it was.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/tb_base.h"
#include "data/local/writer_schema.h"
#include "local_db_fixture.h"

#include <QDir>
#include <QRandomGenerator>

using tvlo::db::sqlArgs;
using tvlo::db::SqliteConnection;
using tvlo::test::runSync;

namespace {

// The totals as the shelf summed them before books kept their own: every row, per query.
const char* const kScan =
    "SELECT b.id, COALESCE(v.n, 0) AS volumeCount, COALESCE(c.n, 0) AS chapterCount, COALESCE(o.n, 0) AS "
    "outlineCount, COALESCE(cw.n, 0) AS chapterWordCount, COALESCE(ow.n, 0) AS outlineWordCount FROM book b"
    " LEFT JOIN (SELECT bookId, COUNT(*) AS n FROM book_volume WHERE deletedAt = 0 GROUP BY bookId) v ON v.bookId = b.id"
    " LEFT JOIN (SELECT bookId, COUNT(*) AS n FROM book_chapter WHERE deletedAt = 0 AND type = 0 GROUP BY bookId) c"
    " ON c.bookId = b.id"
    " LEFT JOIN (SELECT bookId, COUNT(*) AS n FROM book_chapter WHERE deletedAt = 0 AND type > 0 GROUP BY bookId) o"
    " ON o.bookId = b.id"
    " LEFT JOIN (SELECT bookId, SUM(wordCount) AS n FROM book_chapter WHERE deletedAt = 0 AND type = 0 GROUP BY "
    "bookId) cw ON cw.bookId = b.id"
    " LEFT JOIN (SELECT bookId, SUM(wordCount) AS n FROM book_chapter WHERE deletedAt = 0 AND type > 0 GROUP BY "
    "bookId) ow ON ow.bookId = b.id ORDER BY b.id";

std::string totalsText(qint64 v, qint64 c, qint64 o, qint64 cw, qint64 ow) {
    return std::to_string(v) + "/" + std::to_string(c) + "/" + std::to_string(o) + "/" + std::to_string(cw) + "/" +
           std::to_string(ow);
}

std::map<std::string, std::string> scanned(const tvlo::db::SqlRows& rows) {
    std::map<std::string, std::string> out;
    for (const auto& r : rows) {
        out[r["id"].get<std::string>()] =
            totalsText(r["volumeCount"].get<qint64>(), r["chapterCount"].get<qint64>(), r["outlineCount"].get<qint64>(),
                       r["chapterWordCount"].get<qint64>(), r["outlineWordCount"].get<qint64>());
    }
    return out;
}

std::map<std::string, std::string> kept(const QList<BookEntity>& books) {
    std::map<std::string, std::string> out;
    for (const BookEntity& b : books) {
        out[b.id.value().toStdString()] =
            totalsText(b.volumeCount, b.chapterCount, b.outlineCount, b.chapterWordCount, b.outlineWordCount);
    }
    return out;
}

class BookTotalsTest : public LocalDbTest {
protected:
    TBBase base;
    void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) { runSync(base.rawUpdate(sql, args)); }
    std::map<std::string, std::string> scan() { return scanned(runSync(base.rawQuery(kScan))); }
    std::map<std::string, std::string> shelf() { return kept(runSync(TBBook().findBookList())); }
};

} // namespace

TEST_F(BookTotalsTest, EveryKindOfWriteKeepsTheTotalsEqualToACountOverTheRows) {
    for (int b = 0; b < 6; ++b) {
        exec("INSERT INTO book(id, groupId, name, sort, usn, dirty, expunged, createdAt, updatedAt, deletedAt) "
             "VALUES(?, '', '书', ?, 0, 0, 0, 1, 1, 0)",
             sqlArgs("b" + std::to_string(b), b));
    }
    QRandomGenerator random(7);
    auto book = [&] { return "b" + std::to_string(random.bounded(6)); };
    auto chapterId = [&] { return "c" + std::to_string(random.bounded(120)); };
    auto volumeId = [&] { return "v" + std::to_string(random.bounded(20)); };
    for (int step = 0; step < 1500; ++step) {
        const int kind = random.bounded(11);
        const std::string id = chapterId();
        // A null word count and a null type count as the scan counts them.
        const Json words = random.bounded(8) == 0 ? Json() : Json(random.bounded(5000));
        const Json type = random.bounded(12) == 0 ? Json() : Json(random.bounded(3));
        switch (kind) {
        case 0: // a new chapter (or outline), live or already in the trash
            exec("INSERT OR IGNORE INTO book_chapter(id, bookId, volumeId, title, content, wordCount, type, sort, "
                 "usn, conflict, dirty, expunged, createdAt, updatedAt, deletedAt) "
                 "VALUES(?, ?, '', '章', '', ?, ?, 0, 0, 0, 1, 0, 1, 1, ?)",
                 sqlArgs(id, book(), words, type, random.bounded(5) == 0 ? 9 : 0));
            break;
        case 1: // a save: the word count changes
            exec("UPDATE book_chapter SET content='正文', wordCount=? WHERE id=?", sqlArgs(words, id));
            break;
        case 2: // to the trash
            exec("UPDATE book_chapter SET deletedAt=? WHERE id=?", sqlArgs(step + 1, id));
            break;
        case 3: // restored
            exec("UPDATE book_chapter SET deletedAt=0 WHERE id=?", sqlArgs(id));
            break;
        case 4: // hard delete
            exec("DELETE FROM book_chapter WHERE id=?", sqlArgs(id));
            break;
        case 5: // a pulled chapter: inserted or rewritten whole by an upsert
            exec("INSERT INTO book_chapter(id, bookId, volumeId, title, content, wordCount, type, sort, usn, "
                 "conflict, dirty, expunged, createdAt, updatedAt, deletedAt) "
                 "VALUES(?, ?, '', '章', '', ?, ?, 0, 5, 0, 0, 0, 1, 2, 0) ON CONFLICT(id) DO UPDATE SET "
                 "bookId=excluded.bookId, wordCount=excluded.wordCount, type=excluded.type, "
                 "deletedAt=excluded.deletedAt, usn=excluded.usn",
                 sqlArgs(id, book(), words, type));
            break;
        case 6: // moved to another book, or its type changed
            exec("UPDATE book_chapter SET bookId=?, type=? WHERE id=?", sqlArgs(book(), type, id));
            break;
        case 7: // a volume
            exec("INSERT OR IGNORE INTO book_volume(id, bookId, title, sort, usn, dirty, expunged, createdAt, "
                 "updatedAt, deletedAt) VALUES(?, ?, '卷', 0, '0', 1, '0', 1, 1, 0)",
                 sqlArgs(volumeId(), book()));
            break;
        case 8: // a volume to the trash and back, or moved
            exec("UPDATE book_volume SET deletedAt=?, bookId=? WHERE id=?",
                 sqlArgs(random.bounded(2) * 9, book(), volumeId()));
            break;
        case 9:
            exec("DELETE FROM book_volume WHERE id=?", sqlArgs(volumeId()));
            break;
        case 10: // a change that touches no counted column
            exec("UPDATE book_chapter SET title='新', dirty=0 WHERE id=?", sqlArgs(id));
            break;
        }
        if (step % 100 == 99) {
            ASSERT_EQ(shelf(), scan()) << "after step " << step;
        }
    }
    // A repaired identity: the book and its rows move to a new id together.
    exec("UPDATE book SET id='b9' WHERE id='b2'");
    exec("UPDATE book_chapter SET bookId='b9' WHERE bookId='b2'");
    exec("UPDATE book_volume SET bookId='b9' WHERE bookId='b2'");
    EXPECT_EQ(shelf(), scan());
    // A rolled-back write leaves the totals as they were.
    const auto before = shelf();
    std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> failing =
        [](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        co_await txn.change("DELETE FROM book_chapter", {});
        throw std::runtime_error("stop");
    };
    EXPECT_FALSE(runSync(TBBase::runTransaction(std::move(failing))));
    EXPECT_EQ(shelf(), before);
    // One book alone reads the same totals.
    const auto one = runSync(TBBook().findBook(QStringLiteral("b1"), false));
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(kept({*one})["b1"], scan()["b1"]);
}

namespace {

// The kept totals of every book of a file, read straight from it.
std::map<std::string, std::string> filledTotals(const QString& path) {
    return scanned(sqlRows(path, "SELECT b.id, COALESCE(t.volumeCount, 0) AS volumeCount, COALESCE(t.chapterCount, "
                                 "0) AS chapterCount, COALESCE(t.outlineCount, 0) AS outlineCount, "
                                 "COALESCE(t.chapterWordCount, 0) AS chapterWordCount, "
                                 "COALESCE(t.outlineWordCount, 0) AS outlineWordCount FROM book b "
                                 "LEFT JOIN book_totals t ON t.bookId = b.id"));
}

class BookTotalsUpgradeTest : public LocalDbTest {
protected:
    QString pathFor(const QString& name) const {
        QDir().mkpath(appSupport.appSupportPath());
        return appSupport.appSupportPath() + "/" + name;
    }

    // A file as version 12 left it (no totals), with books, volumes and chapters.
    void buildVersion12(const QString& path) {
        SqliteConnection c(path);
        WriterSchema::onCreate(c, 12);
        for (const auto& r : c.query("SELECT name FROM sqlite_master WHERE type='trigger'")) {
            c.exec("DROP TRIGGER " + r["name"].get<std::string>());
        }
        c.exec("DROP TABLE book_totals; DROP TABLE memo_note_search; DROP TABLE memo_note_search_skip; "
               "DROP TABLE memo_note_search_fill; DROP TABLE memo_note_search_queue;");
        c.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<19) "
               "INSERT INTO book(id, name, sort, usn, dirty, expunged, createdAt, updatedAt, deletedAt) "
               "SELECT 'b'||i, '书', i, 0, 0, 0, 1, 1, i=3 FROM k");
        c.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<1999) "
               "INSERT INTO book_chapter(id, bookId, volumeId, title, content, wordCount, type, sort, usn, conflict, "
               "dirty, expunged, createdAt, updatedAt, deletedAt) "
               "SELECT 'c'||i, 'b'||(i%19), '', '章', '', CASE WHEN i%13=0 THEN NULL ELSE i END, i%3, i, 0, 0, 0, "
               "0, 1, 1, CASE WHEN i%7=0 THEN 5 ELSE 0 END FROM k");
        c.exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<59) "
               "INSERT INTO book_volume(id, bookId, title, sort, usn, dirty, expunged, createdAt, updatedAt, deletedAt) "
               "SELECT 'v'||i, 'b'||(i%17), '卷', i, '0', 0, '0', 1, 1, i%5=0 FROM k");
        c.setUserVersion(12);
    }
};

} // namespace

TEST_F(BookTotalsUpgradeTest, UpgradeFillsTheTotalsOfTheStoredRows) {
    const QString path = pathFor("v12.db");
    buildVersion12(path);
    const auto expected = scanned(sqlRows(path, kScan));
    LogCatcher log;
    {
        auto db = runSync(tvlo::db::SqliteDatabase::open(path, WriterSchema::openOptions()));
        runSync(db->close());
    }
    EXPECT_EQ(userVersionOf(path), WriterSchema::version);
    EXPECT_TRUE(log.contains("书籍章节统计已建立"));
    EXPECT_EQ(filledTotals(path), expected);
    EXPECT_NE(expected.at("b1"), totalsText(0, 0, 0, 0, 0));
}

TEST_F(BookTotalsUpgradeTest, FailingTotalsStepLeavesTheOlderFileUsableAndATriedAgainOpenUpgradesIt) {
    const QString path = pathFor("blocked.db");
    buildVersion12(path);
    {
        // Something of the name is in the way: the step's first statement fails.
        SqliteConnection c(path);
        c.exec("CREATE VIEW book_totals AS SELECT id AS bookId FROM book");
    }
    EXPECT_THROW(runSync(tvlo::db::SqliteDatabase::open(path, WriterSchema::openOptions())), tvlo::db::SqliteError);
    {
        SqliteConnection c(path);
        EXPECT_EQ(c.userVersion(), 12);
        EXPECT_TRUE(c.query("SELECT name FROM sqlite_master WHERE type='trigger'").empty());
        EXPECT_EQ(c.query("SELECT COUNT(*) AS n FROM book_chapter").front()["n"], 2000);
        // The older program's writes still work on it.
        c.exec("INSERT INTO book_chapter(id, bookId, type, wordCount, deletedAt) VALUES('new', 'b1', 0, 7, 0)");
        c.exec("DROP VIEW book_totals");
    }
    const auto expected = scanned(sqlRows(path, kScan));
    auto db = runSync(tvlo::db::SqliteDatabase::open(path, WriterSchema::openOptions()));
    runSync(db->close());
    EXPECT_EQ(userVersionOf(path), WriterSchema::version);
    EXPECT_EQ(filledTotals(path), expected);
}
