// The bottom bar's refresh on a 200,000-character chapter with the whole text selected: per
// keystroke (an input counted, the text changed, the selection walked again) and per caret move
// (the selection changed), each time the status text rebuilt and what the refresh invalidated
// painted offscreen, as the window does after a key; and a full repaint of the bar (a resize or
// a theme change) for comparison. Target: under 1 ms each. Run by hand:
// build/bin/tvlo_bench_editor_bottom_bar (TVLO_BENCH_PAINTS=1 prints the pixels painted per key).
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "main/app_entry.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_bottom_bar_widget.h"
#include "platform/router/service_locator.h"
#include "support/coro.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct BarHarness {
    EditorBodyTabManagerLogic* manager = nullptr;
    EditorBottomBarLogic* logic = nullptr;
    std::unique_ptr<EditorBottomBarWidget> bar;

    BarHarness() {
        tvlo::test::runSync(HiveUtil::init());
        ThemeUtil::setDarkModeForTesting(false);
        ServiceLocator& locator = ServiceLocator::instance();
        locator.put(std::make_unique<EditorConfigLogic>())->onInit();
        BookEntity book;
        book.id = QStringLiteral("b1");
        book.name = QStringLiteral("山海旧事");
        tvlo::test::runSync(TBBook().createBook(book));
        const QString pool = QStringLiteral("天色渐暗山风吹过林间小路他抬头望向远处的城墙，");
        QString text = QStringLiteral("\u3000\u3000");
        while (text.size() < 200'000) {
            text += pool;
            if (text.size() % 400 < pool.size()) {
                text += QStringLiteral("\n\n\u3000\u3000");
            }
        }
        text.truncate(200'000);
        ChapterEntity c;
        c.id = QStringLiteral("c1");
        c.bookId = QStringLiteral("b1");
        c.title = QStringLiteral("第一章");
        c.content = text;
        tvlo::test::runSync(TBChapter().createChapter(c));
        logic = locator.put(std::make_unique<EditorBottomBarLogic>());
        manager = locator.put(std::make_unique<EditorBodyTabManagerLogic>(locator.find<EditorConfigLogic>()));
        manager->initialize();
        manager->onInit();
        tvlo::test::runSync(manager->openChapterInActivePane(QStringLiteral("c1")));
        bar = std::make_unique<EditorBottomBarWidget>();
        bar->resize(1200, EditorBottomBarWidget::rowHeight + 1);
        bar->show();
        selectAll();
        QCoreApplication::processEvents();
    }
    RichTextEditingController& body() { return manager->getActiveTabLogic()->contentController(); }
    void selectAll(int trim = 0) {
        TextEditingValue v = body().value();
        v.selection = TextSelection{0, int(v.text.size()) - trim};
        body().setValue(v);
    }
    // The refresh and the paint of what it invalidated.
    void refresh() {
        bar->refreshNow();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest);
    }
};

// With TVLO_BENCH_PAINTS set: the pixels painted in the bar per refresh.
class BarPaintLog : public QObject {
public:
    qint64 pixels = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) {
                pixels += qint64(r.width()) * r.height();
            }
        }
        return false;
    }
};

void barReportPaints(benchmark::State& state, const BarPaintLog& log) {
    if (state.iterations() > 0) {
        state.counters["px"] = double(log.pixels) / double(state.iterations());
    }
}

// Watches every widget of the bar while it lives.
struct BarPaintScope {
    BarPaintLog log;
    QList<QWidget*> watched;
    explicit BarPaintScope(QWidget* bar) {
        if (!qEnvironmentVariableIsSet("TVLO_BENCH_PAINTS")) {
            return;
        }
        watched = bar->findChildren<QWidget*>();
        watched.append(bar);
        for (QWidget* w : watched) {
            w->installEventFilter(&log);
        }
    }
    ~BarPaintScope() {
        for (QWidget* w : watched) {
            w->removeEventFilter(&log);
        }
    }
};

BarHarness& harness() {
    static BarHarness h;
    return h;
}

void BM_BarRefreshPerKeystroke(benchmark::State& state) {
    BarHarness& h = harness();
    BarPaintScope paints(h.bar.get());
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A typed character at the end, the whole text still selected.
        TextEditingValue v = h.body().value();
        v.text.append((++n % 2) ? QChar(0x5B57) : QChar(0x3002));
        v.selection = TextSelection{0, int(v.text.size())};
        h.body().setValue(v);
        state.ResumeTiming();
        h.logic->recordInput(QStringLiteral("字"));
        h.refresh();
    }
    barReportPaints(state, paints.log);
}
BENCHMARK(BM_BarRefreshPerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_BarRefreshPerCaretMove(benchmark::State& state) {
    BarHarness& h = harness();
    BarPaintScope paints(h.bar.get());
    int n = 0;
    for (auto _ : state) {
        // The selection's end moves by one: the count walks the selection again.
        h.selectAll((++n % 2) ? 1 : 0);
        h.refresh();
    }
    barReportPaints(state, paints.log);
}
BENCHMARK(BM_BarRefreshPerCaretMove)->Unit(benchmark::kMicrosecond);

void BM_BarFullRepaint(benchmark::State& state) {
    BarHarness& h = harness();
    for (auto _ : state) {
        h.bar->repaint();
    }
}
BENCHMARK(BM_BarFullRepaint)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", "Asia/Shanghai");
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    QApplication app(argc, argv);
    AppIdentity::apply();
    LogUtil::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}
