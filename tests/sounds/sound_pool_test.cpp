/*
 * Checks how SoundEffectPool hands sounds to a limited set of players, skips what fails and shuts
 * down, and how WavUtil converts samples. The pool tests start plays without blocking, wait until
 * the log shows them on a player, then end them through their signals. Windows and timeouts are
 * crossed by advancing the manual clock, so no test sleeps through them. Work in the pool goes on
 * asynchronously, so a step has to be awaited with waitUntil before the next one builds on it.
 */
#include "scripted_player.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

namespace {
using tvlo::test::waitUntil;

// Both parameters are taken by value, so the coroutine frame owns them after the caller has
// returned. The flag is set only on a normal end: a play that threw would leave it false.
QCoro::Task<void> trackPlay(QCoro::Task<void> play, std::shared_ptr<bool> done) {
    co_await std::move(play);
    *done = true;
}

class SoundPoolTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::setInstance(&clock); }
    // The clock is a member of the fixture, so the global pointer must be cleared before that
    // member is destroyed.
    void TearDown() override { Clock::setInstance(nullptr); }

    // The task handle is dropped on return while the play goes on; the shared flag is what tells
    // its end. Volume comes before rate here, the reverse of the player's play().
    std::shared_ptr<bool> play(SoundEffectPool& pool, const QString& asset, double volume = 1.0, double rate = 1.0) {
        auto done = std::make_shared<bool>(false);
        [[maybe_unused]] QCoro::Task<void> t = trackPlay(pool.play(asset, volume, rate), done);
        return done;
    }
    // Counts sample frames, not bytes: 400 bytes of 16-bit stereo are 400 / (2 * 16 / 8) = 100
    // frames. A file that can't be opened or decoded gives -1.
    static int frames(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            return -1;
        }
        const auto pcm = WavUtil::decode(f.readAll());
        return pcm ? static_cast<int>(pcm->data.size() / (pcm->channels * pcm->bitsPerSample / 8)) : -1;
    }

    ManualClock clock;
    std::shared_ptr<ScriptedPlayLog> log = std::make_shared<ScriptedPlayLog>();
    const QString click = QStringLiteral("sounds/gangqin/A.wav");
};

TEST_F(SoundPoolTest, TenPressesWithEightBusyPlayersDropTheLastTwo) {
    SoundEffectPool pool(QStringLiteral("键盘音效"), scriptedPoolOptions(log));
    QList<std::shared_ptr<bool>> done;
    for (int i = 0; i < 10; ++i) {
        done << play(pool, click);
    }
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 8; }));
    EXPECT_TRUE(waitUntil([&] { return *done[8] && *done[9]; })); // dropped at once, not queued
    EXPECT_EQ(log->plays.size(), 8);
    EXPECT_EQ(log->created, 8);
    // Nothing has completed the accepted plays yet, so their players are still busy.
    EXPECT_FALSE(*done[0]);

    log->finishAll();
    // One ended play is enough to free a player, so the ninth start has to reuse one and the
    // created count stays at 8.
    ASSERT_TRUE(waitUntil([&] { return *done[7]; }));
    play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 9; }));
    EXPECT_EQ(log->created, 8);
    EXPECT_EQ(log->plays[8].path, log->plays[0].path);
}

TEST_F(SoundPoolTest, AFreePlayerThatPlayedTheSameFileIsChosenFirst) {
    SoundEffectPool pool(QStringLiteral("键盘音效"), scriptedPoolOptions(log));
    const QString other = QStringLiteral("sounds/gangqin/B.wav");
    auto first = play(pool, click);
    auto second = play(pool, other);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 2; }));
    log->finishAll();
    ASSERT_TRUE(waitUntil([&] { return *first && *second; }));
    play(pool, other);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 3; }));
    // The two files may finish loading in either order, so the player that had B.wav is found by
    // path, not by position.
    const int otherPlayer = log->plays[0].path.endsWith("B.wav") ? log->plays[0].player : log->plays[1].player;
    EXPECT_EQ(log->plays[2].player, otherPlayer);
    EXPECT_EQ(log->created, 2);
}

