// Typing in the inline topic field of a 1,000 and a 5,000-node map at 1920 × 1080: one
// iteration is a key into the field and the frame it leads to (the preview into the
// document, the layout with the editing width, pan limits, a new gesture handler, the image
// walk and the paint). Target: under 16 ms at 1,000 nodes; 5,000 is reported.
#include "mindmap_bench_maps.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <benchmark/benchmark.h>

namespace {

using namespace mindmap;

void editBenchKey(QWidget* field, int key, const QString& text) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
}

// Counts the view's paints: each key must lead to one painted frame.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

void BM_TopicTypingFrame(benchmark::State& state) {
    MindMapController controller(viewBenchMap(static_cast<int>(state.range(0))));
    MindMapWidget view(controller.data(), MindMapConfig{}, nullptr, &controller);
    showBenchView(view);
    const QString edited = QStringLiteral("n%1").arg(static_cast<int>(state.range(0)) / 2 + 1);
    controller.selectionManager().selectNode(edited);
    controller.requestNodeEdit(edited);
    while (!view.topicEditor()->hasFocus() && view.editingNodeId() != edited)
        QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    PaintCounter paints;
    view.installEventFilter(&paints);
    const int layoutsBefore = view.fullLayoutCount();
    bool add = true;
    QElapsedTimer split;
    double keyMs = 0;
    for (auto _ : state) {
        split.start();
        // Typing and deleting in turn keeps the topic the same length.
        if (add)
            editBenchKey(view.topicEditor(), Qt::Key_unknown, QStringLiteral("写"));
        else
            editBenchKey(view.topicEditor(), Qt::Key_Backspace, {});
        add = !add;
        keyMs += split.nsecsElapsed() / 1e6;
        // The frame: the merged work (layout and the rest), then the view's paint.
        QCoreApplication::processEvents();
    }
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["key_ms"] = keyMs / n;
    state.counters["layouts_per_key"] = (view.fullLayoutCount() - layoutsBefore) / n;
    state.counters["paints_per_key"] = paints.count / n;
}
BENCHMARK(BM_TopicTypingFrame)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);

} // namespace
