// The catalogue's working modes and dialogs on a real signed-out database file:
// - a book of 3,000 chapters in 30 volumes, one chapter moved: the write pass (rows written
//   are reported; only changed rows are written);
// - two texts of 100,000 characters with 20 % changed: the diff within its 1 s deadline (on
//   the worker), and what the diff view costs the UI thread (handing over, laying out);
// - a chapter with 300 snapshots of 50 KB: the history dialog from opening to its list shown.
#include "data/local/mapper/writer/tb_book.h"
#include "pages/book/dialogs/chapter_history_dialog.h"
#include "pages/book/widgets/book_chapter_sort_widget.h"
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "utils/text_diff_util.h"
#include "widget/text_diff_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kVolumes = 30;
constexpr int kChaptersPerVolume = 100;
constexpr int kDiffLength = 100000;
constexpr int kSnapshots = 300;
constexpr int kSnapshotBytes = 50 * 1024;

TBBase& base() {
    static TBBase b;
    return b;
}

void exec(const std::string& sql, const tvlo::db::SqlArgs& args = {}) {
    runSync(base().rawUpdate(sql, args));
}

void fill() {
    exec("INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,tag,"
         "quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "VALUES('b1','','','','','','书','','','',1,0,0,0,1,1,0)");
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_volume(id,bookId,title,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'v'||i, 'b1', '卷'||i, i+1, 0, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kVolumes));
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,sort,usn,"
         "conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
         "SELECT 'c'||i, 'b1', 'v'||(i/?), '章'||i, '正文', -1, 1000, 0, (i%?)+1, 0, 0, 0, 0, 1, 1, 0 FROM k",
         sqlArgs(kVolumes * kChaptersPerVolume, kChaptersPerVolume, kChaptersPerVolume));
    const std::string snapshot(kSnapshotBytes, 'x');
    exec("WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
         "INSERT INTO book_chapter_history(chapterId,title,content,wordCount,createdAt,updatedAt) "
         "SELECT 'c0', '章', ?, 50000, 1000+i, 1000+i FROM k",
         sqlArgs(kSnapshots, snapshot));
}

void BM_SortPassOneChapterMoved(benchmark::State& state) {
    BookChapterSortWidget view(QStringLiteral("b1"), [] {});
    tvlo::test::waitUntil([&] { return view.book().has_value(); }, 60000);
    int written = 0;
    bool down = true;
    for (auto _ : state) {
        state.PauseTiming();
        // The 3rd chapter of the middle volume to after its 5th, then back.
        const QList<ChapterEntity>& chapters = view.volumes().at(kVolumes / 2).chapterList;
        const quint64 dragged = *chapters.at(down ? 2 : 4).key;
        const quint64 target = *chapters.at(down ? 4 : 1).key;
        view._onReorder(dragged, target);
        down = !down;
        state.ResumeTiming();
        written = runSync(view.writeOrder());
    }
    state.counters["rowsWritten"] = written;
    state.counters["rows"] = kVolumes * (kChaptersPerVolume + 1);
}
BENCHMARK(BM_SortPassOneChapterMoved)->Unit(benchmark::kMillisecond)->Iterations(10);

std::pair<QString, QString> diffTexts() {
    QRandomGenerator random(7);
    QString a;
    a.reserve(kDiffLength);
    for (int i = 0; i < kDiffLength; ++i) {
        a += (i % 60 == 59) ? QChar(u'\n') : QChar(char16_t(0x4E00 + random.bounded(3000)));
    }
    QString b = a;
    // 20 % of the characters replaced in short runs spread over the text.
    for (int changed = 0; changed < kDiffLength / 5;) {
        const int at = random.bounded(kDiffLength - 8);
        for (int k = 0; k < 4; ++k) b[at + k] = QChar(char16_t(0x4E00 + random.bounded(3000)));
        changed += 4;
    }
    return {a, b};
}

void BM_Diff100kWithDeadline(benchmark::State& state) {
    const auto [a, b] = diffTexts();
    qsizetype runs = 0;
    for (auto _ : state) {
        const QList<TextDiffRun> result = TextDiffUtil::diff(a, b, std::chrono::milliseconds(1000));
        runs = result.size();
        benchmark::DoNotOptimize(runs);
    }
    state.counters["runs"] = double(runs);
}
BENCHMARK(BM_Diff100kWithDeadline)->Unit(benchmark::kMillisecond)->Iterations(3);

// The UI thread's part of a comparison: the call that hands the texts to the worker, and the
// layout of the result once it is back (measured apart; the diff itself is not on this thread).
void BM_DiffViewUiThread(benchmark::State& state) {
    const auto [a, b] = diffTexts();
    TextDiffView view;
    view.resize(600, 400);
    double handOverMs = 0;
    double layoutMs = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        view.setTexts(a, b);
        handOverMs = double(t.nsecsElapsed()) / 1e6;
        state.PauseTiming();
        tvlo::test::waitUntil([&] { return !view.isComputing(); }, 10000);
        state.ResumeTiming();
        t.restart();
        view.setStyles(TextDiffStyles::standard(16));
        layoutMs = double(t.nsecsElapsed()) / 1e6;
    }
    state.counters["handOverMs"] = handOverMs;
    state.counters["layoutMs"] = layoutMs;
}
BENCHMARK(BM_DiffViewUiThread)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_History300Snapshots(benchmark::State& state) {
    QWidget window;
    window.resize(1000, 760);
    window.show();
    OverlayManager::instance().attach(&window);
    ChapterEntity chapter;
    chapter.id = QStringLiteral("c0");
    chapter.bookId = QStringLiteral("b1");
    chapter.title = QStringLiteral("章");
    chapter.content = QString(kSnapshotBytes, QChar(u'y'));
    for (auto _ : state) {
        ChapterHistoryDialog* dialog = ChapterHistoryDialog::show(chapter, [](const HistoryEntity&) {});
        tvlo::test::waitUntil([&] { return dialog->histories().size() == kSnapshots; }, 60000);
        QCoreApplication::processEvents();
        state.PauseTiming();
        OverlayManager::instance().reset();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    OverlayManager::instance().attach(nullptr);
}
BENCHMARK(BM_History300Snapshots)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    qputenv("TZ", "Asia/Shanghai");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    runSync(HiveUtil::init());
    fill();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
