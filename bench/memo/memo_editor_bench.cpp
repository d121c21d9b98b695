// The memo body editor on a note of 200,000 characters in 2,000 lines with 50 images: opening
// it in a shown editor, a keystroke with the save pass's encoding (target: p95 under 16 ms on
// the UI thread), a caret move (which encodes nothing: the encoding is cached by revision)
// and the re-format after a preference change.
#include "pages/memo/memo_editor_settings.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_editor_styles.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "support/bench_kit.h"
#include "utils/theme_font_util.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTextCursor>
#include <algorithm>
#include <benchmark/benchmark.h>

namespace {
// Builds the stored JSON of the test note. Each line's text is filled up to 99 characters, so with
// its newline it takes 100 and 2,000 lines make 200,000. The images come on top: one before the
// text of each 40th line (0, 40, ... 1960), 50 in all.
QString bigNote() {
    Json ops = Json::array();
    const QString line = QStringLiteral("　　夜色里他推开门，风从走廊尽头吹来，带着雨后泥土的气味，灯光一闪一闪地晃着。");
    for (int i = 0; i < 2000; ++i) {
        QString text = line;
        while (text.size() < 99) text += QStringLiteral("字");
        if (i % 40 == 0) ops.push_back({{"insert", {{"image", JsonUtil::s(QStringLiteral("memo-image://a%1").arg(i))}}}});
        // Each seventh line is split into a bold run of 20 characters and a plain one of 79, so
        // the note also holds lines of more than one run.
        if (i % 7 == 0) {
            ops.push_back({{"insert", JsonUtil::s(text.left(20))}, {"attributes", {{"bold", true}}}});
            ops.push_back({{"insert", JsonUtil::s(text.mid(20))}});
        } else {
            ops.push_back({{"insert", JsonUtil::s(text)}});
        }
        // Line formats sit on the newline op, not on the text. The header test comes first, so a
        // line that fits both, such as 0 or 550, becomes a header and not a bullet.
        if (i % 50 == 0) ops.push_back({{"insert", "\n"}, {"attributes", {{"header", 2}}}});
        else if (i % 11 == 0) ops.push_back({{"insert", "\n"}, {"attributes", {{"list", "bullet"}}}});
        else ops.push_back({{"insert", "\n"}});
    }
    return JsonUtil::dumpQ(ops);
}

// One settings object shared by the benchmarks, built on the first call and not deleted. Its
// callbacks read an empty string, drop what is written and list no fonts, so they add no disk or
// font work to the figures.
MemoEditorSettings& settings() {
    // Static, so the lambda below can name it without a capture and the address handed to the
    // settings stays valid after this function returns.
    static FontListNotifier notifier;
    static MemoEditorSettings* s = [] {
        MemoEditorSettings::Collaborators c;
        c.readStoredJson = [] { return QString(); };
        c.writeStoredJson = [](QString) -> QCoro::Task<void> { co_return; };
        c.fontListProvider = [] { return QList<DynamicFontEntity>{}; };
        c.fontLoader = [](DynamicFontEntity) -> QCoro::Task<void> { co_return; };
        c.fontListRevision = &notifier;
        return new MemoEditorSettings(c);
    }();
    return *s;
}

// A shown editor on the big note, built before a benchmark's loop so that its cost stays out of
// the timing. The editor works on a pointer to doc, so doc must outlive it.
struct Fixture {
    RichTextDocument doc;
    MemoRichEditor* editor = nullptr;
    Fixture() {
        MemoDeltaCodec::registerImageText(doc);
        RichTextEmbedBuilder image;
        // The width is capped at 320 and the height is fixed: an offered width of 744 gives 320 x
        // 180, one of 200 gives 200 x 180.
        image.size = [](const Json&, qreal w) { return QSizeF(std::min<qreal>(w, 320), 180); };
        image.paint = [](QPainter* p, const QRectF& r, const Json&) { p->fillRect(r, Qt::lightGray); };
        image.plainText = [](const Json&) { return QStringLiteral("[图片]"); };
        doc.registerEmbed("image", image);
        // Loaded after the embed is registered, so its handlers are in place when the image ops
        // are read.
        MemoDeltaCodec::load(doc, bigNote());
        MemoRichEditorConfig config;
        config.padding = QMarginsF(28, 16, 28, 40);
        editor = new MemoRichEditor(&doc, config, true, nullptr, &settings());
        editor->resize(800, 900);
        editor->show();
        // Handles the events that show() and resize() left pending, so they do not fall into the
        // first timed pass.
        QApplication::processEvents();
    }
    // A destructor's body runs before the members are destroyed, so the editor goes while doc
    // still exists.
    ~Fixture() { delete editor; }
};
}  // namespace

