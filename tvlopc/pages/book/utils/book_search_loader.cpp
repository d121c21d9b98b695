/*
 * Reads a chosen search hit afresh and builds the whole book around it. In one transaction load()
 * resolves the id, reads the hit's row, checks that the keyword is still found, lets loadBook()
 * collect the book with its volumes and chapters, and for a chapter hit reads that chapter too. An
 * empty result stands alike for an outdated request, a row that is gone and a text that no longer
 * matches. isCurrent is asked again after the reads, so a caller that moved on gets nothing.
 */
#include "pages/book/utils/book_search_loader.h"

#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/writer_db.h"
#include "pages/book/utils/book_search_query.h"
#include "pages/book/utils/book_search_text.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"

#include <QSet>

QString BookSearchLoader::resolveId(const BookSearchTarget& target) {
    static const QString kinds[3] = {QStringLiteral("book"), QStringLiteral("volume"), QStringLiteral("chapter")};
    // The clamp keeps the index inside the three kinds: -1 is resolved as a book, 7 as a chapter.
    return SyncUtil::resolveIdentity(kinds[std::clamp(target.source, 0, 2)], target.id);
}

QCoro::Task<std::optional<BookEntity>> BookSearchLoader::loadBook(tvlo::db::SqlExecutor& txn, QString bookId,
                                                                  std::function<bool()> isCurrent) {
    // Without a callback the request counts as current throughout.
    auto current = [&isCurrent] { return !isCurrent || isCurrent(); };
    QCoro::Task<tvlo::db::SqlRows> reading =
        txn.query("SELECT * FROM book WHERE id = ? AND deletedAt = 0 AND expunged = 0",
                  tvlo::db::sqlArgs(bookId.toStdString()));
    tvlo::db::SqlRows rows = co_await std::move(reading);
    // A trashed or expunged book gives no row, so it ends here like an unknown id.
    if (!current() || rows.empty()) {
        co_return std::nullopt;
    }
    BookEntity book = BookEntity::fromJson(rows.front());
    VolumeListFilter volumeFilter;
    volumeFilter.bookId = bookId;
    volumeFilter.isDeleted = false;
    volumeFilter.isExpunged = false;
    // Built on the same executor as the book query, so the volumes and chapters are read inside
    // the caller's transaction.
    TBVolume volumes(&txn);
    QCoro::Task<QList<VolumeEntity>> readingVolumes = volumes.findVolumeList(volumeFilter);
    book.volumeList = co_await std::move(readingVolumes);
    if (!current()) {
        co_return std::nullopt;
    }
    ChapterListFilter chapterFilter;
    chapterFilter.bookId = bookId;
    chapterFilter.isDeleted = false;
    chapterFilter.isExpunged = false;
    TBChapter chapters(&txn);
    QCoro::Task<QList<ChapterEntity>> readingChapters = chapters.findChapterList(chapterFilter);
    const QList<ChapterEntity> list = co_await std::move(readingChapters);
    if (!current()) {
        co_return std::nullopt;
    }
    // Maps a volume id to its position in book.volumeList, so that list must not be reordered or
    // shortened before the loop below is done.
    QHash<QString, int> volumeIndex;
    for (int i = 0; i < book.volumeList.size(); ++i) {
        volumeIndex.insert(book.volumeList[i].id.value(), i);
    }
    for (const ChapterEntity& c : list) {
        // Skips chapters and outlines whose volume was not loaded, for example because it is in
        // the trash. Without this, value() below would return 0 for the unknown id and put the
        // chapter into the first volume.
        if (!c.volumeId.isEmpty() && !volumeIndex.contains(c.volumeId)) {
            continue;
        }
        // Types 1 to 6 go to the book's outline list even when they name a volume, type 0 goes to
        // its volume or the loose list, and other types are dropped.
        if (c.type >= 1 && c.type <= 6) {
            book.outlineList.append(c);
        } else if (c.type == 0) {
            if (c.volumeId.isEmpty()) {
                book.chapterList.append(c);
            } else {
                book.volumeList[volumeIndex.value(c.volumeId)].chapterList.append(c);
            }
        }
    }
    book.volumeCount = book.volumeList.size();
    // Starts with the loose chapters and adds those of each volume: 2 loose ones and volumes of 3
    // and 4 give 9. Outlines are left out and totalled separately below.
    book.chapterCount = book.chapterList.size();
    book.chapterWordCount = 0;
    for (const ChapterEntity& c : std::as_const(book.chapterList)) {
        book.chapterWordCount += c.wordCount;
    }
    for (const VolumeEntity& v : std::as_const(book.volumeList)) {
        book.chapterCount += v.chapterList.size();
        for (const ChapterEntity& c : v.chapterList) {
            book.chapterWordCount += c.wordCount;
        }
    }
    book.outlineCount = book.outlineList.size();
    book.outlineWordCount = 0;
    for (const ChapterEntity& c : std::as_const(book.outlineList)) {
        book.outlineWordCount += c.wordCount;
    }
    co_return book;
}

