// The contents of exports: book and chapter texts, and DOCX from the shipped template.
#include "entity/book/book_entity.h"
#include "extension/text_ext.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_archive_exporter.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/book_io_worker.h"
#include "services/book_io/common_book_text_codec.h"
#include "utils/log_util.h"

#include <QFile>
#include <QRegularExpression>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <zip.h>

namespace {

std::optional<QByteArray>& docxTemplateOverride() {
    static std::optional<QByteArray> bytes;
    return bytes;
}

QByteArray loadDocxTemplate() {
    if (docxTemplateOverride()) {
        return *docxTemplateOverride();
    }
    QFile file(BookIEUtil::docxTemplateAsset());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return file.readAll();
}

[[noreturn]] void failDocxZip(zip_error_t* error, const char* step) {
    throw BookMessageException(QString::fromUtf8(step) + QStringLiteral(": ") +
                               QString::fromUtf8(zip_error_strerror(error)));
}

struct DocxSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct DocxArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using DocxSourcePtr = std::unique_ptr<zip_source_t, DocxSourceFree>;

QByteArray readDocxEntry(zip_t* archive, zip_uint64_t index) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        failDocxZip(zip_get_error(archive), "open document part");
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const zip_int64_t read = zip_fread(file, buffer, sizeof buffer);
        if (read < 0) {
            failDocxZip(zip_file_get_error(file), "read document part");
        }
        if (read == 0) {
            return out;
        }
        out.append(buffer, qsizetype(read));
    }
}

// The whole content of a source that libzip has written the new archive into.
QByteArray readDocxSource(zip_source_t* source) {
    if (zip_source_open(source) < 0) {
        failDocxZip(zip_source_error(source), "open result");
    }
    QByteArray out;
    char buffer[65536];
    for (;;) {
        const zip_int64_t read = zip_source_read(source, buffer, sizeof buffer);
        if (read < 0) {
            zip_source_close(source);
            failDocxZip(zip_source_error(source), "read result");
        }
        if (read == 0) {
            break;
        }
        out.append(buffer, qsizetype(read));
    }
    zip_source_close(source);
    return out;
}

} // namespace

QCoro::Task<QString> BookIEUtil::generateExportBookContent(BookEntity book, bool dedicated,
                                                           BookExportScope scope, BookIoProgressRef progress,
                                                           int progressFrom) {
    if (dedicated) {
        QCoro::Task<QString> encoding = BookArchiveExporter::encode(std::move(book), progress, progressFrom);
        QString text = co_await std::move(encoding);
        co_return text;
    }
    // A long book's text is built off the UI thread, on the worker's own copy.
    auto future =
        runBookIoWorker([book = std::move(book), scope, progress, progressFrom] {
            return CommonBookTextCodec::encode(book, scope, progress.get(), progressFrom, 100);
        });
    BookIoWorkerOutcome<QString> outcome = co_await future;
    QString text = outcome.take();
    co_return text;
}

QString BookIEUtil::generateExportMultiChapterContent(const QList<ChapterEntity>& chapters) {
    QString out;
    for (const ChapterEntity& chapter : chapters) {
        out += chapter.title.value() + u'\n' + chapter.content + u'\n';
    }
    return out;
}

QString BookIEUtil::docxTemplateAsset() {
    return QStringLiteral(":/assets/other/template.docx");
}

void BookIEUtil::_setDocxTemplateForTesting(std::optional<QByteArray> bytes) {
    docxTemplateOverride() = std::move(bytes);
}

QCoro::Task<std::optional<QByteArray>> BookIEUtil::archiveToDocx(QString text) {
    const QByteArray templateBytes = loadDocxTemplate();
    auto future = runBookIoWorker([templateBytes, text] { return _generateDocxBytes(templateBytes, text); });
    BookIoWorkerOutcome<std::optional<QByteArray>> outcome = co_await future;
    std::optional<QByteArray> bytes = outcome.take();
    if (!bytes) {
        LogUtil::e(QStringLiteral("生成DOCX文件失败"));
    }
    co_return bytes;
}

