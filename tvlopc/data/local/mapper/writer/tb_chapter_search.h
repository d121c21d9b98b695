#pragma once
// book_chapter as the whole-book search reads it: the live catalogue of one book in catalogue
// order without texts, then the texts of the rows among some ids that hold a word. Both run as
// one job on the database thread and hand back plain copies (the texts as their stored UTF-8
// bytes, decoded by the caller's worker), so no text crosses the UI thread as a JSON row.
#include "data/local/tb_base.h"

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

struct ChapterSearchEntry {
    QString id;
    QString bookId;
    QString volumeId;
    QString title;
    qint64 type = 0;
    qint64 sort = 0;
};

struct ChapterSearchText {
    QString id;
    QByteArray content; // UTF-8
};

class TBChapterSearch : public TBBase {
public:
    using TBBase::TBBase;

    // At most this many ids go into one text statement.
    static constexpr int idsPerStatement = 300;

    // The live loose chapters, then each live volume's chapters, then the outline items, each in
    // ascending sort; none when the book is not live.
    QCoro::Task<std::optional<std::vector<ChapterSearchEntry>>> findCatalogue(QString bookId) const;
    // The contents of the given ids (up to idsPerStatement) that contain the word (exact bytes).
    QCoro::Task<std::vector<ChapterSearchText>> findTextsContaining(QStringList ids, QString word) const;
};
