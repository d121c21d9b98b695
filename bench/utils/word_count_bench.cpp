// Word count of a long chapter: the editor recounts on every change, so one call over a
// 200,000-character chapter must stay well under a frame (target: below 0.5 ms).
#include "utils/string_util.h"

#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {

// Paragraphs indented with two ideographic spaces, CJK text with punctuation, some Latin
// words with spaces, an occasional emoji, each paragraph ended by a line feed.
QString makeChapter(qsizetype length) {
    QRandomGenerator rng(42);
    QString text;
    text.reserve(length + 64);
    while (text.size() < length) {
        text.append(QStringLiteral("\u3000\u3000"));
        const int sentences = 2 + rng.bounded(5);
        for (int s = 0; s < sentences; ++s) {
            const int chars = 8 + rng.bounded(24);
            for (int c = 0; c < chars; ++c) {
                text.append(QChar(char16_t(0x4E00 + rng.bounded(0x5000))));
            }
            if (rng.bounded(10) == 0) {
                text.append(QStringLiteral(" Tavlio 😀 "));
            }
            text.append(rng.bounded(3) == 0 ? QStringLiteral("，") : QStringLiteral("。"));
        }
        text.append(QLatin1Char('\n'));
    }
    text.truncate(length);
    return text;
}

void BM_WordCountChapter(benchmark::State& state) {
    const QString chapter = makeChapter(state.range(0));
    qsizetype count = 0;
    for (auto _ : state) {
        count = StringUtil::getTextContentCount(chapter);
        benchmark::DoNotOptimize(count);
    }
    state.counters["words"] = static_cast<double>(count);
    state.SetItemsProcessed(state.iterations() * chapter.size());
}
BENCHMARK(BM_WordCountChapter)->Arg(200'000)->Unit(benchmark::kMicrosecond);

void BM_WordCountRange(benchmark::State& state) {
    const QString chapter = makeChapter(200'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringUtil::getTextContentCountInRange(chapter, 50'000, 150'000));
    }
}
BENCHMARK(BM_WordCountRange)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
