// Chapter body benchmarks: keystroke to finished repaint, applying a search layer, opening a
// long chapter, and memory. Run by hand: build/bin/tvlo_bench_text_engine
// BM_Keystroke repaints the whole viewport after every key (the dearest case);
// BM_KeystrokeDirtyRepaint paints what the field marked for update, as a window system would.
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/widgets/chapter_body_text_edit.h"
#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#include "widget/text_editor_controller/editor_auto_format_input_formatter.h"
#include "widget/text_editor_controller/editor_focus_range_resolver.h"
#include "widget/text_editor_controller/editor_undo_history.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTextDocument>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Opens each generated paragraph; BM_KeystrokeSingleParagraph also searches for it to find the
// joints between paragraphs.
const QString kIndent = QStringLiteral("\u3000\u3000");

// Chinese prose in short paragraphs (gap of one blank line), every third with dialogue.
QString generateChapter(int chars, int maxParagraph = 80) {
    static const QString pool = QStringLiteral(
        "天色渐暗山风吹过林间小路他抬头望向远处的城墙心中忽然生出一种说不清的感觉仿佛有什么东西正在悄悄改变"
        "少年握紧手中的长剑脚步没有停下街边的灯火一盏盏亮起来人群的喧闹声从四面八方涌来");
    static const QStringList names = {QStringLiteral("林风"), QStringLiteral("李白"), QStringLiteral("苏晴")};
    // The fixed seed yields the same chapter for the same arguments, so runs can be compared.
    QRandomGenerator rng(42);
    QString out;
    out.reserve(chars + 200);
    int n = 0;
    while (out.size() < chars) {
        if (!out.isEmpty()) out += QStringLiteral("\n\n");
        out += kIndent;
        // Target length is 20 to 79 characters at the default maximum of 80. The inner max keeps
        // the bound at 1 or more when maxParagraph is 20 or less.
        const int len = 20 + int(rng.bounded(std::max(1, maxParagraph - 20)));
        QString p;
        p += names[rng.bounded(int(names.size()))];
        while (p.size() < len) {
            // Takes 4 to 7 characters. The start stays at least 9 short of the pool's end, so a
            // slice is never cut off.
            p += pool.mid(rng.bounded(int(pool.size()) - 8), 4 + int(rng.bounded(4)));
            p += (rng.bounded(5) == 0) ? QStringLiteral("。") : QStringLiteral("，");
        }
        if (n++ % 3 == 0) p += QStringLiteral("他说：“") + pool.mid(rng.bounded(40), 10) + QStringLiteral("。”");
        out += p;
    }
    // The last paragraph usually overshoots; cutting it gives exactly `chars` UTF-16 units.
    out.truncate(chars);
    return out;
}

// Resident memory of this process in kB, read from Linux's /proc: "VmRSS:  12345 kB" gives 12345.
// Returns 0 when the file can't be opened or has no such line.
long rssKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return 0;
}

// Keeps the first `limit` hits, or all of them if there are fewer. Their indices stay as they
// came.
QList<RichTextAnnotation> numbered(const QList<RichTextAnnotation>& hits, int limit) {
    return hits.mid(0, limit);
}

// A body field as a pane wires it, with every layer on.
struct Body {
    RichTextEditingController controller;
    EditorAutoFormatInputFormatter formatter;
    EditorUndoHistory history;
    // Declared after the controller, formatter and history, so it is destroyed before them; the
    // field holds a pointer to the controller, and its input formatter uses the other two.
    std::unique_ptr<ChapterBodyTextEdit> edit;
    QList<RichTextAnnotation> search;

    explicit Body(const QString& text, bool layers = true) {
        edit = std::make_unique<ChapterBodyTextEdit>();
        // Captures `this`, so a Body must stay at its address for as long as the field lives.
        edit->setInputFormatter([this](const TextEditingValue& o, const TextEditingValue& n) {
            formatter.updateOptions(1, true, true);
            TextEditingValue r = formatter.formatEditUpdate(o, n);
            // History grows only when the formatter offers an undo value, so undo steps can be
            // fewer than keystrokes.
            if (formatter.undoValue()) history.push(*formatter.undoValue());
            return r;
        });
        QFont f(QStringLiteral("Noto Sans CJK SC"));
        f.setPixelSize(18);
        edit->setTextAppearance(f, QColor(0x33, 0x33, 0x33), 1.8);
        edit->resize(900, 1000);
        // Puts the caret in the middle of the chapter, so a key has as much text behind it as
        // before it.
        controller.setValue(TextEditingValue::of(text, int(text.size() / 2)));
        edit->setController(&controller);
        // Layers go on before the field is shown, so the first frame already includes them and
        // BM_OpenChapter counts their cost.
        if (layers) applyLayers();
        edit->show();
        edit->activateWindow();
        edit->setFocus();
        QApplication::processEvents();
        // The caret sits halfway down the chapter; without scrolling to it, the keystrokes would
        // change text outside the viewport. The repaint after it is synchronous, so the
        // constructor returns with a frame painted.
        edit->ensureCursorVisible();
        edit->viewport()->repaint();
    }

