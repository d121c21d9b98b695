// The whole-book import from files on disk into the signed-out writing database of a
// temporary data home: common text of 5 MiB and of 20 MiB (the 20 MiB novel about 7 million
// characters under 5,000 headings; time should grow linearly with the size), and a 20 MiB
// DOCX. Besides the time, each run reports the longest stretch the UI thread's event loop
// went without serving a 2 ms timer (the target is no stall over one 16 ms frame), the peak
// resident memory and, for the DOCX, how large its body part inflates. Two files of millions
// of empty chapters near the size limit (a legacy backup and a common text) show the memory
// an import of nothing but headings takes. The DOCX extraction alone (no database): its time
// and peak resident memory above its start for a small bomb of white space (document.xml
// and styles.xml of 260 MB each, about half a MiB zipped), the time an element bomb takes to
// be refused, and for manuscripts as Word writes
// a long-edited file (a run per clause, each with its rsid, East Asian font hint and
// language): 4.5 million characters, and 7 million near 20 MiB zipped (the elements and size
// the bounds must admit). And the DOCX export of the 4.5 M-character book: time and size.
#include "data/account/account_session_state.h"
#include "data/local/writer_db.h"
#include "main/app_entry.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/docx_file_text_extractor.h"
#include "services/book_io/docx_text_util.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <zip.h>

using tvlo::bench::peakRssMb;
using tvlo::bench::StallMeter;
using tvlo::test::runSync;

namespace {

constexpr qsizetype mib = 1024 * 1024;

// The benchmark's files live in the data home.
QString writeInput(const tvlo::bench::DataHome& home, const QString& name, const QByteArray& data) {
    const QString path = QDir(home.path()).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size()) {
        throw std::runtime_error("writing the input failed");
    }
    return path;
}

// A paragraph of ~100 characters drawn from 3,000 common ideographs: about as compressible
// as a real novel's text.
QString proseLine(QRandomGenerator& random) {
    QString line;
    line.reserve(104);
    line += QStringLiteral("\u3000\u3000");
    for (int i = 0; i < 98; ++i) {
        line += QChar(0x4E00 + random.bounded(3000));
    }
    line += QStringLiteral("。");
    return line;
}

// Common text of about `bytes` UTF-8 bytes under `headings` chapter headings.
QByteArray novelText(qsizetype bytes, int headings) {
    QRandomGenerator random(3);
    const qsizetype perChapter = bytes / headings;
    QByteArray out = QStringLiteral("《长篇》\n作者：某人\n\n").toUtf8();
    out.reserve(bytes + 4096);
    for (int h = 0; h < headings; ++h) {
        out += QStringLiteral("第%1章 风起\n").arg(h + 1).toUtf8();
        const qsizetype end = qMin(bytes, out.size() + perChapter);
        while (out.size() < end) {
            out += proseLine(random).toUtf8();
            out += '\n';
        }
    }
    return out.left(bytes);
}

// A part of head + `count` spaces + tail, made as it is deflated.
struct Spaces {
    QByteArray head;
    qint64 count = 0;
    QByteArray tail;
    qint64 at = 0;
};

zip_int64_t spaceBytes(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<Spaces*>(state);
    const qint64 total = s->head.size() + s->count + s->tail.size();
    switch (command) {
    case ZIP_SOURCE_OPEN:
        s->at = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const qint64 n = std::min<qint64>(qint64(length), total - s->at);
        auto* out = static_cast<char*>(data);
        for (qint64 i = 0; i < n; ++i) {
            const qint64 at = s->at + i;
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
        stat->valid |= ZIP_STAT_SIZE;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_FREE:
        delete s;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_FREE, -1);
    default:
        return -1;
    }
}

