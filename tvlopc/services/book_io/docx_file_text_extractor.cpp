#include "services/book_io/docx_file_text_extractor.h"

#include "model/book_format_exception.h"
#include "services/book_io/docx_text_util.h"

#include <QStringDecoder>
#include <memory>
#include <optional>
#include <zip.h>

namespace {

const QString structureInvalid = QStringLiteral("DOCX文件结构无效");

[[noreturn]] void failZip(zip_error_t* error) {
    const QString reason = QString::fromUtf8(zip_error_strerror(error));
    throw BookFormatException(QStringLiteral("DOCX压缩包已损坏: ") + reason);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

} // namespace

std::string DocxFileTextExtractor::_readPart(void* handle, qint64 index, qsizetype maxBytes) {
    auto* archive = static_cast<zip_t*>(handle);
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (!file) {
        failZip(zip_get_error(archive));
    }
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string out;
    // A declared size past the bound is refused at once. Below it the declared size may
    // lie, so the bound is checked on what actually comes out of the inflater (and the
    // buffer only grows with what came out).
    if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        stat.size > zip_uint64_t(maxBytes)) {
        throw BookFormatException(structureInvalid);
    }
    char buffer[1 << 16];
    for (;;) {
        const zip_int64_t read = zip_fread(file, buffer, sizeof buffer);
        if (read < 0) {
            failZip(zip_file_get_error(file));
        }
        if (read == 0) {
            break;
        }
        if (qsizetype(out.size()) + read > maxBytes) {
            throw BookFormatException(structureInvalid);
        }
        out.append(buffer, size_t(read));
    }
    return out;
}

QString DocxFileTextExtractor::extract(const QByteArray& bytes, bool includeStructureMarkers) {
    if (bytes.size() < 4 || bytes[0] != 0x50 || bytes[1] != 0x4B) {
        throw BookFormatException(QStringLiteral("DOCX文件头无效"));
    }
    try {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source =
            zip_source_buffer_create(bytes.constData(), zip_uint64_t(bytes.size()), 0, &error);
        if (!source) {
            failZip(&error);
        }
        zip_t* opened = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!opened) {
            zip_source_free(source);
            failZip(&error);
        }
        const std::unique_ptr<zip_t, ArchiveCloser> archive(opened);
        if (zip_get_num_entries(opened, 0) <= 0 || zip_name_locate(opened, "[Content_Types].xml", 0) < 0) {
            throw BookFormatException(QStringLiteral("DOCX内容类型缺失"));
        }
        const zip_int64_t documentIndex = zip_name_locate(opened, "word/document.xml", 0);
        if (documentIndex < 0) {
            throw BookFormatException(QStringLiteral("DOCX正文缺失"));
        }
        std::string documentBytes = _readPart(opened, documentIndex, maxPartBytes);
        QStringDecoder strict(QStringConverter::Utf8);
        QString document =
            strict.decode(QByteArrayView(documentBytes.data(), qsizetype(documentBytes.size())));
        documentBytes = std::string();
        if (strict.hasError()) {
            throw BookFormatException(QStringLiteral("DOCX正文不是有效的UTF-8文本"));
        }
        if (!includeStructureMarkers) {
            return DocxTextUtil::extractDocumentText(document);
        }
        std::optional<QString> styles;
        const zip_int64_t stylesIndex = zip_name_locate(opened, "word/styles.xml", 0);
        if (stylesIndex >= 0) {
            const std::string stylesBytes = _readPart(opened, stylesIndex, maxPartBytes);
            styles = QString::fromUtf8(stylesBytes.data(), qsizetype(stylesBytes.size()));
        }
        return DocxTextUtil::extractImportText(document, styles);
    } catch (const BookFormatException&) {
        throw;
    } catch (...) {
        throw BookFormatException(structureInvalid);
    }
}
