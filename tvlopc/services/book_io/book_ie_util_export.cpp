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

// A function-local static that loadDocxTemplate reads and _setDocxTemplateForTesting writes; while
// it is unset, the shipped asset is used.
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
        // Empty bytes contain no word/document.xml, so an asset that cannot be opened ends as a
        // missing result in _generateDocxBytes and not as an exception here.
        return {};
    }
    return file.readAll();
}

// Throws the step and libzip's reason, as in "open template: " and the reason. Being noreturn, it
// lets callers go on with the checked pointer without an else branch.
[[noreturn]] void failDocxZip(zip_error_t* error, const char* step) {
    throw BookMessageException(QString::fromUtf8(step) + QStringLiteral(": ") +
                               QString::fromUtf8(zip_error_strerror(error)));
}

// Drops one reference to the source. The data goes with the last one, so an archive that holds its
// own reference can still use it.
struct DocxSourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
// Closes the archive without writing it, which is what should happen when an exception cuts the
// work short.
struct DocxArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using DocxSourcePtr = std::unique_ptr<zip_source_t, DocxSourceFree>;

QByteArray readDocxEntry(zip_t* archive, zip_uint64_t index) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) {
        failDocxZip(zip_get_error(archive), "open document part");
    }
    // Closes the entry on the normal return and on a throw alike. On a failed read the error text
    // is copied into the exception before unwinding closes the file it comes from.
    const std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> closer(file, zip_fclose);
    QByteArray out;
    char buffer[65536];
    for (;;) {
        // libzip hands out the unpacked bytes. A part of 100,000 bytes takes at least two reads,
        // 65,536 and 34,464, and a further one that returns 0 and ends the loop.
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
                                                           int progressFrom, QList<qsizetype>* titleStarts,
                                                           QList<BookTextVolumeSpan>* volumes) {
    // The archive path does not touch titleStarts or volumes, so they stay as the caller passed
    // them.
    if (dedicated) {
        QCoro::Task<QString> encoding = BookArchiveExporter::encode(std::move(book), progress, progressFrom);
        QString text = co_await std::move(encoding);
        co_return text;
    }
    // A long book's text is built off the UI thread, on the worker's own copy.
    auto future = runBookIoWorker([book = std::move(book), scope, progress, progressFrom] {
        // The worker fills lists of its own. The caller's are written only after the await, so no
        // other thread reaches them through the raw pointers.
        QList<qsizetype> starts;
        QList<BookTextVolumeSpan> spans;
        QString text =
            CommonBookTextCodec::encode(book, scope, progress.get(), progressFrom, 100, &starts, &spans);
        return std::tuple{std::move(text), std::move(starts), std::move(spans)};
    });
    BookIoWorkerOutcome<std::tuple<QString, QList<qsizetype>, QList<BookTextVolumeSpan>>> outcome =
        co_await future;
    // take() comes before both assignments, so a failed encoding leaves the caller's lists
    // unchanged.
    auto [text, starts, spans] = outcome.take();
    if (titleStarts) {
        *titleStarts = std::move(starts);
    }
    if (volumes) {
        *volumes = std::move(spans);
    }
    co_return text;
}

