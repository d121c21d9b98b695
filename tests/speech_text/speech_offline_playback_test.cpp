// Gapless offline playback: the buffer, the two alternating players, the log lines and the
// clip files, with scripted players under a manual clock; and one reading heard through the
// private audio server.
#include "data/speech/speech_offline_playback.h"
#include "speech_clip_fixture.h"
#include "speech_voice_fixture.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/prerequisite.h"
#include "support/private_pulse_audio.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace speechtest;
using tvlo::test::runSync;

namespace {

// Everything the playback leaves in its cache folder.
QStringList leftInFolder(const QString& folder) {
    // An empty result means that neither a clip file nor the subfolder around it remains, which is
    // what the tests ask for after every way a run can end.
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cuts the folder and the separator after it, so a failed comparison prints paths relative
        // to the cache folder.
        out << it.next().mid(folder.size() + 1);
    }
    return out;
}

// make() builds a playback whose callbacks all read or write the fixture's own fields through
// this, so no playback may outlive the fixture. Tests shape a run through held, failing, clipMs
// and players, then check the lists the callbacks filled.
class SpeechOfflinePlaybackTest : public ::testing::Test {
protected:
    ManualClock clock;
    LogCatcher logs;
    QTemporaryDir folder;
    // The player factory reads this pointer each time it is called, so a test can swap in a new
    // log before it starts another run.
    std::shared_ptr<ScriptedClipPlayer::Log> players = std::make_shared<ScriptedClipPlayer::Log>();
    std::shared_ptr<SpeechBufferPolicy> policy = std::make_shared<SpeechBufferPolicy>();
    QMap<int, std::shared_ptr<CompletionSignal>> held; // loads that wait for the test
    QMap<int, QString> failing;                        // loads that fail with this text
    // Read when a load finishes, not when make() is called.
    qint64 clipMs = 1000;
    // loads gets its index as soon as a clip is asked for, so held and failing loads appear in it
    // too.
    QList<int> loads, buffering, playing;
    bool active = true;

    std::shared_ptr<SpeechOfflinePlayback> make(int count, int start) {
        SpeechOfflinePlayback::Options o;
        o.cacheDirectory = folder.path();
        o.count = count;
        o.start = start;
        // Shared with the fixture so that a test can read underruns after the run. The pointer is
        // copied here, so a replacement policy has to be in place before make().
        o.policy = policy;
        o.isActive = [this] { return active; };
        o.load = [this](int i) -> QCoro::Task<QByteArray> {
            loads << i;
            // A missing index gives a null pointer and the load goes straight on. The local copy
            // keeps the signal alive even if the test clears held while this load waits.
            if (std::shared_ptr<CompletionSignal> hold = held.value(i)) {
                CompletionSignal::Awaiter waiting = CompletionSignal::wait(hold);
                co_await waiting;
            }
            // Checked after the wait, so an index that is both held and failing fails only once
            // its signal completes.
            if (failing.contains(i)) {
                throw std::runtime_error(failing.value(i).toStdString());
            }
            QByteArray clip = clipOfMs(clipMs);
            co_return clip;
        };
        o.onBuffering = [this](int i) { buffering << i; };
        o.onPlaying = [this](int i) { playing << i; };
        o.playerFactory = [this] { return std::make_unique<ScriptedClipPlayer>(players); };
        return SpeechOfflinePlayback::create(std::move(o));
    }
    // Must be called before the load of that index begins, because the load looks for its signal
    // only once.
    std::shared_ptr<CompletionSignal> hold(int index) {
        auto signal = std::make_shared<CompletionSignal>();
        held.insert(index, signal);
        return signal;
    }
    // Ends the clip that plays now.
    void endPlaying() {
        for (ScriptedClipPlayer* p : players->live) {
            if (p->playing) {
                p->end();
                settle();
                // Leaves at once: the settle() may already have started the next clip on the other
                // player, and going on with the loop could end that one too.
                return;
            }
        }
        ADD_FAILURE() << "no clip plays";
    }
    QStringList lines(const QString& prefix) const {
        QStringList out;
        for (const QString& l : logs.all()) {
            if (l.contains(prefix)) {
                // Drops whatever the log puts before the prefix, so tests can compare whole lines
                // from the prefix onwards.
                out << l.mid(l.indexOf(prefix));
            }
        }
        return out;
    }
};