static void BM_OpenNote(benchmark::State& state) {
    const QString text = bigNote();
    for (auto _ : state) {
        // Document and editor are locals of the pass, so tearing them down is timed along with
        // opening. The editor is declared later and therefore destroyed first.
        RichTextDocument doc;
        MemoDeltaCodec::load(doc, text);
        MemoRichEditorConfig config;
        config.padding = QMarginsF(28, 16, 28, 40);
        MemoRichEditor editor(&doc, config, true, nullptr, &settings());
        editor.resize(800, 900);
        editor.show();
        QApplication::processEvents();
        benchmark::DoNotOptimize(editor.editor()->verticalScrollBar()->maximum());
    }
}
BENCHMARK(BM_OpenNote)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_KeystrokeWithSaveEncoding(benchmark::State& state) {
    Fixture f;
    RichTextEditor* e = f.editor->editor();
    // Types in the middle of the note, where text follows the caret, rather than at its end.
    e->setSelection(100'000, 0);
    std::vector<double> ms;
    std::vector<double> cpu;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const double cpu0 = tvlo::bench::threadCpuMs();
        // textCursor() returns a copy, so the moved cursor is set back on the editor. The next
        // pass then types behind this character, and the note grows by one character a pass.
        QTextCursor c = e->textCursor();
        c.insertText(QStringLiteral("字"));
        e->setTextCursor(c);
        QString saved = MemoDeltaCodec::encode(f.doc);
        QString plain = MemoDeltaCodec::plainText(f.doc);
        QApplication::processEvents();
        benchmark::DoNotOptimize(saved);
        benchmark::DoNotOptimize(plain);
        ms.push_back(t.nsecsElapsed() / 1e6);
        cpu.push_back(tvlo::bench::threadCpuMs() - cpu0);
    }
    // Each list is sorted on its own, so equal positions no longer belong to the same keystroke.
    // With 200 samples the p95 is index 190, the 191st smallest, and the median is index 100.
    std::sort(ms.begin(), ms.end());
    std::sort(cpu.begin(), cpu.end());
    state.counters["p95_ms"] = ms[static_cast<size_t>(ms.size() * 0.95)];
    state.counters["ui_cpu_p95_ms"] = cpu[static_cast<size_t>(cpu.size() * 0.95)];
    state.counters["ui_cpu_median_ms"] = cpu[cpu.size() / 2];
}
BENCHMARK(BM_KeystrokeWithSaveEncoding)->Unit(benchmark::kMillisecond)->Iterations(200);

