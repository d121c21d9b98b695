// Read-aloud's cost against the synthesiser's own: a passage of a chapter (100 characters, about half a
// minute of audio, unless given) read by
// the espeak-ng system voice sentence by sentence, as the speaker hands them over (the next once
// the last has completed), played on the audio server of PULSE_SERVER or, without one, on a
// private PulseAudio daemon with a null sink (which plays in real time). Prints this process's
// CPU per second of audio, by thread with its wake-ups, beside the CPU of the `espeak-ng`
// command synthesising the same text to a WAV file (its audio length from the file). Target: at
// most 3x the command's CPU per audio second. Run by hand: build/bin/tvlo_bench_read_aloud [runs] [characters].
#include "platform/espeak_voices/espeak_tts_service.h"
#include "support/private_pulse_audio.h"
#include "support/thread_cpu.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>

namespace {

QStringList chapterSentences(int chars) {
    QRandomGenerator rng(7);
    QStringList sentences;
    int total = 0;
    while (total < chars) {
        QString s;
        const int n = 10 + int(rng.bounded(30));
        for (int i = 0; i < n; ++i) s.append(QChar(char16_t(0x4E00 + rng.bounded(0x3000))));
        s.append(rng.bounded(3) == 0 ? QStringLiteral("，") : QStringLiteral("。"));
        total += int(s.size());
        sentences << s;
    }
    return sentences;
}

double processCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double childrenCpuMs() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

struct Reading {
    double cpuMs = 0;
    double audioS = 0;
    std::map<QString, tvlo::bench::ThreadCpu> threads;
    bool ok = false;
};

// The sentences one after another through the service; the audio's length is the time from the
// first start to the last completion (the null sink plays in real time).
Reading readThrough(EspeakTtsService& tts, const QStringList& sentences) {
    Reading r;
    int completed = 0;
    bool failed = false;
    QElapsedTimer playing;
    const auto c1 = QObject::connect(&tts, &SystemTtsService::completed, [&] { ++completed; });
    const auto c2 = QObject::connect(&tts, &SystemTtsService::failed, [&](const QString& m) {
        std::printf("read-aloud failed: %s\n", qPrintable(m));
        failed = true;
    });
    const auto c3 = QObject::connect(&tts, &SystemTtsService::started, [&] {
        if (!playing.isValid()) playing.start();
    });
    const auto threads0 = tvlo::bench::threadCpuByName();
    const double cpu0 = processCpuMs();
    // Each sentence once the last has completed; the loop sleeps until the service tells.
    QEventLoop loop;
    const auto c4 = QObject::connect(&tts, &SystemTtsService::completed, &loop, &QEventLoop::quit);
    const auto c5 = QObject::connect(&tts, &SystemTtsService::failed, &loop, &QEventLoop::quit);
    for (int i = 0; i < sentences.size() && !failed; ++i) {
        (void)tts.speak(sentences.at(i));
        while (completed <= i && !failed) loop.exec();
    }
    QObject::disconnect(c4);
    QObject::disconnect(c5);
    r.cpuMs = processCpuMs() - cpu0;
    r.audioS = playing.isValid() ? double(playing.nsecsElapsed()) / 1e9 : 0;
    for (const auto& [name, t] : tvlo::bench::threadCpuByName()) {
        const auto before = threads0.find(name);
        r.threads[name].ms = t.ms - (before != threads0.end() ? before->second.ms : 0);
        r.threads[name].runs = t.runs - (before != threads0.end() ? before->second.runs : 0);
    }
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    QObject::disconnect(c3);
    r.ok = !failed && r.audioS > 0;
    return r;
}

// The command line on the same text: CPU per second of the audio it wrote.
std::optional<double> commandLineMsPerAudioS(const QString& text) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    QTemporaryDir dir;
    if (program.isEmpty() || !dir.isValid()) return std::nullopt;
    QFile input(dir.filePath(QStringLiteral("chapter.txt")));
    if (!input.open(QIODevice::WriteOnly)) return std::nullopt;
    input.write(text.toUtf8());
    input.close();
    const QString wav = dir.filePath(QStringLiteral("chapter.wav"));
    const double cpu0 = childrenCpuMs();
    QProcess p;
    p.start(program, {QStringLiteral("-v"), QStringLiteral("cmn"), QStringLiteral("-s"), QStringLiteral("175"),
                      QStringLiteral("-w"), wav, QStringLiteral("-f"), input.fileName()});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return std::nullopt;
    const double cpuMs = childrenCpuMs() - cpu0;
    QFile out(wav);
    if (!out.open(QIODevice::ReadOnly)) return std::nullopt;
    // 16-bit mono at the voice's rate, after a 44-byte header.
    const QByteArray header = out.read(44);
    if (header.size() < 44) return std::nullopt;
    const quint32 rate = quint32(quint8(header[24])) | quint32(quint8(header[25])) << 8 |
                         quint32(quint8(header[26])) << 16 | quint32(quint8(header[27])) << 24;
    const double seconds = rate ? double(out.size() - 44) / 2.0 / rate : 0;
    if (seconds <= 0) return std::nullopt;
    return cpuMs / seconds;
}

QCoro::Task<void> askVoice(EspeakTtsService& tts, QMap<QString, QString> values, bool& accepted, bool& answered) {
    accepted = co_await tts.setVoice(std::move(values));
    answered = true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER") && !tvlo::test::PrivatePulseAudio::shared().start()) {
        std::printf("no PULSE_SERVER given and no private PulseAudio daemon could start\n");
        return 1;
    }
    const QStringList sentences = chapterSentences(argc > 2 ? std::max(10, atoi(argv[2])) : 100);
    const QString text = sentences.join(QString());
    EspeakTtsService tts;
    bool voice = false;
    bool asked = false;
    QMap<QString, QString> values;
    values.insert(QStringLiteral("identifier"), QStringLiteral("sit/cmn"));
    askVoice(tts, std::move(values), voice, asked);
    if (!waitFor([&] { return asked; }, 30000) || !voice) {
        std::printf("espeak-ng or its Mandarin voice is not available\n");
        return 1;
    }
    std::printf("read-aloud of %lld characters in %lld sentences, espeak-ng voice sit/cmn at 175 words a minute\n",
                static_cast<long long>(text.size()), static_cast<long long>(sentences.size()));
    for (int run = 0; run < runs; ++run) {
        const Reading r = readThrough(tts, sentences);
        if (!r.ok) return 1;
        const std::optional<double> command = commandLineMsPerAudioS(text);
        const double ours = r.cpuMs / r.audioS;
        std::printf("run %d: %.1f s of audio, ours %.2f ms of CPU per audio second", run + 1, r.audioS, ours);
        if (command)
            std::printf(", espeak-ng on the command line %.2f ms = %.1fx it (target 3x)", *command, ours / *command);
        else
            std::printf(", espeak-ng on the command line not installed");
        std::printf("\n    by thread (ms per audio second, wake-ups per audio second):");
        for (const auto& [name, t] : r.threads) {
            if (t.ms / r.audioS >= 0.05)
                std::printf("  %s %.2f, %.0f", qPrintable(name), t.ms / r.audioS, t.runs / r.audioS);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    return 0;
}
