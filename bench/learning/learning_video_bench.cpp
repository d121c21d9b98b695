// 10 s of a 720p clip (made with ffmpeg) played by libmpv into a 960×540 video view: the
// frames mpv dropped and the process's CPU time over the run, on the software render path.
#include "platform/video/video_view.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace {

QString learningVideoBenchClip(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("clip720.mp4"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                                            QStringLiteral("lavfi"), QStringLiteral("-i"),
                                            QStringLiteral("testsrc2=s=1280x720:d=10:r=30"), QStringLiteral("-c:v"),
                                            QStringLiteral("mpeg4"), QStringLiteral("-q:v"), QStringLiteral("4"),
                                            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-y"), path});
    ffmpeg.waitForFinished(120000);
    return QFile::exists(path) ? path : QString();
}

double learningVideoCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_LearningVideo720pSoftware(benchmark::State& state) {
    QTemporaryDir dir;
    const QString clip = learningVideoBenchClip(dir);
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    MpvPlayer::setExtraOptions({{"ao", "null"}});
    double dropped = 0, cpu = 0, frames = 0;
    for (auto _ : state) {
        MpvPlayer player(QStringLiteral("720p"));
        VideoView view(&player, Qt::black, VideoControlsTheme{});
        view.resize(960, 540);
        view.show();
        int painted = 0;
        QObject::connect(&player, &MpvPlayer::frameChanged, [&] { ++painted; });
        const double cpuStart = learningVideoCpuSeconds();
        player.open({MpvMedia{clip, {}}});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 20000 && (player.duration() <= 0 || player.position() < player.duration() - 0.2)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        cpu = learningVideoCpuSeconds() - cpuStart;
        dropped = double(player.intProperty("frame-drop-count"));
        frames = painted;
    }
    state.counters["frameDropCount"] = dropped;
    state.counters["cpuSeconds"] = cpu;
    state.counters["framesRendered"] = frames;
}
BENCHMARK(BM_LearningVideo720pSoftware)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
