// The character sort dialog over a book of 3,000 characters in 30 groups on a real database
// file: opening (both reads, 31 sections of rows built and laid out), and a drop whose save
// renumbers every character (one transaction of 3,000 narrow sort updates, the dialog waiting
// for it). Target: each well under a second; the drop's UI-thread part stays within a frame.
#include "data/local/tb_base.h"
#include "pages/book/characters/dialogs/book_character_sort_dialog.h"
#include "support/bench_kit.h"
#include "support/coro.h"

#include <QApplication>
#include <benchmark/benchmark.h>
#include <memory>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;
using tvlo::test::waitUntil;

namespace {

constexpr int kCharacters = 3000;
constexpr int kGroups = 30;

void fill() {
    TBBase base;
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character_group(id,bookId,name,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('g%02d',i), 'b', '分组'||i, i+1, 1, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kGroups)));
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
        "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('c%04d',i), 'b', printf('g%02d', i % ?), '角色'||i, '[]', "
        "CASE WHEN i % 2 = 0 THEN '一句话简介'||i ELSE '' END, '[]', '[]', '', '#5B8FF9', 0, 1, 0, 0, i, i, 0 FROM k",
        sqlArgs(kCharacters, kGroups)));
}

std::unique_ptr<BookCharacterSortContent> openContent() {
    auto content = std::make_unique<BookCharacterSortContent>(QStringLiteral("b"), [] {});
    content->resize(460, 520);
    content->show();
    waitUntil([&] { return !content->isLoading(); }, 60000);
    QApplication::processEvents();
    return content;
}

void BM_SortDialogLoadAndBuild(benchmark::State& state) {
    tvlo::bench::DataHome home;
    fill();
    for (auto _ : state) {
        auto content = openContent();
        benchmark::DoNotOptimize(content->sectionList(QStringLiteral("g00")));
        state.PauseTiming();
        content.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SortDialogLoadAndBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// Every character starts at sort 0, so the drop numbers all 3,000 of them.
void BM_DropRenumbersEveryCharacter(benchmark::State& state) {
    tvlo::bench::DataHome home;
    fill();
    TBBase base;
    for (auto _ : state) {
        state.PauseTiming();
        runSync(base.rawUpdate("UPDATE book_character SET sort=0"));
        auto content = openContent();
        state.ResumeTiming();
        content->_onReorder(QStringLiteral("g00"), 0, 1);
        waitUntil([&] { return !content->isSaving(); }, 60000);
        state.PauseTiming();
        content.reset();
        QApplication::processEvents();
        state.ResumeTiming();
    }
    const qint64 numbered = TBBase::firstInt(runSync(base.rawQuery("SELECT COUNT(*) FROM book_character WHERE sort>0")));
    if (numbered != kCharacters) {
        state.SkipWithError("the drop did not number every character");
    }
}
BENCHMARK(BM_DropRenumbersEveryCharacter)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
