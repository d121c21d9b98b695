// The planted-anchor underlines of an open chapter redrawn on the UI thread: every anchor found
// again in a 100,000-unit chapter and the annotation layer replaced, as after a foreshadow
// change. 300 anchors of 2 to 20 characters (target: under 16 ms), 300 one-character anchors,
// each scored at every occurrence of its character, and the finding alone. Run by hand:
// build/bin/tvlo_bench_foreshadows.
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "main/app_entry.h"
#include "pages/book/foreshadows/utils/foreshadow_anchor.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <memory>

namespace {

struct HighlightHarness {
    EditorBodyTabManagerLogic* manager = nullptr;
    QString text;

    HighlightHarness() {
        tvlo::test::runSync(HiveUtil::init());
        ThemeUtil::setDarkModeForTesting(false);
        ServiceLocator& locator = ServiceLocator::instance();
        locator.put(std::make_unique<EditorConfigLogic>())->onInit();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        tvlo::test::runSync(TBBook().createBook(book));
        // Characters drawn from 2,500 common ideographs with punctuation and paragraph breaks,
        // so that a longer anchor occurs about once, as in prose, and a single character some
        // 40 times.
        text = QStringLiteral("\u3000\u3000");
        QRandomGenerator rng(7);
        while (text.size() < 100'000) {
            const quint32 r = rng.bounded(100);
            if (r < 6) text += QChar(0xFF0C);
            else if (r < 8) text += QChar(0x3002);
            else if (r < 9) text += QStringLiteral("\n\u3000\u3000");
            else text += QChar(char16_t(0x4E00 + rng.bounded(2500)));
        }
        text.truncate(100'000);
        ChapterEntity c;
        c.id = QStringLiteral("c1");
        c.bookId = QStringLiteral("b1");
        c.title = QStringLiteral("第一章");
        c.content = text;
        tvlo::test::runSync(TBChapter().createChapter(c));
        manager = locator.put(std::make_unique<EditorBodyTabManagerLogic>(locator.find<EditorConfigLogic>()));
        manager->initialize();
        manager->onInit();
        tvlo::test::runSync(manager->openChapterInActivePane(QStringLiteral("c1")));
    }

    // 300 planted foreshadows anchored at spread-out selections of the given lengths.
    QList<BookForeshadowEntity> anchors(int minLength, int maxLength) const {
        QList<BookForeshadowEntity> out;
        QRandomGenerator rng(11);
        for (int i = 0; i < 300; ++i) {
            const int length = minLength + int(rng.bounded(maxLength - minLength + 1));
            const int start = 100 + i * 330 + int(rng.bounded(100));
            const auto snap = ForeshadowAnchorSnapshot::fromSelection(text, start, start + length);
            if (!snap) continue;
            BookForeshadowEntity f;
            f.id = QStringLiteral("f%1").arg(i);
            f.bookId = QStringLiteral("b1");
            f.status = BookForeshadowEntity::planted;
            f.plantChapterId = QStringLiteral("c1");
            f.plantText = snap->text;
            f.plantOffsetHint = snap->offsetHint;
            f.plantPrefix = snap->prefix;
            f.plantSuffix = snap->suffix;
            out.append(f);
        }
        return out;
    }
};

HighlightHarness& harness() {
    static HighlightHarness h;
    return h;
}

void runRefresh(benchmark::State& state, int minLength, int maxLength) {
    HighlightHarness& h = harness();
    const QList<BookForeshadowEntity> list = h.anchors(minLength, maxLength);
    EditorBodyTabLogic* tab = h.manager->getActiveTabLogic();
    for (auto _ : state) {
        tab->setLoadedForeshadows(list);
    }
    state.counters["anchors"] = double(list.size());
    state.counters["underlined"] = double(tab->contentController().foreshadowAnnotations().size());
}

void BM_HighlightRefresh_2to20(benchmark::State& state) { runRefresh(state, 2, 20); }
BENCHMARK(BM_HighlightRefresh_2to20)->Unit(benchmark::kMillisecond);

void BM_HighlightRefresh_OneCharacter(benchmark::State& state) { runRefresh(state, 1, 1); }
BENCHMARK(BM_HighlightRefresh_OneCharacter)->Unit(benchmark::kMillisecond);

// The finding alone, without the annotation layer: what of the refresh is the locator's.
void BM_LocateOnly_2to20(benchmark::State& state) {
    HighlightHarness& h = harness();
    const QList<BookForeshadowEntity> list = h.anchors(2, 20);
    int found = 0;
    for (auto _ : state) {
        found = 0;
        for (const BookForeshadowEntity& f : list) {
            const auto at = ForeshadowAnchorLocator::locate(h.text, f.plantText, f.plantOffsetHint, f.plantPrefix,
                                                            f.plantSuffix);
            if (at && !at->ambiguous) ++found;
        }
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = found;
}
BENCHMARK(BM_LocateOnly_2to20)->Unit(benchmark::kMillisecond);

} // namespace