TEST_F(SpeechOfflinePlaybackTest, PlaysEverySentenceInTurnOnTwoPlayersWithoutWaitingAndLogsItsTimings) {
    // The players end their clips without help from the test, so runSync() can carry play()
    // through to its finish.
    players->autoEnd = true;
    auto playback = make(3, 0);
    runSync(playback->play());
    EXPECT_EQ(playing, (QList<int>{0, 1, 2}));
    EXPECT_EQ(buffering, (QList<int>{0})) << "the next clip was ready each time";
    EXPECT_EQ(policy->underruns, 0);
    // While one player plays sentence n the other one holds n + 1.
    EXPECT_EQ(players->calls.mid(0, 4),
              (QStringList{"load:0.wav", "load:1.wav", "resume:0.wav", "load:2.wav"}));
    EXPECT_TRUE(players->calls.contains("resume:1.wav") && players->calls.contains("resume:2.wav"));
    ASSERT_EQ(lines("[speech] ready ").size(), 1);
    // The manual clock never moves in this test, hence startupMs=0. The value of aheadMs is left
    // open.
    EXPECT_TRUE(lines("[speech] ready ").first().startsWith("[speech] ready startupMs=0 aheadMs="));
    // The load callback hands over finished clips and never touches the policy, so the totals stay
    // at zero although three clips were played.
    EXPECT_EQ(lines("[speech] end "), (QStringList{"[speech] end segments=0 synthMs=0 audioMs=0 underruns=0 rtf=0.00"}));
    EXPECT_EQ(lines("[speech] audioReady ").size(), 3);
    EXPECT_EQ(leftInFolder(folder.path()), QStringList());
}

TEST_F(SpeechOfflinePlaybackTest, ARunFromTheLastSentencePlaysOneClipAndAsksForNothingBeyond) {
    players->autoEnd = true;
    // With count 3 and start 2 the first index is also the last valid one, so index 3 must not be
    // requested.
    auto playback = make(3, 2);
    runSync(playback->play());
    EXPECT_EQ(playing, (QList<int>{2}));
    EXPECT_EQ(buffering, (QList<int>{2}));
    EXPECT_EQ(loads, (QList<int>{2}));
}

TEST_F(SpeechOfflinePlaybackTest, AFailingFirstLoadFailsPlayAndRemovesTheFolder) {
    failing.insert(0, QStringLiteral("合成失败"));
    auto playback = make(3, 0);
    // Launched instead of run with runSync(), so that the error stays in the task and can be
    // inspected.
    auto playingTask = launch(playback->play());
    settle();
    ASSERT_TRUE(playingTask->done);
    EXPECT_EQ(playingTask->errorText(), "合成失败");
    EXPECT_TRUE(playing.isEmpty());
    EXPECT_EQ(loads, (QList<int>{0})) << "no later sentence is loaded after a failure";
    EXPECT_EQ(leftInFolder(folder.path()), QStringList());
    EXPECT_EQ(lines("[speech] end ").size(), 1) << "the end line is written on failure too";
    EXPECT_TRUE(lines("[speech] ready ").isEmpty());
}