// The parts: a byte array each, then spaces between a head and a tail.
QByteArray zipOf(const std::vector<std::pair<const char*, QByteArray>>& parts,
                 const std::vector<std::pair<const char*, Spaces>>& spaced = {}) {
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("p.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : parts) {
        zip_source_t* source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
    }
    for (const auto& [name, spaces] : spaced) {
        zip_source_t* source = zip_source_function(archive, spaceBytes, new Spaces(spaces));
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
    }
    if (zip_close(archive) != 0) {
        throw std::runtime_error("writing the DOCX failed");
    }
    QFile file(QString::fromLocal8Bit(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

QByteArray documentXml(int paragraphs, int headingEvery) {
    QRandomGenerator random(9);
    QByteArray out = QByteArrayLiteral(
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)");
    for (int i = 0; i < paragraphs; ++i) {
        if (i % headingEvery == 0) {
            out +=
                QStringLiteral(
                    R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>第%1章</w:t></w:r></w:p>)")
                    .arg(i / headingEvery + 1)
                    .toUtf8();
        }
        out +=
            R"(<w:p><w:pPr><w:spacing w:after="120"/></w:pPr><w:r><w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr><w:t xml:space="preserve">)";
        out += proseLine(random).toUtf8();
        out += "</w:t></w:r></w:p>";
    }
    out += "</w:body></w:document>";
    return out;
}

// A DOCX close to 20 MiB: the paragraph count is scaled from a sample's compression.
std::pair<QByteArray, qsizetype> twentyMibDocx() {
    auto build = [](int paragraphs) {
        const QByteArray document = documentXml(paragraphs, 60);
        QByteArray docx = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                                 {"word/document.xml", document},
                                 {"word/styles.xml", QByteArrayLiteral("<w:styles xmlns:w=\"u\"/>")}});
        return std::pair{docx, document.size()};
    };
    const int sample = 20'000;
    const qsizetype sampleSize = build(sample).first.size();
    const int paragraphs = int(double(sample) * double(20 * mib - 64 * 1024) / double(sampleSize));
    return build(paragraphs);
}

void runImports(benchmark::State& state, const QString& path, qsizetype fileBytes) {
    qint64 stall = 0;
    for (auto _ : state) {
        StallMeter meter;
        if (!runSync(BookIEUtil::importBook(path))) {
            state.SkipWithError("import failed");
            break;
        }
        stall = std::max(stall, meter.longestMs());
    }
    state.counters["file_mb"] = double(fileBytes) / double(mib);
    state.counters["ui_stall_ms"] = double(stall);
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_ImportCommonText(benchmark::State& state) {
    tvlo::bench::DataHome home;
    const qsizetype bytes = state.range(0) * mib;
    const QByteArray text = novelText(bytes, int(5000 * state.range(0) / 20));
    runImports(state, writeInput(home, QStringLiteral("novel.txt"), text), text.size());
    state.counters["characters_m"] = double(QString::fromUtf8(text).size()) / 1e6;
}

void BM_ImportDocx(benchmark::State& state) {
    tvlo::bench::DataHome home;
    const auto [docx, documentBytes] = twentyMibDocx();
    runImports(state, writeInput(home, QStringLiteral("novel.docx"), docx), docx.size());
    state.counters["document_xml_mb"] = double(documentBytes) / double(mib);
}

// The peak resident memory from here on: the kernel's high-water mark is set back to the
// current size, so a benchmark run earlier in the process does not count.
double resetPeakRssMb() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly)) {
        refs.write("5");
    }
    return peakRssMb();
}

