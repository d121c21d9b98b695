// Archive export and re-import of a large book on the signed-out writing database of a
// temporary data home: 3,000 chapters of 10,000 characters (30 volumes of 100), 300
// characters and 50 mind maps of 1,000 nodes. Besides the time, each run reports the peak
// resident memory of the process and the longest stretch the UI thread's event loop went
// without serving a 2 ms timer (the target is no stall over one 16 ms frame).
#include "bench_prose.h"
#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_volume.h"
#include "data/local/writer_db.h"
#include "main/app_entry.h"
#include "services/book_io/book_archive_exporter.h"
#include "services/book_io/book_archive_import_parser.h"
#include "services/book_io/book_export_content_loader.h"
#include "services/book_io/book_ie_util.h"
#include "services/book_io/book_import_writer.h"
#include "services/book_io/book_io_worker.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <qcoro/qcorofuture.h>
#include <ctime>
#include <sys/resource.h>

using tvlo::db::SqlTransaction;
using tvlo::bench::peakRssMb;
using tvlo::bench::StallMeter;
using tvlo::test::runSync;
using Home = tvlo::bench::DataHome;

namespace {

// Beside the stall (the longest wait of a 2 ms timer), the UI thread's own CPU time inside
// its longest busy stretch: on a loaded machine a wait also holds time the thread spent
// descheduled, while this counts only the work done on it.
class BusyMeter {
public:
    // Each tick takes the CPU time the thread used since the tick before and keeps the largest
    // such gap. Blocked or descheduled time does not move this clock, so 40 ms between ticks with
    // 12 ms of work counts as 12.
    BusyMeter() {
        _timer.setInterval(2);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 cpu = threadCpuUs();
            _longestUs = std::max(_longestUs, cpu - _lastCpuUs);
            _lastCpuUs = cpu;
        });
        // The baseline is taken just before the timer starts. Left at 0, the first tick would
        // count all the CPU time the thread had used before, the filling of the book included.
        _lastCpuUs = threadCpuUs();
        _timer.start();
    }
    double longestMs() const { return _longestUs / 1000.0; }

private:
    static qint64 threadCpuUs() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        // Whole microseconds, the rest dropped: 2 s and 345,678,900 ns give 2,345,678.
        return qint64(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    }
    QTimer _timer;
    qint64 _lastCpuUs = 0;
    qint64 _longestUs = 0;
};

// BM_ImportFile cuts the book to its first 26 volumes, so this count has to stay above 26 for that
// cut to shorten anything.
constexpr int volumes = 30;
constexpr int chaptersPerVolume = 100;
constexpr int chapterLength = 10'000;
constexpr int characters = 300;
constexpr int mindMaps = 50;

// The generator is shared by reference, so each chapter draws on from where the last one stopped;
// with the caller's fixed seed the book's text is the same on every run.
QString chapterText(QRandomGenerator& random) {
    return tvlo::bench::prose(random, chapterLength);
}

// A tree of one root, 37 branches and 26 leaves under each: 1 + 37 + 962 = 1,000 nodes. The
// chapter ids must not be empty, since their count is the divisor that picks a leaf's target.
QString mindMapDocument(int map, const QStringList& chapterIds) {
    Json root = {{"id", "root"}, {"topic", "中心主题"}, {"children", Json::array()}};
    for (int i = 0; i < 37; ++i) {
        Json branch = {{"id", "b" + std::to_string(i)}, {"topic", "分支"}, {"children", Json::array()}};
        // The second condition caps the tree at 1,000 nodes if the branch or leaf counts grow.
        // With 37 and 26 the last leaf has index 1 + 37 + 36 * 26 + 25 = 999, so it cuts nothing.
        for (int j = 0; j < 26 && 1 + 37 + i * 26 + j < 1000; ++j) {
            Json leaf = {{"id", "l" + std::to_string(i) + "_" + std::to_string(j)}, {"topic", "情节节点"}};
            // Leaves 0, 5, 10, 15, 20 and 25 of a branch are bound, 222 in a map. Map 2, branch 3,
            // leaf 5 takes index 74 + 78 + 5 = 157, which is chapter v1c57; the remainder keeps
            // the index inside a shorter list.
            if (j % 5 == 0) {
                leaf["binding"] = {
                    {"type", "chapter"},
                    {"targetId", JsonUtil::s(chapterIds[(map * 37 + i * 26 + j) % chapterIds.size()])}};
            }
            // The leaf is moved into the branch, and the branch into the root only after its
            // leaves are in, so no subtree is copied on the way.
            branch["children"].push_back(std::move(leaf));
        }
        root["children"].push_back(std::move(branch));
    }
    return JsonUtil::dumpQ(Json{{"schemaVersion", 1}, {"data", {{"nodeData", root}}}});
}

