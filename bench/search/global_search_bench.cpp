// The cross-book search over 200 books of 1 MB of text each (20,000 chapters of 10 KB) in a
// signed-in writing file: (a) a keyword with no hit, to the complete empty answer (a full scan),
// against `rg -j1 -F --count-matches` over the same texts as one file per chapter with a warm
// cache (target: within 3 times); (b) a frequent keyword, to the first page; (c) the keyword
// changing in the middle of (a), to the scan's stop. In all three the UI thread's longest stall
// (target: under 16 ms) and the peak memory (bounded by one batch: it must not grow with the
// library). Last, click-to-route for a book of 3,000 chapters: writing pending edits, loading the
// hit with its whole book and pushing the editor route.
#include "data/account/account.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "data/local/writer_db.h"
#include "pages/book/utils/book_search_navigation.h"
#include "pages/book/utils/book_search_repository.h"
#include "platform/router/app_router.h"
#include "support/bench_kit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {
constexpr int kBooks = 200;
constexpr int kChaptersPerBook = 100;
constexpr int kChapterBytes = 10'000;
constexpr int kBigBookChapters = 3000;
const QString kAbsent = QStringLiteral("青铜古镜");
const QString kFrequent = QStringLiteral("灯塔");

QByteArray chapterText(QRandomGenerator& random, bool withFrequent) {
    static const QString pool =
        QStringLiteral("天色渐暗风吹过林间小路他抬头望向远处的城墙心中生出一种说不清的感觉"
                       "少年握紧手中长剑脚步没有停下街边灯火一盏盏亮起人群喧闹从四面涌来");
    QString text;
    text.reserve(kChapterBytes / 3 + 8);
    text += QStringLiteral("\u3000\u3000");
    while (text.size() * 3 < kChapterBytes) {
        if (text.size() % 200 == 199) {
            text += QStringLiteral("\n\u3000\u3000");
        }
        text += pool[int(random.bounded(int(pool.size())))];
    }
    if (withFrequent) {
        text.replace(text.size() / 2, kFrequent.size(), kFrequent);
    }
    return text.toUtf8();
}

// The library in the signed-in account's file and its chapters as files for rg; made once.
struct Library {
    tvlo::bench::DataHome home;
    QTemporaryDir files;

    Library() {
        UserEntity writer;
        writer.userId = 7;
        Account::instance().setSignedIn(writer, QStringLiteral("bench"));
        const QString dir = files.path();
        auto fill = [dir](WriterDatabase db) -> QCoro::Task<void> {
            std::function<void(tvlo::db::SqliteConnection&)> insert = [dir](tvlo::db::SqliteConnection& c) {
                tvlo::db::SqliteTransactionGuard txn(c);
                tvlo::db::SqliteStatement books(
                    c, "INSERT INTO book(id,name,groupId,sort,updatedAt,deletedAt,expunged) VALUES(?,?,'',?,?,0,0)");
                tvlo::db::SqliteStatement chapters(
                    c, "INSERT INTO book_chapter(id,bookId,volumeId,title,content,type,sort,wordCount,updatedAt,"
                       "deletedAt,expunged) VALUES(?,?,'',?,?,0,?,3000,?,0,0)");
                QRandomGenerator random(11);
                qint64 time = 1'700'000'000'000;
                auto addBook = [&](const QString& id, const QString& name) {
                    books.bind(1, id.toStdString());
                    books.bind(2, name.toStdString());
                    books.bindInt(3, 0);
                    books.bindInt(4, ++time);
                    books.step();
                    books.reset();
                };
                auto addChapter = [&](const QString& id, const QString& bookId, int sort, const QByteArray& text) {
                    chapters.bind(1, id.toStdString());
                    chapters.bind(2, bookId.toStdString());
                    chapters.bind(3, QStringLiteral("第%1章").arg(sort + 1).toStdString());
                    chapters.bindText(4, text);
                    chapters.bindInt(5, sort);
                    chapters.bindInt(6, ++time);
                    chapters.step();
                    chapters.reset();
                };
                for (int b = 0; b < kBooks; ++b) {
                    const QString bookId = QStringLiteral("b%1").arg(b);
                    addBook(bookId, QStringLiteral("长篇%1").arg(b));
                    for (int i = 0; i < kChaptersPerBook; ++i) {
                        const QString id = QStringLiteral("b%1c%2").arg(b).arg(i);
                        const QByteArray text = chapterText(random, i % 10 == 0);
                        addChapter(id, bookId, i, text);
                        QFile f(dir + QLatin1Char('/') + id + QStringLiteral(".txt"));
                        if (f.open(QIODevice::WriteOnly)) {
                            f.write(text);
                        }
                    }
                }
                // The book opened by click-to-route, changed last.
                addBook(QStringLiteral("big"), QStringLiteral("巨著"));
                for (int i = 0; i < kBigBookChapters; ++i) {
                    addChapter(QStringLiteral("big%1").arg(i), QStringLiteral("big"), i,
                               QByteArray("\xE3\x80\x80\xE3\x80\x80") + (i == kBigBookChapters - 1 ? "星门" : "短章"));
                }
                txn.commit();
            };
            QCoro::Task<void> running = db->run(insert);
            co_await std::move(running);
        };
        tvlo::test::runSync(WriterDB::instance().useOnlineDatabase(fill));
    }
    // No database wait here: this runs at exit, after the event loop has gone.
    ~Library() { Account::instance().resetForTesting(); }
    static Library& instance() {
        static Library l;
        return l;
    }
};

