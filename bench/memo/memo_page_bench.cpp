// The memo page over 5,000 notes of 20 KB in 50 groups: one list load (groups, counts, rows),
// a gallery reload of 200 cards with their first pictures, and a keystroke in a note of
// 200,000 characters beside that list, including the save pass, the list re-sort and repaint.
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/tb_base.h"
#include "data/local/writer_schema_sql.h"
#include "extension/json_util.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "platform/rich_text/rich_text_editor.h"
#include "support/bench_kit.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {
using tvlo::test::runSync;

// Seeds the database and the picture files that the page benchmarks share. The home member is
// constructed before the constructor's body runs, so it is in place when HiveUtil and the database
// are first used.
struct MemoBenchData {
    tvlo::bench::DataHome home;
    MemoBenchData() {
        runSync(HiveUtil::init());
        auto seed = [](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
            TBBase db(&txn);
            // 27 characters repeated 40 times make 1,080. Seven such paragraphs make 7,560
            // characters a note, about 22.7 KB in UTF-8 at three bytes each.
            const QString para = QStringLiteral("夜色里他推开门，风从走廊尽头吹来，带着雨后泥土的气味。").repeated(40);
            for (int g = 0; g < 50; ++g) {
                co_await db.rawInsert("INSERT INTO memo_group(id,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
                                      "VALUES(?,?,?,0,1,0,1,1,0)",
                                      tvlo::db::sqlArgs(std::string("g") + std::to_string(g), std::string("组"), g));
            }
            for (int i = 0; i < 5000; ++i) {
                const std::string id = "n" + std::to_string(i);
                Json ops = Json::array();
                // Notes n0 to n199 start with a picture. As groups are dealt out by i % 50, each
                // group gets four of them: g0 holds n0, n50, n100 and n150.
                if (i < 200) ops.push_back({{"insert", {{"image", "memo-image://a" + std::to_string(i)}}}});
                for (int k = 0; k < 7; ++k) ops.push_back({{"insert", JsonUtil::s(para + "\n")}});
                const QString plain = para.repeated(7);
                // Each group gets 100 notes. Each 97th note is pinned (52 in all), and since 97
                // and 50 share no factor the pins spread over the groups. The timestamps 1000 + i
                // are all different, so ordering by time meets no ties.
                co_await db.rawInsert(
                    "INSERT INTO memo_note(id,groupId,title,contentDelta,plainText,pinnedAt,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
                    "VALUES(?,?,?,?,?,?,0,1,0,?,?,0)",
                    tvlo::db::sqlArgs(id, "g" + std::to_string(i % 50), "笔记" + std::to_string(i), JsonUtil::dump(ops),
                                      JsonUtil::s(plain), i % 97 == 0 ? 5 : 0, qint64(1000 + i), qint64(1000 + i)));
                if (i < 200) {
                    // The asset id must equal the one in the note's image op, and localPath must
                    // name the file written below: for i = 3 that is a3 and memo/n3/a3.png.
                    co_await db.rawInsert("INSERT INTO memo_asset(id,noteId,qiniuKey,localPath,mimeType,sizeBytes,sha256,width,height,"
                                          "status,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
                                          "VALUES(?,?,'',?,'image/png',1,'',64,48,0,0,1,0,1,1,0)",
                                          tvlo::db::sqlArgs("a" + std::to_string(i), id,
                                                            "memo/" + id + "/a" + std::to_string(i) + ".png"));
                }
            }
        };
        runSync(TBBase::runTransaction(seed));
        // Encoded once at the 64 x 48 given in the asset rows; the same bytes are then written for
        // all 200 pictures.
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "PNG");
        for (int i = 0; i < 200; ++i) {
            const QString id = QStringLiteral("n%1").arg(i);
            runSync(FileUtil::saveFileToSandBox(png, QStringLiteral("a%1.png").arg(i), "memo/" + id));
        }
    }
};

// Built on the first call and kept for the whole process, so the seeding is paid once. What one
// benchmark writes to the database is therefore seen by those that run after it.
MemoBenchData& data() {
    static MemoBenchData* d = new MemoBenchData();
    return *d;
}

