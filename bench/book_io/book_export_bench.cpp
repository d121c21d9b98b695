// The daily backup of 50 books of about 2 MB each (70 chapters of 10,000 characters) in both
// formats, its peak memory with books of different and of the same size, and the DOCX generation of a 5 MB text on its worker. The backup reports the
// longest stretch the UI thread went without serving a 2 ms timer and the disk one run uses
// (runs are never pruned, so every day adds this much).
#include "bench_prose.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "services/backup/bak_util.h"
#include "services/book_io/book_ie_util.h"
#include "support/bench_kit.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <functional>

using tvlo::bench::StallMeter;
using tvlo::db::SqlTransaction;
using tvlo::test::runSync;

namespace {

constexpr int books = 50;
constexpr int chaptersPerBook = 70;
constexpr int chapterLength = 10'000;

// Books named by prefix and number, each of chaptersOf(book) chapters of `length` characters.
QCoro::Task<void> fillBooks(SqlTransaction& txn, QString prefix, int bookCount, std::function<int(int)> chaptersOf,
                            int length, quint32 seed) {
    QRandomGenerator random(seed);
    TBBook bookMapper(&txn);
    TBChapter chapterMapper(&txn);
    for (int b = 0; b < bookCount; ++b) {
        BookEntity book;
        book.id = prefix + QString::number(b);
        book.name = QStringLiteral("长篇%1").arg(b);
        book.sort = b;
        co_await bookMapper.createBook(book);
        for (int c = 0; c < chaptersOf(b); ++c) {
            ChapterEntity chapter;
            chapter.id = QStringLiteral("%1c%2").arg(book.id.value()).arg(c);
            chapter.bookId = book.id.value();
            chapter.title = QStringLiteral("第%1章").arg(c + 1);
            chapter.content = tvlo::bench::prose(random, length, true);
            chapter.sort = c + 1;
            co_await chapterMapper.createChapter(chapter);
        }
    }
}

qint64 folderBytes(const QString& folder) {
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        total += QFileInfo(it.next()).size();
    }
    return total;
}

void BM_Backup(benchmark::State& state) {
    tvlo::bench::DataHome home;
    runSync(HiveUtil::init());
    QTemporaryDir target;
    runSync(BakUtil::modifyBakDirectory(target.path()));
    runSync(BakUtil::modifyBakFormat(state.range(0) == 1));
    std::function<QCoro::Task<void>(SqlTransaction&)> action = [](SqlTransaction& txn) {
        return fillBooks(txn, QStringLiteral("b"), books, [](int) { return chaptersPerBook; }, chapterLength, 5);
    };
    if (!runSync(TBBase::runTransaction(std::move(action)))) {
        state.SkipWithError("filling the books failed");
        return;
    }
    qint64 stall = 0;
    int runs = 0;
    for (auto _ : state) {
        StallMeter meter;
        const BookBackupResult result = runSync(BakUtil::doOnceBak(false));
        stall = std::max(stall, meter.longestMs());
        ++runs;
        if (result.successCount != books) {
            state.SkipWithError("backup failed");
            break;
        }
    }
    state.counters["ui_stall_ms"] = static_cast<double>(stall);
    state.counters["disk_mb_per_run"] = runs ? folderBytes(target.path()) / 1048576.0 / runs : 0;
    HiveUtil::closeForTesting();
}

// The most the process held above its level before a backup run of the books filled in,
// for the state's format (range 1: archive).
void measureBackupPeak(benchmark::State& state, int bookCount, std::function<int(int)> chaptersOf, quint32 seed) {
    tvlo::bench::DataHome home;
    runSync(HiveUtil::init());
    QTemporaryDir target;
    runSync(BakUtil::modifyBakDirectory(target.path()));
    runSync(BakUtil::modifyBakFormat(state.range(1) == 1));
    std::function<QCoro::Task<void>(SqlTransaction&)> action = [bookCount, chaptersOf, seed](SqlTransaction& txn) {
        return fillBooks(txn, QStringLiteral("s"), bookCount, chaptersOf, 3000, seed);
    };
    if (!runSync(TBBase::runTransaction(std::move(action)))) {
        state.SkipWithError("filling the books failed");
        return;
    }
    double rise = 0;
    for (auto _ : state) {
        tvlo::bench::resetPeakRss();
        const long before = tvlo::bench::procStatusKb("VmRSS:");
        const BookBackupResult result = runSync(BakUtil::doOnceBak(false));
        rise = std::max(rise, double(tvlo::bench::procStatusKb("VmHWM:") - before) / 1024.0);
        if (result.successCount != bookCount) {
            state.SkipWithError("backup failed");
            break;
        }
    }
    state.counters["books"] = bookCount;
    state.counters["peak_rise_mb"] = rise;
    HiveUtil::closeForTesting();
}

// The backup of a shelf of 7 books (29.7 MB of text: one of 1,500 chapters of 3,000
// characters, 13.5 MB, and six of 300 such chapters) against that of the largest book alone:
// the most the process held above its level before the run. A run written book by book is
// bounded by its largest book, so both figures stay close.
void BM_BackupPeak(benchmark::State& state) {
    measureBackupPeak(state, int(state.range(0)), [](int b) { return b == 0 ? 1500 : 300; }, 7);
}

// The backup of 1 and of 6 books of the same size (600 chapters of 3,000 characters each,
// 1.8 M characters): written book by book, each book's text released and the heap trimmed
// before the next, the peak of 6 stays at that of 1.
void BM_BackupSameSizeBooks(benchmark::State& state) {
    measureBackupPeak(state, int(state.range(0)), [](int) { return 600; }, 11);
}

void BM_DocxOnWorker(benchmark::State& state) {
    QRandomGenerator random(9);
    const QString text = tvlo::bench::prose(random, 5 * 1024 * 1024 / 3, true); // about 5 MB in UTF-8
    QFile file(BookIEUtil::docxTemplateAsset());
    file.open(QIODevice::ReadOnly);
    const QByteArray templateBytes = file.readAll();
    qsizetype size = 0;
    for (auto _ : state) {
        const std::optional<QByteArray> bytes =
            BookIEUtil::_generateDocxBytes(templateBytes, DocxExportContent{text, {}, {}, {}, {}});
        size = bytes ? bytes->size() : 0;
    }
    state.counters["docx_mb"] = size / 1048576.0;
}

} // namespace

// 1: dedicated (archive), 0: general (text).
BENCHMARK(BM_Backup)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);
// Books on the shelf (the largest alone, then all 7); 1: dedicated (archive), 0: general (text).
BENCHMARK(BM_BackupSameSizeBooks)->Args({1, 1})->Args({6, 1})->Args({1, 0})->Args({6, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BackupPeak)->Args({1, 1})->Args({7, 1})->Args({1, 0})->Args({7, 0})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DocxOnWorker)->Unit(benchmark::kMillisecond)->Iterations(3);
