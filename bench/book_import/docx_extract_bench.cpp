// The DOCX text extraction alone (the library, no database): its time and the peak resident
// memory above the start, for a small bomb of white space (document.xml and styles.xml of
// 260 MB each, about a MiB zipped) and for manuscripts as Word writes a long-edited file (a
// run per clause, each with its rsid, East Asian font hint and language): 4.5 million
// characters, and one near 20 MiB zipped, whose elements and inflated size the bounds must
// admit. Also the DOCX export of the 4.5 M-character book: its time and size.
#include "services/book_io/book_ie_util.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "services/book_io/docx_text_util.h"
#include "support/bench_kit.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstring>
#include <zip.h>

namespace {

// A double, so that dividing byte counts by it in the counters keeps the fraction of a MiB.
constexpr double mib = 1024.0 * 1024.0;

// A part of head + `count` spaces + tail, made as it is deflated.
struct Spaces {
    QByteArray head;
    qint64 count = 0;
    QByteArray tail;
    // The read position over head, spaces and tail taken as one run of bytes; opening the source
    // sets it back to 0.
    qint64 at = 0;
};

// The libzip source callback behind a Spaces part: libzip calls it with one command at a time
// while the archive is being written. The bytes are computed from the position, so a part of
// hundreds of megabytes is never held in memory whole.
zip_int64_t spaceBytes(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<Spaces*>(state);
    const qint64 total = s->head.size() + s->count + s->tail.size();
    switch (command) {
    case ZIP_SOURCE_OPEN:
        s->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        // The last read is cut to what is left; once everything has been handed out n is 0, which
        // libzip takes as the end of the data.
        const qint64 n = std::min<qint64>(qint64(length), total - s->at);
        auto* out = static_cast<char*>(data);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 at = s->at + i;
            // With the 22-byte head of the styles part and 260,000,000 spaces, positions 0 to 21
            // come from the head, 22 to 260,000,021 are spaces, and position 260,000,022 is
            // tail[0].
            out[i] = at < s->head.size()              ? s->head[at]
                     : at < s->head.size() + s->count ? ' '
                                                       : s->tail[at - s->head.size() - s->count];
        }
        s->at += n;
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* stat = static_cast<zip_stat_t*>(data);
        zip_stat_init(stat);
        stat->size = zip_uint64_t(total);
        // libzip heeds just those fields whose bit is set in valid, so the size counts only with
        // this flag.
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
        // The source owns its Spaces, allocated in zipOf, and this command is the last it gets.
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // The list of supported commands ends at the negative value.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// The parts: a byte array each, or spaces between a head and a tail.
QByteArray zipOf(const std::vector<std::pair<const char*, QByteArray>>& parts,
                 const std::vector<std::pair<const char*, Spaces>>& spaced = {}) {
    // The directory and the archive in it are removed when this goes out of scope, so the file is
    // read back into memory before the return.
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("p.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : parts) {
        // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it, and
        // reads it in zip_close, so the byte arrays in parts must outlive that call.
        zip_source_t* source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    }
    for (const auto& [name, spaces] : spaced) {
        // A heap copy, because the callback changes the position and the source frees its state
        // itself.
        zip_source_t* source = zip_source_function(archive, spaceBytes, new Spaces(spaces));
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
    // The compression and the writing happen here, including the calls to spaceBytes; the calls
    // above just register the parts.
    if (zip_close(archive) != 0) {
        throw std::runtime_error("writing the DOCX failed");
    }
    QFile file(QString::fromLocal8Bit(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

const char* documentHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)";
const char* documentTail = R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";

// Chinese Word's styles: 标题 1 under the id "1".
QByteArray wordStyles() {
    return QStringLiteral(
               R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
               R"(<w:style w:type="paragraph" w:default="1" w:styleId="a"><w:name w:val="Normal"/></w:style>)"
               R"(<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="a"/><w:pPr><w:outlineLvl w:val="0"/></w:pPr></w:style></w:styles>)")
        .toUtf8();
}

QByteArray rsid(QRandomGenerator& random) {
    // The value lies between 0x100000 and 0xEFFFFF, always six hex digits, so the padding gives
    // eight, from 00100000 to 00EFFFFF.
    return QByteArray::number(0x00100000 + random.bounded(0x00E00000), 16).toUpper().rightJustified(8, '0');
}

struct Manuscript {
    QByteArray document;
    // Counts the body paragraphs with their punctuation, not the chapter titles.
    qint64 characters = 0;
    // Tallied by hand beside each piece of markup in wordForm; a change to the markup must change
    // the matching number.
    qint64 elements = 0;
    QString text; // the same book as common text, for the export
};

// Chapters of paragraphs of clauses of about ten ideographs, each clause its own run.
Manuscript wordForm(qint64 characters) {
    // The fixed seed makes the same book on every run, so results can be compared.
    QRandomGenerator random(17);
    Manuscript m;
    m.document = documentHead;
    m.text = QStringLiteral("《长篇》\n作者：某人\n\n");
    int chapter = 0;
    // A paragraph adds 100 characters and a full chapter 3,000, so 4,500,000 characters make
    // 45,000 paragraphs in 1,500 chapters. The inner loop tests the target too, so the last
    // chapter may be shorter.
    while (m.characters < characters) {
        const QString title = QStringLiteral("第%1章 风起").arg(++chapter);
        m.document += R"(<w:p w:rsidR=")" + rsid(random) + R"(" w:rsidRDefault=")" + rsid(random) +
                      R"("><w:pPr><w:pStyle w:val="1"/></w:pPr><w:r><w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr><w:t>)" +
                      title.toUtf8() + "</w:t></w:r></w:p>";
        // p, pPr, pStyle, r, rPr, rFonts and t.
        m.elements += 7;
        m.text += title + u'\n';
        for (int p = 0; p < 30 && m.characters < characters; ++p) {
            m.document += R"(<w:p w:rsidR=")" + rsid(random) + R"(" w:rsidRDefault=")" + rsid(random) + R"(" w:rsidP=")" +
                          rsid(random) +
                          R"("><w:pPr><w:ind w:firstLineChars="200" w:firstLine="480"/><w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr></w:pPr>)";
            // p, pPr, ind, rPr and rFonts; the runs are counted as they are added.
            m.elements += 5;
            QString line;
            for (int c = 0; c < 10; ++c) {
                QString clause;
                for (int i = 0; i < 9; ++i) {
                    // Code points 0x4E00 to 0x59B7, three bytes each in UTF-8. The range leaves
                    // out 第 (0x7B2C), so no paragraph can begin like a chapter title, which the
                    // heading search of the export relies on.
                    clause += QChar(0x4E00 + random.bounded(3000));
                }
                clause += c == 9 ? QStringLiteral("。") : QStringLiteral("，");
                m.document += R"(<w:r w:rsidRPr=")" + rsid(random) +
                              R"("><w:rPr><w:rFonts w:hint="eastAsia"/><w:lang w:eastAsia="zh-CN"/></w:rPr><w:t>)" +
                              clause.toUtf8() + "</w:t></w:r>";
                // r, rPr, rFonts, lang and t.
                m.elements += 5;
                line += clause;
            }
            m.document += "</w:p>";
            m.characters += line.size();
            m.text += line + u'\n';
        }
    }
    m.document += documentTail;
    // document and body from the head, sectPr and pgSz from the tail. For 4.5 million characters
    // the total is 1,500 × 7 + 45,000 × 55 + 4 = 2,485,504.
    m.elements += 4;
    return m;
}