static void BM_CaretMoveEncodesNothing(benchmark::State& state) {
    Fixture f;
    RichTextEditor* e = f.editor->editor();
    // Fills the encoding cache before the loop; otherwise the first caret move would pay for a
    // full encoding.
    MemoDeltaCodec::encode(f.doc);
    int at = 0;
    for (auto _ : state) {
        // Steps through the note and wraps, keeping the position between 0 and length - 2. With a
        // length of 200,000, position 199,400 moves to 200,397 % 199,999 = 398.
        at = (at + 997) % (f.doc.length() - 1);
        e->setSelection(at, 0);
        QString saved = MemoDeltaCodec::encode(f.doc);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_CaretMoveEncodesNothing)->Unit(benchmark::kMicrosecond);

static void BM_ReformatAfterPreferenceChange(benchmark::State& state) {
    Fixture f;
    int scale = 0;
    for (auto _ : state) {
        // Cycles 1, 2, 3, 4, 0, so each pass applies another scale than the pass before it.
        scale = (scale + 1) % 5;
        MemoEditorStyles(MemoEditorPreferences{.displayScaleIndex = scale}, std::nullopt).applyTo(f.doc, RichTextStyles::defaults());
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ReformatAfterPreferenceChange)->Unit(benchmark::kMillisecond)->Iterations(10);

namespace {
// A 1.5 MB note whose runs carry 9,999 attributes each (a synced body may), or, for the figure
// beside it, a note of the same size in plain runs.
QString noteWithAttributeMaps(bool wideMaps) {
    Json ops = Json::array();
    if (wideMaps) {
        Json attrs = Json::object();
        for (int k = 0; k < 9'999; ++k) attrs[JsonUtil::s(QStringLiteral("k%1").arg(k))] = k % 2 == 0;
        // Eleven runs of 10,000 attributes each (the 9,999 keys and "n"). At roughly 13 bytes an
        // entry in compact JSON, that comes to about 1.5 MB.
        for (int i = 0; i < 11; ++i) {
            attrs["n"] = i;  // neighbours differ, so no run merges with the next
            ops.push_back({{"insert", JsonUtil::s(QStringLiteral("第%1段").arg(i))}, {"attributes", attrs}});
            ops.push_back({{"insert", "\n"}});
        }
    } else {
        const QString line = QStringLiteral("夜色里他推开门，风从走廊尽头吹来，带着雨后泥土的气味，灯光一闪一闪地晃着。\n");
        QString text;
        while (text.toUtf8().size() < 1'500'000) text += line;
        // One single run with one attribute, so the size lies in the text and not in the attribute
        // maps.
        ops.push_back({{"insert", JsonUtil::s(text)}, {"attributes", {{"bold", true}}}});
    }
    return JsonUtil::dumpQ(ops);
}

// Opening the note and its first save after one typed character, in ms.
std::pair<double, double> openAndFirstSave(const QString& stored) {
    // No editor is attached, so the figures cover the codec and the document without a widget's
    // painting.
    RichTextDocument doc;
    QElapsedTimer t;
    t.start();
    MemoDeltaCodec::load(doc, stored);
    const double open = t.nsecsElapsed() / 1e6;
    QTextCursor c(doc.textDocument());
    c.setPosition(1);
    // The edit changes the document, so the encoding below cannot come from the cache. It happens
    // before the timer restarts and is not counted as saving.
    c.insertText(QStringLiteral("字"));
    t.restart();
    const QString saved = MemoDeltaCodec::encode(doc);
    benchmark::DoNotOptimize(saved);
    return {open, t.nsecsElapsed() / 1e6};
}
}  // namespace

// Goal: cost linear in the input, so the note with 9,999-attribute runs opens and saves within
// a few times the plain note of the same size (before: 1.7 s and 3.1 s against 0.5 s and 0.15 s).
static void BM_LargeAttributeMapsOpenAndFirstSave(benchmark::State& state) {
    const QString wide = noteWithAttributeMaps(true);
    const QString plain = noteWithAttributeMaps(false);
    double wideOpen = 0, wideSave = 0, plainOpen = 0, plainSave = 0;
    for (auto _ : state) {
        // Each pass overwrites the four figures, so the counters show the last pass. The
        // benchmark's own time covers both notes together and cannot tell them apart.
        std::tie(wideOpen, wideSave) = openAndFirstSave(wide);
        std::tie(plainOpen, plainSave) = openAndFirstSave(plain);
    }
    state.counters["note_mb"] = wide.toUtf8().size() / 1e6;
    state.counters["open_ms"] = wideOpen;
    state.counters["first_save_ms"] = wideSave;
    state.counters["plain_open_ms"] = plainOpen;
    state.counters["plain_first_save_ms"] = plainSave;
    state.SetLabel("goal: linear in input; plain note of the same size beside it");
}
BENCHMARK(BM_LargeAttributeMapsOpenAndFirstSave)->Unit(benchmark::kMillisecond)->Iterations(3);
