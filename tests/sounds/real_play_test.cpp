// One real play: QSoundEffect through a private PulseAudio daemon with a null sink.
#include "services/sound/audio_util.h"
#include "support/coro.h"
#include "support/log_catcher.h"
#include "support/prerequisite.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {
class PrivatePulseAudio {
public:
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || !_dir.isValid()) {
            return false;
        }
        const QString socket = _dir.filePath(QStringLiteral("native"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), _dir.filePath(QStringLiteral("run")));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        _process.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                                 QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                                 QStringLiteral("module-null-sink sink_name=tvlo_null"), QStringLiteral("-L"),
                                 QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        if (!_process.waitForStarted(5000) ||
            !tvlo::test::waitUntil([&] { return QFile::exists(socket); }, 10'000)) {
            return false;
        }
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
        return true;
    }
    ~PrivatePulseAudio() {
        if (_process.state() != QProcess::NotRunning) {
            _process.terminate();
            _process.waitForFinished(3000);
        }
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

TEST(RealSoundTest, TheUnlockSoundPlaysToItsEndOnTheAudioServer) {
    PrivatePulseAudio server;
    TVLO_REQUIRE_PREREQUISITE(server.start(), "pulseaudio is not installed or did not start");
    LogCatcher logs;
    AudioUtil::resetForTesting({});
    QElapsedTimer timer;
    timer.start();
    tvlo::test::runSync(AudioUtil::play(QString::fromLatin1(AudioUtil::unlockSound)));
    // The sound lasts 0.48 s: a play that fails ends at once.
    EXPECT_GE(timer.elapsed(), 300);
    tvlo::test::runSync(AudioUtil::play(QString::fromLatin1(AudioUtil::unlockSound), 0.5, 2.0));
    tvlo::test::runSync(AudioUtil::play(QString::fromLatin1(AudioUtil::unlockSound)));
    EXPECT_EQ(AudioUtil::pool().slotCount(), 1);  // one player, reused
    EXPECT_EQ(logs.count(QStringLiteral("提示音效")), 0) << logs.all().join('\n').toStdString();
    tvlo::test::runSync(AudioUtil::shutdown());
}
}  // namespace