// All the mappers work on the one transaction passed in. The chapters come before the mind maps
// because the maps' bindings need the ids collected on the way.
QCoro::Task<void> fillBook(SqlTransaction& txn) {
    QRandomGenerator random(5);
    BookEntity book;
    book.id = QStringLiteral("big");
    book.name = QStringLiteral("长篇");
    co_await TBBook(&txn).createBook(book);
    TBVolume volumeMapper(&txn);
    TBChapter chapterMapper(&txn);
    QStringList chapterIds;
    for (int v = 0; v < volumes; ++v) {
        VolumeEntity volume;
        volume.id = QStringLiteral("v%1").arg(v);
        volume.bookId = book.id.value();
        volume.title = QStringLiteral("第%1卷").arg(v + 1);
        volume.sort = v + 1;
        co_await volumeMapper.createVolume(volume);
        for (int c = 0; c < chaptersPerVolume; ++c) {
            ChapterEntity chapter;
            chapter.id = QStringLiteral("v%1c%2").arg(v).arg(c);
            chapter.bookId = book.id.value();
            chapter.volumeId = volume.id.value();
            // Titles count through the whole book while sort starts again at 1 in each volume:
            // volume index 2, chapter index 4 is titled 205 and sorted 5.
            chapter.title = QStringLiteral("第%1章").arg(v * chaptersPerVolume + c + 1);
            chapter.content = chapterText(random);
            chapter.sort = c + 1;
            chapterIds << chapter.id.value();
            co_await chapterMapper.createChapter(chapter);
        }
    }
    TBBookCharacter characterMapper(&txn);
    for (int i = 0; i < characters; ++i) {
        BookCharacterEntity character;
        character.id = QStringLiteral("ch%1").arg(i);
        character.bookId = book.id.value();
        character.name = QStringLiteral("角色%1").arg(i);
        character.summary = QString(200, u'述');
        character.sort = i;
        co_await characterMapper.createCharacter(character);
    }
    TBBookMindMap mindMapMapper(&txn);
    for (int m = 0; m < mindMaps; ++m) {
        BookMindMapEntity mindMap;
        mindMap.id = QStringLiteral("m%1").arg(m);
        mindMap.bookId = book.id.value();
        mindMap.title = QStringLiteral("导图%1").arg(m);
        mindMap.documentJson = mindMapDocument(m, chapterIds);
        mindMap.sort = m;
        co_await mindMapMapper.createMindMap(mindMap);
    }
}

// Fills the current data home in one transaction and reads the book back. The ids are fixed, so
// each benchmark calls this once, under a Home of its own. A failed fill throws, so nothing is
// measured on an empty database.
BookEntity loadBook() {
    std::function<QCoro::Task<void>(SqlTransaction&)> action = [](SqlTransaction& txn) {
        return fillBook(txn);
    };
    if (!runSync(TBBase::runTransaction(std::move(action)))) {
        throw std::runtime_error("filling the book failed");
    }
    BookFindOptions options;
    options.containsContent = true;
    options.isDeleted = false;
    options.isExpunged = false;
    return runSync(TBBook().findBook(QStringLiteral("big"), true, options)).value();
}

