// The program's start as a writer meets it: the built program on a private X server with a
// fresh profile, and with a shelf of 200 books of 50 chapters each; a few runs of each. For
// every run: the time from the start until the main window is on screen (it is shown after the
// first frame has been painted), the CPU the process spent until it went idle, its peak and
// present resident size, its threads, and the GL, QtQuick or web-engine libraries it mapped.
// Targets: the window within 0.3 s on a fresh profile (0.35 s with the shelf), CPU to idle
// within 250 ms, resident under 80 MB, and none of those libraries.
#include "support/process_maps.h"
#include "support/program_under_x.h"
#include "support/xvfb_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sqlite3.h>
#include <unistd.h>
#include <vector>

using tvlo::test::FreshProfile;
using tvlo::test::XDisplay;

namespace {
constexpr int kRuns = 5;
constexpr int kBooks = 200;
constexpr int kChaptersPerBook = 50;

struct Run {
    double windowMs = 0;
    double cpuToIdleMs = 0;
    double hwmMb = 0;
    double rssMb = 0;
    int threads = 0;
    QStringList heavy;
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

bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::fprintf(stderr, "seeding failed: %s\n", error ? error : "?");
        sqlite3_free(error);
        return false;
    }
    return true;
}

// 200 books of 50 chapters of a few hundred characters, into the signed-out writer's file
// that a first start has made.
bool seedShelf(const QString& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open(QFile::encodeName(file).constData(), &db) != SQLITE_OK) {
        return false;
    }
    const QByteArray books =
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<" + QByteArray::number(kBooks) +
        "-1) INSERT INTO book(id,groupId,recentChapterId,cover,coverPreset,mindMapMarkerJson,name,author,"
        "tag,quickInput,sort,usn,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT 'b'||i,'','','','book_cover_03','','书名'||i,'作者','','',i,0,1,0,1700000000000,"
        "1700000000000+i,0 FROM k";
    const QByteArray chapters =
        "WITH RECURSIVE k(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM k WHERE i<" +
        QByteArray::number(kBooks * kChaptersPerBook) +
        "-1) INSERT INTO book_chapter(id,bookId,volumeId,title,content,lastInputPosition,wordCount,type,"
        "sort,usn,conflict,dirty,expunged,createdAt,updatedAt,deletedAt) "
        "SELECT 'c'||i,'b'||(i/" +
        QByteArray::number(kChaptersPerBook) + "),'','第'||(i%" + QByteArray::number(kChaptersPerBook) +
        "+1)||'章',"
        "'　　'||replace(hex(zeroblob(150)),'00','山海之间，风起云涌。'),-1,1500,0,i%" +
        QByteArray::number(kChaptersPerBook) + ",0,0,1,0,1700000000000,1700000000000,0 FROM k";
    const bool ok = exec(db, "BEGIN") && exec(db, books.constData()) && exec(db, chapters.constData()) &&
                    exec(db, "COMMIT");
    sqlite3_close(db);
    return ok;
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

std::optional<Run> runOnce(const QByteArray& display, bool shelf) {
    FreshProfile home;
    XDisplay x(display);
    if (!home.isValid() || !x.ok()) {
        return std::nullopt;
    }
    const QString program = tvlo::test::builtProgram();
    if (shelf) {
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
        if (!closeProgram(first, x) || !seedShelf(file)) {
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
    run.hwmMb = statusValue(pid, "VmHWM:") / 1024.0;
    run.rssMb = statusValue(pid, "VmRSS:") / 1024.0;
    run.threads = int(statusValue(pid, "Threads:"));
    run.heavy = tvlo::test::heavyGraphicsLibraries(pid);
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
    tvlo::test::XvfbServer server("1440x900x24");
    if (!server.isRunning()) {
        std::fprintf(stderr, "Xvfb could not start\n");
        return 1;
    }
    std::printf("%-18s %10s %12s %9s %9s %8s  %s\n", "profile", "window ms", "cpu-idle ms", "HWM MB",
                "RSS MB", "threads", "GL/Quick/WebEngine libraries");
    int failures = 0;
    for (const bool shelf : {false, true}) {
        std::vector<double> window, cpu, hwm, rss, threads;
        QStringList heavy;
        for (int i = 0; i < kRuns; ++i) {
            const std::optional<Run> run = runOnce(server.display(), shelf);
            if (!run) {
                ++failures;
                continue;
            }
            window.push_back(run->windowMs);
            cpu.push_back(run->cpuToIdleMs);
            hwm.push_back(run->hwmMb);
            rss.push_back(run->rssMb);
            threads.push_back(run->threads);
            heavy += run->heavy;
        }
        heavy.removeDuplicates();
        std::printf("%-18s %10.0f %12.0f %9.1f %9.1f %8.0f  %s\n", shelf ? "200 x 50 shelf" : "fresh",
                    median(window), median(cpu), median(hwm), median(rss), median(threads),
                    heavy.isEmpty() ? "none" : heavy.join(QLatin1Char(' ')).toUtf8().constData());
    }
    std::printf("medians of %d runs each\n", kRuns);
    return failures == 0 ? 0 : 1;
}