// Extraction's time and the peak above where it started.
void measureExtraction(benchmark::State& state, const QByteArray& docx) {
    double peakAbove = 0;
    qsizetype characters = 0;
    for (auto _ : state) {
        tvlo::bench::resetPeakRss();
        // Taken after the reset and with the DOCX already in memory, so the archive's own bytes
        // are part of the start and not of the reported growth.
        const double start = tvlo::bench::procStatusKb("VmRSS:") / 1024.0;
        try {
            characters = DocxFileTextExtractor::extract(docx, true).size();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        // VmHWM is the kernel's high-water mark, so it still covers the extracted text, which is
        // already freed here.
        peakAbove = tvlo::bench::procStatusKb("VmHWM:") / 1024.0 - start;
    }
    state.counters["docx_mb"] = double(docx.size()) / mib;
    state.counters["text_chars_m"] = double(characters) / 1e6;
    state.counters["peak_above_start_mb"] = peakAbove;
}

void BM_ExtractWhiteSpaceBomb(benchmark::State& state) {
    const qint64 spaces = 260'000'000;
    // Built before the timed loop. In the document the spaces stand between the closed paragraph
    // and the section properties, outside any text run.
    const QByteArray docx = zipOf(
        {{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}},
        {{"word/document.xml",
          Spaces{QByteArray(documentHead) + "<w:p><w:r><w:t>正文</w:t></w:r></w:p>", spaces, documentTail}},
         {"word/styles.xml", Spaces{"<w:styles xmlns:w=\"u\">", spaces, "</w:styles>"}}});
    measureExtraction(state, docx);
}

// 0: 4.5 million characters; 1: the largest that stays within 20 MiB zipped.
void BM_ExtractWordManuscript(benchmark::State& state) {
    Manuscript m = wordForm(state.range(0) == 0 ? 4'500'000 : 10'400'000);
    const QByteArray docx = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                                   {"word/document.xml", m.document},
                                   {"word/styles.xml", wordStyles()}});
    // The sizes must be recorded before the buffers are cleared below.
    state.counters["document_xml_mb"] = double(m.document.size()) / mib;
    state.counters["elements_m"] = double(m.elements) / 1e6;
    // The bounds are reported beside the measured values, so the room left under them can be read
    // from one run.
    state.counters["element_bound_m"] = double(DocxTextUtil::maxElements) / 1e6;
    state.counters["part_bound_mb"] = double(DocxFileTextExtractor::maxPartBytes) / mib;
    // The archive holds its own compressed copy, so the XML and the plain text are released before
    // the measurement takes its start.
    m.document.clear();
    m.document.squeeze();
    m.text.clear();
    m.text.squeeze();
    measureExtraction(state, docx);
}

