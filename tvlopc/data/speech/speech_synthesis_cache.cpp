/*
 * Keeps the synthesised clips of the current binding by sentence index and measures each render to
 * size the playback buffers. A read returns a kept clip, joins a render already pending for that
 * index, or starts one, which then stores its clip and reports its time to the policy. All of this
 * lives in a shared State, so a render under way outlasts the cache object. Clearing raises the
 * generation, by which a render that finishes later knows that its clip no longer belongs here.
 */
#include "data/speech/speech_synthesis_cache.h"

#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "tvlo_onnxruntime/src/audio/speech_audio.h"
#include "tvlo_onnxruntime/src/speech_errors.h"

#include <algorithm>
#include <cmath>

namespace {
// Whole milliseconds of a duration, truncated.
qint64 speechWholeMs(qint64 us) {
    return us / 1000;
}

qint64 speechRoundMs(double ms) {
    return qint64(std::llround(ms)); // halves away from zero
}

// Shared by one render and all reads waiting for it; bytes is filled before done completes.
struct SpeechRenderResult {
    std::shared_ptr<CompletionSignal> done = std::make_shared<CompletionSignal>();
    QByteArray bytes;
};
} // namespace

// ---- Policy ----

void SpeechBufferPolicy::observe(qint64 synthesis, qint64 audio) {
    segments += 1;
    synthesisTime += synthesis;
    audioTime += audio;
    // The first render is kept apart from the window, so its extra cost does not distort the
    // ratio. The tenth render pushes the second one out.
    if (!_first) {
        _first = Render{audio, synthesis};
        return;
    }
    _recent.append(Render{audio, synthesis});
    while (_recent.size() > recentRenders) {
        _recent.removeFirst();
    }
}

double SpeechBufferPolicy::realtimeRatio() const {
    qint64 synthesis = 0;
    qint64 audio = 0;
    for (const Render& r : _recent) {
        synthesis += r.synthesis;
        audio += r.audio;
    }
    return audio == 0 ? 0.0 : double(synthesis) / double(audio);
}

qint64 SpeechBufferPolicy::startupTarget() const {
    if (_recent.isEmpty() && !_first) {
        return 3'000'000;
    }
    // The first render counts only while there is no other. Example: ratio 0.7, longest render
    // 4000 ms, one underrun: max(3000, 4000 * 1.2 + 300) + 500 = 5600 ms, returned as 5,600,000.
    const QList<Render> samples = _recent.isEmpty() ? QList<Render>{*_first} : _recent;
    qint64 synthesis = 0;
    qint64 audio = 0;
    qint64 longest = 0;
    for (const Render& r : samples) {
        synthesis += r.synthesis;
        audio += r.audio;
        longest = std::max(longest, speechWholeMs(r.synthesis));
    }
    const double ratio = audio == 0 ? 0.0 : double(synthesis) / double(audio);
    const double base = ratio >= 0.85 ? 5000 : ratio >= 0.6 ? 3000 : 2000;
    const double target = std::max(base, double(longest) * 1.2 + 300) + 500.0 * std::min(underruns, 2);
    return std::clamp<qint64>(speechRoundMs(target), 2000, 6000) * 1000;
}

// Uses only the renders after the first; with none the result is 8 s. Example: ratio below 0.85,
// longest render 6000 ms, two underruns: max(8000, 10000) + 4000 gives 14 s.
qint64 SpeechBufferPolicy::resumeDuration() const {
    qint64 longest = 0;
    for (const Render& r : _recent) {
        longest = std::max(longest, speechWholeMs(r.synthesis));
    }
    const double base = realtimeRatio() >= 0.85 ? 12000 : 8000;
    const double target = std::max(base, double(longest) * 1.5 + 1000) + 2000.0 * std::min(underruns, 4);
    return std::clamp<qint64>(speechRoundMs(target), 8000, 20000) * 1000;
}

qint64 SpeechBufferPolicy::aheadDuration() const {
    // Whole seconds, truncated: 8 s gives 24, raised to 30; 14 s gives 42; 20 s gives 60.
    const qint64 seconds = resumeDuration() / 1'000'000;
    return std::clamp<qint64>(3 * seconds, 30, 60) * 1'000'000;
}

// ---- Cache ----

struct SpeechSynthesisCache::State {
    QMap<int, QByteArray> clips;
    QMap<int, std::shared_ptr<SpeechRenderResult>> pending;
    std::optional<Binding> key;
    int generation = 0;
    int floor = 0;
    // The summed size of clips; every insert and removal must adjust it.
    qint64 bytes = 0;
    std::shared_ptr<SpeechBufferPolicy> policy = std::make_shared<SpeechBufferPolicy>();

    void store(int index, const QByteArray& clip) {
        // A sentence the reader has passed is not kept. A clip above the byte limit is refused
        // here, as otherwise the loop below would evict other clips for one that cannot stay.
        if (index < floor || clip.size() > maxBytes) {
            return;
        }
        if (clips.contains(index)) {
            bytes -= clips.value(index).size();
        }
        clips.insert(index, clip);
        bytes += clip.size();
        // Give up the clips farthest ahead of the reader, perhaps this one.
        while (bytes > maxBytes || clips.size() > maxClips) {
            auto last = std::prev(clips.end());
            bytes -= last.value().size();
            clips.erase(last);
        }
    }
};

