// Read-aloud text of a long chapter: the session splits the whole chapter on opening and on
// every voice change, and the worker normalises and encodes each offline unit before
// synthesis. One phase per benchmark over a 500,000-character chapter.
#include "tvlo_onnxruntime/src/text/kokoro_frontend.h"
#include "tvlo_onnxruntime/src/text/speech_normalizer.h"
#include "tvlo_onnxruntime/src/text/speech_sentence.h"
#include "speech_bench_model.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

using tvlo::bench::SpeechBenchModel;
using tvlo::bench::makeSpeechChapter;

const QString& speechChapter() {
    static const QString chapter = makeSpeechChapter(500'000);
    return chapter;
}

void BM_SpeechSplit(benchmark::State& state) {
    const bool offline = state.range(0) != 0;
    qsizetype units = 0;
    for (auto _ : state) {
        units = SpeechSentence::split(speechChapter(), offline).size();
        benchmark::DoNotOptimize(units);
    }
    state.counters["units"] = double(units);
    state.SetItemsProcessed(state.iterations() * speechChapter().size());
}
BENCHMARK(BM_SpeechSplit)->ArgName("offline")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SpeechNormalizeUnits(benchmark::State& state) {
    const QList<SpeechSentence> units = SpeechSentence::split(speechChapter(), true);
    for (auto _ : state) {
        for (const SpeechSentence& unit : units) {
            benchmark::DoNotOptimize(SpeechNormalizer::normalize(unit.text()));
        }
    }
    state.counters["units"] = double(units.size());
}
BENCHMARK(BM_SpeechNormalizeUnits)->Unit(benchmark::kMillisecond);

void BM_SpeechEncodeUnits(benchmark::State& state) {
    const SpeechBenchModel model;
    const KokoroFrontend frontend(model.path());
    const QList<SpeechSentence> units = SpeechSentence::split(speechChapter(), true);
    for (auto _ : state) {
        for (const SpeechSentence& unit : units) {
            benchmark::DoNotOptimize(frontend.encode(unit.text(), 64));
        }
    }
    state.counters["units"] = double(units.size());
}
BENCHMARK(BM_SpeechEncodeUnits)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