void BM_ExportWordManuscript(benchmark::State& state) {
    const Manuscript m = wordForm(4'500'000);
    DocxExportContent content{m.text, {}, QStringLiteral("长篇"), QStringLiteral("某人")};
    // The first title follows the book's header lines and is found by its first character; later
    // ones are found by the line break before them. That match points at the line break, so the
    // start is one further on.
    for (qsizetype at = m.text.indexOf(QStringLiteral("第")); at >= 0;
         at = m.text.indexOf(QStringLiteral("\n第"), at + 1)) {
        content.titleStarts << (m.text[at] == u'\n' ? at + 1 : at);
    }
    QFile file(BookIEUtil::docxTemplateAsset());
    file.open(QIODevice::ReadOnly);
    const QByteArray templateBytes = file.readAll();
    qsizetype size = 0;
    for (auto _ : state) {
        const std::optional<QByteArray> bytes = BookIEUtil::_generateDocxBytes(templateBytes, content);
        // An export that yields nothing shows as a docx_mb of 0 instead of stopping the benchmark.
        size = bytes ? bytes->size() : 0;
    }
    state.counters["docx_mb"] = double(size) / mib;
    state.counters["headings"] = double(content.titleStarts.size());
}

} // namespace

BENCHMARK(BM_ExtractWhiteSpaceBomb)->Unit(benchmark::kMillisecond)->Iterations(1);
// The argument picks the manuscript's size through state.range(0).
BENCHMARK(BM_ExtractWordManuscript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportWordManuscript)->Unit(benchmark::kMillisecond)->Iterations(1);
