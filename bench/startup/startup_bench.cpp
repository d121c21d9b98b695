// The program's start as a writer meets it: the built program on a private X server with a
// fresh profile, a second start of that profile, and a second start with a shelf of 200 books
// of 50 chapters each; a few runs of each. For every run: the time from the start until the
// main window is on screen (it is shown after the first frame has been painted), the CPU the
// process spent until it went idle, its resident size then, its threads, and the GL driver, Qt
// OpenGL, QtQuick, LLVM or web-engine libraries it mapped (any of them fails the bench's run; a
// second start also lists the mapped files by what of them is resident); then, once the work start-up defers is done, 10 s at rest on
// the bookshelf: the process's CPU per second over them, its resident size after them and its
// peak.
// Targets: the window within 0.3 s on a fresh profile (0.35 s with the shelf), CPU to idle
// within 250 ms, none of those libraries, at most 1 ms/s of CPU at rest on the bookshelf, and
// resident at most 70 MB on a second start and 90 MB with the shelf.
#include "support/process_maps.h"
#include "support/program_under_x.h"
#include "support/shelf_seed.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

using tvlo::test::FreshProfile;
using tvlo::test::XDisplay;

namespace {
constexpr int kBooks = 200;
constexpr int kChaptersPerBook = 50;

constexpr int kRestMs = 10000;
constexpr int kDeferredWorkMs = 16000;

enum class Profile { fresh, second, shelf };

struct Run {
    double windowMs = 0;
    double cpuToIdleMs = 0;
    double hwmMb = 0;
    double rssMb = 0;
    double restMsPerS = 0;
    double restRssMb = 0;
    int threads = 0;
    QStringList heavy;
    QStringList glDispatch; // the GL dispatch libraries QtGui links (no driver)
    QList<QPair<QString, qint64>> files; // mapped files by resident kB, at idle
};

// The first number after key in /proc/<pid>/status (kB for the sizes).
double statusValue(qint64 pid, const char* key) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').value(0).toDouble();
        }
    }
    return 0;
}

// User and system CPU of the process, in milliseconds.
double cpuMs(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = f.readAll();
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13) {
        return -1;
    }
    const double ticks = fields.at(11).toDouble() + fields.at(12).toDouble();
    return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}


bool closeProgram(QProcess& app, XDisplay& x) {
    if (const xcb_window_t w = x.programWindow()) {
        x.requestClose(w);
    }
    if (!app.waitForFinished(30000)) {
        app.kill();
        app.waitForFinished();
        return false;
    }
    return true;
}