    // Computes the layers from the controller's current text, so the text must be set first. The
    // foreshadow and correction ranges are fixed, the furthest ending at 202, so the chapter must
    // be longer than that.
    void applyLayers() {
        const QString& t = controller.text();
        QList<RichTextAnnotation> dialogue;
        for (const TextRange& r : DialogueHighlightParser::parse(t, false)) {
            dialogue.append({AnnotationType::dialogue, r, {.color = QColor::fromRgba(0xFFC56A18)}, -1, std::nullopt});
        }
        controller.changeDialogueAnnotations(dialogue, true);
        QList<RichTextAnnotation> names;
        for (RichTextAnnotation a : RichTextAnnotation::matchWordList(t, {}, AnnotationType::character,
                                                                      {QStringLiteral("林风"), QStringLiteral("李白")})) {
            // The matches were made with an empty style, so each copy gets its index and style
            // here before it joins the layer.
            a.index = -1;
            a.style = {.color = QColor(0xE8, 0x5D, 0x75), .fontWeight = 600};
            names.append(a);
        }
        controller.changeCharacterAnnotations(names, true);
        // Kept in the member because BM_KeystrokeWithLayerRefresh shifts these ranges and sends
        // them again.
        search = numbered(RichTextAnnotation::matchWordList(t, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                                            AnnotationType::searchResult, {QStringLiteral("少年")}),
                          2000);
        controller.changeSearchAnnotations(true, search, 0);
        controller.changeSensitiveAnnotations(
            true, -1,
            RichTextAnnotation::matchWordList(t, {.backgroundColor = colorWithOpacity(0xFFFF9800, 0.35)},
                                              AnnotationType::sensitive, {QStringLiteral("长剑")}));
        controller.changeForeshadowAnnotations(
            {{AnnotationType::foreshadow, {100, 110}, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.1)}, -1,
              QStringLiteral("f1")}},
            true);
        controller.changeCorrectionAnnotations(
            -1, {{AnnotationType::correction, {200, 202}, {.backgroundColor = colorWithOpacity(0xFFFF5252, 0.35)}, 0,
                  std::nullopt}},
            true);
        const int caret = controller.selection().extentOffset;
        controller.changeFocusRange(EditorFocusRangeResolver::paragraph(t, caret), true);
    }

    // sendEvent delivers the press before it returns, so the edit is made inside the timed
    // iteration and not left in the event queue. Characters travel in `text`; Backspace is given
    // by its key code with empty text.
    void key(const QString& text, Qt::Key k = Qt::Key_unknown) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QApplication::sendEvent(edit.get(), &press);
    }
    // A key changes the paragraph's length and moves the caret, so callers run this after key() to
    // set the focus range from the new text.
    void refreshFocus() {
        controller.changeFocusRange(
            EditorFocusRangeResolver::paragraph(controller.text(), controller.selection().extentOffset), true);
    }
};

// Sums the area the viewport paints, to show how much of it a keystroke repaints.
struct PaintedArea : QObject {
    double pixels = 0;
    int frames = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            // The rectangles of a QRegion don't overlap, so the sum counts no pixel twice.
            for (const QRect& r : static_cast<QPaintEvent*>(e)->region()) pixels += double(r.width()) * r.height();
            ++frames;
        }
        // Returning false lets the viewport go on to handle the event; true would swallow the
        // paint.
        return false;
    }
};