QString BookIEUtil::generateExportMultiChapterContent(const QList<ChapterEntity>& chapters,
                                                      QList<qsizetype>* titleStarts) {
    QString out;
    for (const ChapterEntity& chapter : chapters) {
        if (titleStarts) {
            // The length so far is the offset of the coming title, in UTF-16 code units. Title "A"
            // with the text "xy" takes 5 units with its two line feeds, so the starts are 0 and 5.
            // Entries are appended, so the list should come in empty.
            titleStarts->append(out.size());
        }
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

QCoro::Task<std::optional<QByteArray>> BookIEUtil::archiveToDocx(DocxExportContent content) {
    // The template is read before the worker starts, so the override is not touched from another
    // thread.
    const QByteArray templateBytes = loadDocxTemplate();
    auto future = runBookIoWorker(
        [templateBytes, content = std::move(content)] { return _generateDocxBytes(templateBytes, content); });
    BookIoWorkerOutcome<std::optional<QByteArray>> outcome = co_await future;
    std::optional<QByteArray> bytes = outcome.take();
    if (!bytes) {
        LogUtil::e(QStringLiteral("生成DOCX文件失败"));
    }
    co_return bytes;
}

namespace {

// Replaces the entry by the new text as UTF-8, with the template entry's time, compression
// and attributes; the entry keeps its place.
void replaceDocxEntry(zip_t* archive, zip_uint64_t index, const QString& text) {
    // The old entry's time, compression and attributes are fetched first, because after the
    // replacement the index stands for the new data.
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, index, 0, &stat) != 0) {
        failDocxZip(zip_get_error(archive), "stat part");
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) {
        failDocxZip(zip_get_error(archive), "read attributes");
    }
    // The buffer is handed to libzip, which frees it after zip_close.
    const QByteArray filled = TextExt::toUtf8(text);
    // The extra byte keeps the request above zero, since malloc(0) may return null and an empty
    // text would then look like a lack of memory.
    void* data = malloc(size_t(filled.size()) + 1);
    if (!data) {
        throw std::bad_alloc();
    }
    memcpy(data, filled.constData(), size_t(filled.size()));
    // The last argument, 1, passes the buffer to the source. If no source is made, nothing has
    // taken the buffer and it is freed here.
    zip_source_t* part = zip_source_buffer(archive, data, zip_uint64_t(filled.size()), 1);
    if (!part) {
        free(data);
        failDocxZip(zip_get_error(archive), "new part");
    }
    if (zip_file_replace(archive, index, part, 0) != 0) {
        // A successful replacement takes over the source; after a failed one it still belongs to
        // this function. Freeing it also frees the buffer, so free(data) must not be called here
        // as well.
        zip_source_free(part);
        failDocxZip(zip_get_error(archive), "replace part");
    }
    // stat.valid tells which fields libzip filled in, and only those are carried over to the new
    // entry.
    if (stat.valid & ZIP_STAT_MTIME) {
        zip_file_set_mtime(archive, index, stat.mtime, 0);
    }
    if (stat.valid & ZIP_STAT_COMP_METHOD) {
        zip_set_file_compression(archive, index, zip_int32_t(stat.comp_method), 0);
    }
    zip_file_set_external_attributes(archive, index, 0, opsys, attributes);
}

// The first element of the name in xml from `from` on: where it starts and ends, and where
// its content starts and ends (-1 for an empty element).
struct ElementSpan {
    qsizetype start = -1;
    qsizetype contentStart = -1;
    qsizetype contentEnd = -1;
    qsizetype end = -1;
};

// Searches the XML as plain text, without a parser. In "<a>xy</a>" the element a starts at 0, its
// content runs from 3 to 5, and the end is 9, one past the last character. When nothing fits, or a
// tag is not closed, all four positions are -1, so callers test start or contentStart before using
// the rest.
ElementSpan findElement(const QString& xml, QStringView name, qsizetype from = 0) {
    const QString open = QStringLiteral("<") + name.toString();
    for (qsizetype at = xml.indexOf(open, from); at >= 0; at = xml.indexOf(open, at + 1)) {
        const qsizetype after = at + open.size();
        // The name has to end here, otherwise looking for "w:sdt" would also stop at "w:sdtPr" or
        // "w:sdtContent".
        if (after >= xml.size() || (xml[after] != u'>' && xml[after] != u'/' && !xml[after].isSpace())) {
            continue;
        }
        const qsizetype close = xml.indexOf(u'>', after);
        if (close < 0) {
            return {};
        }
        // A self-closing tag has no content, so only its outer positions are set.
        if (xml[close - 1] == u'/') {
            return {at, -1, -1, close + 1};
        }
        const QString endTag = QStringLiteral("</") + name.toString() + QStringLiteral(">");
        const qsizetype endAt = xml.indexOf(endTag, close + 1);
        if (endAt < 0) {
            return {};
        }
        return {at, close + 1, endAt, endAt + endTag.size()};
    }
    return {};
}

} // namespace

