/*
 * Gathers what an export needs by reading rows through the mappers, then hands them to BookIEUtil
 * to be turned into text. The whole-book path goes through findLiveBook, a check for something to
 * export, and the text generator; the chapter paths look rows up by id and add the book's details
 * afterwards. Each path ends in a BookExportContentResult, where a refusal carries a message and a
 * success carries the text with its title positions and document details. The loader keeps no
 * state between calls; only the progress is shared, with loading filling its first part and
 * generating the rest.
 */
#include "services/book_io/book_export_content_loader.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_archive_exporter.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/common_book_text_codec.h"

// The original message is not passed on: it only decides between the two fixed texts, so the match
// depends on the wording used where the exception is thrown.
QString BookExportContentLoader::_formatArchiveError(const QString& message) {
    return message.contains(QStringLiteral("过大")) ? QStringLiteral("书籍备份数据过大，无法导出")
                                                    : QStringLiteral("书籍备份数据异常，无法导出");
}

QCoro::Task<std::optional<BookEntity>> BookExportContentLoader::findLiveBook(QString bookId,
                                                                           BookIoProgressRef progress) {
    BookFindOptions options;
    options.containsContent = true;
    options.decodeOnWorker = true;
    if (progress) {
        // The callback holds its own reference to the progress, so it stays valid while the
        // coroutine is suspended in the mapper.
        options.onChaptersLoaded = [progress](qint64 loaded, qint64 total) {
            progress->span(0, loadShare, loaded, total);
        };
    }
    options.isDeleted = false;
    options.isExpunged = false;
    const TBBook books;
    QCoro::Task<std::optional<BookEntity>> reading = books.findBook(bookId, true, options);
    std::optional<BookEntity> book = co_await std::move(reading);
    co_return book;
}

QCoro::Task<BookExportContentResult> BookExportContentLoader::loadBook(QString bookId, bool dedicated,
                                                                       BookExportScope scope,
                                                                       BookIoProgressRef progress) {
    QCoro::Task<std::optional<BookEntity>> reading = findLiveBook(bookId, progress);
    std::optional<BookEntity> book = co_await std::move(reading);
    if (!book) {
        co_return BookExportContentResult::error(QStringLiteral("书籍已不存在，无法导出"));
    }
    // Only the general format is refused for lack of text in the chosen scope; an archive of a
    // book without any is still made.
    if (!dedicated && !CommonBookTextCodec::hasContent(*book, scope)) {
        switch (scope) {
        case BookExportScope::outline:
            co_return BookExportContentResult::error(QStringLiteral("书籍中没有可导出的大纲"));
        case BookExportScope::body:
            co_return BookExportContentResult::error(QStringLiteral("书籍中没有可导出的正文"));
        case BookExportScope::all:
            // Leaves the switch for the message below, which names both body and outline.
            break;
        }
        co_return BookExportContentResult::error(QStringLiteral("书籍中没有可导出的正文或大纲"));
    }
    // Messages are copied out of the handlers: no co_return inside a catch block.
    std::optional<QString> failure;
    try {
        // Both lists live in this coroutine's frame, so they outlast the awaited task that fills
        // them through pointers. For an archive they stay empty.
        QList<qsizetype> titleStarts;
        QList<BookTextVolumeSpan> volumes;
        // Passing loadShare as the starting point lets the progress go on from 40, where loading
        // the chapters ended.
        QCoro::Task<QString> generating = BookIEUtil::generateExportBookContent(
            *book, dedicated, scope, progress, loadShare, &titleStarts, &volumes);
        QString text = co_await std::move(generating);
        BookExportContentResult result = BookExportContentResult::ok(std::move(text));
        result.titleStarts = std::move(titleStarts);
        result.volumes = std::move(volumes);
        result.documentTitle = book->name.value();
        result.documentAuthor = book->author;
        co_return result;
    } catch (const BookArchiveExportException& e) {
        // The exporter's own message is shown as it is, while a format error is first mapped to
        // one of two fixed texts.
        failure = e.message();
    } catch (const BookFormatException& e) {
        failure = _formatArchiveError(e.message());
    }
    // Both handlers set the failure, so it holds a value here; any other exception leaves the
    // coroutine.
    co_return BookExportContentResult::error(*failure);
}

QCoro::Task<BookExportContentResult> BookExportContentLoader::loadSingleChapter(QString chapterId) {
    const TBChapter chapters;
    QCoro::Task<std::optional<ChapterEntity>> reading = chapters.findChapter(chapterId);
    const std::optional<ChapterEntity> row = co_await std::move(reading);
    if (!row) {
        co_return BookExportContentResult::error(QStringLiteral("章节已不存在，无法导出"));
    }
    BookExportContentResult result = BookExportContentResult::ok(row->content);
    result.documentTitle = row->title.value();
    const TBBook books;
    // The book is looked up just for its author. If it is not found, the chapter is still
    // exported, with an empty author.
    QCoro::Task<std::optional<BookEntity>> finding = books.findBook(row->bookId.value());
    const std::optional<BookEntity> book = co_await std::move(finding);
    if (book) {
        result.documentAuthor = book->author;
    }
    co_return result;
}

QCoro::Task<BookExportContentResult>
BookExportContentLoader::loadMultipleChapters(QList<ChapterEntity> chapters) {
    const TBChapter mapper;
    QList<ChapterEntity> rows;
    rows.reserve(chapters.size());
    // Rows are read one after another in the caller's order, which becomes the order in the text.
    // The handed-in content is not used.
    for (const ChapterEntity& chapter : chapters) {
        QCoro::Task<std::optional<ChapterEntity>> reading = mapper.findChapter(chapter.id.value());
        std::optional<ChapterEntity> row = co_await std::move(reading);
        if (!row) {
            // There is no row to take a title from, so the message names the chapter by the
            // caller's copy.
            co_return BookExportContentResult::error(QStringLiteral("章节《") + chapter.title.value() +
                                                     QStringLiteral("》已不存在，无法导出"));
        }
        rows.append(std::move(*row));
    }
    QList<qsizetype> titleStarts;
    BookExportContentResult result =
        BookExportContentResult::ok(BookIEUtil::generateExportMultiChapterContent(rows, &titleStarts));
    result.titleStarts = std::move(titleStarts);
    // The first row's book gives the document its title and author. An empty list skips this and
    // gives an empty text, not an error.
    if (!rows.isEmpty()) {
        const TBBook books;
        QCoro::Task<std::optional<BookEntity>> finding = books.findBook(rows.front().bookId.value());
        const std::optional<BookEntity> book = co_await std::move(finding);
        if (book) {
            result.documentTitle = book->name.value();
            result.documentAuthor = book->author;
        }
    }
    co_return result;
}
