// The bookshelf's sub-pages on a real signed-out database file:
// - a trash of 2,000 books over 300,000 chapters: the first page and the next one (target under
//   50 ms each), the query alone and the page showing it;
// - a top-level sort page of 300 books and 30 groups: loading it, and a drop that moves the
//   first card to the end (the rows written are reported);
// - the shelf's book query with its totals (held against 10 ms) for a group of 500 books of
//   1,000 chapters each, beside the old way of summing two of those totals over the chapters,
//   and filling the per-book totals from all 800,000 chapters as the schema step does.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/writer_db.h"
#include "data/local/writer_schema_sql.h"
#include "pages/bookshelf/bookshelf_sort_page.h"
#include "pages/bookshelf/bookshelf_trash_page.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"

#include <QApplication>
#include <QScrollBar>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

// 300,000 chapters over 2,000 trashed books make 150 for each; the long books add 500 * 1,000 =
// 500,000 more.
constexpr int kTrashBooks = 2000;
constexpr int kChapters = 300000;
constexpr int kShelfBooks = 300;
constexpr int kGroups = 30;
constexpr int kLargeBooks = 500;
constexpr int kLargeChapters = 1000;

// Built on the first call, not at program start, so it comes after main has set the data folder
// and opened the settings.
TBBase& base() {
    static TBBase b;
    return b;
}

// Waits for the statement to finish, so the statements of fill run strictly in the order written.
void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    runSync(base().rawUpdate(sql, args));
}

// Each bulk insert draws its rows from a recursive counter k that runs from 0 to the bound
// argument less one. The benchmarks share these rows, so a changed count or formula here moves
// their figures too.
void fill() {
    // Trashed books t0..t1999 (deleted at distinct times), live top-level books s0..s299 and
    // groups g0..g29 with 5 books each; the chapters spread over the trashed books.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
         "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 't'||i,'','','','book_cover_02','','回收'||i,'','','',i,0,0,0,1,1,1700000000000-i*1000 FROM k",
         sqlArgs(kTrashBooks));
    // Books take the odd sorts 1 to 599 and groups the even ones 2, 22, ... 582, so the two mix on
    // the shelf without a tie: g1 at 22 stands between s10 at 21 and s11 at 23.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
         "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 's'||i,'','','','book_cover_03','','书'||i,'','','',i*2+1,0,0,0,1,1,0 FROM k",
         sqlArgs(kShelfBooks));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "SELECT 'g'||i,'组'||i,i*20+2,0,0,0,1,1 FROM k",
         sqlArgs(kGroups));
    // Integer division gives five books in a row to one group and the remainder is their place in
    // it: in7 goes to g1 with sort 2.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
         "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'in'||i,'g'||(i/5),'','','book_cover_04','','组内'||i,'','','',i%5,0,0,0,1,1,0 FROM k",
         sqlArgs(kGroups * 5));
    // The arguments bind in the order of the question marks: the chapter count ends the counter,
    // the book count spreads the rows in turn. c4321 goes to t321.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'c'||i, 't'||(i%?), '', '章'||i, '', -1, 1000, i%4=0, i, 0, 0, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kChapters, kTrashBooks));
    // Sort 9999 puts this group behind all other top-level entries, whose highest sort is 599.
    exec("INSERT INTO book_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt) "
         "VALUES('gw','长篇',9999,0,0,0,1,1)");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
         "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'w'||i,'gw','','','book_cover_05','','长篇'||i,'','','',i,0,0,0,1,1,0 FROM k",
         sqlArgs(kLargeBooks));
    // Here the division gives each book a block of 1,000 chapters in a row, so wc1234 belongs to
    // w1. In each book 100 chapters have type 1, and the 20 marked deleted are among them, which
    // leaves 900 live ones of type 0 with 2,700,000 words.
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'wc'||i, 'w'||(i/?), '', '章'||i, '', -1, 3000, i%10=0, i, 0, 0, 0, 0, 1, 1, i%50=0 FROM k",
         sqlArgs(kLargeBooks * kLargeChapters, kLargeChapters));
}