QCoro::Task<std::optional<BookSearchLoadedTarget>> BookSearchLoader::load(BookSearchTarget target,
                                                                           std::function<bool()> isCurrent) {
    // Holds its own copy of the callback, because it is copied on into the nested lambdas.
    auto current = [isCurrent] { return !isCurrent || isCurrent(); };
    if (!current()) {
        co_return std::nullopt;
    }
    auto action = [target, current](WriterDatabase db) -> QCoro::Task<std::optional<BookSearchLoadedTarget>> {
        // The transaction body returns no value, so it leaves its result in this shared slot; an
        // early co_return leaves the slot empty.
        auto loaded = std::make_shared<std::optional<BookSearchLoadedTarget>>();
        std::function<QCoro::Task<void>(tvlo::db::SqlTransaction&)> reading =
            [target, current, loaded](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            // Resolved inside the transaction, right before the read, as the id may have been
            // replaced since the search found it.
            const QString id = BookSearchLoader::resolveId(target);
            BookSearchQuery query(txn, ContentVisibilityPreferences::books());
            QCoro::Task<std::vector<Json>> readingRow = query.readRows(target.source, QStringList{id});
            const std::vector<Json> rows = co_await std::move(readingRow);
            if (!current() || rows.empty()) {
                co_return;
            }
            const Json& row = rows.front();
            // Checked before the book is loaded, so a hit whose text was edited away since the
            // search costs only one row read.
            if (!findBookSearchLocation(bookSearchRowText(row, "content"), target.keyword, target.titleMatched,
                                        bookSearchRowText(row, "title"))) {
                co_return;
            }
            // The book id comes from the row, because for a volume or chapter hit target.id is not
            // the book's.
            QCoro::Task<std::optional<BookEntity>> readingBook = loadBook(txn, bookSearchRowText(row, "bookId"), current);
            std::optional<BookEntity> book = co_await std::move(readingBook);
            if (!current() || !book) {
                co_return;
            }
            BookSearchLoadedTarget result;
            result.book = std::move(*book);
            result.volumeId = bookSearchRowText(row, "volumeId");
            if (target.source == 2) {
                TBChapter chapters(&txn);
                QCoro::Task<std::optional<ChapterEntity>> readingChapter = chapters.findChapter(id);
                std::optional<ChapterEntity> chapter = co_await std::move(readingChapter);
                // This read goes by id alone, without the list filter used in loadBook(), so the
                // trashed and expunged states are checked here.
                if (!current() || !chapter || chapter->deletedAt != 0 || chapter->expunged == 1) {
                    co_return;
                }
                result.chapter = std::move(chapter);
            }
            *loaded = std::move(result);
        };
        QCoro::Task<void> transaction = db->transaction(reading);
        co_await std::move(transaction);
        std::optional<BookSearchLoadedTarget> out = *loaded;
        co_return out;
    };
    QCoro::Task<std::optional<BookSearchLoadedTarget>> running = WriterDB::instance().useOnlineDatabase(action);
    std::optional<BookSearchLoadedTarget> loaded = co_await std::move(running);
    // The caller may have moved on between the last check inside the transaction and this point,
    // so a finished result can still be dropped.
    if (!current()) {
        co_return std::nullopt;
    }
    co_return loaded;
}
