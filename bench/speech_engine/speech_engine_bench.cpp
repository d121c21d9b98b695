// Offline synthesis with the engine tests' stand-in model on the real runtime (2 intra-op
// threads): what our own code adds around the model, not the real model's speed.
// - time to first audio: a cold worker prepares the model, loads the front end and the model and
//   answers the first sentence;
// - real-time factor: synthesis time over audio length for 500 sentences of a generated chapter;
// - reading start: a package-voice reading of a 50-sentence chapter through the synthesis cache
//   and the offline playback, from play() to the first clip playing (the "ready startupMs"
//   figure), with the real-time factor of its "end" line; the players end each clip at once.
#include "../speech_text/speech_bench_model.h"
#include "data/speech/speech_offline_playback.h"
#include "data/speech/speech_synthesis_cache.h"
#include "platform/sound_player/speech_clip_player.h"
#include "tvlo_onnxruntime/src/audio/speech_audio.h"
#include "tvlo_onnxruntime/src/text/speech_sentence.h"
#include "tvlo_onnxruntime/src/worker/kokoro_worker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <qcoro/qcorofuture.h>
#include <benchmark/benchmark.h>

namespace {

// The bench folder with the stand-in model and a sparse voices.bin beside its front-end files.
class EngineBenchModel : public tvlo::bench::SpeechBenchModel {
public:
    // The base constructor has already made the temporary folder, so path() can be used here.
    // QFile::copy reports failure when the source is absent, and the benchmarks check ready before
    // they start a worker.
    EngineBenchModel() {
        const QString models = QCoreApplication::applicationDirPath() +
                               QStringLiteral("/../tests/speech_engine/models/");
        ready = QFile::copy(models + QStringLiteral("stub.onnx"),
                            path() + QStringLiteral("/model.int8.onnx"));
        QFile voices(path() + QStringLiteral("/voices.bin"));
        // The short circuit leaves voices.bin unopened when the model copy failed. resize gives
        // the file its full length without writing any voice data.
        ready = ready && voices.open(QIODevice::WriteOnly) &&
                voices.resize(KokoroWorkerProtocol::voicesBytes);
    }
    bool ready = false;
};

// Runs the calling thread's event loop until the future finishes, so work queued to this thread
// still gets done. Each pass is limited to about 5 ms, after which the future is checked again.
template <typename T>
T await(QFuture<T> future) {
    while (!future.isFinished()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    }
    // A void future has no result to return, but waitForFinished still rethrows a stored
    // exception, as result() does for the other types.
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// Returns up to count sentences, fewer if the chapter splits into fewer. The chapter comes from a
// fixed seed, so every call starts from the same text.
QStringList benchSentences(int count) {
    QStringList sentences;
    for (const SpeechSentence& unit : SpeechSentence::split(tvlo::bench::makeSpeechChapter(60'000), true)) {
        if (sentences.size() == count) {
            break;
        }
        sentences << unit.text();
    }
    return sentences;
}

void BM_SpeechTimeToFirstAudio(benchmark::State& state) {
    const EngineBenchModel model;
    if (!model.ready) {
        state.SkipWithError("stand-in model missing");
        return;
    }
    const QString first = benchSentences(1).value(0);
    for (auto _ : state) {
        // Built inside the loop so that each iteration pays for loading again; a shared worker
        // would be cold only in the first.
        KokoroWorker worker(std::nullopt);
        benchmark::DoNotOptimize(await(worker.synthesize(model.path(), first, 0, 1.0)));
        state.PauseTiming();
        await(worker.close());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SpeechTimeToFirstAudio)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SpeechRealTimeFactor(benchmark::State& state) {
    const EngineBenchModel model;
    if (!model.ready) {
        state.SkipWithError("stand-in model missing");
        return;
    }
    const QStringList sentences = benchSentences(500);
    KokoroWorker worker(std::nullopt);
    // Loading is finished before the clock starts, so the factor covers synthesis alone.
    await(worker.warmUp(model.path()));
    double rtf = 0;
    for (auto _ : state) {
        qint64 audioUs = 0;
        QElapsedTimer clock;
        clock.start();
        for (const QString& sentence : sentences) {
            // A clip whose length cannot be read adds no audio, yet its synthesis time still
            // counts, which raises the factor.
            audioUs += SpeechAudio::duration(await(worker.synthesize(model.path(), sentence, 0, 1.0)))
                           .value_or(0);
        }
        // Nanoseconds become microseconds to match the audio length: 30 s of work for 120 s of
        // audio gives 30,000,000 / 120,000,000 = 0.25. The lower bound of 1 avoids dividing by
        // zero when no audio was measured.
        rtf = double(clock.nsecsElapsed()) / 1000.0 / double(std::max<qint64>(audioUs, 1));
    }
    await(worker.close());
    state.counters["sentences"] = double(sentences.size());
    state.counters["rtf"] = rtf;
}
BENCHMARK(BM_SpeechRealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(1);

// Ends every clip as soon as it starts.
class InstantClipPlayer : public SpeechClipPlayer {
public:
    QCoro::Task<void> setSource(QString) override { co_return; }
    QCoro::Task<void> resume() override {
        // Queued so that resume() returns to its caller before completed() arrives; the event loop
        // has to run for the signal to be delivered.
        QMetaObject::invokeMethod(this, [this] { Q_EMIT completed(); }, Qt::QueuedConnection);
        co_return;
    }
    QCoro::Task<void> stop() override { co_return; }
    QCoro::Task<void> dispose() override { co_return; }
};

// The coroutine holds its own reference to the playback. An exception also ends in done being set,
// otherwise the waiting loop in BM_SpeechReadingStart would never stop.
QCoro::Task<void> benchPlay(std::shared_ptr<SpeechOfflinePlayback> playback, bool* done) {
    try {
        QCoro::Task<void> playing = playback->play();
        co_await std::move(playing);
    } catch (...) {
    }
    *done = true;
}

// The strings are taken by value because the coroutine outlives the call that started it. The
// worker is only pointed to and must stay alive until the synthesis ends.
QCoro::Task<QByteArray> benchSynthesize(KokoroWorker* worker, QString directory, QString text) {
    QFuture<QByteArray> synthesis = worker->synthesize(directory, text, 0, 1.0);
    QByteArray wav = co_await synthesis;
    co_return wav;
}

void BM_SpeechReadingStart(benchmark::State& state) {
    const EngineBenchModel model;
    if (!model.ready) {
        state.SkipWithError("stand-in model missing");
        return;
    }
    const QStringList sentences = benchSentences(50);
    double startupMs = 0;
    double rtf = 0;
    for (auto _ : state) {
        // A new worker and cache in each iteration keep earlier clips from shortening the start.
        KokoroWorker worker(std::nullopt);
        SpeechSynthesisCache cache;
        QTemporaryDir folder;
        QElapsedTimer clock;
        std::optional<qint64> first;
        SpeechOfflinePlayback::Options o;
        o.cacheDirectory = folder.path();
        o.count = int(sentences.size());
        o.policy = cache.policy();
        o.isActive = [] { return true; };
        // Captures locals by reference, so they are declared before playback and destroyed after
        // it. The sentence is copied into the inner callback, since a reference to text would
        // dangle once load returns.
        o.load = [&](int i) {
            const QString text = sentences.at(i);
            return cache.read(i, [&worker, &model, text](SpeechSynthesisCache::IsCurrent) {
                return benchSynthesize(&worker, model.path(), text);
            });
        };
        o.onPlaying = [&](int) {
            // Later clips call this too; only the first one sets the time.
            if (!first) {
                first = clock.elapsed();
            }
        };
        o.playerFactory = [] { return std::make_unique<InstantClipPlayer>(); };
        auto playback = SpeechOfflinePlayback::create(std::move(o));
        bool done = false;
        // Started before benchPlay because a QCoro task begins running as soon as it is called.
        clock.start();
        [[maybe_unused]] QCoro::Task<void> playing = benchPlay(playback, &done);
        while (!done) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        }
        // Stays at -1 if no clip began playing. The counters report the last iteration.
        startupMs = double(first.value_or(-1));
        rtf = cache.policy()->realtimeRatio();
        state.PauseTiming();
        await(worker.close());
        state.ResumeTiming();
    }
    state.counters["startupMs"] = startupMs;
    state.counters["rtf"] = rtf;
}
BENCHMARK(BM_SpeechReadingStart)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    // Set before the application object exists, because Qt reads these rules while constructing
    // it.
    qputenv("QT_LOGGING_RULES", "default.debug=false;default.warning=false");
    QCoreApplication app(argc, argv);
    // A path set by the caller wins. The default needs the application object for its directory
    // and must be in place before a benchmark creates a worker.
    if (qEnvironmentVariableIsEmpty("TVLO_ONNX_LIBRARY")) {
        qputenv("TVLO_ONNX_LIBRARY", (QCoreApplication::applicationDirPath() +
                                      QStringLiteral("/../lib/libonnxruntime.so.1"))
                                         .toUtf8());
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
