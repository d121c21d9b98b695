// The relation graph on the UI thread. At the batch limit (40 characters, 140 relations, one
// dense component) build runs during a view rebuild: target under 50 ms; painting that batch
// under 8 ms. The projection of a book of 3,000 characters and 10,000 relations is rebuilt on
// every focus or batch change: under 16 ms.
#include "characters/character_graph_fixture.h"
#include "pages/book/characters/utils/character_relation_graph_projection.h"
#include "pages/book/characters/widgets/character_relation_graph_painter.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

// Builds the layout from scratch in each iteration, since the empty fourth argument passes no
// earlier boxes. Arg(1) calls build itself and Arg(0) goes through the fixture's layoutOf, on the
// same characters and relations, so the two labelled results can be compared.
void BM_LayoutBuildAtBatchLimit(benchmark::State& state) {
    CharacterRefList characters;
    RelationRefList relations;
    graph_test::denseBatch(characters, relations);
    const bool fonts = state.range(0) != 0;
    for (auto _ : state) {
        auto layout = fonts ? CharacterRelationGraphLayout::build(characters, QString(), QSizeF(800, 600), {},
                                                                  relations, 1.0)
                            : graph_test::layoutOf(characters, relations);
        benchmark::DoNotOptimize(layout);
    }
    state.SetLabel(fonts ? "font measure" : "fixed measure");
}
BENCHMARK(BM_LayoutBuildAtBatchLimit)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Adding a relation: the earlier boxes stay, one new character is placed by its neighbours.
void BM_LayoutReuseAtBatchLimit(benchmark::State& state) {
    CharacterRefList characters;
    RelationRefList relations;
    // One short of the batch limit on both counts: the character and the relation added below
    // bring it to 40 and 140, the size the other layout benchmark builds.
    graph_test::denseBatch(characters, relations, 39, 139);
    const auto before =
        CharacterRelationGraphLayout::build(characters, QString(), QSizeF(), {}, relations, 1.0);
    // Boxes are keyed by character id. "new" has no entry here, which is what makes it the one
    // character left to place.
    QHash<QString, QRectF> earlier;
    for (const CharacterGraphNodeRef& node : before->nodes()) {
        earlier.insert(node->id(), node->rect);
    }
    characters << graph_test::character(QStringLiteral("new"), QStringLiteral("新来的角色"), 99);
    relations << graph_test::relation(QStringLiteral("r999"), QStringLiteral("c000"), QStringLiteral("new"),
                                      QStringLiteral("师父"), QStringLiteral("徒弟"));
    // The result is never fed back into `earlier`, so every iteration places the same newcomer
    // against the same boxes.
    for (auto _ : state) {
        auto layout =
            CharacterRelationGraphLayout::build(characters, QString(), QSizeF(), earlier, relations, 1.0);
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_LayoutReuseAtBatchLimit)->Unit(benchmark::kMillisecond);

void BM_PaintAtBatchLimit(benchmark::State& state) {
    CharacterRefList characters;
    RelationRefList relations;
    graph_test::denseBatch(characters, relations);
    CharacterRelationGraphPainter painter;
    painter.layout = CharacterRelationGraphLayout::build(characters, QString(), QSizeF(), {}, relations, 1.0);
    painter.nodeFillColor = QColor::fromRgba(0xFFF7F8FA);
    painter.nameColor = QColor::fromRgba(0xFF1F2329);
    painter.lineColor = QColor::fromRgba(0xFF697386);
    painter.focusCharacterId = QStringLiteral("c000");
    QImage image(painter.layout->canvasSize().toSize(), QImage::Format_ARGB32_Premultiplied);
    // Only paint is timed: clearing the picture and opening the painter are the view's.
    for (auto _ : state) {
        image.fill(Qt::white);
        // The painter lives for one iteration and is closed before the next fill of the image.
        QPainter p(&image);
        QElapsedTimer timer;
        timer.start();
        painter.paint(&p, painter.layout->canvasSize());
        // The library expects seconds: 5,000,000 ns becomes 0.005 and is reported as 5 ms.
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}
// UseManualTime makes the library report the times handed to SetIterationTime. Without it the fill
// and the opening of the painter would count too.
BENCHMARK(BM_PaintAtBatchLimit)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ProjectionOfALargeBook(benchmark::State& state) {
    CharacterRefList characters;
    RelationRefList relations;
    quint32 seed = 3000;
    auto next = [&seed](int bound) {
        // A fixed seed and unsigned arithmetic that wraps at 32 bits repeat the same sequence on
        // each call of the benchmark. The low 8 bits are dropped because they repeat soonest in
        // such a generator. The result lies in 0 to bound - 1, and bound must be above zero.
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % quint32(bound));
    };
    for (int i = 0; i < 3000; ++i) {
        characters << graph_test::character(QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0')), QString(),
                                            next(500), next(100000));
    }
    for (int i = 0; i < 10000; ++i) {
        const int a = next(3000);
        // The second end lies 1 to 2999 steps after the first, modulo 3000, so no character is
        // related to itself: a = 2999 with a draw of 0 gives 3000 % 3000, which is c0000. The same
        // pair may still occur more than once.
        relations << graph_test::relation(
            QStringLiteral("r%1").arg(i, 5, 10, QLatin1Char('0')),
            QStringLiteral("c%1").arg(a, 4, 10, QLatin1Char('0')),
            QStringLiteral("c%1").arg((a + 1 + next(2999)) % 3000, 4, 10, QLatin1Char('0')));
    }
    const QString focus = state.range(0) ? QStringLiteral("c0042") : QString();
    int batch = 0;
    for (auto _ : state) {
        // The batch asked for runs through 0 to 7 and starts again, so consecutive iterations
        // never ask for the same one.
        const auto p = CharacterRelationGraphProjection::build(characters, focus, batch++ % 8, relations);
        benchmark::DoNotOptimize(p.batchCount());
    }
    state.SetLabel(focus.isEmpty() ? "whole graph" : "focus");
}
BENCHMARK(BM_ProjectionOfALargeBook)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
