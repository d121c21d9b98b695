/*
 * Reads one TXT or DOCX file as chapter text. The cheap checks on extension, existence and size
 * run first on the caller's side; a worker then reads and decodes the bytes. The worker answers
 * with a hash of strings, in which the status travels by name and is turned back into the enum
 * afterwards. Failures end as a status with a message for the user, not as an exception.
 */
#include "services/book_io/chapter_import_file_reader.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/book_import_text_decoder.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/book_io_worker.h"
#include "services/book_io/docx_file_text_extractor.h"

#include <QFileInfo>
#include <qcoro/qcorofuture.h>

namespace {

// Used to find the status behind a name. A new status has to be added here as well as in
// statusName, or read cannot recognise it in the worker's answer.
constexpr ChapterImportFileReadStatus allStatuses[] = {
    ChapterImportFileReadStatus::success,       ChapterImportFileReadStatus::unsupportedFormat,
    ChapterImportFileReadStatus::fileNotFound,  ChapterImportFileReadStatus::fileTooLarge,
    ChapterImportFileReadStatus::empty,         ChapterImportFileReadStatus::invalidEncoding,
    ChapterImportFileReadStatus::invalidDocx,   ChapterImportFileReadStatus::docxTooLarge,
    ChapterImportFileReadStatus::encryptedDocx, ChapterImportFileReadStatus::legacyDoc,
    ChapterImportFileReadStatus::zippedDocx,    ChapterImportFileReadStatus::readFailed,
};

// The same argument is stored as content on success and as detail otherwise, so a failure's text
// can never be taken for chapter text.
QHash<QString, QString> reply(ChapterImportFileReadStatus status, const QString& content = QString()) {
    QHash<QString, QString> out{{QStringLiteral("status"), ChapterImportFileReader::statusName(status)}};
    if (status == ChapterImportFileReadStatus::success) {
        out.insert(QStringLiteral("content"), content);
    } else if (!content.isEmpty()) {
        out.insert(QStringLiteral("detail"), content);
    }
    return out;
}

// The extension of a name with its dot, lower-cased; empty when the name has none.
QString extensionOf(const QString& name) {
    // Cuts off any folder part first, so that a dot in a folder name is not taken for the start of
    // an extension.
    const qsizetype slash = name.lastIndexOf(u'/');
    const QString base = name.mid(slash + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    // Zero is refused along with -1: a name such as ".txt" is all base name and has no extension,
    // while "a.TXT" gives ".txt".
    return dot <= 0 ? QString() : base.mid(dot).toLower();
}

} // namespace

// These names are the keys of the worker's answer, so they must stay distinct. readFailed shares
// the final return, which also serves a value outside the enum.
QString ChapterImportFileReader::statusName(ChapterImportFileReadStatus status) {
    switch (status) {
    case ChapterImportFileReadStatus::success:
        return QStringLiteral("success");
    case ChapterImportFileReadStatus::unsupportedFormat:
        return QStringLiteral("unsupportedFormat");
    case ChapterImportFileReadStatus::fileNotFound:
        return QStringLiteral("fileNotFound");
    case ChapterImportFileReadStatus::fileTooLarge:
        return QStringLiteral("fileTooLarge");
    case ChapterImportFileReadStatus::empty:
        return QStringLiteral("empty");
    case ChapterImportFileReadStatus::invalidEncoding:
        return QStringLiteral("invalidEncoding");
    case ChapterImportFileReadStatus::invalidDocx:
        return QStringLiteral("invalidDocx");
    case ChapterImportFileReadStatus::docxTooLarge:
        return QStringLiteral("docxTooLarge");
    case ChapterImportFileReadStatus::encryptedDocx:
        return QStringLiteral("encryptedDocx");
    case ChapterImportFileReadStatus::legacyDoc:
        return QStringLiteral("legacyDoc");
    case ChapterImportFileReadStatus::zippedDocx:
        return QStringLiteral("zippedDocx");
    case ChapterImportFileReadStatus::readFailed:
        break;
    }
    return QStringLiteral("readFailed");
}

// The general text for a status; success has none. The encrypted and legacy texts are taken from
// the extractor, whose messages _readChapterImportFile also compares against.
QString ChapterImportFileReader::message(ChapterImportFileReadStatus status) {
    switch (status) {
    case ChapterImportFileReadStatus::success:
        return QString();
    case ChapterImportFileReadStatus::unsupportedFormat:
        return QStringLiteral("仅支持导入TXT、DOCX文件");
    case ChapterImportFileReadStatus::fileNotFound:
        return QStringLiteral("无法读取该文件，请确认文件仍然存在");
    case ChapterImportFileReadStatus::fileTooLarge:
        // The figure is written out in the text, so a change to maxFileBytes has to be made here
        // too.
        return QStringLiteral("文件不能超过20MB");
    case ChapterImportFileReadStatus::empty:
        return QStringLiteral("文件内容为空");
    case ChapterImportFileReadStatus::invalidEncoding:
        return QStringLiteral("TXT文件编码无法识别，请使用UTF-8、GBK或UTF-16编码");
    case ChapterImportFileReadStatus::invalidDocx:
        return QStringLiteral("DOCX文件已损坏或不是有效的Word文档");
    case ChapterImportFileReadStatus::docxTooLarge:
        return QStringLiteral("DOCX内容过大，无法导入");
    case ChapterImportFileReadStatus::encryptedDocx:
        return DocxFileTextExtractor::encryptedMessage();
    case ChapterImportFileReadStatus::legacyDoc:
        return DocxFileTextExtractor::legacyDocMessage();
    case ChapterImportFileReadStatus::zippedDocx:
        return QStringLiteral("这是一个压缩包，请先解压再导入");
    case ChapterImportFileReadStatus::readFailed:
        break;
    }
    return QStringLiteral("读取章节文件失败");
}

// A detail from the reader is more exact than the general text and wins over it.
QString ChapterImportFileReader::message(const ChapterImportFileReadResult& result) {
    return result.detail.isEmpty() ? message(result.status) : result.detail;
}

// Runs on the worker and turns every outcome, including unexpected exceptions, into a reply. The
// hash must hold filePath and a lower-case extension with its dot.
QHash<QString, QString>
ChapterImportFileReader::_readChapterImportFile(const QHash<QString, QString>& request) {
    try {
        // The limit is passed along again because the file may have changed since read looked at
        // its size.
        const QByteArray bytes =
            BookIEUtil::_readAllBytes(request.value(QStringLiteral("filePath")), maxFileBytes);
        QString text;
        if (request.value(QStringLiteral("extension")) == QStringLiteral(".txt")) {
            std::optional<QString> decoded = BookImportTextDecoder::decode(bytes);
            if (!decoded) {
                return reply(ChapterImportFileReadStatus::invalidEncoding);
            }
            text = std::move(*decoded);
        } else {
            // The extension is .docx here, as read lets no third one through. Each kind of
            // extractor failure gets its own status, so that the user learns what to do about it.
            try {
                text = DocxFileTextExtractor::extract(bytes, false);
            } catch (const BookTooLargeException&) {
                return reply(ChapterImportFileReadStatus::docxTooLarge);
            } catch (const BookRefusalException& e) {
                // Encrypted and legacy files arrive as the same exception type and differ only in
                // their message, so the comparison must use the extractor's own texts.
                if (e.message() == DocxFileTextExtractor::encryptedMessage()) {
                    return reply(ChapterImportFileReadStatus::encryptedDocx);
                }
                if (e.message() == DocxFileTextExtractor::legacyDocMessage()) {
                    return reply(ChapterImportFileReadStatus::legacyDoc);
                }
                // Other refusals share this status, but the extractor's message goes along as
                // detail and is what the user sees.
                return reply(ChapterImportFileReadStatus::zippedDocx, e.message());
            } catch (const BookFormatException&) {
                return reply(ChapterImportFileReadStatus::invalidDocx);
            }
        }
        // CRLF before lone CR, so that one line end does not become two.
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        text.replace(u'\r', u'\n');
        // Catches files that have bytes but no text, such as one holding only spaces and line
        // ends. A file of zero bytes was already answered in read.
        if (BookIoText::isBlank(text)) {
            return reply(ChapterImportFileReadStatus::empty);
        }
        return reply(ChapterImportFileReadStatus::success, text);
    } catch (...) {
        return reply(ChapterImportFileReadStatus::readFailed);
    }
}

// The extension comes from name while the bytes come from path, so the path itself need not end in
// .txt or .docx.
QCoro::Task<ChapterImportFileReadResult> ChapterImportFileReader::read(QString path, QString name) {
    const QString extension = extensionOf(name);
    if (extension != QStringLiteral(".txt") && extension != QStringLiteral(".docx")) {
        co_return ChapterImportFileReadResult{ChapterImportFileReadStatus::unsupportedFormat, {}, {}};
    }
    const QFileInfo info(path);
    if (!info.exists()) {
        co_return ChapterImportFileReadResult{ChapterImportFileReadStatus::fileNotFound, {}, {}};
    }
    // A file of exactly maxFileBytes still passes.
    if (info.size() > maxFileBytes) {
        co_return ChapterImportFileReadResult{ChapterImportFileReadStatus::fileTooLarge, {}, {}};
    }
    if (info.size() == 0) {
        co_return ChapterImportFileReadResult{ChapterImportFileReadStatus::empty, {}, {}};
    }
    const QHash<QString, QString> request{{QStringLiteral("filePath"), path},
                                          {QStringLiteral("extension"), extension}};
    // The lambda holds its own copy of the request, so the worker shares nothing with this
    // coroutine.
    auto future = runBookIoWorker([request] { return _readChapterImportFile(request); });
    BookIoWorkerOutcome<QHash<QString, QString>> outcome = co_await future;
    ChapterImportFileReadResult result;
    try {
        const QHash<QString, QString> answer = outcome.take();
        const QString status = answer.value(QStringLiteral("status"));
        // A name that matches no status leaves the result's default in place.
        for (const ChapterImportFileReadStatus s : allStatuses) {
            if (statusName(s) == status) {
                result.status = s;
            }
        }
        if (result.status == ChapterImportFileReadStatus::success) {
            result.content = answer.value(QStringLiteral("content"));
        }
        // The key is absent unless the reply carried a detail; the lookup then gives an empty
        // string and message falls back on the status.
        result.detail = answer.value(QStringLiteral("detail"));
    } catch (...) {
        // Starts again from a default result, so that no half-filled field is returned.
        result = ChapterImportFileReadResult{};
    }
    co_return result;
}
