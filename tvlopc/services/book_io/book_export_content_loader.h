#pragma once
// Reads what an export writes, afresh from the writing database: a book as archive or as
// general text in a scope, one chapter's text, or several chapters under their titles.
// Expected refusals come back as the user's message; database failures are thrown.
#include "services/book_io/book_export_scope.h"
#include "services/book_io/book_io_progress.h"

#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class BookEntity;
class ChapterEntity;

struct BookExportContentResult {
    std::optional<QString> content;
    std::optional<QString> errorMessage;
    // For a DOCX of the general text: where its title lines start, the document's title and
    // author (the book's; the chapter's title for one chapter), and its volumes' title lines.
    QList<qsizetype> titleStarts;
    QString documentTitle;
    QString documentAuthor;
    QList<BookTextVolumeSpan> volumes;

    static BookExportContentResult ok(QString text) { return {std::move(text), std::nullopt, {}, {}, {}, {}}; }
    static BookExportContentResult error(QString message) {
        return {std::nullopt, std::move(message), {}, {}, {}, {}};
    }
};

class BookExportContentLoader {
public:
    // The progress, when given, follows the chapters loaded (up to loadShare), then those
    // written into the text.
    static QCoro::Task<BookExportContentResult> loadBook(QString bookId, bool dedicated,
                                                         BookExportScope scope, BookIoProgressRef progress = {});
    // The stored text as it is, without the title; a chapter in the trash is still found.
    static QCoro::Task<BookExportContentResult> loadSingleChapter(QString chapterId);
    // Ids and titles of the handed-in chapters are used; the first missing row stops the load.
    static QCoro::Task<BookExportContentResult> loadMultipleChapters(QList<ChapterEntity> chapters);

    // The book neither trashed nor expunged, with its catalogue and every text; nothing when
    // there is no such book.
    // Its rows are decoded off the UI thread.
    static QCoro::Task<std::optional<BookEntity>> findLiveBook(QString bookId, BookIoProgressRef progress = {});
    static constexpr int loadShare = 40;

    // "书籍备份数据过大，无法导出" when the message says "过大", else "书籍备份数据异常，无法导出".
    static QString _formatArchiveError(const QString& message);
};
