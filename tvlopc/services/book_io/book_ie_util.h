#pragma once
// Whole-book import from a file the writer picks: size checks, reading and decoding on a
// worker, format detection by content, parsing on a second worker, then the import writer.
// Every outcome ends in a toast; nothing is written unless the writer's transaction is.
// Also the contents of exports: a book as archive or general text, chapters under their
// titles, and DOCX made from the shipped template.
#include "services/book_io/book_export_scope.h"
#include "services/book_io/book_io_progress.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

struct FilePickerTypeGroup;

// What a DOCX export holds: its text, where the title lines in it start (a chapter's or an
// outline item's title, written as Heading 1), the document's title and author, and which
// title lines are a volume's chapters (the volume's title as Heading 1 once before them, each
// chapter's own title as Heading 2).
struct DocxExportContent {
    QString text;
    QList<qsizetype> titleStarts; // ascending
    QString title;
    QString author;
    QList<BookTextVolumeSpan> volumes; // ascending
};
class BookEntity;
class ChapterEntity;

class BookIEUtil {
public:
    static constexpr qint64 maxImportFileBytes = 20'971'520;

    // "book": tvlobook, txt and docx.
    static const FilePickerTypeGroup& importBookTypeGroup();
    // Nothing happens when the writer cancels the panel.
    static QCoro::Task<void> showSelectImportBookFileDialog();
    // True when the book was written. Never throws for any file.
    static QCoro::Task<bool> importBook(QString path);

    // The decoded text of a .txt or .tvlobook file; the empty text when it cannot be read.
    // The progress, when given, follows the bytes read up to readShare percent.
    static QCoro::Task<QString> _extractTextFromTxt(QString path, BookIoProgressRef progress = {});
    // The DOCX text with heading markers; the empty text when extraction fails, except for a
    // refusal the writer can act on (too large, encrypted, an older .doc), which is thrown as
    // BookRefusalException.
    static QCoro::Task<QString> _extractTextFromDocx(QString path, BookIoProgressRef progress = {});
    // Worker bodies; they throw on failure.
    static QString _readFileData(const QString& path, BookIoProgress* progress = nullptr);
    static QString _extractTextFromDocxComputeFunction(const QString& path, BookIoProgress* progress = nullptr);
    // The import's progress: reading the file's bytes up to readShare, decoding and parsing
    // up to parsedShare, then the stored chapters up to 100.
    static constexpr int readShare = 30;
    static constexpr int parsedShare = 50;
    struct ImportOutcome {
        QString toast;
        bool imported = false;
    };
    // Every step of the import but the overlay and the final toast.
    static QCoro::Task<ImportOutcome> _importOutcome(QString path, BookIoProgressRef progress = {});
    // All bytes of the file, refusing one that grew past the limit since it was checked; read
    // in slices so that a progress can follow them (0 to readShare).
    static QByteArray _readAllBytes(const QString& path, qint64 maxBytes, BookIoProgress* progress = nullptr);

    // The book must be loaded with its three lists and their texts. Dedicated: the archive of
    // the whole book (the scope is not used); else the common book text of the scope.
    // The progress, when given, rises from progressFrom to 100 as the chapters are written.
    // titleStarts, when given, gets where the general text's title lines start, volumes its
    // volumes' spans of them; both must outlive the task.
    static QCoro::Task<QString> generateExportBookContent(BookEntity book, bool dedicated,
                                                          BookExportScope scope = BookExportScope::all,
                                                          BookIoProgressRef progress = {},
                                                          int progressFrom = 0,
                                                          QList<qsizetype>* titleStarts = nullptr,
                                                          QList<BookTextVolumeSpan>* volumes = nullptr);
    // Per chapter: its title, LF, its stored text, LF.
    static QString generateExportMultiChapterContent(const QList<ChapterEntity>& chapters,
                                                     QList<qsizetype>* titleStarts = nullptr);
    // The template's document with the content in place of the paragraph that holds the
    // first content control: a paragraph per line, title lines as Heading 1 (a volume's
    // title once, then its chapters' plain titles as Heading 2), the rest with
    // that paragraph's and control's properties; core.xml names the title and author. On a
    // one-shot worker; nothing (logged) when the template or its parts cannot be used.
    static QCoro::Task<std::optional<QByteArray>> archiveToDocx(DocxExportContent content);

    static QString docxTemplateAsset();
    // Replaces the shipped template (tests); nothing restores it.
    static void _setDocxTemplateForTesting(std::optional<QByteArray> bytes);
    // The worker's body: the template with only word/document.xml and docProps/core.xml
    // replaced, which keep their places and attributes. Nothing on any failure (printed to
    // the console).
    static std::optional<QByteArray> _generateDocxBytes(const QByteArray& templateBytes,
                                                        const DocxExportContent& content);
    // Throws BookMessageException when the part has no content control.
    static QString _replaceDocxPlaceholder(const QString& xml, const DocxExportContent& content);
    // One paragraph per line (LF, CR LF and CR end one).
    static QString _buildDocxParagraphs(const DocxExportContent& content, const QString& paragraphProperties,
                                        const QString& runProperties);
    // The core properties with the title and creator set.
    static QString _replaceDocxCoreProperties(const QString& xml, const QString& title,
                                              const QString& author);
    // The markup characters as entities; characters XML 1.0 does not allow are left out.
    static QString _escapeXml(const QString& text);
};