std::optional<Run> runOnce(const QByteArray& display, Profile profile) {
    FreshProfile home;
    XDisplay x(display);
    if (!home.isValid() || !x.ok()) {
        return std::nullopt;
    }
    const QString program = tvlo::test::builtProgram();
    if (profile != Profile::fresh) {
        // A first start makes the files; the shelf goes in while the program is not running.
        QProcess first;
        first.setProcessEnvironment(home.environment(display));
        first.start(program, {});
        const QString file = home.databaseFolder() + "writer_database_0.db";
        if (!first.waitForStarted(10000) ||
            !tvlo::test::waitFor([&] { return x.programWindow() != 0; }, 30000) ||
            !tvlo::test::waitFor([&] { return QFile::exists(file); }, 30000)) {
            return std::nullopt;
        }
        QThread::msleep(500);
        if (!closeProgram(first, x) ||
            (profile == Profile::shelf && !tvlo::bench::seedShelf(file, kBooks, kChaptersPerBook))) {
            return std::nullopt;
        }
    }
    QProcess app;
    app.setProcessEnvironment(home.environment(display));
    QElapsedTimer clock;
    clock.start();
    app.start(program, {});
    if (!app.waitForStarted(10000)) {
        return std::nullopt;
    }
    Run run;
    while (x.programWindow() == 0) {
        if (clock.elapsed() > 30000 || app.state() != QProcess::Running) {
            return std::nullopt;
        }
        QThread::usleep(1000);
    }
    run.windowMs = double(clock.nsecsElapsed()) / 1e6;
    const qint64 pid = app.processId();
    // Idle: no CPU spent over 300 ms (the clock ticks in 10 ms steps).
    double last = cpuMs(pid);
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 300 && clock.elapsed() < 20000) {
        QThread::msleep(50);
        const double now = cpuMs(pid);
        if (now != last) {
            last = now;
            quiet.restart();
        }
    }
    run.cpuToIdleMs = last;
    run.rssMb = statusValue(pid, "VmRSS:") / 1024.0;
    run.threads = int(statusValue(pid, "Threads:"));
    run.heavy = tvlo::test::heavyGraphicsLibraries(pid);
    run.glDispatch = tvlo::test::mappedFiles(pid, QRegularExpression(QStringLiteral("/lib(GL|EGL|OpenGL)[^/]*$")));
    run.files = tvlo::test::residentMappedFiles(pid);
    // At rest on the bookshelf, once the work start-up defers (the version check after 2 s, the
    // trash check after 5 s, the daily backup after 10 s) is over; the clock ticks in 10 ms
    // steps, so 10 s tell 1 ms/s.
    while (clock.elapsed() < kDeferredWorkMs) {
        QThread::msleep(100);
    }
    const double restStart = cpuMs(pid);
    QThread::msleep(kRestMs);
    run.restMsPerS = (cpuMs(pid) - restStart) / (kRestMs / 1000.0);
    run.restRssMb = statusValue(pid, "VmRSS:") / 1024.0;
    run.hwmMb = statusValue(pid, "VmHWM:") / 1024.0;
    closeProgram(app, x);
    return run;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The first argument, when given, is the number of runs of each profile.
    const int kRuns = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    tvlo::test::XvfbServer server("1440x900x24");
    if (!server.isRunning()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    std::printf("%-16s %9s %11s %7s %8s %7s %12s %10s  %s\n", "profile", "window ms", "cpu-idle ms", "RSS MB",
                "threads", "HWM MB", "rest ms/s", "rest RSS", "GL/Quick/WebEngine libraries");
    int failures = 0;
    const std::pair<Profile, const char*> profiles[] = {
        {Profile::fresh, "fresh"}, {Profile::second, "second start"}, {Profile::shelf, "200 x 50 shelf"}};
    for (const auto& [profile, name] : profiles) {
        std::vector<double> window, cpu, hwm, rss, threads, rest, restRss;
        QStringList heavy;
        std::optional<Run> last;
        for (int i = 0; i < kRuns; ++i) {
            const std::optional<Run> run = runOnce(server.display(), profile);
            if (!run) {
                ++failures;
                continue;
            }
            window.push_back(run->windowMs);
            cpu.push_back(run->cpuToIdleMs);
            hwm.push_back(run->hwmMb);
            rss.push_back(run->rssMb);
            threads.push_back(run->threads);
            rest.push_back(run->restMsPerS);
            restRss.push_back(run->restRssMb);
            heavy += run->heavy;
            last = run;
        }
        heavy.removeDuplicates();
        std::printf("%-16s %9.0f %11.0f %7.1f %8.0f %7.1f %12.2f %10.1f  %s\n", name, median(window), median(cpu),
                    median(rss), median(threads), median(hwm), median(rest), median(restRss),
                    heavy.isEmpty() ? "none" : heavy.join(QLatin1Char(' ')).toUtf8().constData());
        if (last && profile == Profile::second) {
            // Where a second start's resident memory lies, and which GL libraries it maps.
            qint64 filesKb = 0;
            for (const auto& [file, kb] : last->files) filesKb += kb;
            std::printf("    mapped files resident %.1f MB in %lld files; the largest:", filesKb / 1024.0,
                        static_cast<long long>(last->files.size()));
            for (qsizetype i = 0; i < std::min<qsizetype>(12, last->files.size()); ++i) {
                std::printf("%s %s %.1f", i % 3 == 0 ? "\n     " : ",", qPrintable(last->files[i].first.section(u'/', -1)),
                            last->files[i].second / 1024.0);
            }
            std::printf("\n    GL dispatch libraries QtGui links (no driver): %s\n",
                        last->glDispatch.isEmpty() ? "none"
                                                   : qPrintable(last->glDispatch.replaceInStrings(
                                                         QRegularExpression(QStringLiteral("^.*/")), QString()).join(u' ')));
        }
        if (!heavy.isEmpty()) {
            std::printf("    FAILED: a GL driver, Qt OpenGL, Quick, LLVM or web-engine library is mapped at start\n");
            ++failures;
        }
        std::fflush(stdout);
    }
    std::printf("medians of %d runs each; targets: window 300 ms (350 with the shelf), CPU to idle 250 ms, "
                "RSS 70 MB on a second start and 90 MB with the shelf, at rest 1 ms/s, no such libraries\n",
                kRuns);
    return failures == 0 ? 0 : 1;
}