TEST_F(SoundPoolTest, RateAndVolumeAreClampedAndOtherRatesPlayAResampledCopy) {
    struct Case {
        double volume, rate;
        bool plays;
        double playedVolume, playedRate;
    };
    // Rates are held between 0.5 and 2.0 and rounded to two decimals, so 1.234 plays as 1.23; NAN
    // falls back to 1.0. Volume is capped at 1.0, and zero or less plays nothing.
    const Case cases[] = {
        {1.0, 3.0, true, 1.0, 2.0},   {1.0, 0.1, true, 1.0, 0.5}, {1.5, 1.0, true, 1.0, 1.0},
        {0.4, NAN, true, 0.4, 1.0},   {0.0, 1.0, false, 0, 0},    {-1.0, 1.0, false, 0, 0},
        {1.0, 1.234, true, 1.0, 1.23},
    };
    SoundEffectPool reference(QStringLiteral("参考"), scriptedPoolOptions(std::make_shared<ScriptedPlayLog>()));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "volume " << c.volume << " rate " << c.rate);
        // A log for each case keeps its play at index 0.
        auto caseLog = std::make_shared<ScriptedPlayLog>();
        SoundEffectPool pool(QStringLiteral("键盘音效"), scriptedPoolOptions(caseLog));
        auto done = play(pool, click, c.volume, c.rate);
        if (!c.plays) {
            EXPECT_TRUE(waitUntil([&] { return *done; }));
            EXPECT_TRUE(caseLog->plays.isEmpty());
            // A muted play ends before its file is even loaded.
            EXPECT_TRUE(pool.loadedAssets().isEmpty());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return caseLog->plays.size() == 1; }));
        const auto& p = caseLog->plays[0];
        EXPECT_DOUBLE_EQ(p.volume, c.playedVolume);
        EXPECT_DOUBLE_EQ(p.rate, c.playedRate);
        ASSERT_TRUE(QFile::exists(p.path));
        if (c.playedRate == 1.0) {
            EXPECT_TRUE(p.path.endsWith(QStringLiteral("gangqin/A.wav"))) << p.path.toStdString();
        } else {
            EXPECT_TRUE(p.path.endsWith(QStringLiteral("gangqin/A.wav@%1.wav").arg(c.playedRate, 0, 'f', 2)))
                << p.path.toStdString();
            // Cutting the path at the @ gives the original, which lies beside the copy. The frame
            // count is divided by the rate and rounded down: 1000 frames would become 500 at 2.0,
            // 2000 at 0.5 and 813 at 1.23.
            const int original = frames(p.path.left(p.path.indexOf(QLatin1Char('@'))));
            EXPECT_EQ(frames(p.path), static_cast<int>(std::floor(original / c.playedRate)));
        }
        caseLog->finishAll();
        ASSERT_TRUE(waitUntil([&] { return *done; }));
    }
}

TEST_F(SoundPoolTest, AnAssetThatCannotBeLoadedIsSkippedForThirtySecondsWithOneWarning) {
    QTemporaryDir root;
    QFile broken(root.filePath(QStringLiteral("sounds/broken.wav")));
    QDir(root.path()).mkpath(QStringLiteral("sounds"));
    // The directory has to exist by now, since opening a QFile for writing does not create it.
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The length is explicit because the literal holds zero bytes, which would end a C string
    // early: 4 + 4 + 4 + 8 = 20. No format or sample chunk follows the header, so decoding fails.
    broken.write("RIFF\x10\0\0\0WAVEjunkjunk", 20);
    broken.close();
    for (const QString asset : {QStringLiteral("sounds/missing.wav"), QStringLiteral("sounds/broken.wav")}) {
        SCOPED_TRACE(asset.toStdString());
        LogCatcher logs;
        SoundEffectPoolOptions options = scriptedPoolOptions(log);
        options.assetRoot = root.path() + QLatin1Char('/');
        SoundEffectPool pool(QStringLiteral("键盘音效"), options);
        const QString warning = QStringLiteral("键盘音效播放失败，暂时跳过该音效 asset=") + asset;

        auto first = play(pool, asset);
        ASSERT_TRUE(waitUntil([&] { return *first; }));
        EXPECT_EQ(logs.count(warning), 1);
        clock.advance(29'000);
        auto second = play(pool, asset);
        ASSERT_TRUE(waitUntil([&] { return *second; }));
        EXPECT_EQ(logs.count(warning), 1);
        // A failed load is listed too, one entry an attempt, so the size counts the tries.
        EXPECT_EQ(pool.loadedAssets().size(), 1);  // silent without trying again

        // This brings the total to exactly 30 s, at which the asset is tried again; the window's
        // last moment is excluded.
        clock.advance(1'000);
        auto third = play(pool, asset);
        ASSERT_TRUE(waitUntil([&] { return *third; }));
        EXPECT_EQ(logs.count(warning), 2);
        EXPECT_EQ(pool.loadedAssets().size(), 2);
        EXPECT_TRUE(log->plays.isEmpty());
    }
}

TEST_F(SoundPoolTest, AFailedOrHangingPlayReplacesItsPlayer) {
    LogCatcher logs;
    SoundEffectPool pool(QStringLiteral("键盘音效"), scriptedPoolOptions(log));
    auto failed = play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 1; }));
    log->plays[0].done->complete(std::make_exception_ptr(std::runtime_error("设备忙")));
    ASSERT_TRUE(waitUntil([&] { return *failed; }));
    EXPECT_EQ(log->disposed, 1);
    // The slot leaves the pool with its player, which makes room for a replacement.
    EXPECT_EQ(pool.slotCount(), 0);
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效播放失败，暂时跳过该音效 asset=") + click +
                         QStringLiteral(", error=设备忙")),
              1);

    // A play that never ends is abandoned after 60 s; a player whose release fails stays
    // in the pool, unused.
    clock.advance(30'000);
    // The clock has just passed the skip window of the first failure; without that the next play
    // would be silent and never reach a player. Releases are refused only from here on, so the
    // first disposal succeeded.
    log->failDispose = true;
    auto hanging = play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 2; }));
    EXPECT_EQ(log->created, 2);
    clock.advance(60'000);
    ASSERT_TRUE(waitUntil([&] { return *hanging; }));
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效播放失败，暂时跳过该音效 asset=") + click +
                         QStringLiteral(", error=播放超时")),
              1);
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效播放器释放失败: release refused")), 1);
    // The player that refused its release still takes up a slot.
    EXPECT_EQ(pool.slotCount(), 1);
    clock.advance(30'000);
    play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 3; }));
    // Player 1 was disposed and player 2 is stuck, so the sound needs a third.
    EXPECT_EQ(log->plays[2].player, 3);
}

