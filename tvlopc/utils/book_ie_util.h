#pragma once
// Whole-book import from a file the writer picks: size checks, reading and decoding on a
// worker, format detection by content, parsing on a second worker, then the import writer.
// Every outcome ends in a toast; nothing is written unless the writer's transaction is.
#include <QString>
#include <qcoro/qcorotask.h>

struct FilePickerTypeGroup;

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
    static QCoro::Task<QString> _extractTextFromTxt(QString path);
    // The DOCX text with heading markers; the empty text when extraction fails.
    static QCoro::Task<QString> _extractTextFromDocx(QString path);
    // Worker bodies; they throw on failure.
    static QString _readFileData(const QString& path);
    static QString _extractTextFromDocxComputeFunction(const QString& path);
    struct ImportOutcome {
        QString toast;
        bool imported = false;
    };
    // Every step of the import but the overlay and the final toast.
    static QCoro::Task<ImportOutcome> _importOutcome(QString path);
    // All bytes of the file, refusing one that grew past the limit since it was checked.
    static QByteArray _readAllBytes(const QString& path, qint64 maxBytes);
};
