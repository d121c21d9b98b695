#include "services/book_io/docx_file_text_extractor.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_import_text_decoder.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/common_book_text_codec.h"
#include "services/book_io/docx_text_util.h"

#include <QStringDecoder>
#include <QXmlStreamReader>
#include <memory>
#include <optional>
#include <zip.h>

namespace {

const QString structureInvalid = QStringLiteral("DOCX文件结构无效");
const QString tooLarge = QStringLiteral("DOCX内容过大，无法导入");

[[noreturn]] void failZip(zip_error_t* error) {
    const QString reason = QString::fromUtf8(zip_error_strerror(error));
    throw BookFormatException(QStringLiteral("DOCX压缩包已损坏: ") + reason);
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};

// The length of the UTF-8 sequence a lead byte starts; 0 for any other byte.
int sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    if (lead >= 0xE0) {
        return lead <= 0xEF ? 3 : 0;
    }
    return lead >= 0xC0 ? 2 : 0;
}

// One part as text, piece by piece as the inflater gives it: the bound is counted on what
// comes out, and a sequence cut by the end of a piece waits for the next one, so that only
// the part's true end can leave one unfinished.
class PartText {
public:
    PartText(zip_t* archive, zip_int64_t index, qsizetype maxBytes, std::optional<QString> invalidMessage)
        : _maxBytes(maxBytes), _invalidMessage(std::move(invalidMessage)) {
        _file = zip_fopen_index(archive, zip_uint64_t(index), 0);
        if (!_file) {
            failZip(zip_get_error(archive));
        }
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A declared size past the bound is refused at once. Below it the declared size may
        // lie, so the bound is checked on what actually comes out of the inflater.
        if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
            stat.size > zip_uint64_t(maxBytes)) {
            zip_fclose(_file);
            throw BookTooLargeException(tooLarge);
        }
    }
    ~PartText() { zip_fclose(_file); }
    PartText(const PartText&) = delete;
    PartText& operator=(const PartText&) = delete;

    bool next(QString& piece) {
        if (_ended) {
            return false;
        }
        char buffer[1 << 16];
        const zip_int64_t read = zip_fread(_file, buffer, sizeof buffer);
        if (read < 0) {
            failZip(zip_file_get_error(_file));
        }
        _total += read;
        if (_total > _maxBytes) {
            throw BookTooLargeException(tooLarge);
        }
        QByteArray bytes = std::exchange(_carry, QByteArray());
        bytes.append(buffer, qsizetype(read));
        if (read == 0) {
            _ended = true;
        } else {
            // Keep back an unfinished last sequence.
            for (qsizetype back = 1; back <= 3 && back <= bytes.size(); ++back) {
                const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
                if ((byte & 0xC0) != 0x80) {
                    if (sequenceLength(byte) > back) {
                        _carry = bytes.right(back);
                        bytes.chop(back);
                    }
                    break;
                }
            }
        }
        // A mark at the very start is no text; a U+FEFF at the start of a later piece is.
        QStringConverter::Flags flags = QStringConverter::Flag::Stateless;
        if (_started) {
            flags |= QStringConverter::Flag::ConvertInitialBom;
        }
        _started = _started || !bytes.isEmpty();
        QStringDecoder decoder(QStringConverter::Utf8, flags);
        piece = decoder.decode(bytes);
        if (decoder.hasError() && _invalidMessage) {
            throw BookFormatException(*_invalidMessage);
        }
        return !_ended || !piece.isEmpty();
    }

private:
    zip_file_t* _file = nullptr;
    qsizetype _maxBytes;
    std::optional<QString> _invalidMessage;
    qint64 _total = 0;
    QByteArray _carry;
    bool _started = false;
    bool _ended = false;
};

// Whether one of the compound file's directory entries names a stream so. Entries are 128
// bytes on 128-byte bounds after the 512-byte header: a UTF-16 name, its length in bytes
// with the terminator, and the object type (2 for a stream).
bool holdsStream(const QByteArray& bytes, QStringView name) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype nameBytes = (name.size() + 1) * 2;
    for (qsizetype at = 512; at + 128 <= bytes.size(); at += 128) {
        const int length = data[at + 64] | data[at + 65] << 8;
        if (length != nameBytes || data[at + 66] != 2) {
            continue;
        }
        bool same = true;
        for (qsizetype i = 0; i < name.size() && same; ++i) {
            const char16_t unit = char16_t(data[at + 2 * i] | data[at + 2 * i + 1] << 8);
            same = QChar(unit).toLower() == name[i].toLower();
        }
        if (same) {
            return true;
        }
    }
    return false;
}

// Word's password protection keeps the package encrypted inside a compound file, and an
// older Word document is one: both start with its signature, not with a ZIP's.
void refuseCompoundFile(const QByteArray& bytes) {
    static const QByteArray signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (!bytes.startsWith(signature)) {
        return;
    }
    if (holdsStream(bytes, u"EncryptionInfo")) {
        throw BookRefusalException(DocxFileTextExtractor::encryptedMessage());
    }
    if (holdsStream(bytes, u"WordDocument")) {
        throw BookRefusalException(DocxFileTextExtractor::legacyDocMessage());
    }
}

