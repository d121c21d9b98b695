/*
 * Takes a picked file through the import in stages: checks, reading on a worker, format detection,
 * parsing and saving. importBook wraps _importOutcome with the loading display and the toast, so
 * each stage ends the run simply by returning an ImportOutcome. The path's extension picks the
 * extractor, but the text itself decides the format that is parsed. Refusals travel as
 * BookRefusalException from the workers to the toast, while other failures are logged and reported
 * in general words. One shared progress runs through the stages, which have to report in order for
 * it to rise.
 */
#include "services/book_io/book_ie_util.h"

#include "model/book_format_exception.h"
#include "platform/file_picker/file_picker.h"
#include "services/book_io/book_import_content_router.h"
#include "services/book_io/book_import_normalizer.h"
#include "services/book_io/book_import_text_decoder.h"
#include "services/book_io/book_import_writer.h"
#include "services/book_io/book_io_worker.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/string_util.h"

#include <QFile>
#include <QFileInfo>
#include <qcoro/qcorofuture.h>

namespace {

// Rethrowing is the way to get at the type behind an exception_ptr. Whatever does not derive from
// std::exception ends in the general text at the bottom.
QString describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return bookErrorText(e);
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

// Runs the work on a worker and sorts its failures: a refusal is printed and thrown on to the
// awaiting caller, anything else is printed and becomes an empty text. The prefix tells in the
// console which kind of file was being read.
QCoro::Task<QString> extractOnWorker(std::function<QString()> work, QString failurePrefix) {
    auto future = runBookIoWorker([work = std::move(work), failurePrefix]() -> QString {
        try {
            return work();
        } catch (const BookRefusalException& e) {
            // The writer is told why.
            LogUtil::consolePrint(failurePrefix + e.message());
            // Thrown again inside the worker; it comes out of take() on the awaiting side, where
            // _importOutcome catches it for DOCX files.
            throw;
        } catch (...) {
            LogUtil::consolePrint(failurePrefix + describe(std::current_exception()));
            return QString();
        }
    });
    BookIoWorkerOutcome<QString> outcome = co_await future;
    QString text = outcome.take();
    co_return text;
}

// A refusal whose own message is the toast: the book is well formed but too large, or the
// file is one the writer must save again first.
std::optional<QString> refusalMessage(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BookRefusalException& e) {
        return e.message();
    } catch (...) {
    }
    return std::nullopt;
}

struct ParsedImport {
    std::optional<BookImportData> data;
};

} // namespace

const FilePickerTypeGroup& BookIEUtil::importBookTypeGroup() {
    // Built once, on first use. The lists give the accepted kinds as file extensions, as MIME
    // types and as Apple uniform type identifiers, so a new kind needs an entry in each, and a
    // branch in _importOutcome.
    static const FilePickerTypeGroup group{
        QStringLiteral("book"),
        {QStringLiteral("tvlobook"), QStringLiteral("txt"), QStringLiteral("docx")},
        {QStringLiteral("application/vnd.tavlio.tvlo-book"), QStringLiteral("application/octet-stream"),
         QStringLiteral("text/plain"),
         QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document")},
        {QStringLiteral("com.tavlio.tvlo.book-backup"), QStringLiteral("public.plain-text"),
         QStringLiteral("org.openxmlformats.wordprocessingml.document")}};
    return group;
}

QCoro::Task<void> BookIEUtil::showSelectImportBookFileDialog() {
    const std::optional<QString> path = FilePicker::instance().openFile(importBookTypeGroup());
    if (!path) {
        co_return;
    }
    const QString chosen = *path;
    auto task = importBook(chosen);
    co_await std::move(task);
}

// Reads at most maxBytes + 1 bytes. That one extra byte is enough to tell a file over the limit
// from one exactly at it, without loading the rest.
QByteArray BookIEUtil::_readAllBytes(const QString& path, qint64 maxBytes, BookIoProgress* progress) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw BookMessageException(QStringLiteral("无法打开文件: ") + file.errorString());
    }
    // At least 1, so that the progress never gets a total of zero, even if the file was emptied
    // after it was checked.
    const qint64 expected = std::max<qint64>(file.size(), 1);
    constexpr qint64 slice = 1 << 20;
    QByteArray bytes;
    bytes.reserve(qsizetype(std::min(expected, maxBytes + 1)));
    while (bytes.size() <= maxBytes) {
        // With the import limit of 20,971,520 bytes, a file of just that size takes 20 slices of
        // 1,048,576. The next read then asks for one byte, gets nothing and ends the loop.
        const QByteArray part = file.read(std::min(slice, maxBytes + 1 - bytes.size()));
        if (part.isEmpty()) {
            break;
        }
        bytes.append(part);
        if (progress) {
            progress->span(0, readShare, bytes.size(), expected);
        }
    }
    // read() gives an empty array both at the end of the file and on an error, so the two are told
    // apart only here, after the loop.
    if (file.error() != QFileDevice::NoError) {
        throw BookMessageException(QStringLiteral("读取文件失败: ") + file.errorString());
    }
    if (bytes.size() > maxBytes) {
        throw BookMessageException(QStringLiteral("文件不能超过20MB"));
    }
    return bytes;
}

