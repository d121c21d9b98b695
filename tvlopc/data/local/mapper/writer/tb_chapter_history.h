#pragma once
// book_chapter_history: snapshots of a chapter's text kept on this device (no sync columns).
#include "data/local/tb_base.h"
#include "entity/book/history_entity.h"

class TBChapterHistory : public TBBase {
public:
    using TBBase::TBBase;

    // Callers keep at most this many snapshots per chapter.
    static constexpr int maxHistoryCount = 300;

    // Stamps createdAt and updatedAt; the row id comes from SQLite and is set on the record.
    QCoro::Task<qint64> createHistory(HistoryEntity& history) const;
    QCoro::Task<std::optional<HistoryEntity>> findLatestHistoryByChapterId(QString chapterId) const;
    // Whether the newest snapshot holds this title, text and word count, compared on the
    // database thread; nullopt when the chapter has none.
    QCoro::Task<std::optional<bool>> isLatestHistoryEqual(QString chapterId, QString title, QString content,
                                                          qint64 wordCount) const;
    QCoro::Task<bool> hasHistory(QString chapterId) const;
    // Newest first.
    QCoro::Task<QList<HistoryEntity>> findHistoryListByChapterId(QString chapterId) const;
    // Deletes every snapshot of the chapter after the newest keepCount, in one statement;
    // 0 removes them all. The number of deleted rows.
    QCoro::Task<int> clearExcessHistory(QString chapterId, int keepCount) const;
};