BookSearchPage searchOnce(const QString& keyword, std::function<bool()> isCurrent = {}) {
    return tvlo::test::runSync(BookSearchRepository().search(std::nullopt, std::move(isCurrent), keyword, 30));
}

void BM_GlobalSearchFullScanNoHit(benchmark::State& state) {
    Library& library = Library::instance();
    searchOnce(kAbsent); // warm the file cache
    const double before = tvlo::bench::peakRssMb();
    qint64 stall = 0;
    double ms = 0;
    for (auto _ : state) {
        tvlo::bench::StallMeter meter;
        QElapsedTimer t;
        t.start();
        const BookSearchPage page = searchOnce(kAbsent);
        ms = double(t.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1e3);
        stall = std::max(stall, meter.longestMs());
        benchmark::DoNotOptimize(page.results.size());
    }
    const double rg = tvlo::bench::rgMs(kAbsent, library.files.path());
    state.counters["uiStallMs"] = double(stall);
    state.counters["rgMs"] = rg;
    state.counters["timesRg"] = rg > 0 ? ms / rg : -1;
    state.counters["peakRssGrowthMb"] = tvlo::bench::peakRssMb() - before;
}
BENCHMARK(BM_GlobalSearchFullScanNoHit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GlobalSearchFirstPageFrequent(benchmark::State& state) {
    Library::instance();
    qint64 stall = 0;
    qsizetype hits = 0;
    for (auto _ : state) {
        tvlo::bench::StallMeter meter;
        QElapsedTimer t;
        t.start();
        const BookSearchPage page = searchOnce(kFrequent);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        stall = std::max(stall, meter.longestMs());
        hits = page.results.size();
    }
    state.counters["hits"] = double(hits);
    state.counters["uiStallMs"] = double(stall);
}
BENCHMARK(BM_GlobalSearchFirstPageFrequent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// The keyword changes 200 ms into a full scan: the time from the change to the scan's end.
void BM_GlobalSearchStopsOnKeywordChange(benchmark::State& state) {
    Library::instance();
    qint64 stall = 0;
    for (auto _ : state) {
        bool changed = false;
        bool ended = false;
        QElapsedTimer sinceChange;
        auto scan = [&]() -> QCoro::Task<void> {
            QCoro::Task<BookSearchPage> running =
                BookSearchRepository().search(std::nullopt, [&changed] { return !changed; }, kAbsent, 30);
            co_await std::move(running);
            ended = true;
        };
        tvlo::bench::StallMeter meter;
        QCoro::Task<void> task = scan();
        QElapsedTimer started;
        started.start();
        tvlo::test::waitUntil([&] { return started.elapsed() >= 200; }, 1000);
        changed = true;
        sinceChange.start();
        tvlo::test::waitUntil([&] { return ended; }, 10'000);
        state.SetIterationTime(double(sinceChange.nsecsElapsed()) / 1e9);
        stall = std::max(stall, meter.longestMs());
    }
    state.counters["uiStallMs"] = double(stall);
}
BENCHMARK(BM_GlobalSearchStopsOnKeywordChange)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A hit in the 3,000-chapter book to the editor route on screen (the route builds a plain page).
void BM_GlobalSearchClickToRoute(benchmark::State& state) {
    Library::instance();
    QWidget window;
    auto* router = new AppRouter(&window);
    router->registerRoute(QStringLiteral("/"), RouteSpec{[] { return new QWidget(); }, RouteTransition::none, 0});
    router->registerRoute(QStringLiteral("/bookEditor"), RouteSpec{[] {
                                                                       BookSearchNavigation::takeRouteArguments();
                                                                       return new QWidget();
                                                                   },
                                                                   RouteTransition::none, 0, true});
    router->pushNamed(QStringLiteral("/"));
    BookSearchTarget target{QStringLiteral("big2999"), 2, QStringLiteral("星门"), false,
                            Account::instance().sessionGeneration(), 7};
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QCoro::Task<void> opening = BookSearchNavigation::open(target, {});
        tvlo::test::waitUntil([router] { return router->currentRouteName() == QLatin1String("/bookEditor"); },
                              10'000);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        router->pop();
        tvlo::test::runSync(std::move(opening));
    }
}
BENCHMARK(BM_GlobalSearchClickToRoute)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