TEST_F(SpeechOfflinePlaybackTest, AWaitForTheNextClipIsLoggedFromTwoHundredMillisecondsByItsCause) {
    // Each case plays two clips, ends the first while the second is held back, and lets waitMs
    // pass before releasing it. The flag chooses which stage is slow: the load callback or the
    // player.
    struct Case {
        qint64 waitMs;
        bool synthesised; // the audio was buffered; the player's load was slow
        QString line;
        int underruns;
    };
    // 199 ms stays below the limit and logs nothing; 200 ms is already enough. The same 200 ms
    // counts as an underrun when the audio itself was late, but only as a playerWait line when the
    // audio was there and the player was slow.
    const std::vector<Case> cases{
        {199, false, {}, 0},
        {200, false, QStringLiteral("[speech] rebuffer totalWaitMs=200 aheadMs=3000 rtf=0.00"), 1},
        {200, true, QStringLiteral("[speech] playerWait index=1 elapsedMs=200"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.waitMs);
        // Removes the lines of the previous case, since the check below compares the complete list
        // of wait lines.
        logs.take();
        players = std::make_shared<ScriptedClipPlayer::Log>();
        policy = std::make_shared<SpeechBufferPolicy>();
        held.clear();
        playing.clear();
        buffering.clear();
        clipMs = 3000; // one clip reaches the startup target
        // Points to whichever signal blocks clip 1, so the steps after the branch are the same for
        // both causes.
        std::shared_ptr<CompletionSignal> gate;
        if (c.synthesised) {
            gate = std::make_shared<CompletionSignal>();
            players->loadGate = gate;
            players->gateFromLoad = 2; // the second player's load waits
        } else {
            gate = hold(1);
        }
        auto playback = make(2, 0);
        auto running = launch(playback->play());
        settle();
        ASSERT_EQ(playing, (QList<int>{0}));
        endPlaying();
        // Clip 1 is reported as buffering in both cases, as soon as clip 0 ends and before any
        // time has passed.
        EXPECT_EQ(buffering, (QList<int>{0, 1}));
        // Nothing else moves the clock, so this is the exact length of the wait.
        clock.advance(c.waitMs);
        gate->complete();
        settle();
        ASSERT_EQ(playing, (QList<int>{0, 1}));
        EXPECT_EQ(policy->underruns, c.underruns);
        // Both kinds are collected together, so a line of the wrong kind fails the case as well as
        // a missing one.
        const QStringList waits = lines("[speech] rebuffer ") + lines("[speech] playerWait ");
        EXPECT_EQ(waits, c.line.isEmpty() ? QStringList() : QStringList{c.line});
        endPlaying();
        ASSERT_TRUE(running->done);
        EXPECT_FALSE(running->error);
    }
}

TEST_F(SpeechOfflinePlaybackTest, AClipWhoseEndNeverArrivesFailsThirtySecondsAfterItsLength) {
    clipMs = 10'000;
    auto playback = make(1, 0);
    auto running = launch(playback->play());
    settle();
    ASSERT_EQ(playing, (QList<int>{0}));
    // The limit is the clip's 10,000 ms plus 30,000 ms, so at 39,999 ms play() still waits and one
    // more millisecond makes it fail.
    clock.advance(39'999);
    EXPECT_FALSE(running->done);
    clock.advance(1);
    settle();
    ASSERT_TRUE(running->done);
    EXPECT_EQ(running->errorText(), "Bad state: 离线音频播放超时，请重新尝试");
    EXPECT_EQ(leftInFolder(folder.path()), QStringList());
}

TEST_F(SpeechOfflinePlaybackTest, StopEndsAPlayingClipAtOnceAndLeavesNoClipOrFolder) {
    auto playback = make(3, 0);
    auto running = launch(playback->play());
    settle();
    ASSERT_EQ(playing, (QList<int>{0}));
    // Shows that files do exist during playback; without this the empty folder after stop() would
    // prove nothing.
    EXPECT_FALSE(leftInFolder(folder.path()).isEmpty());
    runSync(playback->stop());
    // There is no settle() in between: by the time stop() has finished, play() must have finished
    // too.
    EXPECT_TRUE(running->done);
    EXPECT_FALSE(running->error);
    EXPECT_EQ(leftInFolder(folder.path()), QStringList());
    // One call for each of the two alternating players.
    EXPECT_EQ(players->calls.count("dispose"), 2);
    EXPECT_EQ(lines("[speech] end ").size(), 1);
}

TEST_F(SpeechOfflinePlaybackTest, CancellingDuringTheWarmUpEndsPlayQuietly) {
    // Keeps the first clip from arriving, so play() is still warming up when it is cancelled.
    hold(0);
    auto playback = make(3, 0);
    auto running = launch(playback->play());
    settle();
    playback->cancel();
    settle();
    ASSERT_TRUE(running->done);
    EXPECT_FALSE(running->error);
    EXPECT_TRUE(playing.isEmpty());
    // The load finishes after the cancellation. Its late clip must not bring a file or folder
    // back.
    held.value(0)->complete();
    settle();
    EXPECT_EQ(leftInFolder(folder.path()), QStringList());
}

// Uses neither the fixture nor a playerFactory, so the playback creates its own players and the
// clips take real time.
TEST(SpeechOfflinePlaybackSoundTest, AReadingIsHeardThroughTheAudioServer) {
    TVLO_REQUIRE_PREREQUISITE(tvlo::test::PrivatePulseAudio::shared().start(),
                              "pulseaudio and its utilities are not installed or did not start");
    QTemporaryDir folder;
    tvlo::test::MonitorRecording heard;
    QList<int> playing;
    SpeechOfflinePlayback::Options o;
    o.cacheDirectory = folder.path();
    o.count = 2;
    o.policy = std::make_shared<SpeechBufferPolicy>();
    o.isActive = [] { return true; };
    o.load = [](int) -> QCoro::Task<QByteArray> {
        QByteArray clip = clipOfMs(300);
        co_return clip;
    };
    o.onPlaying = [&](int i) { playing << i; };
    auto playback = SpeechOfflinePlayback::create(std::move(o));
    runSync(playback->play());
    EXPECT_EQ(playing, (QList<int>{0, 1}));
    // Two clips of 300 ms each, heard to their ends: well over one clip's worth of sound.
    EXPECT_TRUE(tvlo::test::waitUntil([&] { return heard.loudMs(3000) >= 450; })) << "heard " << heard.loudMs(3000)
                                                                                   << " ms, peak " << heard.peak();
    EXPECT_EQ(leftInFolder(folder.path()), QStringList());
}

} // namespace