// Parsing is a job for runBookIoWorker, and the coroutine is suspended until its future is done;
// the save starts only then and takes the parsed data by move. The job captures the text by value,
// which for a QString shares the characters instead of doubling them.
QCoro::Task<BookImportWriteResult> importArchive(QString text) {
    auto future = runBookIoWorker([text]() { return BookArchiveImportParser::parse(text); });
    BookIoWorkerOutcome<std::optional<BookImportData>> parsed = co_await future;
    std::optional<BookImportData> data = parsed.take();
    BookImportWriteResult result = co_await BookImportWriter::save(std::move(*data));
    co_return result;
}

void BM_ExportBook(benchmark::State& state) {
    Home home;
    const BookEntity book = loadBook();
    qint64 stall = 0;
    double busiest = 0;
    qsizetype size = 0;
    for (auto _ : state) {
        // The meters live for one run only, so the filling before the loop does not reach their
        // figures. The variables outside the loop keep the worst run.
        StallMeter meter;
        BusyMeter busy;
        const QString text = runSync(BookArchiveExporter::encode(book));
        size = text.size();
        stall = std::max(stall, meter.longestMs());
        busiest = std::max(busiest, busy.longestMs());
    }
    state.counters["archive_mb"] = size / 1048576.0;
    state.counters["ui_stall_ms"] = static_cast<double>(stall);
    state.counters["ui_busy_ms"] = busiest;
    state.counters["peak_rss_mb"] = peakRssMb();
}

void BM_ImportBook(benchmark::State& state) {
    Home home;
    // The archive is made once, outside the timed loop, and every run imports that same text into
    // the home that still holds the source book.
    const QString text = runSync(BookArchiveExporter::encode(loadBook()));
    qint64 stall = 0;
    for (auto _ : state) {
        StallMeter meter;
        const BookImportWriteResult result = runSync(importArchive(text));
        if (result.status != BookImportWriteStatus::success) {
            state.SkipWithError("import failed");
            break;
        }
        stall = std::max(stall, meter.longestMs());
    }
    state.counters["ui_stall_ms"] = static_cast<double>(stall);
    state.counters["peak_rss_mb"] = peakRssMb();
}

// How often a 16 ms frame would have shown a new figure of the progress.
class ProgressSampler {
public:
    // Shares the progress object with the running job and counts changes between ticks, not
    // updates: readings of 0, 0, 3, 3, 7 make 3 figures. The first reading counts even at 0, as
    // _last starts at -1.
    explicit ProgressSampler(BookIoProgressRef progress) : _progress(std::move(progress)) {
        _timer.setInterval(16);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const int now = _progress->percent();
            if (now != _last) {
                _last = now;
                ++_figures;
            }
        });
        _timer.start();
    }
    int figures() const { return _figures; }
    // Read from the progress itself, not from the last tick: the job may reach 100 and end before
    // the timer fires again, and the benchmarks take anything but 100 as a failure.
    int last() const { return _progress->percent(); }

private:
    BookIoProgressRef _progress;
    QTimer _timer;
    int _last = -1;
    int _figures = 0;
};

// The export dialog's load of the whole book from the database, then its text or archive.
void BM_ExportFromDatabase(benchmark::State& state) {
    Home home;
    // Only the filled database matters here; the returned book is dropped, and the loader reads
    // everything again by id.
    loadBook();
    const bool dedicated = state.range(0) == 1;
    qint64 stall = 0;
    double busiest = 0;
    int figures = 0;
    for (auto _ : state) {
        // A new progress for each run, so a 100 left by an earlier run can't pass the check below.
        auto progress = std::make_shared<BookIoProgress>();
        ProgressSampler sampler(progress);
        StallMeter meter;
        BusyMeter busy;
        const BookExportContentResult result = runSync(
            BookExportContentLoader::loadBook(QStringLiteral("big"), dedicated, BookExportScope::all, progress));
        stall = std::max(stall, meter.longestMs());
        busiest = std::max(busiest, busy.longestMs());
        figures = sampler.figures();
        if (!result.content || sampler.last() != 100) {
            state.SkipWithError("export failed");
            break;
        }
    }
    state.counters["ui_stall_ms"] = static_cast<double>(stall);
    state.counters["ui_busy_ms"] = busiest;
    state.counters["progress_figures"] = figures;
}