// 0: the legacy backup of 2,621,432 "#C#x#C#" chapters (20.97 MB); 1: a common text of
// 2,330,168 "第1章" lines (18.6 MB); 2: the largest book an import takes, a legacy backup of
// 100,000 chapters of prose filling 20 MiB.
void BM_ImportManyChapters(benchmark::State& state) {
    tvlo::bench::DataHome home;
    QByteArray text;
    if (state.range(0) == 0) {
        text = QStringLiteral("###书籍信息###\n###章节内容###\n").toUtf8();
        for (int i = 0; i < 2'621'432; ++i) {
            text += "#C#x#C#\n";
        }
    } else if (state.range(0) == 1) {
        const QByteArray line = QStringLiteral("第1章\n").toUtf8();
        for (int i = 0; i < 2'330'168; ++i) {
            text += line;
        }
    } else {
        QRandomGenerator random(5);
        text = QStringLiteral("###书籍信息###\n书名：大书\n###章节内容###\n").toUtf8();
        const qsizetype perChapter = (20 * mib - text.size()) / 100'000;
        for (int i = 0; i < 100'000; ++i) {
            text += QStringLiteral("#C#第%1章#C#\n").arg(i + 1).toUtf8();
            // The rest of the chapter's share in ideographs of three bytes each.
            const qsizetype room = (perChapter - 20) / 3;
            text += proseLine(random).left(room).toUtf8() + '\n';
        }
    }
    const QString path = writeInput(home, QStringLiteral("many.txt"), text);
    const double startMb = double(text.size()) / double(mib);
    text.clear();
    text.squeeze();
    bool imported = false;
    double baseMb = 0;
    double peakMb = 0;
    for (auto _ : state) {
        baseMb = resetPeakRssMb();
        imported = runSync(BookIEUtil::importBook(path));
        peakMb = peakRssMb();
    }
    state.counters["file_mb"] = startMb;
    state.counters["imported"] = imported ? 1 : 0;
    state.counters["rss_before_mb"] = baseMb;
    state.counters["peak_rss_mb"] = peakMb;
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
    return QByteArray::number(0x00100000 + random.bounded(0x00E00000), 16).toUpper().rightJustified(8, '0');
}

struct Manuscript {
    QByteArray document;
    qint64 characters = 0;
    qint64 elements = 0;
    QString text; // the same book as common text, for the export
};

// Chapters of paragraphs of clauses of about ten ideographs, each clause its own run.
Manuscript wordForm(qint64 characters) {
    QRandomGenerator random(17);
    Manuscript m;
    m.document = documentHead;
    m.text = QStringLiteral("《长篇》\n作者：某人\n\n");
    int chapter = 0;
    while (m.characters < characters) {
        const QString title = QStringLiteral("第%1章 风起").arg(++chapter);
        m.document +=
            R"(<w:p w:rsidR=")" + rsid(random) + R"(" w:rsidRDefault=")" + rsid(random) +
            R"("><w:pPr><w:pStyle w:val="1"/></w:pPr><w:r><w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr><w:t>)" +
            title.toUtf8() + "</w:t></w:r></w:p>";
        m.elements += 7;
        m.text += title + u'\n';
        for (int p = 0; p < 30 && m.characters < characters; ++p) {
            m.document +=
                R"(<w:p w:rsidR=")" + rsid(random) + R"(" w:rsidRDefault=")" + rsid(random) +
                R"(" w:rsidP=")" + rsid(random) +
                R"("><w:pPr><w:ind w:firstLineChars="200" w:firstLine="480"/><w:rPr><w:rFonts w:hint="eastAsia"/></w:rPr></w:pPr>)";
            m.elements += 5;
            QString line;
            for (int c = 0; c < 10; ++c) {
                QString clause;
                for (int i = 0; i < 9; ++i) {
                    clause += QChar(0x4E00 + random.bounded(3000));
                }
                clause += c == 9 ? QStringLiteral("。") : QStringLiteral("，");
                m.document +=
                    R"(<w:r w:rsidRPr=")" + rsid(random) +
                    R"("><w:rPr><w:rFonts w:hint="eastAsia"/><w:lang w:eastAsia="zh-CN"/></w:rPr><w:t>)" +
                    clause.toUtf8() + "</w:t></w:r>";
                m.elements += 5;
                line += clause;
            }
            m.document += "</w:p>";
            m.characters += line.size();
            m.text += line + u'\n';
        }
    }
    m.document += documentTail;
    m.elements += 4;
    return m;
}

