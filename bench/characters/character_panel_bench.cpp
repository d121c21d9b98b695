// The character panel and trash on a real database file.
// - A minute of typing: each save (every 500 ms) fires the statistics event; the panel reads
//   the roster (300 characters counted over 3,000 chapters) at most once running and once
//   queued, and nothing while it is hidden. Counters: roster reads, the time of one read.
// - A keystroke in the search over 3,000 characters in 30 groups, painted. Target: < 16 ms.
// - Emptying a trash of 1,000 characters, one transaction each.
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/tb_base.h"
#include "data/local/writer_db.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "pages/book/characters/widgets/book_character_list_widget.h"
#include "pages/book/characters/widgets/book_character_trash_widget.h"
#include "support/coro.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kRosterCharacters = 300;
constexpr int kChapters = 3000;
constexpr int kSearchCharacters = 3000;
constexpr int kGroups = 30;
constexpr int kTrash = 1000;
constexpr int kSaveIntervalMs = 500;
// At one save per 500 ms this comes to about 120 saves. Qt's default timers are coarse, so
// BM_TypingMinute counts the saves instead of assuming that figure.
constexpr int kTypingMs = 60'000;

// Each insert takes its rows from the recursive table k, which counts from 0 to one less than the
// first bound argument. The other arguments bind to the question marks from left to right, so
// their order must follow the SQL text. main calls this once, and the typing, roster and search
// benchmarks share the result.
void fillRoster() {
    TBBase base;
    // Book "typing": 300 characters, each named in every third chapter of 3,000.
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
        "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('t%04d',i), 'typing', '', '角色'||i, '[]', '', '[]', '[]', '', '#5B8FF9', i, 1, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kRosterCharacters)));
    // The active generation is 1, as on the mention rows inserted below, and the scanned and total
    // chapter counts are equal, so the book is recorded as fully scanned.
    runSync(base.rawUpdate("INSERT INTO character_scan_meta(bookId,activeGeneration,targetGeneration,matcherHash,"
                           "scanStatus,totalChapters,scannedChapters,lastScanAt) VALUES ('typing',1,1,'',0,?,?,1)",
                           sqlArgs(kChapters, kChapters)));
    // k runs over all 900,000 pairs: i / 300 is the chapter and i % 300 the character. A pair
    // stays when both numbers leave the same remainder by 3, which gives 100 characters per
    // chapter and 300,000 rows. For example, i = 301 is chapter 1 with character 1 and stays, with
    // a count of 1 + 301 % 7 = 1; i = 302 is chapter 1 with character 2 and is dropped.
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character_mention(bookId,chapterId,characterId,mentionCount,positionsJson,contentHash,"
        "generation,updatedAt) SELECT 'typing', printf('ch%05d', i / ?), printf('t%04d', i % ?), 1 + i % 7, '[]', '', 1, 1 "
        "FROM k WHERE (i / ?) % 3 = (i % ?) % 3",
        sqlArgs(kRosterCharacters * kChapters, kRosterCharacters, kRosterCharacters, kRosterCharacters,
                kRosterCharacters)));
    // Book "search": 3,000 characters in 30 groups, with aliases, tags and summaries.
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character_group(id,bookId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('g%02d',i), 'search', '分组'||i, i, 0, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kGroups)));
    // Characters are dealt to the groups in turn, 100 to each: number 31 gets g01, Alias31 and
    // 标签11. The parentheses around i%50 and i%20 are needed because || binds tighter than % in
    // SQLite.
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
        "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('s%04d',i), 'search', printf('g%02d', i % ?), '人物'||i, "
        "'[{\"id\":\"a'||i||'\",\"name\":\"Alias'||i||'\",\"enableMatch\":true}]', '来自第'||(i%50)||'城的人', "
        "'[\"标签'||(i%20)||'\",\"主角\"]', '[]', '', '#5B8FF9', i, 0, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kSearchCharacters, kGroups)));
}

// deletedAt is the current time in milliseconds, where the rows of the other two books have 0. usn
// alternates between 0 and 1, so each value covers 500 rows.
void fillTrash() {
    TBBase base;
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
        "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('x%04d',i), 'trash', '', '删掉的'||i, '[]', '', '[]', '[]', '', '#5B8FF9', i, i % 2, 0, 0, 1, 1, "
        "CAST(strftime('%s','now') AS INTEGER) * 1000 FROM k",
        sqlArgs(kTrash)));
}