// Type a character and delete it again; each is one keystroke through formatter, controller,
// document and a synchronous repaint: of the whole viewport (`full`), or of just what the field
// marked for update, as the window system would paint it.
void keystrokes(benchmark::State& state, const QString& text, bool full = true) {
    Body body(text);
    PaintedArea area;
    // Installed once the body is built, so the frames of its construction don't count.
    body.edit->viewport()->installEventFilter(&area);
    // Typing and deleting in turn keeps the chapter at its size, or one character over, however
    // many iterations run.
    bool typeNext = true;
    for (auto _ : state) {
        if (typeNext) {
            body.key(QStringLiteral("字"));
        } else {
            body.key(QString(), Qt::Key_Backspace);
        }
        body.refreshFocus();
        typeNext = !typeNext;
        if (full) {
            body.edit->viewport()->repaint();
        } else {
            // Qt gathers pending updates into an UpdateRequest for the top-level window. Sending
            // it now paints the marked region within the iteration, without running other queued
            // events.
            QCoreApplication::sendPostedEvents(body.edit->window(), QEvent::UpdateRequest);
        }
    }
    body.edit->viewport()->removeEventFilter(&area);
    state.counters["chars"] = double(text.size());
    state.counters["blocks"] = double(body.edit->document()->blockCount());
    const QSize vp = body.edit->viewport()->size();
    // Average painted area per paint event as a share of the viewport: full repaints give 1, a
    // full-width strip 30 px high in a viewport 1,000 px high gives 0.03. The check avoids
    // dividing by zero when nothing was painted.
    if (area.frames > 0) state.counters["painted_share"] = area.pixels / area.frames / (double(vp.width()) * vp.height());
}

void BM_Keystroke(benchmark::State& state) { keystrokes(state, generateChapter(int(state.range(0)))); }
// Two lengths show how the cost of a key grows with the chapter. CPU time covers all threads of
// the process, while wall time sets the iteration count.
BENCHMARK(BM_Keystroke)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