std::optional<QByteArray> BookIEUtil::_generateDocxBytes(const QByteArray& templateBytes,
                                                         const QString& text) {
    try {
        zip_error_t error;
        zip_error_init(&error);
        // Kept alive by its own reference while the archive uses it: zip_close writes the new
        // archive back into this source.
        DocxSourcePtr source(zip_source_buffer_create(templateBytes.constData(),
                                                      zip_uint64_t(templateBytes.size()), 0, &error));
        if (!source) {
            failDocxZip(&error, "open template");
        }
        zip_t* opened = zip_open_from_source(source.get(), 0, &error);
        if (!opened) {
            failDocxZip(&error, "open template");
        }
        zip_source_keep(source.get());
        std::unique_ptr<zip_t, DocxArchiveDiscard> archive(opened);

        const zip_int64_t found = zip_name_locate(archive.get(), "word/document.xml", 0);
        if (found < 0) {
            LogUtil::consolePrint(QStringLiteral("生成DOCX文件失败: template.docx 缺少 word/document.xml"));
            return std::nullopt;
        }
        const auto index = zip_uint64_t(found);
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0) {
            failDocxZip(zip_get_error(archive.get()), "stat document part");
        }
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) != 0) {
            failDocxZip(zip_get_error(archive.get()), "read attributes");
        }

        const QString xml = QString::fromUtf8(readDocxEntry(archive.get(), index));
        // The buffer is handed to libzip, which frees it after zip_close.
        const QByteArray filled = TextExt::toUtf8(_replaceDocxPlaceholder(xml, text));
        void* data = malloc(size_t(filled.size()) + 1);
        if (!data) {
            throw std::bad_alloc();
        }
        memcpy(data, filled.constData(), size_t(filled.size()));
        zip_source_t* part = zip_source_buffer(archive.get(), data, zip_uint64_t(filled.size()), 1);
        if (!part) {
            free(data);
            failDocxZip(zip_get_error(archive.get()), "new document part");
        }
        if (zip_file_replace(archive.get(), index, part, 0) != 0) {
            zip_source_free(part);
            failDocxZip(zip_get_error(archive.get()), "replace document part");
        }
        if (stat.valid & ZIP_STAT_MTIME) {
            zip_file_set_mtime(archive.get(), index, stat.mtime, 0);
        }
        if (stat.valid & ZIP_STAT_COMP_METHOD) {
            zip_set_file_compression(archive.get(), index, zip_int32_t(stat.comp_method), 0);
        }
        zip_file_set_external_attributes(archive.get(), index, 0, opsys, attributes);

        zip_t* closing = archive.release();
        if (zip_close(closing) != 0) {
            zip_error_t* closeError = zip_get_error(closing);
            const QString reason = QString::fromUtf8(zip_error_strerror(closeError));
            zip_discard(closing);
            throw BookMessageException(QStringLiteral("write result: ") + reason);
        }
        return readDocxSource(source.get());
    } catch (const std::exception& e) {
        LogUtil::consolePrint(QStringLiteral("生成DOCX文件失败: ") + bookErrorText(e));
    }
    return std::nullopt;
}

QString BookIEUtil::_replaceDocxPlaceholder(const QString& xml, const QString& text) {
    static const QRegularExpression control(QStringLiteral("<w:sdtContent>([\\s\\S]*?)</w:sdtContent>"));
    static const QRegularExpression properties(QStringLiteral("<w:rPr>[\\s\\S]*?</w:rPr>"));
    const QRegularExpressionMatch match = control.match(xml);
    if (!match.hasMatch()) {
        throw BookMessageException(QStringLiteral("template.docx 缺少可替换的内容控件"));
    }
    const QRegularExpressionMatch props = properties.match(match.captured(1));
    const QString runProperties = props.hasMatch() ? props.captured(0) : QString();
    return xml.left(match.capturedStart(0)) + QStringLiteral("<w:sdtContent>") +
           _buildDocxTextRuns(text, runProperties) + QStringLiteral("</w:sdtContent>") +
           xml.mid(match.capturedEnd(0));
}

QString BookIEUtil::_buildDocxTextRuns(const QString& text, const QString& runProperties) {
    QString normalized = text;
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    const QString textRun =
        QStringLiteral("<w:r>") + runProperties + QStringLiteral("<w:t xml:space=\"preserve\">");
    if (lines.size() == 1 && lines.front().isEmpty()) {
        return textRun + QStringLiteral("</w:t></w:r>");
    }
    const QString lineBreak = QStringLiteral("<w:r>") + runProperties + QStringLiteral("<w:br/></w:r>");
    QString out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += lineBreak;
        }
        if (!lines[i].isEmpty()) {
            out += textRun + _escapeXml(lines[i]) + QStringLiteral("</w:t></w:r>");
        }
    }
    return out;
}

QString BookIEUtil::_escapeXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'&':
            out += QStringLiteral("&amp;");
            continue;
        case u'<':
            out += QStringLiteral("&lt;");
            continue;
        case u'>':
            out += QStringLiteral("&gt;");
            continue;
        case u'"':
            out += QStringLiteral("&quot;");
            continue;
        case u'\'':
            out += QStringLiteral("&apos;");
            continue;
        default:
            break;
        }
        // XML 1.0 has no form for other controls (not even as character references), nor for
        // U+FFFE and U+FFFF: a part holding one is rejected by every reader, ours included.
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0xFFFE || u == 0xFFFF) {
            continue;
        }
        out += c;
    }
    return out;
}