// A file imported as the 导入书籍 entry does it: a 20 MiB text of 2,000 chapters, or the
// archive of the large book.
void BM_ImportFile(benchmark::State& state) {
    Home home;
    QTemporaryDir dir;
    QString path;
    if (state.range(0) == 1) {
        path = dir.filePath(QStringLiteral("长篇.tvlobook"));
        // The largest archive the import takes: the whole book is past its 20 MiB.
        BookEntity book = loadBook();
        book.volumeList.resize(26);
        const QString text = runSync(BookArchiveExporter::encode(book));
        // The file closes at the end of this block, which flushes it before the import opens the
        // path; the text branch below relies on the same.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(text.toUtf8());
    } else {
        path = dir.filePath(QStringLiteral("长篇.txt"));
        QRandomGenerator random(3);
        QByteArray bytes = QStringLiteral("《长篇》\n作者：某人\n\n").toUtf8();
        // Chapters are added until less than 20,000 bytes are left. One takes about 3,300
        // characters of 3 bytes, some 9,900 bytes with its heading, so the last one added still
        // ends below the import's limit.
        for (int c = 1; bytes.size() < BookIEUtil::maxImportFileBytes - 20'000; ++c) {
            bytes += (QStringLiteral("第%1章 风起\n").arg(c) + tvlo::bench::prose(random, 3300, true) + u'\n').toUtf8();
        }
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    qint64 stall = 0;
    double busiest = 0;
    int figures = 0;
    for (auto _ : state) {
        auto progress = std::make_shared<BookIoProgress>();
        ProgressSampler sampler(progress);
        StallMeter meter;
        BusyMeter busy;
        const BookIEUtil::ImportOutcome outcome = runSync(BookIEUtil::_importOutcome(path, progress));
        stall = std::max(stall, meter.longestMs());
        busiest = std::max(busiest, busy.longestMs());
        figures = sampler.figures();
        if (!outcome.imported || sampler.last() != 100) {
            state.SkipWithError("import failed");
            break;
        }
    }
    state.counters["file_mb"] = QFileInfo(path).size() / 1048576.0;
    state.counters["ui_stall_ms"] = static_cast<double>(stall);
    state.counters["ui_busy_ms"] = busiest;
    state.counters["progress_figures"] = figures;
}

// The noise floor of the stall figures: the longest wait of the same timer while the loop
// has nothing to do (a loaded machine alone delays it).
void BM_IdleLoop(benchmark::State& state) {
    qint64 stall = 0;
    for (auto _ : state) {
        StallMeter meter;
        QElapsedTimer idle;
        idle.start();
        // Three seconds give the 2 ms timer room for up to 1,500 ticks, enough for a machine's
        // occasional delays to show.
        while (idle.elapsed() < 3000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        stall = std::max(stall, meter.longestMs());
    }
    state.counters["ui_stall_ms"] = static_cast<double>(stall);
}

} // namespace

BENCHMARK(BM_IdleLoop)->Unit(benchmark::kMillisecond)->Iterations(1);
// 1: archive, 0: text.
BENCHMARK(BM_ExportFromDatabase)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
// 0: text, 1: archive.
BENCHMARK(BM_ImportFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);
// With a fixed count the library calls the function once. Left to find a count by itself, it may
// call it several times, and each call would fill the whole book again.
BENCHMARK(BM_ExportBook)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportBook)->Unit(benchmark::kMillisecond)->Iterations(2);