// Extraction's time and the peak above where it started.
void measureExtraction(benchmark::State& state, const QByteArray& docx) {
    double peakAbove = 0;
    qsizetype characters = 0;
    for (auto _ : state) {
        tvlo::bench::resetPeakRss();
        const double start = tvlo::bench::procStatusKb("VmRSS:") / 1024.0;
        try {
            characters = DocxFileTextExtractor::extract(docx, true).size();
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            break;
        }
        peakAbove = tvlo::bench::procStatusKb("VmHWM:") / 1024.0 - start;
    }
    state.counters["docx_mb"] = double(docx.size()) / double(mib);
    state.counters["text_chars_m"] = double(characters) / 1e6;
    state.counters["peak_above_start_mb"] = peakAbove;
}

void BM_ExtractWhiteSpaceBomb(benchmark::State& state) {
    const qint64 spaces = 260'000'000;
    const QByteArray docx = zipOf(
        {{"[Content_Types].xml", QByteArrayLiteral("<Types/>")}},
        {{"word/document.xml",
          Spaces{QByteArray(documentHead) + "<w:p><w:r><w:t>正文</w:t></w:r></w:p>", spaces, documentTail}},
         {"word/styles.xml", Spaces{"<w:styles xmlns:w=\"u\">", spaces, "</w:styles>"}}});
    measureExtraction(state, docx);
}

// An element bomb of about 146 KB: 16 million empty runs in one paragraph (96 MB inflated).
// Refused by the density of its elements, long before all are read: the time to refusal.
void BM_ExtractElementBomb(benchmark::State& state) {
    QByteArray document = QByteArray(documentHead) + "<w:p>" + QByteArray("<w:r/>").repeated(16'000'000) +
                          "</w:p>" + documentTail;
    const QByteArray docx = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                                   {"word/document.xml", document}});
    document.clear();
    document.squeeze();
    bool refused = false;
    double ms = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        try {
            DocxFileTextExtractor::extract(docx, true);
            refused = false;
        } catch (const std::exception&) {
            refused = true;
        }
        ms = double(timer.elapsed());
    }
    state.counters["docx_kb"] = double(docx.size()) / 1024.0;
    state.counters["refused"] = refused ? 1 : 0;
    state.counters["refusal_ms"] = ms;
}

// 0: 4.5 million characters; 1: 7 million, about 20 MiB zipped.
void BM_ExtractWordManuscript(benchmark::State& state) {
    Manuscript m = wordForm(state.range(0) == 0 ? 4'500'000 : 7'000'000);
    const QByteArray docx = zipOf({{"[Content_Types].xml", QByteArrayLiteral("<Types/>")},
                                   {"word/document.xml", m.document},
                                   {"word/styles.xml", wordStyles()}});
    state.counters["document_xml_mb"] = double(m.document.size()) / double(mib);
    state.counters["elements_m"] = double(m.elements) / 1e6;
    state.counters["element_bound_m"] = double(DocxTextUtil::maxElements) / 1e6;
    state.counters["part_bound_mb"] = double(DocxFileTextExtractor::maxPartBytes) / double(mib);
    m.document.clear();
    m.document.squeeze();
    m.text.clear();
    m.text.squeeze();
    measureExtraction(state, docx);
}

void BM_ExportWordManuscript(benchmark::State& state) {
    const Manuscript m = wordForm(4'500'000);
    DocxExportContent content{m.text, {}, QStringLiteral("长篇"), QStringLiteral("某人"), {}};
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
        size = bytes ? bytes->size() : 0;
    }
    state.counters["docx_mb"] = double(size) / double(mib);
    state.counters["headings"] = double(content.titleStarts.size());
}

} // namespace

BENCHMARK(BM_ImportManyChapters)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportCommonText)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportDocx)->Unit(benchmark::kMillisecond)->Iterations(2);

BENCHMARK(BM_ExtractWhiteSpaceBomb)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExtractElementBomb)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExtractWordManuscript)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExportWordManuscript)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_LOGGING_RULES", "default.debug=false;default.warning=false");
    QApplication app(argc, argv);
    AppIdentity::apply();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