// An entry's name as its archiver wrote it: UTF-8, else the local code page (GBK on Chinese
// Windows), else libzip's guess.
QString entryName(zip_t* archive, zip_uint64_t index) {
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw) {
        return {};
    }
    const QByteArray bytes(raw);
    if (const std::optional<QString> decoded = BookImportTextDecoder::_decodeUtf8(bytes)) {
        return *decoded;
    }
    if (const std::optional<QString> decoded = BookImportTextDecoder::_decodeGbk(bytes)) {
        return *decoded;
    }
    const char* guessed = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    return guessed ? QString::fromUtf8(guessed) : QString();
}

// A ZIP that holds a Word document instead of being one, renamed .docx: the writer is told
// to unpack it.
void refuseZipOfDocument(zip_t* archive) {
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const QString name = entryName(archive, zip_uint64_t(i));
        const QString base = name.mid(name.lastIndexOf(u'/') + 1);
        if (base.size() > 5 && base.endsWith(QStringLiteral(".docx"), Qt::CaseInsensitive)) {
            throw BookRefusalException(DocxFileTextExtractor::zipOfDocumentMessage(base));
        }
    }
}

// The title and author the package's core properties name; a part that cannot be read
// names none.
std::pair<QString, QString> coreProperties(zip_t* archive) {
    const zip_int64_t index = zip_name_locate(archive, "docProps/core.xml", 0);
    if (index < 0) {
        return {};
    }
    try {
        PartText part(archive, index, 1 << 20, std::nullopt);
        QString xml;
        QString piece;
        while (part.next(piece)) {
            xml += piece;
        }
        QXmlStreamReader reader(xml);
        QString title;
        QString author;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::DTD) {
                return {};
            }
            if (reader.isStartElement() && (reader.name() == u"title" || reader.name() == u"creator")) {
                const bool isTitle = reader.name() == u"title";
                QString value = reader.readElementText(QXmlStreamReader::SkipChildElements);
                value.replace(u'\r', u' ').replace(u'\n', u' ');
                (isTitle ? title : author) = BookIoText::trim(value);
            }
        }
        if (reader.hasError()) {
            return {};
        }
        return {title, author};
    } catch (...) {
    }
    return {};
}

// Text without a book header of its own gets one from the core properties' title: a book
// exported as chapters comes back under its name and author. It is written as "书名：", not
// as the text export's 《》 line, so that no " | " in a heading is taken for a volume.
QString withCoreHeader(QString text, zip_t* archive) {
    if (CommonBookTextCodec::hasBookHeader(text)) {
        return text;
    }
    const auto [title, author] = coreProperties(archive);
    if (title.isEmpty()) {
        return text;
    }
    QString header = QStringLiteral("书名：") + title + u'\n';
    if (!author.isEmpty()) {
        header += QStringLiteral("作者：") + author + u'\n';
    }
    return header + u'\n' + text;
}

} // namespace

QString DocxFileTextExtractor::extract(const QByteArray& bytes, bool includeStructureMarkers) {
    refuseCompoundFile(bytes);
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
            refuseZipOfDocument(opened);
            throw BookFormatException(QStringLiteral("DOCX内容类型缺失"));
        }
        const zip_int64_t documentIndex = zip_name_locate(opened, "word/document.xml", 0);
        if (documentIndex < 0) {
            throw BookFormatException(QStringLiteral("DOCX正文缺失"));
        }
        PartText document(opened, documentIndex, maxPartBytes, QStringLiteral("DOCX正文不是有效的UTF-8文本"));
        const DocxTextUtil::PartReader documentPieces = [&](QString& piece) { return document.next(piece); };
        // Styles and numbering tell headings, their numbers and hidden text in both modes;
        // without markers they only help, and a broken one counts as absent.
        const zip_int64_t stylesIndex = zip_name_locate(opened, "word/styles.xml", 0);
        const zip_int64_t numberingIndex = zip_name_locate(opened, "word/numbering.xml", 0);
        // Malformed sequences of the styles and the numbering become replacement characters.
        std::optional<PartText> styles;
        std::optional<PartText> numbering;
        if (stylesIndex >= 0) {
            styles.emplace(opened, stylesIndex, maxPartBytes, std::nullopt);
        }
        if (numberingIndex >= 0) {
            numbering.emplace(opened, numberingIndex, maxPartBytes, std::nullopt);
        }
        const DocxTextUtil::PartReader stylesPieces = [&](QString& piece) { return styles->next(piece); };
        const DocxTextUtil::PartReader numberingPieces = [&](QString& piece) { return numbering->next(piece); };
        QString text = DocxTextUtil::extractText(documentPieces, styles ? &stylesPieces : nullptr,
                                                 includeStructureMarkers,
                                                 numbering ? &numberingPieces : nullptr);
        if (!includeStructureMarkers) {
            return text;
        }
        return withCoreHeader(std::move(text), opened);
    } catch (const BookFormatException&) {
        throw;
    } catch (...) {
        throw BookFormatException(structureInvalid);
    }
}
