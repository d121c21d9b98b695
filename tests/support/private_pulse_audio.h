#pragma once
// A private PulseAudio daemon with a null sink for tests that play sound, watched with pactl and
// heard through the sink's monitor. PULSE_SERVER points the process's audio clients at it.
#include "support/coro.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QtEndian>
#include <sys/prctl.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>

namespace tvlo::test {

// One daemon for the whole run (the audio library keeps its connection for the process): a
// test that stops it starts it again on the same socket.
class PrivatePulseAudio {
public:
    static PrivatePulseAudio& shared() {
        static PrivatePulseAudio* server = new PrivatePulseAudio();
        return *server;
    }
    bool start() {
        if (_process.state() == QProcess::Running) {
            return true;
        }
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty() || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty() ||
            !_dir.isValid()) {
            return false;
        }
        const QString socket = _dir.filePath(QStringLiteral("native"));
        QFile::remove(socket);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), _dir.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), _dir.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), _dir.filePath(QStringLiteral("run")));
        _process.setProcessEnvironment(env);
        _process.setProcessChannelMode(QProcess::MergedChannels);
        // The server object is never destroyed, and the daemon never idles out: it ends with
        // the test program instead of outliving it.
        _process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        _process.start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                 QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disable-shm=yes"),
                                 QStringLiteral("--use-pid-file=no"), QStringLiteral("-L"),
                                 QStringLiteral("module-null-sink sink_name=tvlo_null"), QStringLiteral("-L"),
                                 QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=") + socket});
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toUtf8());
        return _process.waitForStarted(5000) &&
               tvlo::test::waitUntil([&] { return QFile::exists(socket) && !pactl({QStringLiteral("info")}).isEmpty(); }, 10'000);
    }
    void kill() {
        _process.kill();
        _process.waitForFinished(3000);
    }
    // pactl's lines, empty when it fails.
    static QStringList pactl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("pactl"), args);
        if (!p.waitForFinished(5000) || p.exitCode() != 0) {
            return {};
        }
        return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The streams now playing into the server, by index.
    static QStringList streams() {
        QStringList out;
        for (const QString& line : pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")})) {
            out << line.section(QLatin1Char('\t'), 0, 0);
        }
        return out;
    }

private:
    QTemporaryDir _dir;
    QProcess _process;
};

// What reaches the null sink, recorded from its monitor.
class MonitorRecording {
public:
    MonitorRecording() {
        _parec.start(QStringLiteral("parec"), {QStringLiteral("--device=tvlo_null.monitor"), QStringLiteral("--raw"),
                                              QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"),
                                              QStringLiteral("--rate=22050"), QStringLiteral("--latency-msec=20")});
        _parec.waitForStarted(5000);
        // Recording once the monitor's samples flow.
        tvlo::test::waitUntil([this] { return recordedMs() > 0; });
    }
    ~MonitorRecording() {
        _parec.kill();
        _parec.waitForFinished(3000);
    }
    // The loudest sample so far (0 … 32767).
    int peak() { return peakFrom(0); }
    // The loudest sample recorded fromMs or later after the recording began.
    int peakFrom(int fromMs) {
        _pcm += _parec.readAllStandardOutput();
        int loudest = 0;
        for (qsizetype i = qsizetype(fromMs) * kBytesPerMs; i + 1 < _pcm.size(); i += 2) {
            const qint16 v = qFromLittleEndian<qint16>(_pcm.constData() + i);
            loudest = std::max(loudest, std::abs(int(v)));
        }
        return loudest;
    }
    // How much of the recording is sound: 10 ms stretches whose loudest sample passes the
    // threshold, counted in ms of audio (not of time waited).
    int loudMs(int threshold) {
        _pcm += _parec.readAllStandardOutput();
        constexpr qsizetype stretch = 10 * kBytesPerMs;
        int loud = 0;
        for (qsizetype from = 0; from + stretch <= _pcm.size(); from += stretch) {
            int loudest = 0;
            for (qsizetype i = from; i + 1 < from + stretch; i += 2) {
                loudest = std::max(loudest, std::abs(int(qFromLittleEndian<qint16>(_pcm.constData() + i))));
            }
            loud += loudest > threshold ? 10 : 0;
        }
        return loud;
    }
    // How much has been recorded so far; the null sink's monitor runs in real time.
    qint64 recordedMs() {
        _pcm += _parec.readAllStandardOutput();
        return _pcm.size() / kBytesPerMs;
    }

private:
    static constexpr qsizetype kBytesPerMs = 22050 * 2 / 1000;
    QProcess _parec;
    QByteArray _pcm;
};

} // namespace tvlo::test
