// The synthesis cache of one reading and the buffer policy it feeds.
#include "data/speech/speech_synthesis_cache.h"
#include "speech_clip_fixture.h"
#include "speech_voice_fixture.h"
#include "support/coro.h"
#include "support/manual_clock.h"

#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;

namespace {

// A render that waits for the test to release it, and counts its starts.
struct HeldRender {
    int started = 0;
    // Shared so that a suspended render holds the signal through its own copy, whatever becomes of
    // this member meanwhile.
    std::shared_ptr<CompletionSignal> release = std::make_shared<CompletionSignal>();
    QByteArray bytes = clipOfMs(100);
    // Taken over at each start, so a test can ask, while the render hangs, whether its result is
    // still wanted. Unset until a render has started.
    SpeechSynthesisCache::IsCurrent lastIsCurrent;

    SpeechSynthesisCache::Render render() {
        // The body reaches this object through the captured pointer and reads it again after the
        // wait. So the HeldRender must outlive the render, and so must the callable, because a
        // coroutine lambda's captures live in the closure and not in the coroutine frame.
        return [this](SpeechSynthesisCache::IsCurrent isCurrent) -> QCoro::Task<QByteArray> {
            ++started;
            lastIsCurrent = isCurrent;
            std::shared_ptr<CompletionSignal> waitFor = release;
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(waitFor);
            co_await waiting;
            QByteArray out = bytes;
            co_return out;
        };
    }
};

SpeechSynthesisCache::Render renderReturning(QByteArray bytes) {
    return [bytes](SpeechSynthesisCache::IsCurrent) -> QCoro::Task<QByteArray> {
        QByteArray out = bytes;
        co_return out;
    };
}

// Fills the cache by the same read() the tests examine, so its limits apply here too: the call can
// return with nothing stored, as with clip 138 in the eviction test.
void storeClip(SpeechSynthesisCache& cache, int index, const QByteArray& bytes) {
    runSync(cache.read(index, renderReturning(bytes)));
}

// The text of the exception a read ends with, or an empty string when it succeeds. An exception
// not derived from std::exception passes through.
QString cacheFailureText(SpeechSynthesisCache& cache, int index, SpeechSynthesisCache::Render render) {
    try {
        runSync(cache.read(index, std::move(render)));
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
    return {};
}

TEST(SpeechSynthesisCacheTest, TwoReadsOfOneIndexDuringItsRenderShareOneRender) {
    SpeechSynthesisCache cache;
    HeldRender held;
    auto first = launch(cache.read(4, held.render()));
    auto second = launch(cache.read(4, held.render()));
    EXPECT_EQ(held.started, 1);
    held.release->complete();
    settle();
    ASSERT_TRUE(first->done && second->done);
    EXPECT_EQ(*first->value, held.bytes);
    EXPECT_EQ(*second->value, held.bytes);
    EXPECT_TRUE(cache.holds(4));
    // Kept: the next read renders nothing.
    EXPECT_EQ(runSync(cache.read(4, held.render())), held.bytes);
    EXPECT_EQ(held.started, 1);
    // Three reads, one render: the policy measures renders, not reads.
    EXPECT_EQ(cache.policy()->segments, 1);
}

TEST(SpeechSynthesisCacheTest, BindingKeepsClipsForAnEqualRecordAndClearsThemForAnotherSpeed) {
    SpeechSynthesisCache cache;
    const SpeechSynthesisCache::Binding binding{QStringLiteral("local:abc:3"), 1.0, QStringLiteral("一。二。")};
    cache.bind(binding);
    storeClip(cache, 0, clipOfMs(50));
    // Holding the old policy keeps its address occupied, so the pointer comparison after the speed
    // change cannot be misled by reused memory.
    const std::shared_ptr<SpeechBufferPolicy> policy = cache.policy();
    cache.bind(SpeechSynthesisCache::Binding{QStringLiteral("local:abc:3"), 1.0, QStringLiteral("一。二。")});
    EXPECT_TRUE(cache.holds(0));
    EXPECT_EQ(cache.policy(), policy);
    // A changed speed alone is enough to drop the clips. The policy object is replaced, not reset
    // in place, so code that keeps a policy() pointer across bind() goes on looking at the old
    // one.
    cache.bind(SpeechSynthesisCache::Binding{QStringLiteral("local:abc:3"), 1.25, QStringLiteral("一。二。")});
    EXPECT_FALSE(cache.holds(0));
    EXPECT_NE(cache.policy(), policy);
    EXPECT_EQ(cache.policy()->segments, 0);
}

TEST(SpeechSynthesisCacheTest, KeepsAClipOfEightMebibytesAndOnlyPassesOnOneByteMore) {
    SpeechSynthesisCache cache;
    const QByteArray limit = clipOfBytes(SpeechSynthesisCache::maxBytes);
    const QByteArray over = clipOfBytes(SpeechSynthesisCache::maxBytes + 1);
    ASSERT_EQ(limit.size(), 8'388'608);
    // The oversized clip must itself be well formed, or the read below would fail on its format
    // and say nothing about the size limit.
    ASSERT_TRUE(SpeechAudio::duration(over));
    EXPECT_EQ(runSync(cache.read(0, renderReturning(limit))).size(), limit.size());
    EXPECT_TRUE(cache.holds(0));
    EXPECT_EQ(cache.bytes(), limit.size());
    EXPECT_EQ(runSync(cache.read(1, renderReturning(over))).size(), over.size());
    EXPECT_FALSE(cache.holds(1));
    EXPECT_EQ(cache.bytes(), limit.size());
}

TEST(SpeechSynthesisCacheTest, BeyondOneHundredTwentyEightClipsTheOneFarthestAheadGoes) {
    struct Case {
        int stored;
        int evicted;
    };
    for (const Case c : {Case{9, 137}, Case{138, 138}}) {
        SCOPED_TRACE(c.stored);
        SpeechSynthesisCache cache;
        const QByteArray clip = clipOfMs(1);
        // 10 to 137 is 128 clips, exactly the limit, so one more store must evict. With 9, clip
        // 137 is the farthest and goes; with 138, the newcomer is itself the farthest and is not
        // kept.
        for (int i = 10; i <= 137; ++i) {
            storeClip(cache, i, clip);
        }
        ASSERT_EQ(cache.clipCount(), 128);
        storeClip(cache, c.stored, clip);
        EXPECT_EQ(cache.clipCount(), 128);
        EXPECT_FALSE(cache.holds(c.evicted));
        EXPECT_EQ(cache.holds(c.stored), c.stored != c.evicted);
        EXPECT_EQ(cache.bytes(), 128 * clip.size());
    }
}

TEST(SpeechSynthesisCacheTest, RetainFromDropsTheClipsBehindAndStoresNoneOfThemAgain) {
    SpeechSynthesisCache cache;
    for (int i = 0; i < 8; ++i) {
        storeClip(cache, i, clipOfMs(2));
    }
    cache.retainFrom(5);
    EXPECT_EQ(cache.clipCount(), 3);
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(cache.holds(i)) << i;
    }
    // Index 3 lies before 5, so its clip is rendered and handed to the caller but not kept; the
    // bytes stay those of clips 5, 6 and 7.
    EXPECT_FALSE(runSync(cache.read(3, renderReturning(clipOfMs(2)))).isEmpty());
    EXPECT_FALSE(cache.holds(3));
    EXPECT_EQ(cache.bytes(), 3 * clipOfMs(2).size());
}

TEST(SpeechSynthesisCacheTest, AResultOfAClearedGenerationIsPassedOnButNeitherStoredNorMeasured) {
    SpeechSynthesisCache cache;
    HeldRender held;
    auto reading = launch(cache.read(2, held.render()));
    ASSERT_TRUE(held.lastIsCurrent());
    // The reader is not cut off by this: it still waits for the render and gets its bytes, which
    // only the cache and the policy ignore.
    cache.clear();
    EXPECT_FALSE(held.lastIsCurrent());
    held.release->complete();
    settle();
    ASSERT_TRUE(reading->done);
    EXPECT_EQ(*reading->value, held.bytes);
    EXPECT_FALSE(cache.holds(2));
    EXPECT_EQ(cache.policy()->segments, 0);
}

TEST(SpeechSynthesisCacheTest, AFailedOrMalformedRenderReachesTheCallerAndLeavesNothingPending) {
    SpeechSynthesisCache cache;
    // A clip of zero length counts as malformed, with the same text as bytes that are no clip at
    // all.
    QByteArray noData = clipOfMs(0);
    EXPECT_EQ(cacheFailureText(cache, 0, renderReturning(noData)), "FormatException: 离线音频格式异常，请重新尝试");
    EXPECT_EQ(cacheFailureText(cache, 0, renderReturning("RIFF....WAVEjunk")), "FormatException: 离线音频格式异常，请重新尝试");
    // With no co_await or co_return in its body this is a plain function, not a coroutine: it
    // throws from the call itself, before any task exists. The two renders above instead return
    // bytes that are then refused.
    auto throwing = [](SpeechSynthesisCache::IsCurrent) -> QCoro::Task<QByteArray> {
        throw std::runtime_error("worker failed");
    };
    EXPECT_EQ(cacheFailureText(cache, 0, throwing), "worker failed");
    // Nothing was left pending: the next read renders anew.
    EXPECT_EQ(runSync(cache.read(0, renderReturning(clipOfMs(3)))), clipOfMs(3));
    EXPECT_TRUE(cache.holds(0));
}

TEST(SpeechSynthesisCacheTest, TheRenderTimeIncludesItsWaitAndFeedsThePolicy) {
    ManualClock clock;
    SpeechSynthesisCache cache;
    HeldRender held;
    held.bytes = clipOfMs(1000);
    auto reading = launch(cache.read(0, held.render()));
    clock.advance(700);
    held.release->complete();
    settle();
    ASSERT_TRUE(reading->done);
    EXPECT_EQ(cache.policy()->synthesisTime, 700'000);
    EXPECT_EQ(cache.policy()->audioTime, 1'000'000);
}

// ---- Policy ----

TEST(SpeechBufferPolicyTest, WithoutRendersItBuffersThreeSecondsAndLooksThirtyAhead) {
    SpeechBufferPolicy p;
    EXPECT_EQ(p.startupTarget(), 3'000'000);
    EXPECT_EQ(p.resumeDuration(), 8'000'000);
    EXPECT_EQ(p.aheadDuration(), 30'000'000);
    // 0.0 stands for no measurement yet, not for an infinitely fast render.
    EXPECT_EQ(p.realtimeRatio(), 0.0);
}

TEST(SpeechBufferPolicyTest, TheFirstRenderSetsTheStartupButNeverTheRatio) {
    SpeechBufferPolicy p;
    p.observe(4'000'000, 2'000'000); // loading the model: twice real time
    EXPECT_EQ(p.realtimeRatio(), 0.0);
    // ratio 2 → base 5000; 4000 × 1.2 + 300 = 5100.
    EXPECT_EQ(p.startupTarget(), 5'100'000);
    EXPECT_EQ(p.resumeDuration(), 8'000'000);
    p.observe(900'000, 1'000'000);
    // Only the second render counts here: 900,000 / 1,000,000 = 0.9. The totals below take in
    // both: 4,000,000 + 900,000 = 4,900,000 µs.
    EXPECT_DOUBLE_EQ(p.realtimeRatio(), 0.9);
    EXPECT_EQ(p.segments, 2);
    EXPECT_EQ(p.synthesisTime, 4'900'000);
}

TEST(SpeechBufferPolicyTest, SlowRendersAndUnderrunsRaiseTheTargetsToTheirCeilings) {
    struct Case {
        QList<std::pair<qint64, qint64>> renders; // synthesis, audio (µs), after a first one
        int underruns;
        qint64 startup;
        qint64 resume;
        qint64 ahead;
    };
    const std::vector<Case> cases{
        // ratio 0.9, largest 4000 ms, 4 underruns: resume max(12000, 7000) + 8000 = 20000.
        {{{4'000'000, 4'000'000}, {500'000, 1'000'000}}, 4, 6'000'000, 20'000'000, 60'000'000},
        // ratio 0.5, quick renders: the floors.
        {{{100'000, 200'000}, {100'000, 200'000}}, 0, 2'000'000, 8'000'000, 30'000'000},
        // ratio 0.7 → startup base 3000; one underrun adds 500; resume 8000 + 2000.
        {{{700'000, 1'000'000}}, 1, 3'500'000, 10'000'000, 30'000'000},
    };
    for (const Case& c : cases) {
        SpeechBufferPolicy p;
        // The first render never enters the ratio, so this one uses up that exemption and leaves
        // the case's own renders to be counted: 4,500,000 / 5,000,000 = 0.9 in the first case.
        p.observe(1, 1);
        for (const auto& [synthesis, audio] : c.renders) {
            p.observe(synthesis, audio);
        }
        p.underruns = c.underruns;
        EXPECT_EQ(p.startupTarget(), c.startup);
        EXPECT_EQ(p.resumeDuration(), c.resume);
        EXPECT_EQ(p.aheadDuration(), c.ahead);
    }
}

TEST(SpeechBufferPolicyTest, OnlyTheEightNewestRendersCount) {
    SpeechBufferPolicy p;
    p.observe(1, 1);
    p.observe(10'000'000, 1'000'000); // slow, then pushed out by eight quick ones
    for (int i = 0; i < 8; ++i) {
        p.observe(100'000, 1'000'000);
    }
    // Eight quick renders give 800,000 / 8,000,000 = 0.1. Were the slow one still counted, it
    // would be 10,800,000 / 9,000,000 = 1.2.
    EXPECT_DOUBLE_EQ(p.realtimeRatio(), 0.1);
    EXPECT_EQ(p.resumeDuration(), 8'000'000);
}

} // namespace