// Opens the template in memory, replaces its two parts and reads the finished archive back from
// the same source. Each failure that throws, in the helpers too, ends in the one handler at the
// bottom.
std::optional<QByteArray> BookIEUtil::_generateDocxBytes(const QByteArray& templateBytes,
                                                         const DocxExportContent& content) {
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
        // On success the archive takes over a reference to the source; on failure it does not, and
        // the source pointer still frees it.
        zip_t* opened = zip_open_from_source(source.get(), 0, &error);
        if (!opened) {
            failDocxZip(&error, "open template");
        }
        // The second reference belongs to the source pointer. Without it, closing the archive
        // would free the source before the result could be read from it.
        zip_source_keep(source.get());
        // Declared after the source, so on an early exit the archive is discarded first and its
        // source released after it.
        std::unique_ptr<zip_t, DocxArchiveDiscard> archive(opened);

        const zip_int64_t found = zip_name_locate(archive.get(), "word/document.xml", 0);
        if (found < 0) {
            LogUtil::consolePrint(QStringLiteral("生成DOCX文件失败: template.docx 缺少 word/document.xml"));
            return std::nullopt;
        }
        const QString xml = QString::fromUtf8(readDocxEntry(archive.get(), zip_uint64_t(found)));
        replaceDocxEntry(archive.get(), zip_uint64_t(found), _replaceDocxPlaceholder(xml, content));
        const zip_int64_t core = zip_name_locate(archive.get(), "docProps/core.xml", 0);
        // The core properties are optional: a template without them still gives a document, just
        // without title and author.
        if (core >= 0) {
            const QString properties = QString::fromUtf8(readDocxEntry(archive.get(), zip_uint64_t(core)));
            replaceDocxEntry(archive.get(), zip_uint64_t(core),
                             _replaceDocxCoreProperties(properties, content.title, content.author));
        }

        // zip_close frees the archive when it succeeds, so the smart pointer has to let go first
        // or it would discard freed memory.
        zip_t* closing = archive.release();
        if (zip_close(closing) != 0) {
            zip_error_t* closeError = zip_get_error(closing);
            // After a failed close the archive still exists and owns the error, so the reason is
            // copied before the archive is discarded.
            const QString reason = QString::fromUtf8(zip_error_strerror(closeError));
            zip_discard(closing);
            throw BookMessageException(QStringLiteral("write result: ") + reason);
        }
        // The new archive is in the source only once zip_close has succeeded.
        return readDocxSource(source.get());
    } catch (const std::exception& e) {
        LogUtil::consolePrint(QStringLiteral("生成DOCX文件失败: ") + bookErrorText(e));
    }
    return std::nullopt;
}

QString BookIEUtil::_replaceDocxPlaceholder(const QString& xml, const DocxExportContent& content) {
    // The first content control and the paragraph that holds it, if one does: the paragraph
    // gives the properties of every body paragraph, the control's first run properties those
    // of every body run. The body goes in place of that paragraph (or of a control standing
    // on its own), so that no control is left around it.
    const ElementSpan control = findElement(xml, u"w:sdt");
    const ElementSpan inner =
        control.contentStart >= 0 ? findElement(xml, u"w:sdtContent", control.contentStart) : ElementSpan{};
    // Refuses a control that is missing or empty, and a content element that lies past the
    // control's end and so belongs to a later one.
    if (inner.contentStart < 0 || inner.end > control.end) {
        throw BookMessageException(QStringLiteral("template.docx 缺少可替换的内容控件"));
    }
    static const QRegularExpression properties(QStringLiteral("<w:rPr>[\\s\\S]*?</w:rPr>"));
    // Only the control's content is searched, so run properties from the control's own settings
    // are not picked up. The lazy pattern stops at the first closing tag.
    const QRegularExpressionMatch runMatch =
        properties.match(xml.mid(inner.contentStart, inner.contentEnd - inner.contentStart));
    const QString runProperties = runMatch.hasMatch() ? runMatch.captured(0) : QString();

    qsizetype replaceStart = control.start;
    qsizetype replaceEnd = control.end;
    QString paragraphProperties;
    // The two spellings, with and without attributes, keep "<w:pPr>" from being taken for a
    // paragraph. The later of the two is the nearest paragraph start before the control.
    const qsizetype open = qMax(xml.lastIndexOf(QStringLiteral("<w:p>"), control.start),
                                xml.lastIndexOf(QStringLiteral("<w:p "), control.start));
    const qsizetype lastClose = xml.lastIndexOf(QStringLiteral("</w:p>"), control.start);
    const qsizetype close = xml.indexOf(QStringLiteral("</w:p>"), control.end);
    // The control lies inside a paragraph when the nearest start tag before it comes after the
    // last end tag before it, meaning that the paragraph is still open. Otherwise just the control
    // itself is replaced.
    if (open >= 0 && open > lastClose && close >= 0) {
        replaceStart = open;
        // 6 is the length of "</w:p>", so the end tag is replaced along with the rest of the
        // paragraph.
        replaceEnd = close + 6;
        const ElementSpan pPr = findElement(xml, u"w:pPr", open);
        // Properties that end after the control's start are not those of the enclosing paragraph,
        // so they are left out.
        if (pPr.start >= 0 && pPr.end <= control.start) {
            paragraphProperties = xml.mid(pPr.start, pPr.end - pPr.start);
        }
    }
    return xml.left(replaceStart) + _buildDocxParagraphs(content, paragraphProperties, runProperties) +
           xml.mid(replaceEnd);
}