// Blocks the caller in a nested event loop, so the panel's loads can proceed between saves. The
// first call of everySave comes after one interval, not at once. The timer ends with this
// function, so everySave may refer to the caller's locals.
void runFor(int ms, std::function<void()> everySave) {
    QTimer timer;
    timer.setInterval(kSaveIntervalMs);
    QObject::connect(&timer, &QTimer::timeout, everySave);
    timer.start();
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A minute of saves while the 角色 tab is shown, and while another tab is.
void BM_TypingMinute(benchmark::State& state) {
    const bool shown = state.range(0) == 1;
    for (auto _ : state) {
        BookCharacterListWidget panel(QStringLiteral("typing"), false);
        panel.resize(300, 700);
        panel.show();
        if (!tvlo::test::waitUntil([&] { return !panel.isLoading(); }, 60'000)) {
            state.SkipWithError("the first load did not finish");
            return;
        }
        if (!shown) panel.hide();
        // Taken after the first load has finished, so that load stays out of the figures.
        const int before = panel.rosterReads();
        int saves = 0;
        runFor(kTypingMs, [&] {
            ++saves;
            // Only the event is fired and no chapter is written, so the cost of a save itself is
            // not part of this run.
            eventBus().fire(CharacterMentionStatisticsUpdatedEvent(QStringLiteral("typing")));
        });
        tvlo::test::waitUntil([&] { return !panel.isLoadRunning(); }, 60'000);
        state.counters["saves"] = saves;
        state.counters["roster_reads"] = panel.rosterReads() - before;
        if (!shown) {
            // Showing the tab again reads once.
            panel.show();
            // Waits for a due load as well as a running one; a load that is scheduled but not yet
            // started would otherwise end the wait too early.
            tvlo::test::waitUntil([&] { return !panel.isLoadRunning() && !panel.isLoadDue(); }, 60'000);
            // Uses the same baseline as roster_reads, so it includes reads made while hidden: none
            // hidden and one on showing gives 1.
            state.counters["reads_on_show"] = panel.rosterReads() - before;
        }
    }
}
BENCHMARK(BM_TypingMinute)->Arg(1)->Arg(0)->Unit(benchmark::kSecond)->Iterations(1);

// One roster read of the typing book, for the figure above.
void BM_RosterRead(benchmark::State& state) {
    TBBookCharacter characters;
    TBBookCharacter::ListFilter filter;
    filter.bookId = QStringLiteral("typing");
    filter.isDeleted = false;
    filter.isExpunged = false;
    for (auto _ : state) benchmark::DoNotOptimize(runSync(characters.findCharacterList(filter)));
}
BENCHMARK(BM_RosterRead)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SearchKeystroke(benchmark::State& state) {
    BookCharacterListWidget panel(QStringLiteral("search"), false);
    panel.resize(300, 700);
    panel.show();
    tvlo::test::waitUntil([&] { return !panel.isLoading(); }, 60'000);
    // Each entry differs from the one before it, also when the list wraps from the empty string to
    // the first. This matters because QLineEdit emits textChanged only when the text really
    // changes.
    const QStringList typed = {"人", "人物", "人物1", "人物12", "人物1", "人物", "a", "al", "ali", "标", "标签1", ""};
    int i = 0;
    for (auto _ : state) {
        panel.searchField()->setText(typed[i++ % typed.size()]);
        // repaint() paints before it returns, while update() would leave the painting to the event
        // loop, outside the measured step.
        panel.listView()->viewport()->repaint();
    }
    state.counters["characters"] = double(panel.entries().size());
}
// Sixty iterations are five full rounds of the 12 entries, so the field is empty again when the
// characters counter is read.
BENCHMARK(BM_SearchKeystroke)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_EmptyTrash(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        fillTrash();
        auto trash = std::make_unique<BookCharacterTrashWidget>(QStringLiteral("trash"), [] {});
        tvlo::test::waitUntil([&] { return !trash->isLoading(); }, 60'000);
        // A short list would make the clean-up look faster than it is, so the run stops here.
        if (trash->deletedCharacters().size() != kTrash) {
            state.SkipWithError("the trash did not list 1,000 characters");
            return;
        }
        state.ResumeTiming();
        runSync(trash->_cleanTrash());
        state.PauseTiming();
        if (!trash->deletedCharacters().isEmpty()) state.SkipWithError("characters were left in the trash");
        trash.reset();
        TBBase base;
        // Removes whatever rows of this book are still in the table, so that the next round can
        // insert x0000 to x0999 afresh.
        runSync(base.rawUpdate("DELETE FROM book_character WHERE bookId='trash'", {}));
        state.ResumeTiming();
    }
}
BENCHMARK(BM_EmptyTrash)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

// The environment must be set first: QApplication picks its platform plugin when constructed, and
// the data directory has to be in place before fillRoster touches the database. The database is
// closed before home goes out of scope, because QTemporaryDir then deletes the directory.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    fillRoster();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