QString BookIEUtil::_readFileData(const QString& path, BookIoProgress* progress) {
    // Bytes that the decoder cannot turn into text give the empty text; a failed read throws
    // instead.
    return BookImportTextDecoder::decode(_readAllBytes(path, maxImportFileBytes, progress)).value_or(QString());
}

QString BookIEUtil::_extractTextFromDocxComputeFunction(const QString& path, BookIoProgress* progress) {
    return DocxFileTextExtractor::extract(_readAllBytes(path, maxImportFileBytes, progress), true);
}

QCoro::Task<QString> BookIEUtil::_extractTextFromTxt(QString path, BookIoProgressRef progress) {
    // The lambda holds the shared progress and passes on the bare pointer, which stays valid for
    // as long as the work runs.
    return extractOnWorker([path, progress] { return _readFileData(path, progress.get()); },
                           QStringLiteral("读取TXT导入文件失败: "));
}

QCoro::Task<QString> BookIEUtil::_extractTextFromDocx(QString path, BookIoProgressRef progress) {
    return extractOnWorker([path, progress] { return _extractTextFromDocxComputeFunction(path, progress.get()); },
                           QStringLiteral("解析DOCX导入文件失败: "));
}

QCoro::Task<bool> BookIEUtil::importBook(QString path) {
    QCoro::Task<void> loading = HUDUtil::showLoading();
    co_await std::move(loading);
    const BookIoProgressRef progress = std::make_shared<BookIoProgress>();
    BookIoProgressDisplay display(progress);
    display.refresh();
    // The outcome already holds the final message and the flag, so a refused file and an imported
    // one take the same way out from here.
    auto run = _importOutcome(path, progress);
    const ImportOutcome outcome = co_await std::move(run);
    display.refresh();
    const QString message = outcome.toast;
    co_await HUDUtil::showToast(message);
    co_return outcome.imported;
}

