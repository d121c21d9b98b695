#pragma once
// The one road by which an imported book reaches the database: normalised or validated
// data, then the book, its catalogue and, for archives, its characters, foreshadows and mind
// maps in one transaction, with fresh ids and every cross-reference rewritten.
#include "services/book_io/book_import_data.h"
#include "services/book_io/book_io_progress.h"

#include <qcoro/qcorotask.h>

namespace tvlo::db {
class SqlTransaction;
}

enum class BookImportWriteStatus { success, invalidData, writeFailed };

struct BookImportWriteResult {
    BookImportWriteStatus status = BookImportWriteStatus::writeFailed;
    int truncatedTitleCount = 0;
    // The book's name as normalised for storage (empty when the data was refused).
    QString bookName;
};

class BookImportWriter {
public:
    // Never throws. Nothing is written unless the status is success. The progress, when
    // given, rises from progressFrom to 100 as the chapters are stored.
    static QCoro::Task<BookImportWriteResult> save(BookImportData data, BookIoProgressRef progress = {},
                                                   int progressFrom = 0);

    // Counts the stored chapters and outline items into a progress.
    struct ChapterProgress {
        BookIoProgressRef progress;
        int from = 0;
        qint64 done = 0;
        qint64 total = 0;
        void step() {
            if (progress) {
                progress->span(from, 100, ++done, total);
            }
        }
    };
    static QCoro::Task<void> _saveOutlines(tvlo::db::SqlTransaction& txn, BookEntity& book,
                                           ChapterProgress* progress = nullptr);
    static QCoro::Task<void> _saveChapters(tvlo::db::SqlTransaction& txn, BookEntity& book,
                                           ChapterProgress* progress = nullptr);
    static QCoro::Task<void> _saveCharacters(tvlo::db::SqlTransaction& txn, const BookEntity& book,
                                             const BookArchiveCharacterData& data);
    static QCoro::Task<void> _saveForeshadows(tvlo::db::SqlTransaction& txn, const BookEntity& book,
                                              const BookArchiveForeshadowData& data);
    // documents: each item's document with its refs already turned into the new ids, or
    // nothing when it could not be read or would not be a valid stored document.
    static QCoro::Task<void> _saveMindMaps(tvlo::db::SqlTransaction& txn, const BookEntity& book,
                                           const BookArchiveMindMapData& data,
                                           const QList<std::optional<QString>>& documents);
};