void BM_KeystrokeDirtyRepaint(benchmark::State& state) {
    keystrokes(state, generateChapter(int(state.range(0))), false);
}
BENCHMARK(BM_KeystrokeDirtyRepaint)->Arg(50000)->Arg(500000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// As above, but the search producer re-sends its layer after every keystroke (shifted by the
// edit, as a re-run search would), so only the difference is restyled.
void BM_KeystrokeWithLayerRefresh(benchmark::State& state) {
    const QString text = generateChapter(int(state.range(0)));
    Body body(text);
    bool typeNext = true;
    for (auto _ : state) {
        // Read before the key is sent, since the shift below is reckoned from the caret's old
        // place.
        const int caret = body.controller.selection().extentOffset;
        const int delta = typeNext ? 1 : -1;
        if (typeNext) {
            body.key(QStringLiteral("字"));
        } else {
            body.key(QString(), Qt::Key_Backspace);
        }
        for (RichTextAnnotation& a : body.search) {
            // With the caret at 250,000, typing moves hits from 250,000 on by +1. Backspace then
            // starts with the caret at 250,001 and removes the character at 250,000, so the limit
            // is one lower and the same hits move back.
            if (a.range.start >= caret - (typeNext ? 0 : 1)) {
                a.range.start += delta;
                a.range.end += delta;
            }
        }
        body.controller.changeSearchAnnotations(true, body.search, 0);
        body.refreshFocus();
        typeNext = !typeNext;
        body.edit->viewport()->repaint();
    }
}
BENCHMARK(BM_KeystrokeWithLayerRefresh)->Arg(500000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// One paragraph of 200,000 characters: what a single huge block costs per keystroke.
void BM_KeystrokeSingleParagraph(benchmark::State& state) {
    QString text = generateChapter(int(state.range(0)), 200);
    // Drops the four characters at each joint but keeps the first indent, so the text ends up
    // shorter than the argument; the chars counter shows the real length.
    text.replace(QStringLiteral("\n\n") + kIndent, QStringLiteral(""));
    keystrokes(state, text);
}
BENCHMARK(BM_KeystrokeSingleParagraph)->Arg(200000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(20);

// Replacing the search layer by another of 2,000 hits, then the repaint.
void BM_ApplySearchLayer2000(benchmark::State& state) {
    const QString text = generateChapter(int(state.range(0)));
    Body body(text, false);
    const QList<RichTextAnnotation> a = numbered(
        RichTextAnnotation::matchWordList(text, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                          AnnotationType::searchResult, {QStringLiteral("的")}),
        2000);
    const QList<RichTextAnnotation> b = numbered(
        RichTextAnnotation::matchWordList(text, {.backgroundColor = colorWithOpacity(0xFF0099FF, 0.2)},
                                          AnnotationType::searchResult, {QStringLiteral("人")}),
        2000);
    // Switching between two words means each pass replaces the layer with different hits; sending
    // the same list again would leave no difference to apply.
    bool first = true;
    for (auto _ : state) {
        body.controller.changeSearchAnnotations(true, first ? a : b, 0);
        body.edit->viewport()->repaint();
        first = !first;
    }
    state.counters["hits"] = double(a.size());
}
BENCHMARK(BM_ApplySearchLayer2000)->Arg(500000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Applying one of 1,000 proofreading suggestions, as the panel does: the new text with the
// caret kept, then the layer without the applied mark and with the 999 others shifted behind
// it, then the repaint. Only the blocks whose marks changed may be restyled (counter
// restyledChars per apply, against the chapter's length).
void BM_ApplyOneOf1000Corrections(benchmark::State& state) {
    const QString text = generateChapter(int(state.range(0)));
    Body body(text, false);
    const TextStyle style = TextSmartCorrectionLogic::annotationStyle();
    QList<RichTextAnnotation> marks;
    // At 500,000 characters the step is 500, so mark i covers the single character at i × 500 + 1,
    // and the applied mark 500 sits at 250,001.
    const int step = int(text.size() / 1000);
    for (int i = 0; i < 1000; ++i) {
        marks.append({AnnotationType::correction, {i * step + 1, i * step + 2}, style, i, std::nullopt});
    }
    body.controller.changeCorrectionAnnotations(-1, marks, true);
    body.edit->viewport()->repaint();
    const int applied = 500;
    const TextRange at = marks[applied].range;
    QString corrected = text;
    // Two characters replace one, so the text grows by one and each later mark moves by +1: mark
    // 501 goes from 250,501 to 250,502.
    corrected.replace(at.start, at.length(), QStringLiteral("改正"));
    QList<RichTextAnnotation> shifted;
    for (int i = 0; i < marks.size(); ++i) {
        if (i == applied) continue;
        RichTextAnnotation a = marks[i];
        if (i > applied) {
            a.range.start += 1;
            a.range.end += 1;
        }
        // Closes the gap the applied mark leaves, so indices run from 0 to 998.
        a.index = int(shifted.size());
        shifted.append(a);
    }
    double restyled = 0;
    // Connected after the first layer is set and painted, so only the applies add to the sum.
    QObject::connect(&body.controller, &RichTextEditingController::stylesInvalidated,
                     [&](const QList<TextRange>& ranges) {
                         for (const TextRange& r : ranges) restyled += r.length();
                     });
    // The caret is at 250,000, just before the replaced character, so the same offset fits both
    // texts.
    const int caret = body.controller.selection().extentOffset;
    bool forward = true;
    qint64 applies = 0;
    for (auto _ : state) {
        // Text goes first, then the marks that belong to it. Odd passes apply the correction and
        // even ones take it back, so each pass has a real change to make.
        body.controller.setValue({forward ? corrected : text, TextSelection::collapsed(caret), {}});
        body.controller.changeCorrectionAnnotations(-1, forward ? shifted : marks, true);
        body.edit->viewport()->repaint();
        forward = !forward;
        ++applies;
    }
    state.counters["restyledChars"] = restyled / double(std::max<qint64>(applies, 1));
    state.counters["chars"] = double(text.size());
}
BENCHMARK(BM_ApplyOneOf1000Corrections)->Arg(500000)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// Opening a 1 MB chapter (500,000 UTF-16 units) with every layer: until the first frame is painted.
void BM_OpenChapter(benchmark::State& state) {
    const QString text = generateChapter(int(state.range(0)));
    long grownKb = 0;
    for (auto _ : state) {
        const long before = rssKb();
        {
            Body body(text);
            grownKb = rssKb() - before;
            // Paused before the scope ends, so destroying the body and draining the events it
            // leaves stay out of the opening time.
            state.PauseTiming();
        }
        QApplication::processEvents();
        state.ResumeTiming();
    }
    // Holds the growth seen in the last iteration, not an average.
    state.counters["rss_growth_MB"] = double(grownKb) / 1024.0;
}
BENCHMARK(BM_OpenChapter)->Arg(500000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// Memory of the undo history after 1,000 keystrokes in a 500,000-character chapter.
void BM_UndoHistoryMemory(benchmark::State& state) {
    const QString text = generateChapter(500000);
    for (auto _ : state) {
        Body body(text, false);
        // Taken once the field and its text exist, so the figure is what the 1,000 keys add, to
        // the history and elsewhere in the process.
        const long before = rssKb();
        for (int i = 0; i < 1000; ++i) body.key(QStringLiteral("字"));
        state.counters["undo_steps"] = double(body.history.undoCount());
        state.counters["rss_growth_MB"] = double(rssKb() - before) / 1024.0;
    }
}
// A single pass is enough, as the counters carry the result and not the time.
BENCHMARK(BM_UndoHistoryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
