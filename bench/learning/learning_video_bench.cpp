// 10 s of a 720p clip (made with ffmpeg) played by libmpv into a 960×540 video view: the
// frames mpv dropped and the process's CPU time over the run (Mesa's GL threads included; the
// X server's own work not), on the software render path offscreen and, in child runs of this
// program on a private Xvfb, on the GL path and the software path.
#include "platform/video/video_view.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

// Plays the whole clip once on the path asked for and reports its counters.
void learningVideoPlay(benchmark::State& state, MpvRenderPath path) {
    QTemporaryDir dir;
    const QString clip = learningVideoBenchClip(dir);
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg made no clip");
        return;
    }
    MpvPlayer::setExtraOptions({{"ao", "null"}});
    MpvPlayer::setGlAllowed(path == MpvRenderPath::gl);
    double dropped = 0, cpu = 0, frames = 0;
    for (auto _ : state) {
        MpvPlayer player(QStringLiteral("720p"));
        if (player.renderPath() != path) {
            state.SkipWithError("the render path is not available here");
            break;
        }
        QWidget window;
        window.resize(960, 540);
        VideoControlsTheme theme;
        theme.fullscreenIcon = QStringLiteral("assets/svgs/fullscreen.svg");
        VideoView view(&player, Qt::black, theme, &window);
        view.setGeometry(0, 0, 960, 540);
        window.show();
        int updates = 0;
        QObject::connect(&player, &MpvPlayer::frameChanged, [&] { ++updates; });
        const double cpuStart = learningVideoCpuSeconds();
        player.open({MpvMedia{clip, {}}});
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && (player.duration() <= 0 || player.position() < player.duration() - 0.2)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        cpu = learningVideoCpuSeconds() - cpuStart;
        dropped = double(player.intProperty("frame-drop-count"));
        frames = updates;
    }
    MpvPlayer::setGlAllowed(true);
    state.counters["frameDropCount"] = dropped;
    state.counters["cpuSeconds"] = cpu;
    state.counters["framesRendered"] = frames;
}

// Plays in this process on an X display; elsewhere runs this benchmark again on a private Xvfb
// and reports the child's counters.
void learningVideoPlayUnderX(benchmark::State& state, MpvRenderPath path, const char* name) {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        learningVideoPlay(state, path);
        return;
    }
    tvlo::test::XvfbServer server;
    if (!server.isRunning()) {
        state.SkipWithError("no Xvfb");
        return;
    }
    QJsonObject run;
    for (auto _ : state) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TVLO_BENCH_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(server.display()));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--benchmark_filter=^%1/").arg(QLatin1String(name)), QStringLiteral("--benchmark_format=json")});
        child.waitForFinished(180000);
        const QJsonArray runs =
            QJsonDocument::fromJson(child.readAllStandardOutput()).object().value(QLatin1String("benchmarks")).toArray();
        run = runs.isEmpty() ? QJsonObject() : runs.first().toObject();
    }
    if (!run.contains(QLatin1String("cpuSeconds"))) {
        const QString error = run.value(QLatin1String("error_message")).toString(QStringLiteral("the X run reported nothing"));
        state.SkipWithError(error.toUtf8().constData());
        return;
    }
    for (const char* counter : {"frameDropCount", "cpuSeconds", "framesRendered"}) {
        state.counters[counter] = run.value(QLatin1String(counter)).toDouble();
    }
}

// Offscreen, as the benchmarks run: mpv's software renderer into the view's image.
void BM_LearningVideo720pSoftware(benchmark::State& state) { learningVideoPlay(state, MpvRenderPath::software); }
BENCHMARK(BM_LearningVideo720pSoftware)->Unit(benchmark::kSecond)->Iterations(1);

// On X: mpv's OpenGL renderer on Mesa's software GL, and the software renderer beside it.
void BM_LearningVideo720pGl(benchmark::State& state) {
    learningVideoPlayUnderX(state, MpvRenderPath::gl, "BM_LearningVideo720pGl");
}
BENCHMARK(BM_LearningVideo720pGl)->Unit(benchmark::kSecond)->Iterations(1);

void BM_LearningVideo720pSoftwareUnderX(benchmark::State& state) {
    learningVideoPlayUnderX(state, MpvRenderPath::software, "BM_LearningVideo720pSoftwareUnderX");
}
BENCHMARK(BM_LearningVideo720pSoftwareUnderX)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