void BM_ShelfBookQuery(benchmark::State& state) {
    // The shelf of the group that holds the 500 long books, as the shelf's list asks for it.
    TBBook books;
    BookListFilter filter;
    filter.groupId = QStringLiteral("gw");
    filter.isDeleted = false;
    int n = 0;
    for (auto _ : state) {
        n = static_cast<int>(runSync(books.findBookList(filter)).size());
    }
    state.counters["books"] = n;
    // Only reported beside the time; exceeding it fails nothing.
    state.counters["target_ms"] = 10;
}
BENCHMARK(BM_ShelfBookQuery)->Unit(benchmark::kMillisecond);

// Each of the two subqueries groups the chapters of the whole table before the join narrows the
// result to the group's 500 books. The left joins with COALESCE keep a book without chapters, with
// totals of 0.
void BM_ShelfTotalsByScan(benchmark::State& state) {
    // For comparison: the same books' totals summed over their chapters on every query.
    const std::string sql =
        "SELECT main.id, COALESCE(c.n, 0) AS chapterCount, COALESCE(cw.n, 0) AS chapterWordCount FROM book main"
        " LEFT JOIN (SELECT bookId, COUNT(*) AS n FROM book_chapter WHERE deletedAt = 0 AND type = 0 GROUP BY bookId) c"
        " ON main.id = c.bookId LEFT JOIN (SELECT bookId, SUM(wordCount) AS n FROM book_chapter WHERE deletedAt = 0 AND"
        " type = 0 GROUP BY bookId) cw ON main.id = cw.bookId WHERE main.groupId = 'gw' AND main.deletedAt = 0";
    size_t n = 0;
    for (auto _ : state) {
        n = runSync(base().rawQuery(sql)).size();
    }
    state.counters["books"] = static_cast<double>(n);
}
BENCHMARK(BM_ShelfTotalsByScan)->Unit(benchmark::kMillisecond);

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid while
// withConnection is awaited.
QCoro::Task<void> runOn(WriterDatabase db, std::function<void(tvlo::db::SqliteConnection&)> fn) {
    co_await db->withConnection(fn);
}

// Runs fn on the connection of the database WriterDB has in use. The lambda only starts runOn,
// which gets its own copy of fn.
QCoro::Task<void> onConnection(std::function<void(tvlo::db::SqliteConnection&)> fn) {
    auto action = [fn](WriterDatabase db) { return runOn(db, fn); };
    co_await WriterDB::instance().useCurrentDatabase(action);
}

void BM_BookTotalsFill(benchmark::State& state) {
    // The schema step's pass over every chapter and volume, rolled back after each run.
    for (auto _ : state) {
        // ROLLBACK TO undoes the work but leaves the savepoint open, so RELEASE has to follow;
        // without it the next run would nest inside the last. The time includes the delete and the
        // rollback as well as the fill.
        runSync(onConnection([](tvlo::db::SqliteConnection& c) {
            c.exec("SAVEPOINT fill; DELETE FROM book_totals;");
            c.exec(WriterSchemaSql::bookTotalsFillSQL());
            c.exec("ROLLBACK TO fill; RELEASE fill;");
        }));
    }
    state.counters["chapters"] = kChapters + kLargeBooks * kLargeChapters;
}
BENCHMARK(BM_BookTotalsFill)->Unit(benchmark::kMillisecond)->Iterations(3);

// No cursor means the start of the trash. One row more than a page is asked for, so the books
// counter reads pageSize + 1 when further books follow.
void BM_TrashFirstPageQuery(benchmark::State& state) {
    TBBook books;
    int n = 0;
    for (auto _ : state) {
        n = static_cast<int>(runSync(books.findDeletedBookPage(std::nullopt, BookshelfTrashPage::pageSize + 1)).size());
    }
    state.counters["books"] = n;
}
BENCHMARK(BM_TrashFirstPageQuery)->Unit(benchmark::kMillisecond);

// The cursor repeats the deletedAt formula of fill for t1199 and must change with it. The newest
// deletion comes first, so t1200 to t1999, 800 books, lie beyond it.
void BM_TrashNextPageQuery(benchmark::State& state) {
    TBBook books;
    // Deep in the trash: the cursor of the 1,200th book.
    const DeletedBookCursor after{1700000000000 - 1199 * 1000, QStringLiteral("t1199")};
    int n = 0;
    for (auto _ : state) {
        n = static_cast<int>(runSync(books.findDeletedBookPage(after, BookshelfTrashPage::pageSize + 1)).size());
    }
    state.counters["books"] = n;
}
BENCHMARK(BM_TrashNextPageQuery)->Unit(benchmark::kMillisecond);

