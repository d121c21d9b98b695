// The binding dialog's target list over a book of 10,000 chapters in 20 volumes: what one
// keystroke in the search field costs (the rows rebuilt and the visible ones painted).
// Run by hand: build/bin/tvlo_bench_mind_map_binding.
#include "main/app_entry.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_binding_dialog.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

BookEntity bookOfChapters(int volumes, int perVolume) {
    BookEntity book;
    book.id = QStringLiteral("b1");
    for (int v = 0; v < volumes; ++v) {
        VolumeEntity volume;
        volume.id = QStringLiteral("v%1").arg(v);
        volume.bookId = book.id;
        volume.title = QStringLiteral("第%1卷 风起").arg(v + 1);
        for (int c = 0; c < perVolume; ++c) {
            ChapterEntity chapter;
            chapter.id = QStringLiteral("c%1-%2").arg(v).arg(c);
            chapter.bookId = book.id;
            chapter.title = QStringLiteral("山河旧梦其%1").arg(v * perVolume + c);
            volume.chapterList.append(chapter);
        }
        book.volumeList.append(volume);
    }
    return book;
}

void BM_BindingSearchKeystroke(benchmark::State& state) {
    ThemeUtil::setDarkModeForTesting(false);
    auto catalog = std::make_shared<const MindMapBindingCatalog>(MindMapBindingCatalog::fromBook(bookOfChapters(20, 500)));
    BookMindMapBindingTargetList::Configuration c;
    c.catalog = catalog;
    BookMindMapBindingTargetList list(c);
    list.resize(560, 320);
    list.show();
    QCoreApplication::processEvents();
    // Typing "旧梦其12", then deleting it again: each step is one keystroke.
    const QString typed = QStringLiteral("旧梦其12");
    QStringList steps;
    for (int i = 1; i <= typed.size(); ++i)
        steps << typed.left(i);
    for (int i = typed.size() - 1; i >= 0; --i)
        steps << typed.left(i);
    int step = 0;
    for (auto _ : state) {
        c.query = steps[step++ % steps.size()];
        list.setConfiguration(c);
        list.viewport()->repaint();
        benchmark::DoNotOptimize(list._visibleRows().size());
    }
}
BENCHMARK(BM_BindingSearchKeystroke)->Unit(benchmark::kMillisecond);

} // namespace