QCoro::Task<BookIEUtil::ImportOutcome> BookIEUtil::_importOutcome(QString path, BookIoProgressRef progress) {
    // These checks spare a worker run for a file that is missing, empty or too large. They do not
    // replace the limit in _readAllBytes, as the file can still change before it is read.
    const QFileInfo info(path);
    try {
        if (!info.exists()) {
            co_return ImportOutcome{QStringLiteral("无法读取该文件，请确认文件仍然存在"), false};
        }
        if (info.size() == 0) {
            co_return ImportOutcome{QStringLiteral("文件内容为空，无法导入"), false};
        }
        if (info.size() > maxImportFileBytes) {
            co_return ImportOutcome{QStringLiteral("文件不能超过20MB"), false};
        }
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("校验导入书籍文件失败: ") + QString::fromUtf8(e.what()));
        co_return ImportOutcome{QStringLiteral("无法读取该文件，请稍后重试"), false};
    }

    // Lower case makes "Book.TXT" count as txt. For "part.one.txt" the suffix is "txt" and the
    // base name "part.one", which names the book in messages.
    const QString extension = info.suffix().toLower();
    const QString baseName = info.completeBaseName();
    const QString failed = QStringLiteral("导入《") + baseName + QStringLiteral("》失败");
    QString text;
    if (extension == QStringLiteral("tvlobook") || extension == QStringLiteral("txt")) {
        auto read = _extractTextFromTxt(path, progress);
        text = co_await std::move(read);
    } else if (extension == QStringLiteral("docx")) {
        std::optional<QString> refusal;
        try {
            auto read = _extractTextFromDocx(path, progress);
            text = co_await std::move(read);
        } catch (const BookRefusalException& e) {
            // Kept in a local, so that the handler is left before the outcome is returned.
            refusal = e.message();
        }
        if (refusal) {
            co_return ImportOutcome{*refusal, false};
        }
    }
    // Decoding and parsing have no measure of their own: each finished stage moves it on.
    auto reached = [progress](int percent) {
        if (progress) {
            progress->report(percent);
        }
    };
    // With readShare 30 and parsedShare 50, this reports 30 + 20 / 3 = 36; the report after
    // detection is 30 + 40 / 3 = 43, and parsing ends at 50.
    reached(readShare + (parsedShare - readShare) / 3);

    // Normalising and detecting go over the whole text: a worker keeps the window free.
    auto detectFuture = runBookIoWorker([text = std::move(text)]() mutable {
        QString normalized = BookImportNormalizer::normalizeContent(text);
        const BookImportFormat format = BookImportContentRouter::detectFormat(normalized);
        return std::pair{std::move(normalized), format};
    });
    BookIoWorkerOutcome<std::pair<QString, BookImportFormat>> detected = co_await detectFuture;
    auto [content, format] = detected.take();
    reached(readShare + 2 * (parsedShare - readShare) / 3);

    // A backup's extension promises an archive, so any other content is refused. A txt or docx
    // goes on with whatever format was detected in it.
    if (extension == QStringLiteral("tvlobook") && format != BookImportFormat::archiveV1) {
        co_return ImportOutcome{QStringLiteral("该书籍备份已损坏或格式不正确"), false};
    }

    const QHash<QString, QString> message{
        {QStringLiteral("content"), content},
        {QStringLiteral("format"), BookImportContentRouter::formatName(format)}};
    // The hash holds the text from here on, so this frame gives up its own share.
    content.clear();
    std::optional<BookImportData> data;
    {
        // The future keeps a copy of the parsed book: it goes at once, so that the writer, which
        // frees the book off this thread, holds the last of it.
        auto parseFuture = runBookIoWorker([message, baseName]() {
            ParsedImport out{_parseImportBookContentInBackground(message)};
            // A common text without a title header is named after its file.
            if (out.data && out.data->format == BookImportFormat::commonText &&
                !CommonBookTextCodec::hasBookHeader(message.value(QStringLiteral("content")))) {
                out.data->book.name = StringUtil::limitStringLength(baseName, 40);
            }
            return out;
        });
        BookIoWorkerOutcome<ParsedImport> parsed = co_await parseFuture;
        try {
            // take() rethrows what the parser threw, which is why it stands inside the try.
            data = std::move(parsed.take().data);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            LogUtil::e(QStringLiteral("解析导入书籍数据失败: ") + describe(error));
            if (const std::optional<QString> refusal = refusalMessage(error)) {
                co_return ImportOutcome{*refusal, false};
            }
            // A common text gets the message with the file's name, an archive the one about
            // damaged backup data.
            co_return ImportOutcome{
                format == BookImportFormat::commonText ? failed : QStringLiteral("备份数据已损坏，未执行导入"),
                false};
        }
    }
    if (!data) {
        co_return ImportOutcome{failed, false};
    }
    reached(parsedShare);

    // Format and name are read before the next step moves the book into the writer, since both are
    // needed for the toast.
    const BookImportFormat dataFormat = data->format;
    const QString parsedName = data->book.name.value();
    auto save = BookImportWriter::save(std::move(*data), progress, parsedShare);
    const BookImportWriteResult result = co_await std::move(save);
    // The name the writer reports comes first, and the parsed one fills in when it reports none.
    const QString name = result.bookName.isEmpty() ? parsedName : result.bookName;
    if (result.status == BookImportWriteStatus::success) {
        // With a count of 3 the toast says that 3 overlong titles were put into the body; with 0
        // it names the book.
        co_return ImportOutcome{result.truncatedTitleCount == 0
                                    ? QStringLiteral("导入《") + name + QStringLiteral("》成功")
                                    : QStringLiteral("导入成功，") +
                                          QString::number(result.truncatedTitleCount) +
                                          QStringLiteral("个过长标题已放入正文"),
                                true};
    }
    // Invalid data from an archive is put down to the backup. A common text falls through to the
    // general failure message below.
    if (result.status == BookImportWriteStatus::invalidData && dataFormat != BookImportFormat::commonText) {
        co_return ImportOutcome{QStringLiteral("备份数据已损坏或字段不符合要求，未执行导入"), false};
    }
    co_return ImportOutcome{QStringLiteral("导入《") + name + QStringLiteral("》失败"), false};
}
