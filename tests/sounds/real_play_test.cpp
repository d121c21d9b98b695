// Real plays: the sound thread's streams through a private PulseAudio daemon with a null sink,
// watched with pactl and heard through the sink's monitor.
#include "services/sound/audio_util.h"
#include "services/sound/keyboard_sound_manager.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/prerequisite.h"
#include "support/private_pulse_audio.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <QtEndian>
#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <csignal>

namespace {
using tvlo::test::MonitorRecording;
using tvlo::test::PrivatePulseAudio;
using tvlo::test::waitUntil;

class RealSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        TVLO_REQUIRE_PREREQUISITE(PrivatePulseAudio::shared().start(),
                                  "pulseaudio and its utilities are not installed or did not start");
        Clock::setInstance(&clock);
    }
    void TearDown() override { Clock::setInstance(nullptr); }

    ManualClock clock;
};

TEST_F(RealSoundTest, EachPlayerPlaysToTheEndOnAStreamKeptOpenUntilItIsDisposed) {
    LogCatcher logs;
    AudioUtil::resetForTesting({});
    MonitorRecording heard;
    QElapsedTimer timer;
    timer.start();
    tvlo::test::runSync(AudioUtil::play(QString::fromLatin1(AudioUtil::unlockSound)));
    // The sound lasts 0.48 s: a play that fails ends at once.
    EXPECT_GE(timer.elapsed(), 400);
    const QStringList unlockStream = PrivatePulseAudio::streams();
    EXPECT_EQ(unlockStream.size(), 1);
    tvlo::test::runSync(AudioUtil::play(QString::fromLatin1(AudioUtil::unlockSound), 0.5, 2.0));
    tvlo::test::runSync(AudioUtil::play(QString::fromLatin1(AudioUtil::unlockSound)));
    EXPECT_EQ(AudioUtil::pool().slotCount(), 1);  // one player, reused
    EXPECT_EQ(PrivatePulseAudio::streams(), unlockStream) << "the stream was opened again for a later sound";
    EXPECT_TRUE(waitUntil([&] { return heard.peak() > 3000; }, 3000)) << "peak " << heard.peak();

    // Sounds at once play side by side, each to its own end, one stream a player.
    SoundEffectPool keys(QStringLiteral("键盘音效"));
    timer.restart();
    // Each end is noted as it comes; played one after the other, the drop would end last.
    auto noteEnd = [&timer](QCoro::Task<void> play, qint64* at) -> QCoro::Task<void> {
        co_await std::move(play);
        *at = timer.elapsed();
    };
    qint64 pianoEnded = -1;
    qint64 dropEnded = -1;
    QCoro::Task<void> piano = noteEnd(keys.play(QStringLiteral("sounds/gangqin/A.wav")), &pianoEnded);
    QCoro::Task<void> drop = noteEnd(keys.play(QStringLiteral("sounds/shuidi/1.wav")), &dropEnded);
    EXPECT_TRUE(waitUntil([&] { return keys.busyCount() == 2; }));
    tvlo::test::runSync(std::move(drop));
    tvlo::test::runSync(std::move(piano));
    EXPECT_LT(dropEnded, pianoEnded);  // 0.12 s, not after the 0.3 s piano note
    EXPECT_GE(pianoEnded, 250);
    const QStringList open = PrivatePulseAudio::streams();
    EXPECT_EQ(open.size(), 3);
    tvlo::test::runSync(keys.play(QStringLiteral("sounds/gangqin/A.wav")));
    tvlo::test::runSync(keys.play(QStringLiteral("sounds/shuidi/1.wav")));
    EXPECT_EQ(PrivatePulseAudio::streams(), open);
    EXPECT_EQ(logs.all(), QStringList());

    tvlo::test::runSync(AudioUtil::shutdown());
    const std::shared_ptr<CompletionSignal> disposed = keys.dispose();
    EXPECT_TRUE(waitUntil([&] { return disposed->isDone(); }));
    EXPECT_TRUE(waitUntil([] { return PrivatePulseAudio::streams().isEmpty(); })) << "a disposed player kept its stream";
}