namespace {
// Completes result->done on each way out, with an error or with the bytes, because the reads
// sharing the result wait on nothing else.
QCoro::Task<void> speechRenderClip(std::shared_ptr<SpeechSynthesisCache::State> s, int index, int generation,
                                   std::shared_ptr<SpeechRenderResult> result, SpeechSynthesisCache::Render render) {
    const qint64 started = Clock::instance().monotonicUs();
    // Weak, so that a renderer holding on to the callback does not keep the clips alive.
    std::weak_ptr<SpeechSynthesisCache::State> weak = s;
    SpeechSynthesisCache::IsCurrent isCurrent = [weak, generation] {
        const std::shared_ptr<SpeechSynthesisCache::State> st = weak.lock();
        return st && st->generation == generation;
    };
    // Removes the pending entry only if it is still this render's: after a clear the same index
    // may belong to a newer render.
    auto forget = [&] {
        if (s->generation == generation && s->pending.value(index) == result) {
            s->pending.remove(index);
        }
    };
    QByteArray bytes;
    try {
        QCoro::Task<QByteArray> rendering = render(isCurrent);
        bytes = co_await std::move(rendering);
    } catch (...) {
        // With the entry gone, the next read of this sentence renders again instead of meeting the
        // old failure.
        forget();
        result->done->complete(std::current_exception());
        co_return;
    }
    // The cache was cleared meanwhile: the waiting reads still get their audio, but neither the
    // new clips nor the new policy may see it.
    if (s->generation != generation) {
        result->bytes = bytes;
        result->done->complete();
        co_return;
    }
    const std::optional<qint64> duration = SpeechAudio::duration(bytes);
    if (!duration) {
        forget();
        result->done->complete(std::make_exception_ptr(SpeechFormatError(QStringLiteral("离线音频格式异常，请重新尝试"))));
        co_return;
    }
    s->policy->observe(Clock::instance().monotonicUs() - started, *duration);
    s->store(index, bytes);
    // Comes after the store, with no suspension between, so a read finds the kept clip or the
    // pending render. If the store refused the clip, a later read renders it anew.
    forget();
    result->bytes = bytes;
    result->done->complete();
}

QCoro::Task<QByteArray> speechAwaitRender(std::shared_ptr<SpeechRenderResult> result) {
    CompletionSignal::Awaiter waiting = CompletionSignal::wait(result->done);
    co_await waiting;
    QByteArray bytes = result->bytes;
    co_return bytes;
}
} // namespace

SpeechSynthesisCache::SpeechSynthesisCache() : _s(std::make_shared<State>()) {}

SpeechSynthesisCache::~SpeechSynthesisCache() = default;

void SpeechSynthesisCache::bind(const Binding& binding) {
    if (!_s->key || !(*_s->key == binding)) {
        // Must precede setting the key, since clear() resets it.
        clear();
    }
    _s->key = binding;
}

void SpeechSynthesisCache::retainFrom(int index) {
    // The floor also keeps out clips of lower sentences whose render is still running; their
    // waiting reads get the audio all the same.
    _s->floor = index;
    while (!_s->clips.isEmpty() && _s->clips.firstKey() < index) {
        _s->bytes -= _s->clips.first().size();
        _s->clips.erase(_s->clips.begin());
    }
}

QCoro::Task<QByteArray> SpeechSynthesisCache::read(int index, Render render) {
    // A copy of the pointer, as the cache object may be gone when the wait below ends.
    std::shared_ptr<State> s = _s;
    if (s->clips.contains(index)) {
        QByteArray kept = s->clips.value(index);
        co_return kept;
    }
    std::shared_ptr<SpeechRenderResult> result = s->pending.value(index);
    if (!result) {
        result = std::make_shared<SpeechRenderResult>();
        // Entered before the render starts, because the coroutine runs at once and may finish
        // within the call; its cleanup must then find the entry.
        s->pending.insert(index, result);
        [[maybe_unused]] QCoro::Task<void> rendering = speechRenderClip(s, index, s->generation, result, std::move(render));
    }
    QCoro::Task<QByteArray> waiting = speechAwaitRender(result);
    QByteArray bytes = co_await std::move(waiting);
    co_return bytes;
}

void SpeechSynthesisCache::clear() {
    _s->generation += 1;
    _s->key.reset();
    _s->floor = 0;
    _s->bytes = 0;
    _s->clips.clear();
    _s->pending.clear();
    // Replaced, not reset: whoever holds the old policy keeps the old measurements, and they do
    // not mix with those of the next reading.
    _s->policy = std::make_shared<SpeechBufferPolicy>();
}

std::shared_ptr<SpeechBufferPolicy> SpeechSynthesisCache::policy() const {
    return _s->policy;
}

bool SpeechSynthesisCache::holds(int index) const {
    return _s->clips.contains(index);
}

int SpeechSynthesisCache::clipCount() const {
    return int(_s->clips.size());
}

qint64 SpeechSynthesisCache::bytes() const {
    return _s->bytes;
}