TEST_F(SoundPoolTest, AFailedOutputSilencesEverySoundForAWindowAndIsLoggedOnceUntilASoundPlays) {
    LogCatcher logs;
    SoundEffectPool pool(QStringLiteral("键盘音效"), scriptedPoolOptions(log));
    const QString other = QStringLiteral("sounds/gangqin/B.wav");
    const QString warning = QStringLiteral("键盘音效音频输出不可用，暂停播放音效: 没有可用的音频输出设备");
    // The exception's type makes the difference: SoundOutputError pauses the whole pool, while
    // another error, such as the runtime_error in the test above, skips only its asset.
    const auto outputFails = [&](int at) {
        log->plays[at].done->complete(std::make_exception_ptr(SoundOutputError("没有可用的音频输出设备")));
    };
    // Three sounds in flight when the output goes: one warning, no asset blamed.
    play(pool, click);
    play(pool, other);
    play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        outputFails(i);
    }
    // Each failed player is removed, so an empty pool shows that all three failures have been
    // handled.
    ASSERT_TRUE(waitUntil([&] { return pool.slotCount() == 0; }));
    EXPECT_EQ(logs.count(warning), 1);
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效播放失败")), 0);

    // Every asset is silent for the window, then tried again; still failing is not logged again.
    clock.advance(SoundEffectPool::skipWindowMs - 1);
    auto silent = play(pool, other);
    ASSERT_TRUE(waitUntil([&] { return *silent; }));
    EXPECT_EQ(log->plays.size(), 3);
    // One more millisecond completes the window, and the same asset reaches a player again.
    clock.advance(1);
    play(pool, other);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 4; }));
    outputFails(3);
    ASSERT_TRUE(waitUntil([&] { return pool.slotCount() == 0; }));
    // No sound has played to its end since the first warning, so this failure belongs to the same
    // episode.
    EXPECT_EQ(logs.count(warning), 1);

    // A sound that plays ends the episode: the next failure is news again.
    clock.advance(SoundEffectPool::skipWindowMs);
    auto played = play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 5; }));
    log->plays[4].done->complete();
    // The episode ends when the pool has seen the play complete, so the next failure must wait for
    // that.
    ASSERT_TRUE(waitUntil([&] { return *played; }));
    play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 6; }));
    outputFails(5);
    ASSERT_TRUE(waitUntil([&] { return pool.slotCount() == 0; }));
    EXPECT_EQ(logs.count(warning), 2);
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效播放失败")), 0);
}

TEST_F(SoundPoolTest, DisposingOnceEndsWaitingPlaysAndSilencesThePool) {
    SoundEffectPool pool(QStringLiteral("键盘音效"), scriptedPoolOptions(log));
    auto waiting = play(pool, click);
    ASSERT_TRUE(waitUntil([&] { return log->plays.size() == 1; }));
    const std::shared_ptr<CompletionSignal> first = pool.dispose();
    // A second call starts no new disposal; it returns the signal of the first.
    EXPECT_EQ(pool.dispose().get(), first.get());
    ASSERT_TRUE(waitUntil([&] { return *waiting && first->isDone(); }));
    EXPECT_EQ(log->disposed, 1);
    EXPECT_EQ(pool.slotCount(), 0);

    auto after = play(pool, click);
    // A play on a disposed pool completes without reaching a player, so callers awaiting it do not
    // hang.
    EXPECT_TRUE(waitUntil([&] { return *after; }));
    EXPECT_EQ(log->plays.size(), 1);
    tvlo::test::runSync(pool.preload({click}));
    // The one entry is from the play before disposal; the preload added none.
    EXPECT_EQ(pool.loadedAssets().size(), 1);
}