// Goes through the text line by line with two iterators, one over the title starts and one over
// the volumes. Neither ever steps back, which is why both lists have to be ascending. An empty
// text still gives one empty paragraph.
QString BookIEUtil::_buildDocxParagraphs(const DocxExportContent& content, const QString& paragraphProperties,
                                         const QString& runProperties) {
    const QString& text = content.text;
    const QString bodyOpen = QStringLiteral("<w:p>") + paragraphProperties;
    const QString bodyRun =
        QStringLiteral("<w:r>") + runProperties + QStringLiteral("<w:t xml:space=\"preserve\">");
    // Headings take none of the template paragraph's or run's properties, so their look comes from
    // the document's Heading1 and Heading2 styles.
    auto headingOpen = [](int level) {
        return QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Heading%1\"/></w:pPr><w:r><w:t xml:space=\"preserve\">")
            .arg(level);
    };
    const QString runClose = QStringLiteral("</w:t></w:r>");
    QString out;
    out.reserve(text.size() + text.size() / 2 + 256);
    auto titles = content.titleStarts.cbegin();
    auto volume = content.volumes.cbegin();
    qsizetype at = 0;
    for (;;) {
        qsizetype end = at;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') {
            ++end;
        }
        // Passes over starts that lie before this line, such as that of the title just written.
        // They still count in the index below, so the numbering agrees with firstTitle.
        while (titles != content.titleStarts.cend() && *titles < at) {
            ++titles;
        }
        const QString line = text.mid(at, end - at);
        // A title line without text is written as an empty body paragraph, not as an empty
        // heading.
        if (titles != content.titleStarts.cend() && *titles == at && !line.isEmpty()) {
            const qsizetype index = titles - content.titleStarts.cbegin();
            // Moves past volumes that end before this title. One with firstTitle 2 and count 3
            // covers titles 2, 3 and 4, and is left behind at title 5, as 2 + 3 <= 5.
            while (volume != content.volumes.cend() && volume->firstTitle + volume->count <= index) {
                ++volume;
            }
            // A title between two volumes, or before the first, fails this test and becomes a
            // plain Heading 1.
            if (volume != content.volumes.cend() && volume->firstTitle <= index) {
                // The volume's heading is a paragraph of its own, written just before the first of
                // its chapters.
                if (volume->firstTitle == index) {
                    out += headingOpen(1);
                    out += _escapeXml(volume->title);
                    out += runClose + QStringLiteral("</w:p>");
                }
                // The chapter's own title: the line without the volume the text names.
                const QString suffix = QStringLiteral(" | ") + volume->title;
                out += headingOpen(2);
                // With the volume "Vol", the line "Start | Vol" loses its last 6 characters and
                // leaves "Start". The size test keeps a line made of the suffix alone from
                // becoming an empty heading.
                out += _escapeXml(line.endsWith(suffix) && line.size() > suffix.size() ? line.chopped(suffix.size())
                                                                                      : line);
            } else {
                out += headingOpen(1);
                out += _escapeXml(line);
            }
            out += runClose;
        } else {
            out += bodyOpen;
            // An empty line has no run but keeps its paragraph, so blank lines in the text stay
            // visible in the document.
            if (!line.isEmpty()) {
                out += bodyRun;
                out += _escapeXml(line);
                out += runClose;
            }
        }
        out += QStringLiteral("</w:p>");
        // Tested after the paragraph is written, so a last line without a line end is kept. A text
        // that ends with a line feed gets one more, empty paragraph.
        if (end >= text.size()) {
            break;
        }
        // CR LF is stepped over as one line end: in "a\r\nb" the first line ends at 1 and the next
        // begins at 3, with no empty paragraph between.
        at = end + (text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? 2 : 1);
    }
    return out;
}

QString BookIEUtil::_replaceDocxCoreProperties(const QString& xml, const QString& title,
                                               const QString& author) {
    QString out = xml;
    // Replaces the whole element, so its old attributes go too and an empty one is handled the
    // same way. A missing element is added just before the root's end tag; without that tag the
    // XML stays as it is.
    auto set = [&out](QStringView name, const QString& value) {
        const QString element = QStringLiteral("<") + name.toString() + QStringLiteral(">") +
                                _escapeXml(value) + QStringLiteral("</") + name.toString() +
                                QStringLiteral(">");
        // Searched in the current text on each call, because setting the title shifts the position
        // of what follows it.
        const ElementSpan found = findElement(out, name);
        if (found.start >= 0) {
            out.replace(found.start, found.end - found.start, element);
            return;
        }
        const qsizetype close = out.lastIndexOf(QStringLiteral("</cp:coreProperties>"));
        if (close >= 0) {
            out.insert(close, element);
        }
    };
    set(u"dc:title", title);
    set(u"dc:creator", author);
    return out;
}

QString BookIEUtil::_escapeXml(const QString& text) {
    QString out;
    out.reserve(text.size());
    // One pass over the input, so the "&" of an entity just written is not escaped again: "a<b&c"
    // becomes "a&lt;b&amp;c". Inside the switch, continue goes on to the next character and skips
    // the plain append at the end of the loop.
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
