#pragma once
// Reads one chapter file (.txt or .docx, at most 20 MiB) for the catalogue's chapter import:
// the text with LF line ends, or why it was refused. Reading runs on a one-shot worker.
#include <QHash>
#include <QString>
#include <qcoro/qcorotask.h>

enum class ChapterImportFileReadStatus {
    success,
    unsupportedFormat,
    fileNotFound,
    fileTooLarge,
    empty,
    invalidEncoding,
    invalidDocx,
    docxTooLarge,
    encryptedDocx,
    legacyDoc,
    zippedDocx,
    readFailed
};

struct ChapterImportFileReadResult {
    ChapterImportFileReadStatus status = ChapterImportFileReadStatus::readFailed;
    QString content; // success only; not trimmed
    QString detail;  // the refusal's own text where it names something of the file
};

class ChapterImportFileReader {
public:
    static constexpr qint64 maxFileBytes = 20'971'520;

    // The extension is taken from the name. Never throws.
    static QCoro::Task<ChapterImportFileReadResult> read(QString path, QString name);
    // The text the catalogue shows for a status (empty for success).
    static QString message(ChapterImportFileReadStatus status);
    // The text for a result: its own refusal text when it has one.
    static QString message(const ChapterImportFileReadResult& result);

    static QString statusName(ChapterImportFileReadStatus status);
    // The worker: "filePath" and "extension" in, "status", "content" and "detail" out.
    static QHash<QString, QString> _readChapterImportFile(const QHash<QString, QString>& request);
};
