/*
 * Generates the rows inside SQLite with recursive counters and inserts them in one transaction;
 * the tables have to exist already.
 */
#pragma once
// A shelf of generated books written straight into a writer's file that a first start has made,
// for the benches that start the whole program.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdio>
#include <sqlite3.h>

namespace tvlo::bench {

inline bool execSeedSql(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "seeding failed: %s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// `books` books of `chaptersPerBook` chapters of a few hundred characters each.
inline bool seedShelf(const QString& file, int books, int chaptersPerBook) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK) {
        return false;
    }
    const QByteArray perBook = QByteArray::number(chaptersPerBook);
    // The first SELECT yields row 0 before the limit is tested, so both counts have to be at least
    // 1; 3 books give b0 to b2.
    const QByteArray bookRows =
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<" + QByteArray::number(books) +
        "-1) INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,"
        "tag,quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT 'b'||i,'','','','book_cover_03','','书名'||i,'作者','','',i,0,1,0,1700000000000,"
        "1700000000000+i,0 FROM k";
    // With 20 chapters per book, row 45 goes to book b2 (45/20) as chapter 6 with sort 5 (45%20).
    // The hex of 150 zero bytes is 150 pairs of 00, each replaced by a ten-character phrase, hence
    // the wordCount of 1500.
    const QByteArray chapterRows =
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<" +
        QByteArray::number(books * chaptersPerBook) +
        "-1) INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,"
        "sort,usn,conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT 'c'||i,'b'||(i/" + perBook + "),'','第'||(i%" + perBook + "+1)||'章',"
        "'　　'||replace(hex(zeroblob(150)),'00','山海之间，风起云涌。'),-1,1500,0,i%" + perBook +
        ",0,0,1,0,1700000000000,1700000000000,0 FROM k";
    // A failed step skips the rest, COMMIT included, and closing the connection then rolls the
    // open transaction back.
    const bool ok = execSeedSql(db, "BEGIN") && execSeedSql(db, bookRows.constData()) &&
                    execSeedSql(db, chapterRows.constData()) && execSeedSql(db, "COMMIT");
    sqlite3_close(db);
    return ok;
}

}  // namespace tvlo::bench