void BM_MemoPageLoadList(benchmark::State& state) {
    data();
    QWidget window;
    window.resize(1200, 800);
    // The window is the page's parent and deletes it when it goes out of scope. It has no layout,
    // so the page is given its size by hand.
    auto* page = new MemoPage({}, true, &window);
    page->resize(window.size());
    window.show();
    // One load before the loop, so the timed passes measure a reload of a filled page and not its
    // first fill.
    runSync(page->_loadData());
    for (auto _ : state) {
        tvlo::bench::StallMeter stall;
        runSync(page->_loadData());
        QApplication::processEvents();
        // Assigned in each pass, so the counter shows the longest stall of the last pass, not of
        // the whole run.
        state.counters["longest_stall_ms"] = double(stall.longestMs());
    }
    state.counters["notes"] = double(page->noteList().size());
    // The group list, the counts by group and the note list.
    state.counters["queries"] = 3;
}

void BM_MemoGalleryReload(benchmark::State& state) {
    data();
    // Stored before the page is constructed, so that the page can find the mode when it starts. It
    // is set back to 0 at the end because the store is shared with the benchmarks that run later.
    runSync(HiveUtil().setInt("memoViewMode", 1));
    QWidget window;
    window.resize(1200, 800);
    auto* page = new MemoPage({}, true, &window);
    page->resize(window.size());
    window.show();
    runSync(page->_switchContext(QStringLiteral("g0"), false)); // 100 notes, half with pictures
    for (auto _ : state) {
        runSync(page->_loadData());
        // Every visible card asks for its picture once per reload.
        MemoNoteListView* list = page->noteListView();
        // repaint() paints at once instead of queuing an update, so the drawing of the cards falls
        // inside the timed pass.
        list->viewport()->repaint();
        QApplication::processEvents();
    }
    runSync(HiveUtil().setInt("memoViewMode", 0));
}

void BM_MemoKeystrokeBesideTheList(benchmark::State& state) {
    data();
    QWidget window;
    window.resize(1200, 800);
    auto* page = new MemoPage({}, true, &window);
    page->resize(window.size());
    window.show();
    runSync(page->_loadData());
    // A note of 200,000 characters.
    Json ops = Json::array();
    const QString line = QStringLiteral("雨后泥土的气味，灯光一闪一闪地晃着。").repeated(5);
    for (int i = 0; i < 2000; ++i) ops.push_back({{"insert", JsonUtil::s(line.left(99) + "\n")}});
    // Changes contentDelta alone; the row's plainText and updatedAt stay as seeded. A coroutine
    // lambda reads its captures from the lambda object, so it is held in a named local that lives
    // until runSync returns.
    auto seed = [ops](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBase db(&txn);
        co_await db.rawUpdate("UPDATE memo_note SET contentDelta=? WHERE id='n4999'", tvlo::db::sqlArgs(JsonUtil::dump(ops)));
    };
    runSync(TBBase::runTransaction(seed));
    runSync(page->_selectNote(page->noteList().first()));
    RichTextEditor* editor = page->bodyEditor()->editor();
    editor->setFocus();
    editor->setSelection(100000, 0);
    std::vector<double> samples;
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = tvlo::bench::threadCpuMs();
        // sendEvent() delivers the key before it returns and does not take ownership, so the event
        // can live on the stack.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QCoreApplication::sendEvent(editor, &press);
        // Both conditions are needed: isSaving() can also be false while a requested save has yet
        // to start, so the saved revision must have caught up with the requested one too.
        tvlo::test::waitUntil([page] {
            return !page->saveCoordinator().isSaving() &&
                   page->saveCoordinator().savedRevision() >= page->saveCoordinator().requestedRevision();
        });
        // The repaints the keystroke and the save asked for (the editor's line, the list's entry).
        QApplication::sendPostedEvents();
        QApplication::processEvents();
        samples.push_back(double(t.nsecsElapsed()) / 1e6);
        cpu.push_back(tvlo::bench::threadCpuMs() - cpu0);
    }
    std::sort(samples.begin(), samples.end());
    std::sort(cpu.begin(), cpu.end());
    // With no samples, size() - 1 would wrap round and the indexing would read outside the lists.
    // With 200 samples the p95 index is 199 * 0.95 = 189.05, cut to 189.
    if (!samples.empty()) {
        state.counters["p95_ms"] = samples[size_t(double(samples.size() - 1) * 0.95)];
        state.counters["ui_cpu_p95_ms"] = cpu[size_t(double(cpu.size() - 1) * 0.95)];
        state.counters["ui_cpu_median_ms"] = cpu[cpu.size() / 2];
    }
}
} // namespace

