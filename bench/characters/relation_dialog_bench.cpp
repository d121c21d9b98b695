// The relation dialog over a book of 3,000 characters and 10,000 relations on a real database
// file: a sync-triggered reload that changes nothing (read, projection, no layout recompute,
// painted frame), and a focus change (projection, layout, first paint). Target: under 100 ms
// each.
#include "data/local/mapper/writer/tb_book_character.h"
#include "data/local/mapper/writer/tb_book_character_relation.h"
#include "data/local/tb_base.h"
#include "data/local/writer_db.h"
#include "pages/book/characters/dialogs/book_character_relation_dialog.h"
#include "pages/book/characters/widgets/book_character_relation_graph.h"
#include "pages/book/characters/widgets/book_character_relation_panels.h"
#include "support/coro.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

using tvlo::db::sqlArgs;
using tvlo::test::runSync;

namespace {

constexpr int kCharacters = 3000;
constexpr int kRelations = 10000;

// Character A is i % 3000, so each character is A in at least three of the 10,000 relations. The
// term i / 3000 moves B on by one in each round, so that a character does not get the same partner
// again: relation 1 joins c0001 to c1920, relation 3001 joins c0001 to c1921. The arguments bind
// in the order of the question marks, with the row count first.
void fill() {
    TBBase base;
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character(id,bookId,groupId,name,aliasesJson,summary,tagsJson,attributesJson,"
        "outlineChapterId,highlightColor,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('c%04d',i), 'b', '', '角色'||i, '[]', '', '[]', '[]', '', '#5B8FF9', i, 1, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kCharacters)));
    // Every character on a ring, the rest between pseudo-random pairs.
    runSync(base.rawUpdate(
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<?-1) "
        "INSERT INTO book_character_relation(id,bookId,characterAId,characterBId,aToBLabel,bToALabel,description,"
        "color,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT printf('r%05d',i), 'b', printf('c%04d', i % ?), printf('c%04d', (i * 7919 + 1 + i / ?) % ?), "
        "'师父', '徒弟', '', '', 1, 0, 0, 1, 1, 0 FROM k",
        sqlArgs(kRelations, kCharacters, kCharacters, kCharacters)));
}

// Brings the dialog to a settled state before a measured loop starts. _load() is run to its end
// and the pending events are then processed, so the first load is not charged to the first
// iteration.
struct OpenDialog {
    std::unique_ptr<BookCharacterRelationContent> content;
    OpenDialog() {
        content = std::make_unique<BookCharacterRelationContent>(QStringLiteral("bench"), QStringLiteral("b"),
                                                                 QList<BookCharacterEntity>());
        content->resize(972, 560);
        content->show();
        runSync(content->_load());
        QApplication::processEvents();
    }
    // Paints at once instead of queueing an update, so the frame is counted in the iteration that
    // caused it.
    void paint() { content->graphPanel()->graph()->viewport()->repaint(); }
};

void BM_SyncReloadUnchanged(benchmark::State& state) {
    OpenDialog dialog;
    // Read after the first load, so only the reloads in the loop can change it. One comparison
    // after the loop is enough to cover all 20.
    const int generation = dialog.content->graphPanel()->graph()->viewerGeneration();
    for (auto _ : state) {
        runSync(dialog.content->_load());
        dialog.paint();
    }
    if (dialog.content->graphPanel()->graph()->viewerGeneration() != generation) {
        state.SkipWithError("the unchanged reload recomputed the layout");
    }
}
BENCHMARK(BM_SyncReloadUnchanged)->Unit(benchmark::kMillisecond)->Iterations(20);

// The two reads of a reload alone, for comparison: what the mappers take of the reload.
void BM_ReloadReadsOnly(benchmark::State& state) {
    TBBookCharacter characters;
    TBBookCharacterRelation relations;
    TBBookCharacter::ListFilter cf;
    cf.bookId = QStringLiteral("b");
    cf.isDeleted = false;
    cf.isExpunged = false;
    TBBookCharacterRelation::ListFilter rf;
    rf.bookId = QStringLiteral("b");
    rf.isDeleted = false;
    rf.isExpunged = false;
    // Uses neither dialog nor paint, so the gap between this figure and BM_SyncReloadUnchanged
    // shows what a reload spends outside the mappers.
    for (auto _ : state) {
        benchmark::DoNotOptimize(runSync(characters.findCharacterList(cf)));
        benchmark::DoNotOptimize(runSync(relations.findRelationList(rf)));
    }
}
BENCHMARK(BM_ReloadReadsOnly)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_FocusChange(benchmark::State& state) {
    OpenDialog dialog;
    int i = 0;
    for (auto _ : state) {
        // The step of 37 shares no factor with 3,000, so no character comes twice within the 30
        // iterations: c0000, c0037, c0074 and on to c1073. The padding to four digits must match
        // the printf('c%04d') ids made in fill().
        dialog.content->_focusCharacter(QStringLiteral("c%1").arg((i++ * 37) % kCharacters, 4, 10, QLatin1Char('0')));
        dialog.paint();
    }
}
BENCHMARK(BM_FocusChange)->Unit(benchmark::kMillisecond)->Iterations(30);

} // namespace

// The platform and data directory are set before QApplication is constructed and before fill()
// first uses the database. fill() runs once, and all three benchmarks work on that same book.
// Closing the database comes before home is destroyed, which deletes the directory.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    fill();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    runSync(WriterDB::instance().closeOfflineDB());
    return 0;
}