TEST_F(RealSoundTest, AQuietSoundEndsWithoutWakingAnyoneAndItsPlayerTakesTheNextSound) {
    LogCatcher logs;
    SoundEffectPoolOptions quiet;
    quiet.quietEnds = true;
    SoundEffectPool keys(QStringLiteral("键盘音效"), quiet);
    MonitorRecording heard;
    const QString drop = QStringLiteral("sounds/shuidi/1.wav");  // 0.12 s
    QElapsedTimer timer;
    timer.start();
    QCoro::Task<void> first = keys.play(drop);
    EXPECT_TRUE(waitUntil([&] { return heard.peak() > 3000; }, 3000)) << "peak " << heard.peak();
    // Long past its end nothing has answered it: no reply was posted for it. The end is the
    // audio server's, so the wait is for its monitor to have recorded that far.
    const qint64 heardAt = heard.recordedMs();
    EXPECT_TRUE(waitUntil([&] { return heard.recordedMs() >= heardAt + 600; }));
    EXPECT_FALSE(first.isReady());
    EXPECT_EQ(keys.busyCount(), 1);
    const QStringList open = PrivatePulseAudio::streams();
    ASSERT_EQ(open.size(), 1);

    // The next sound learns of the end: it plays on the same player and stream, and the first
    // play completes.
    QCoro::Task<void> second = keys.play(drop);
    EXPECT_TRUE(waitUntil([&] { return first.isReady(); }));
    EXPECT_EQ(keys.slotCount(), 1);
    EXPECT_EQ(PrivatePulseAudio::streams(), open);
    EXPECT_TRUE(waitUntil([&] {
        AudioSoundEffectPlayer::collectEnded();
        return second.isReady();
    }));
    EXPECT_GE(timer.elapsed(), 700);
    EXPECT_EQ(keys.busyCount(), 0);
    EXPECT_EQ(logs.all(), QStringList());
    const std::shared_ptr<CompletionSignal> disposed = keys.dispose();
    EXPECT_TRUE(waitUntil([&] { return disposed->isDone(); }));
}

TEST_F(RealSoundTest, AServerThatGoesAwayMidTypingIsLoggedOnceAndLeavesTheTextAlone) {
    KeyboardSoundManager& sounds = KeyboardSoundManager::instance();
    sounds.resetForTesting({});
    sounds.initialize();
    QWidget window;
    auto* field = new QPlainTextEdit();
    (new QVBoxLayout(&window))->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    KeyboardFocusNode node{[field] { return field->hasFocus(); }};
    sounds.addFocusNode(&node);
    sounds.setupSoundConfig(true, QStringLiteral("水滴"), 1.0, 1.0);
    LogCatcher logs;
    QString typed;
    // Each key's sound has reached a player (or was dropped or skipped) before the next key.
    const auto type = [&](const QString& keys) {
        for (const QChar c : keys) {
            QTest::keyClick(window.windowHandle(), Qt::Key(Qt::Key_A + (c.unicode() - 'a')), Qt::NoModifier);
            typed += c;
            ASSERT_TRUE(waitUntil([&] { return sounds.pool().playsUnderway() == 0; }));
        }
    };

    type(QStringLiteral("abcdef"));
    ASSERT_TRUE(waitUntil([] { return !PrivatePulseAudio::streams().isEmpty(); }));
    PrivatePulseAudio::shared().kill();
    type(QStringLiteral("ghijklmnopqrst"));
    ASSERT_TRUE(waitUntil([&] { return logs.count(QStringLiteral("键盘音效音频输出不可用")) > 0; }));
    type(QStringLiteral("uvw"));
    EXPECT_EQ(field->toPlainText(), typed);
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效音频输出不可用")), 1) << logs.all().join('\n').toStdString();
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效播放失败")), 0) << "a sound was blamed for the server";

    // Back, after the skip window the sounds play again, without another warning.
    ASSERT_TRUE(PrivatePulseAudio::shared().start());
    clock.advance(SoundEffectPool::skipWindowMs + 1);
    type(QStringLiteral("xyz"));
    EXPECT_TRUE(waitUntil([] { return !PrivatePulseAudio::streams().isEmpty(); }));
    EXPECT_EQ(field->toPlainText(), typed);
    EXPECT_EQ(logs.count(QStringLiteral("键盘音效")), 1) << logs.all().join('\n').toStdString();
    sounds.resetForTesting({});
}
}  // namespace
