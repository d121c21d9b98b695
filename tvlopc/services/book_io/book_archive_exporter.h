#pragma once
// The archive file text of one book: the caller's loaded book plus its characters,
// foreshadows and mind maps read from the writing database, every link turned into an
// archive ref. Encoding runs on a one-shot worker; nothing is written.
#include "model/book_archive_data.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_io_progress.h"

#include <QString>
#include <qcoro/qcorotask.h>

class BookEntity;

// A damaged mind map stops the export; the message is shown to the user.
class BookArchiveExportException : public BookMessageException {
public:
    using BookMessageException::BookMessageException;
};

class BookArchiveExporter {
public:
    // "###TVLO-BOOK-ARCHIVE###", LF and the container. The book's three lists must be loaded
    // (live rows, by sort, with texts). Throws BookArchiveExportException, BookFormatException
    // or the database's failure.
    // The progress, when given, rises from progressFrom to 100 as the encoding goes on.
    static QCoro::Task<QString> encode(BookEntity book, BookIoProgressRef progress = {}, int progressFrom = 0);

    static QCoro::Task<BookArchiveCharacterData> _loadCharacterData(const BookEntity& book);
    static QCoro::Task<BookArchiveForeshadowData> _loadForeshadowData(const BookEntity& book);
    static QCoro::Task<BookArchiveMindMapData> _loadMindMapData(const BookEntity& book);
    static BookArchiveData _createArchiveData(const BookEntity& book, BookArchiveCharacterData characters,
                                              BookArchiveForeshadowData foreshadows,
                                              BookArchiveMindMapData mindMaps);
    // The worker's entry: reads the map back through the archive's reading rules and encodes it.
    static QString _encodeBookArchive(Json map);
};