// The three statements of one list load on the database alone (median ms of each), the
// conversion of the listed rows to notes, and for reference the list statement made to read the rows (what it cost before the list index).
void BM_MemoListQueries(benchmark::State& state) {
    data();
    MemoNoteListFilter live;
    live.visibility = ContentVisibilityScope(false);
    live.isDeleted = false;
    live.isExpunged = false;
    // The counts use the filter as it is; the list uses the same one with previewOnly set, so both
    // cover the same live notes.
    MemoNoteListFilter list = live;
    list.previewOnly = true;
    const TBMemoNote::Statement counts = TBMemoNote::countByGroupStatement(live);
    const TBMemoNote::Statement rows = TBMemoNote::listStatement(list);
    std::string rowWalk = rows.sql;
    const std::string byIndex = std::string(" INDEXED BY ") + WriterSchemaSql::memoNoteListIndex;
    // Swaps the forced index for a ban on indexes and leaves the placeholders alone, so rows.args
    // still fit. The statement must contain this exact INDEXED BY text: if find() misses,
    // replace() throws std::out_of_range.
    rowWalk.replace(rowWalk.find(byIndex), byIndex.size(), " NOT INDEXED");
    TBBase db;
    TBMemoGroup groups;
    std::vector<double> g, c, l, e, w;
    // Runs the given step once and appends its time in ms to the list passed by reference.
    auto timed = [](std::vector<double>& into, auto&& run) {
        QElapsedTimer t;
        t.start();
        run();
        into.push_back(t.nsecsElapsed() / 1e6);
    };
    for (auto _ : state) {
        // The groups are read through their mapper, while the two statements after it run as raw
        // SQL.
        timed(g, [&] { benchmark::DoNotOptimize(runSync(groups.findMemoGroupList(std::nullopt, false)).size()); });
        timed(c, [&] { benchmark::DoNotOptimize(runSync(db.rawQuery(counts.sql, counts.args)).size()); });
        // Declared outside the timed step so that the rows outlive it: the conversion below works
        // on them without reading the database again.
        tvlo::db::SqlRows listed;
        timed(l, [&] { listed = runSync(db.rawQuery(rows.sql, rows.args)); });
        // The rows' conversion to notes (the mapper runs it on a worker thread).
        timed(e, [&] {
            QList<MemoNoteEntity> notes;
            notes.reserve(listed.size());
            for (const auto& row : listed) notes.append(MemoNoteEntity::fromJson(row));
            benchmark::DoNotOptimize(notes.size());
        });
    }
    // After the loop: walking the rows fills the page cache with table pages.
    for (int i = 0; i < 3; ++i) {
        timed(w, [&] { benchmark::DoNotOptimize(runSync(db.rawQuery(rowWalk, rows.args)).size()); });
    }
    // Takes a copy, so sorting leaves the caller's samples in order. It needs at least one sample;
    // for an even count it gives the upper of the two middle values, so index 5 of 10, and for the
    // three row walks index 1.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.counters["groups_ms"] = median(g);
    state.counters["counts_ms"] = median(c);
    state.counters["list_ms"] = median(l);
    state.counters["entities_ms"] = median(e);
    state.counters["list_reading_rows_ms"] = median(w);
}

// Benchmarks run in the order of registration. The keystroke benchmark comes last because it
// rewrites a note in the shared database, and its 200 passes give the p95 enough samples.
BENCHMARK(BM_MemoListQueries)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MemoPageLoadList)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MemoGalleryReload)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_MemoKeystrokeBesideTheList)->Unit(benchmark::kMillisecond)->Iterations(200);
