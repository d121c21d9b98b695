/*
 * Chains the file picker to a read off the calling thread: pickTextContent gets a path and awaits
 * readTextFile, which reads and decodes in one job. An unreadable file comes back from the job as
 * a flag and becomes an exception only in the coroutine.
 */
#include "services/sensitive/sensitive_word_file_import_util.h"

#include "platform/file_picker/file_picker.h"
#include "services/book_io/book_import_text_decoder.h"

#include <QFile>
#include <QtConcurrent/QtConcurrent>
#include <qcoro/qcorofuture.h>

#include <stdexcept>

QString SensitiveWordFileImportUtil::_decodeTextBytes(const QByteArray& bytes) {
    // UTF-8 has to come first: many UTF-8 byte sequences are also valid GBK and would decode into
    // wrong characters.
    if (std::optional<QString> utf8 = BookImportTextDecoder::_decodeUtf8(bytes)) {
        return *utf8;
    }
    if (std::optional<QString> gbk = BookImportTextDecoder::_decodeGbk(bytes)) {
        return *gbk;
    }
    return QString::fromUtf8(bytes);
}

QCoro::Task<QString> SensitiveWordFileImportUtil::readTextFile(QString path) {
    struct Read {
        bool ok = false;
        QString text;
    };
    // The path is captured by value because the job runs on another thread.
    QFuture<Read> reading = QtConcurrent::run([path] {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return Read{};
        }
        return Read{true, _decodeTextBytes(file.readAll())};
    });
    const Read read = co_await reading;
    if (!read.ok) {
        throw std::runtime_error("无法读取所选的txt文件");
    }
    co_return read.text;
}

QCoro::Task<std::optional<QString>> SensitiveWordFileImportUtil::pickTextContent() {
    FilePickerTypeGroup group;
    group.label = QStringLiteral("text");
    group.extensions = {QStringLiteral("txt")};
    const std::optional<QString> path = FilePicker::instance().openFile(group);
    // An empty path counts as a cancel, not as a read error.
    if (!path || path->isEmpty()) {
        co_return std::nullopt;
    }
    QCoro::Task<QString> reading = readTextFile(*path);
    QString text = co_await std::move(reading);
    co_return text;
}
