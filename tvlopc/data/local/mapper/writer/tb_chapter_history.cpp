/*
 * Stores snapshots of chapter texts, looks them up and trims them, with createdAt deciding which
 * one is newest. Inserting a snapshot and comparing a text with the newest one run as jobs on the
 * database thread and hand their result back through a shared pointer; the other reads turn rows
 * into records on the caller's side. Creating a snapshot does not trim the chapter's history, so a
 * caller that wants a limit calls clearExcessHistory as well.
 */
#include "data/local/mapper/writer/tb_chapter_history.h"

#include "data/local/sqlite/sqlite_connection.h"
#include "extension/text_ext.h"

#include <memory>

using tvlo::db::sqlArgs;

// chapterId, title and content must be set, as value() is taken from each before the job is
// queued. The record is written again after the await, so it must outlive the task.
QCoro::Task<qint64> TBChapterHistory::createHistory(HistoryEntity& history) const {
    history.createdAt = now();
    history.updatedAt = now();
    // A snapshot of a long chapter is megabytes: it is encoded and bound on the database thread
    // instead of being copied through an argument list on the caller's.
    auto rowId = std::make_shared<qint64>(0);
    // The job captures values and never the record itself, and it shares ownership of rowId, so
    // nothing it touches depends on the caller's frame.
    std::function<void(tvlo::db::SqliteConnection&)> job =
        [chapterId = history.chapterId.value(), title = history.title.value(), content = history.content.value(),
         wordCount = history.wordCount, createdAt = history.createdAt, updatedAt = history.updatedAt,
         rowId](tvlo::db::SqliteConnection& connection) {
            // The encoded bytes are named locals declared before the statement, so they stay alive
            // until it has run and is destroyed.
            const QByteArray id = TextExt::toUtf8(chapterId);
            const QByteArray titleBytes = TextExt::toUtf8(title);
            const QByteArray contentBytes = TextExt::toUtf8(content);
            tvlo::db::SqliteStatement insert(connection,
                                             "INSERT INTO book_chapter_history(chapterId, title, content, "
                                             "wordCount, createdAt, updatedAt) VALUES(?,?,?,?,?,?)");
            insert.bindText(1, id);
            insert.bindText(2, titleBytes);
            insert.bindText(3, contentBytes);
            insert.bindInt(4, wordCount);
            insert.bindInt(5, createdAt);
            insert.bindInt(6, updatedAt);
            // The row id is read in the same job right after this step, because a later insert on
            // the connection would replace it.
            insert.step();
            *rowId = connection.lastInsertRowId();
        };
    QCoro::Task<void> inserting = rawRun(std::move(job));
    co_await std::move(inserting);
    history.id = *rowId;
    co_return *rowId;
}

// Loads the whole row, text included; hasHistory answers the mere question of existence without
// it.
QCoro::Task<std::optional<HistoryEntity>>
TBChapterHistory::findLatestHistoryByChapterId(QString chapterId) const {
    const SqlRows rows = co_await rawQuery(
        "SELECT * FROM book_chapter_history WHERE chapterId=? ORDER BY createdAt DESC LIMIT 1",
        sqlArgs(chapterId.toStdString()));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<HistoryEntity> out = HistoryEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<std::optional<bool>> TBChapterHistory::isLatestHistoryEqual(QString chapterId, QString title,
                                                                        QString content,
                                                                        qint64 wordCount) const {
    auto result = std::make_shared<std::optional<bool>>();
    std::function<void(tvlo::db::SqliteConnection&)> job = [chapterId, title, content, wordCount,
                                                            result](tvlo::db::SqliteConnection& connection) {
        const QByteArray id = TextExt::toUtf8(chapterId);
        tvlo::db::SqliteStatement read(connection,
                                       "SELECT title, wordCount, content FROM book_chapter_history "
                                       "WHERE chapterId=? ORDER BY createdAt DESC LIMIT 1");
        read.bindText(1, id);
        // Leaving result unassigned is what tells the caller that the chapter has no snapshot, as
        // opposed to false for one that differs.
        if (!read.step()) {
            return;
        }
        // The newest snapshot's text is read (and the chapter's encoded) only when the title
        // and the word count agree.
        const QByteArray titleBytes = TextExt::toUtf8(title);
        // intAt gives an optional, so a NULL word count differs from every number and ends in
        // false. A stored 1200 against 1201 is settled here as well.
        if (read.intAt(1) != wordCount ||
            read.textAt(0) != std::string_view(titleBytes.constData(), size_t(titleBytes.size()))) {
            *result = false;
            return;
        }
        // The comparison is byte for byte, so the same letter in composed and decomposed Unicode
        // form counts as a change.
        const QByteArray contentBytes = TextExt::toUtf8(content);
        *result = read.textAt(2) == std::string_view(contentBytes.constData(), size_t(contentBytes.size()));
    };
    co_await rawRun(std::move(job));
    co_return *result;
}

QCoro::Task<bool> TBChapterHistory::hasHistory(QString chapterId) const {
    const SqlRows rows = co_await rawQuery("SELECT 1 FROM book_chapter_history WHERE chapterId=? LIMIT 1",
                                           sqlArgs(chapterId.toStdString()));
    co_return !rows.empty();
}

QCoro::Task<QList<HistoryEntity>> TBChapterHistory::findHistoryListByChapterId(QString chapterId) const {
    const SqlRows rows =
        co_await rawQuery("SELECT * FROM book_chapter_history WHERE chapterId=? ORDER BY createdAt DESC",
                          sqlArgs(chapterId.toStdString()));
    QList<HistoryEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(HistoryEntity::fromJson(row));
    }
    co_return out;
}

// Ranks the chapter's snapshots newest first and deletes those past the offset. With keepCount 3
// and createdAt 10, 20, 30, 40 and 50, the count 5 exceeds 3, OFFSET 3 skips 50, 40 and 30, and 20
// and 10 go. With three rows or fewer the first condition fails and nothing is deleted. SQLite
// takes OFFSET only after a LIMIT, so the full row count serves as one.
QCoro::Task<int> TBChapterHistory::clearExcessHistory(QString chapterId, int keepCount) const {
    // A negative count acts as 0. The number is joined into the SQL as digits, which leaves only
    // the chapter id to bind.
    const std::string keep = std::to_string(keepCount < 0 ? 0 : keepCount);
    const std::string sql = "DELETE FROM book_chapter_history WHERE (SELECT COUNT(id) FROM "
                            "book_chapter_history WHERE chapterId=?) > " +
                            keep +
                            " AND id IN (SELECT id FROM book_chapter_history WHERE chapterId=? ORDER BY "
                            "createdAt DESC LIMIT (SELECT "
                            "COUNT(id) FROM book_chapter_history WHERE chapterId=?) OFFSET " +
                            keep + ")";
    const std::string id = chapterId.toStdString();
    // One id for each of the three subqueries that filter by chapter.
    co_return co_await rawDelete(sql, sqlArgs(id, id, id));
}
