#include "data/local/mapper/writer/tb_chapter_history.h"

using tvlo::db::sqlArgs;

QCoro::Task<qint64> TBChapterHistory::createHistory(HistoryEntity& history) const {
    history.createdAt = now();
    history.updatedAt = now();
    const SqlArgs args = sqlArgs(history.chapterId.value().toStdString(), history.title.value().toStdString(),
                                 history.content.value().toStdString(), history.wordCount, history.createdAt,
                                 history.updatedAt);
    const qint64 rowId = co_await rawInsert("INSERT INTO book_chapter_history(chapterId, title, content, "
                                            "wordCount, createdAt, updatedAt) VALUES(?,?,?,?,?,?)",
                                            args);
    history.id = rowId;
    co_return rowId;
}

QCoro::Task<std::optional<HistoryEntity>> TBChapterHistory::findLatestHistoryByChapterId(QString chapterId) const {
    const SqlRows rows = co_await rawQuery(
        "SELECT * FROM book_chapter_history WHERE chapterId=? ORDER BY createdAt DESC LIMIT 1",
        sqlArgs(chapterId.toStdString()));
    if (rows.empty()) {
        co_return std::nullopt;
    }
    std::optional<HistoryEntity> out = HistoryEntity::fromJson(rows.front());
    co_return out;
}

QCoro::Task<QList<HistoryEntity>> TBChapterHistory::findHistoryListByChapterId(QString chapterId) const {
    const SqlRows rows = co_await rawQuery(
        "SELECT * FROM book_chapter_history WHERE chapterId=? ORDER BY createdAt DESC",
        sqlArgs(chapterId.toStdString()));
    QList<HistoryEntity> out;
    out.reserve(qsizetype(rows.size()));
    for (const auto& row : rows) {
        out.append(HistoryEntity::fromJson(row));
    }
    co_return out;
}

QCoro::Task<int> TBChapterHistory::clearExcessHistory(QString chapterId, int keepCount) const {
    const std::string keep = std::to_string(keepCount < 0 ? 0 : keepCount);
    const std::string sql =
        "DELETE FROM book_chapter_history WHERE (SELECT COUNT(id) FROM book_chapter_history WHERE chapterId=?) > " +
        keep +
        " AND id IN (SELECT id FROM book_chapter_history WHERE chapterId=? ORDER BY createdAt DESC LIMIT (SELECT "
        "COUNT(id) FROM book_chapter_history WHERE chapterId=?) OFFSET " +
        keep + ")";
    const std::string id = chapterId.toStdString();
    co_return co_await rawDelete(sql, sqlArgs(id, id, id));
}
