// System voices: espeak-ng's real-time factor (synthesis time over the length of the audio it
// made) over 100 generated sentences and the time from a request to its first samples, both on
// the engine's own thread; and one edit of a 500,000-character chapter with read-aloud open
// (the re-split around the edit and the one notification; target under 0.5 ms an edit), beside
// the same edit without it.
#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "data/speech/speech_session.h"
#include "pages/book/logics/speech_session_backend.h"
#include "platform/espeak_voices/espeak_engine.h"
#include "support/coro.h"
#include "support/http_test_peer.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>

namespace {

QString makeVoiceSentence(QRandomGenerator& rng) {
    QString s;
    const int chars = 8 + rng.bounded(24);
    for (int c = 0; c < chars; ++c) {
        s.append(QChar(char16_t(0x4E00 + rng.bounded(0x3000))));
    }
    s.append(QStringLiteral("。"));
    return s;
}

// Runs one synthesis on the engine thread and waits for it; callbacks run there too.
struct EspeakBenchRun {
    qint64 samples = 0;
    qint64 firstChunkNs = -1;
    bool failed = false;
};

EspeakBenchRun espeakRunOnce(const QString& text) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    EspeakBenchRun run;
    QElapsedTimer t;
    t.start();
    EspeakEngine::instance().synthesize(
        {QStringLiteral("sit/cmn"), text, 175, 100}, nullptr,
        [&](QByteArray chunk) {
            if (run.firstChunkNs < 0) {
                run.firstChunkNs = t.nsecsElapsed();
            }
            run.samples += chunk.size() / 2;
        },
        [&](QString error) {
            std::lock_guard lock(m);
            run.failed = !error.isEmpty();
            done = true;
            cv.notify_one();
        });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    return run;
}

void BM_EspeakRealTimeFactor(benchmark::State& state) {
    QRandomGenerator rng(11);
    QStringList sentences;
    for (int i = 0; i < 100; ++i) {
        sentences << makeVoiceSentence(rng);
    }
    if (espeakRunOnce(sentences.first()).failed) {
        state.SkipWithError("espeak-ng or its Mandarin voice is not available");
        return;
    }
    double audioSeconds = 0;
    double synthSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        qint64 samples = 0;
        for (const QString& s : sentences) {
            samples += espeakRunOnce(s).samples;
        }
        synthSeconds += double(t.nsecsElapsed()) / 1e9;
        audioSeconds += double(samples) / double(EspeakEngine::instance().sampleRate());
    }
    state.counters["realTimeFactor"] = synthSeconds / std::max(audioSeconds, 1e-9);
    state.counters["audioSeconds"] = audioSeconds / double(state.iterations());
}
BENCHMARK(BM_EspeakRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EspeakTimeToFirstAudio(benchmark::State& state) {
    QRandomGenerator rng(12);
    if (espeakRunOnce(QStringLiteral("你好。")).failed) {
        state.SkipWithError("espeak-ng or its Mandarin voice is not available");
        return;
    }
    double firstMs = 0;
    qint64 runs = 0;
    for (auto _ : state) {
        const EspeakBenchRun run = espeakRunOnce(makeVoiceSentence(rng));
        firstMs += double(run.firstChunkNs) / 1e6;
        ++runs;
    }
    state.counters["firstAudioMs"] = firstMs / double(std::max<qint64>(runs, 1));
}
BENCHMARK(BM_EspeakTimeToFirstAudio)->Unit(benchmark::kMillisecond);

// Prose of short sentences with paragraph breaks.
QString makeVoiceChapter(qsizetype length) {
    QRandomGenerator rng(7);
    QString text;
    text.reserve(length + 64);
    while (text.size() < length) {
        text.append(makeVoiceSentence(rng));
        if (rng.bounded(5) == 0) {
            text.append(QLatin1Char('\n'));
        }
    }
    text.truncate(length);
    return text;
}

void BM_EditWithReadAloudOpen(benchmark::State& state) {
    TempAppSupport appSupport;
    tvlo::test::runSync(HiveUtil::init());
    AccountSessionState::instance().clear();
    UserEntity user;
    user.userId = 7;
    Account::instance().setSignedIn(user, QStringLiteral("bench-token"));
    HttpTestPeer::shared().respondJson({{"status", 200}, {"data", {{"userId", 7}, {"packages", Json::array()}}}});
    RichTextEditingController controller;
    controller.setText(makeVoiceChapter(state.range(0)));
    SpeechSession* session = nullptr;
    if (state.range(1) == 0) {
        // The editor's own share of the edit, without read-aloud.
        QString plain = controller.text();
        for (auto _ : state) {
            plain.insert(plain.size() / 2, QChar(u'字'));
            controller.setText(plain);
        }
        Account::instance().resetForTesting();
        HiveUtil::closeForTesting();
        return;
    }
    try {
        session = tvlo::test::runSync(
            SpeechSession::open(&controller, SpeechSessionBackend::targetFor(&controller), [] { return true; }));
    } catch (...) {
        state.SkipWithError("read-aloud did not open");
        return;
    }
    qint64 notified = 0;
    QObject::connect(session, &SpeechSession::changed, session, [&notified] { ++notified; });
    QString text = controller.text();
    for (auto _ : state) {
        text.insert(text.size() / 2, QChar(u'字'));
        controller.setText(text); // the session re-splits and notifies inside this call
        benchmark::DoNotOptimize(session->sentences().size());
        state.PauseTiming();
        QCoreApplication::processEvents(); // the stop each edit starts
        state.ResumeTiming();
    }
    state.counters["notifications"] = double(notified) / double(std::max<qint64>(state.iterations(), 1));
    // The time of an edit with read-aloud open should stay under this (the session re-splits
    // only the sentences around the edit and notifies once).
    state.counters["targetMs"] = 0.5;
    tvlo::test::runSync(session->close());
    Account::instance().resetForTesting();
    HiveUtil::closeForTesting();
}
// Second argument: 0 the editor alone, 1 with read-aloud open; the difference is the session's.
BENCHMARK(BM_EditWithReadAloudOpen)->Args({500'000, 0})->Args({500'000, 1})->Unit(benchmark::kMillisecond);

} // namespace
