// The whole-book import from files on disk into the signed-out writing database of a
// temporary data home: common text of 5 MiB and of 20 MiB (the 20 MiB novel about 7 million
// characters under 5,000 headings; time should grow linearly with the size), and a 20 MiB
// DOCX. Besides the time, each run reports the longest stretch the UI thread's event loop
// went without serving a 2 ms timer (the target is no stall over one 16 ms frame), the peak
// resident memory and, for the DOCX, how large its body part inflates. Two files of millions
// of empty chapters near the size limit (a legacy backup and a common text) show the memory
// an import of nothing but headings takes.
#include "data/account/account_session_state.h"
#include "data/local/writer_db.h"
#include "main/app_entry.h"
#include "services/book_io/book_ie_util.h"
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

QByteArray zipOf(const std::vector<std::pair<const char*, QByteArray>>& parts) {
    QTemporaryDir dir;
    const QByteArray path = QDir(dir.path()).filePath(QStringLiteral("p.zip")).toLocal8Bit();
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    for (const auto& [name, data] : parts) {
        zip_source_t* source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 6);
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

} // namespace

BENCHMARK(BM_ImportManyChapters)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ImportCommonText)->Arg(5)->Arg(20)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportDocx)->Unit(benchmark::kMillisecond)->Iterations(2);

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