void BM_TrashPageShownAndScrolled(benchmark::State& state) {
    // From opening to the first page shown, then the scroll to the end to the second page.
    QWidget window;
    window.resize(1000, 760);
    window.show();
    double firstMs = 0;
    double nextMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        auto* page = new BookshelfTrashPage(&window);
        page->resize(1000, 760);
        page->show();
        // Waiting on the page's own count of shown loads puts the query and the display into the
        // time, up to a limit of 60 seconds.
        tvlo::test::waitUntil([&] { return page->loadsShown() > 0; }, 60000);
        firstMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        // Going to the end of the scroll range is what makes the page ask for its next books.
        page->grid()->verticalScrollBar()->setValue(page->grid()->verticalScrollBar()->maximum());
        tvlo::test::waitUntil([&] { return page->loadsShown() > 1; }, 60000);
        nextMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        // Tearing the page down, with the events it leaves behind, stays out of the time and is
        // over before the next page is built. The two counters hold the last run, while the
        // library's own time covers both loads over all runs.
        state.PauseTiming();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["firstPageMs"] = firstMs;
    state.counters["nextPageMs"] = nextMs;
}
BENCHMARK(BM_TrashPageShownAndScrolled)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortPageLoad(benchmark::State& state) {
    QWidget window;
    window.resize(1000, 760);
    window.show();
    int cards = 0;
    for (auto _ : state) {
        auto* page = new BookshelfSortPage(QString(), {}, &window);
        page->resize(1000, 760);
        page->show();
        // The load counts as done once the grid holds cards; the count is taken right then.
        tvlo::test::waitUntil([&] { return !page->grid()->cards().isEmpty(); }, 60000);
        cards = static_cast<int>(page->grid()->cards().size());
        state.PauseTiming();
        delete page;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["cards"] = cards;
}
BENCHMARK(BM_SortPageLoad)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SortDropFirstToEnd(benchmark::State& state) {
    QWidget window;
    window.resize(1000, 760);
    window.show();
    auto* page = new BookshelfSortPage(QString(), {}, &window);
    page->resize(1000, 760);
    page->show();
    tvlo::test::waitUntil([&] { return !page->grid()->cards().isEmpty(); }, 60000);
    BookshelfSortLogic* logic = page->sortLogic();
    qint64 written = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Clearing the marks in both tables first means that the count after the drop holds only
        // the rows this drop marked.
        exec("UPDATE book SET dirty=0");
        exec("UPDATE book_group SET dirty=0");
        state.ResumeTiming();
        // The callback gets the present order and returns the new one: A, B, C becomes B, C, A.
        // The page stays open over all runs, so each run moves the card that the one before
        // brought to the front.
        logic->reorder([](const QList<BookshelfItem>& items) {
            QList<BookshelfItem> moved = items;
            moved.move(0, moved.size() - 1);
            return moved;
        });
        // The save goes on after reorder returns, so the time runs until it has ended; counting
        // the rows earlier could miss some.
        tvlo::test::waitUntil([&] { return !logic->isSaving(); }, 60000);
        QCoreApplication::processEvents();
        state.PauseTiming();
        written = runSync(base().rawQuery("SELECT (SELECT COUNT(*) FROM book WHERE dirty=1) + "
                                          "(SELECT COUNT(*) FROM book_group WHERE dirty=1) AS n"))
                      .front()["n"]
                      .get<qint64>();
        state.ResumeTiming();
    }
    state.counters["rowsWritten"] = static_cast<double>(written);
    state.counters["items"] = static_cast<double>(logic->sortItems().size());
    delete page;
}
// This one changes the stored order of the shelf. Benchmarks run in the order they are registered,
// so those above still measure the order fill wrote.
BENCHMARK(BM_SortDropFirstToEnd)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    qputenv("TZ", "Asia/Shanghai");
    // Qt picks its platform when the QApplication is built, so this has to be set before it;
    // offscreen lets the pages show without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    // Must be set before anything asks for the data folder, or the rows of fill would go into the
    // user's own data. The folder is declared before the application and so is removed after it.
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    runSync(HiveUtil::init());
    // Filled once, before the library reads its arguments, so a run filtered to one benchmark pays
    // for the whole fill too.
    fill();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Closed while the application still exists and before the temporary folder with the database
    // file is removed.
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