TEST(WavUtilTest, ResamplingKeepsTheFormatAndShortensBySpeed) {
    WavUtil::Pcm pcm;
    pcm.channels = 2;
    pcm.sampleRate = 8000;
    pcm.bitsPerSample = 16;
    for (int i = 0; i < 100; ++i) {
        // Both channels of frame i hold i * 100, so a sample's value tells which frame it came
        // from.
        const qint16 v = static_cast<qint16>(i * 100);
        pcm.data.append(reinterpret_cast<const char*>(&v), 2);
        pcm.data.append(reinterpret_cast<const char*>(&v), 2);
    }
    const auto back = WavUtil::decode(WavUtil::encode(WavUtil::resample(pcm, 2.0)));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, 2);
    EXPECT_EQ(back->sampleRate, 8000);
    // 100 frames at double speed leave 50, each of 2 channels * 2 bytes.
    EXPECT_EQ(back->data.size(), 50 * 4);
    const auto* samples = reinterpret_cast<const qint16*>(back->data.constData());
    EXPECT_EQ(samples[2 * 10], 2000);  // frame 10 of the faster sound is frame 20 of the original
    // The data stops right after the chunk name, with no size or format fields to read.
    EXPECT_FALSE(WavUtil::decode(QByteArray("RIFF\0\0\0\0WAVEfmt ", 16)));
}

TEST(WavUtilTest, EveryFormatPlaysAsSixteenBitWithAtMostTwoChannels) {
    // Four frames of a ramp from silence to half scale, in each sample width and layout.
    struct Case {
        int channels;
        int bits;
    };
    const Case cases[] = {{1, 16}, {2, 16}, {1, 8}, {3, 24}, {2, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, " << c.bits << " bit");
        WavUtil::Pcm pcm;
        pcm.channels = c.channels;
        pcm.bitsPerSample = c.bits;
        pcm.sampleRate = 22050;
        for (int frame = 0; frame < 4; ++frame) {
            for (int ch = 0; ch < c.channels; ++ch) {
                // The second channel is the first one negated.
                const double v = (ch == 1 ? -0.5 : 0.5) * frame / 3.0;
                // Full scale is 127 for 8 bits and 2^(bits-1) - 1 otherwise. In the last frame v
                // is 0.5, which gives 64 in 8 bits and 16384 in 16.
                const qint64 full = std::llround(v * (c.bits == 8 ? 127 : (1LL << (c.bits - 1)) - 1));
                // WAV stores 8-bit samples unsigned around 128, so 64 becomes 192 and silence is
                // 128. Wider samples are signed, and the conversion keeps their two's complement
                // bits.
                const quint32 u = c.bits == 8 ? quint32(full + 128) : quint32(full);
                // Bytes go in lowest first, and only as many as the width needs: a 24-bit sample
                // drops the top byte of u.
                for (int b = 0; b < c.bits / 8; ++b) {
                    pcm.data.append(char((u >> (8 * b)) & 0xFF));
                }
            }
        }
        const WavUtil::Pcm out = WavUtil::toPlayable(pcm);
        const int channels = std::min(c.channels, 2);
        EXPECT_EQ(out.channels, channels);
        EXPECT_EQ(out.sampleRate, 22050);
        EXPECT_EQ(out.bitsPerSample, 16);
        ASSERT_EQ(out.data.size(), 4 * channels * 2);
        const auto* s = reinterpret_cast<const qint16*>(out.data.constData());
        EXPECT_EQ(s[0], 0);
        // The tolerance leaves room for coarse sources: one 8-bit step is 256 wide in 16 bits.
        EXPECT_NEAR(s[3 * channels], 16383, 300);
        if (channels == 2) {
            // With three channels the third repeats the first one's ramp, so a value near -16383
            // shows that it was not mixed into the second.
            EXPECT_NEAR(s[3 * channels + 1], -16383, 300);
        }
    }
    // Input without samples gives output without samples.
    EXPECT_TRUE(WavUtil::toPlayable(WavUtil::Pcm{}).data.isEmpty());
}
}  // namespace
