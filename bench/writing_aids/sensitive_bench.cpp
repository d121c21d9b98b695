// Sensitive words on a 500,000-character chapter with a 10,000-word list (2 to 6 characters,
// about 2,000 matches). First the word-by-word search over the whole text that every change
// would run (one search per word), then the automaton: building the matcher, one full scan
// (target: under 30 ms, run on a worker), and the UI thread's work per keystroke mid-chapter
// with the rescan around the edit and the layer replaced in the text controller (target:
// under 1 ms). Last, a 50,000-word novel-platform index built from its text (target: under
// 300 ms, once per process).
#include "pages/book/utils/sensitive_util.h"
#include "services/sensitive/sensitive_word_input_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

QChar sbChar(QRandomGenerator& rng) {
    return QChar(char16_t(0x4E00 + rng.bounded(3000)));
}

const QString& sbText() {
    static const QString text = [] {
        QRandomGenerator rng(7);
        QString t;
        t.reserve(500'000);
        while (t.size() < 500'000) {
            t += (rng.bounded(20) == 0) ? QChar(0xFF0C) : sbChar(rng);
        }
        return t;
    }();
    return text;
}

// 2,000 words taken from the text (each found at least once) and 8,000 made up.
const QStringList& sbWords() {
    static const QStringList words = [] {
        QRandomGenerator rng(11);
        QStringList w;
        const QString& text = sbText();
        for (int i = 0; i < 2000; ++i) {
            w << text.mid(rng.bounded(int(text.size()) - 8), 2 + rng.bounded(5));
        }
        while (w.size() < 10'000) {
            QString s;
            for (int k = 2 + rng.bounded(5); k > 0; --k) s += sbChar(rng);
            w << s;
        }
        return w;
    }();
    return words;
}

std::shared_ptr<const SensitiveWordMatcher> sbMatcher() {
    static const auto m = SensitiveWordMatcher::build(SensitiveWordInputUtil::normalizeWordList(sbWords()), nullptr);
    return m;
}

void BM_WordByWordFullDetection(benchmark::State& state) {
    const QStringList words = SensitiveWordInputUtil::normalizeWordList(sbWords());
    qsizetype hits = 0;
    for (auto _ : state) {
        hits = RichTextAnnotation::matchWordList(sbText(), SensitiveUtil::highlightStyle(), AnnotationType::sensitive, words)
                   .size();
    }
    state.counters["hits"] = double(hits);
}
// Every keystroke ran this whole search again.
BENCHMARK(BM_WordByWordFullDetection)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_MatcherBuild(benchmark::State& state) {
    const QStringList words = SensitiveWordInputUtil::normalizeWordList(sbWords());
    for (auto _ : state) {
        benchmark::DoNotOptimize(SensitiveWordMatcher::build(words, nullptr));
    }
}
BENCHMARK(BM_MatcherBuild)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_FullScan(benchmark::State& state) {
    const auto m = sbMatcher();
    int kept = 0;
    for (auto _ : state) {
        kept = SensitiveWordScan::full(*m, sbText()).keptCount();
    }
    state.counters["hits"] = kept;
}
BENCHMARK(BM_FullScan)->Iterations(20)->Unit(benchmark::kMillisecond);

// 100 keys typed in the middle: the rescan, the numbered list and the layer replacement.
void BM_KeystrokeMidChapter(benchmark::State& state) {
    const auto m = sbMatcher();
    RichTextEditingController controller;
    controller.setText(sbText());
    SensitiveWordScan scan = SensitiveWordScan::full(*m, sbText());
    controller.changeSensitiveAnnotations(true, -1, scan.annotations(SensitiveUtil::highlightStyle()));
    QRandomGenerator rng(5);
    int caret = 250'000;
    for (auto _ : state) {
        state.PauseTiming();
        TextEditingValue v = controller.value();
        v.text.insert(caret, sbChar(rng));
        v.selection = TextSelection::collapsed(++caret);
        controller.setValue(v);
        state.ResumeTiming();
        scan.applyEdit(*m, controller.text(), controller.lastEdit());
        controller.changeSensitiveAnnotations(true, -1, scan.annotations(SensitiveUtil::highlightStyle()));
    }
    state.counters["hits"] = double(controller.sensitiveAnnotations().size());
}
BENCHMARK(BM_KeystrokeMidChapter)->Iterations(100)->Unit(benchmark::kMicrosecond);

// The same keys, the rescan and the numbered list alone (without the layer replacement).
void BM_KeystrokeRescanOnly(benchmark::State& state) {
    const auto m = sbMatcher();
    QString text = sbText();
    SensitiveWordScan scan = SensitiveWordScan::full(*m, text);
    QRandomGenerator rng(5);
    int caret = 250'000;
    qsizetype n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QChar c = sbChar(rng);
        text.insert(caret, c);
        state.ResumeTiming();
        scan.applyEdit(*m, text, EditorTextEdit{caret, caret, caret + 1, QString(c)});
        ++caret;
        n = scan.annotations(SensitiveUtil::highlightStyle()).size();
    }
    state.counters["hits"] = double(n);
}
BENCHMARK(BM_KeystrokeRescanOnly)->Iterations(100)->Unit(benchmark::kMicrosecond);

void BM_PlatformIndexBuild50k(benchmark::State& state) {
    QRandomGenerator rng(3);
    QString content;
    for (int i = 0; i < 50'000; ++i) {
        for (int k = 2 + rng.bounded(5); k > 0; --k) content += sbChar(rng);
        content += QLatin1Char('\n');
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SensitiveWordIndex::fromContent(content));
    }
}
BENCHMARK(BM_PlatformIndexBuild50k)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
