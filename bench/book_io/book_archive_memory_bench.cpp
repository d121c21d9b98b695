// Peak memory of reading a .tvlobook on the import's parsing road (container, inflate, JSON,
// records, the new book), against the size the archive inflates to:
// - a valid book just under the 100 MiB inflate limit (2,000 chapters of 17,000 characters);
// - 12 KB of gzip inflating to 9 MB of empty chapter objects, refused by the chapter count;
// - two million empty objects as members of objects in a member no reader knows, the shape
//   that costs most per value, refused by the value count.
// Each run forgets the peak before it starts (held_mb is what the process held then, the
// container text included), so peak_rss_mb - held_mb is what the reading took.
#include "bench_prose.h"
#include "data/http/gzip_util.h"
#include "model/book_archive_data.h"
#include "model/book_format_exception.h"
#include "services/book_io/book_archive_codec.h"
#include "services/book_io/book_archive_import_parser.h"
#include "services/book_io/book_import_data.h"
#include "support/bench_kit.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

using tvlo::bench::procStatusKb;
using tvlo::bench::resetPeakRss;

namespace {

// The container of a JSON text, as the encoder writes it.
QString containerOf(const QByteArray& json) {
    const QByteArray compressed = GZipUtil::gzipEncode(json, 9);
    const QByteArray base64 = compressed.toBase64();
    const qsizetype chunk = BookArchiveCodec::chunkLength;
    const qsizetype count = (base64.size() + chunk - 1) / chunk;
    QString out =
        BookArchiveCodec::marker + u'\n' + BookArchiveCodec::beginLine + u'\n' +
        BookArchiveCodec::versionPrefix + QStringLiteral("1\n") + BookArchiveCodec::digestPrefix +
        QString::fromLatin1(QCryptographicHash::hash(compressed, QCryptographicHash::Sha256).toHex()) + u'\n';
    for (qsizetype i = 0; i < count; ++i) {
        out += BookArchiveCodec::dataPrefix + QString::number(i + 1) + u'/' + QString::number(count) + u'#' +
               QString::fromLatin1(base64.mid(i * chunk, chunk)) + u'\n';
    }
    return out + BookArchiveCodec::endLine + u'\n';
}

QString validBook(qsizetype& inflated) {
    QRandomGenerator random(3);
    BookArchiveData archive;
    archive.name = QStringLiteral("长篇");
    for (int v = 0; v < 20; ++v) {
        BookArchiveVolumeData volume{QStringLiteral("第%1卷").arg(v + 1), v + 1, {}};
        for (int c = 0; c < 100; ++c) {
            volume.chapters.append({QStringLiteral("第%1章").arg(v * 100 + c + 1),
                                    tvlo::bench::prose(random, 17'000, true), 0, c + 1});
        }
        archive.volumes.append(std::move(volume));
    }
    const QByteArray json = QByteArray::fromStdString(JsonUtil::dump(archive.toJson()));
    inflated = json.size();
    return containerOf(json);
}

QString emptyChapterObjects(qsizetype& inflated) {
    QByteArray json = R"({"schemaVersion":1,"outlines":[],"chapters":[{})";
    json += QByteArray(",{}").repeated(3'000'000) + R"(],"volumes":[],"characterData":{"schemaVersion":1}})";
    inflated = json.size();
    return containerOf(json);
}

// The costliest shape per value the parser admits: objects of 10,000 empty objects.
QString unknownObjects(qsizetype& inflated) {
    QByteArray object = "{";
    for (int i = 0; i < 10'000; ++i) {
        object += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":{}";
    }
    object += "}";
    QByteArray json = R"({"schemaVersion":1,"junk":[)" + object;
    json += ("," + object).repeated(100) + "]}";
    inflated = json.size();
    return containerOf(json);
}

void readArchive(benchmark::State& state, QString (*make)(qsizetype&), bool valid) {
    qsizetype inflated = 0;
    const QString text = make(inflated);
    double held = 0;
    double peak = 0;
    for (auto _ : state) {
        resetPeakRss();
        held = procStatusKb("VmRSS:") / 1024.0;
        bool refused = false;
        try {
            std::optional<BookImportData> data = BookArchiveImportParser::parse(text);
            benchmark::DoNotOptimize(data);
        } catch (const BookFormatException&) {
            refused = true;
        }
        peak = procStatusKb("VmHWM:") / 1024.0;
        if (refused == valid) {
            state.SkipWithError(valid ? "the valid book was refused" : "the damaged book was read");
            break;
        }
    }
    state.counters["inflated_mb"] = inflated / 1048576.0;
    state.counters["file_kb"] = text.size() / 1024.0;
    state.counters["held_mb"] = held;
    state.counters["peak_rss_mb"] = peak;
}

void BM_ReadValidBookNear100MiB(benchmark::State& state) {
    readArchive(state, validBook, true);
}

void BM_ReadEmptyChapterObjects(benchmark::State& state) {
    readArchive(state, emptyChapterObjects, false);
}

void BM_ReadTwoMillionUnknownValues(benchmark::State& state) {
    readArchive(state, unknownObjects, false);
}

} // namespace

BENCHMARK(BM_ReadValidBookNear100MiB)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadEmptyChapterObjects)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ReadTwoMillionUnknownValues)->Unit(benchmark::kMillisecond)->Iterations(1);
