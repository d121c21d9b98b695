#pragma once
// Shared by the benchmarks (header only; benchmarks do not link the test kit): a fresh data
// home on the signed-out writing database, the longest UI-thread stall and the peak memory.
#include "data/account/account_session_state.h"
#include "data/local/writer_db.h"
#include "support/coro.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

namespace tvlo::bench {

// XDG_DATA_HOME points at a temporary folder, signed out; the offline database closes at the end.
class DataHome {
public:
    DataHome() {
        qputenv("XDG_DATA_HOME", _dir.path().toLocal8Bit());
        AccountSessionState::instance().clear();
    }
    ~DataHome() { tvlo::test::runSync(WriterDB::instance().closeOfflineDB()); }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
};

// CPU time of the calling thread: on a loaded machine it varies far less than wall time.
inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// CPU time of the whole process: every thread's share, helpers' included.
inline double processCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The longest wait of a 2 ms timer on this thread while it lives (one frame is 16 ms). On a
// loaded machine a wait may be the thread waiting for a core: longestCpuMs is the most CPU
// time the thread itself spent between two ticks.
class StallMeter {
public:
    StallMeter() {
        _timer.setInterval(2);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            _longest = std::max(_longest, _clock.restart());
            const double cpu = threadCpuMs();
            _longestCpu = std::max(_longestCpu, cpu - _lastCpu);
            _lastCpu = cpu;
        });
        _clock.start();
        _lastCpu = threadCpuMs();
        _timer.start();
    }
    qint64 longestMs() const { return _longest; }
    double longestCpuMs() const { return _longestCpu; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest = 0;
    double _lastCpu = 0;
    double _longestCpu = 0;
};

inline double peakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// A field of /proc/self/status in kB ("VmRSS:", "VmHWM:"), 0 when absent.
inline long procStatusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

// Hands freed heap back and forgets the peak, so that VmHWM then tells the peak of one case.
// False when the kernel did not take the reset.
inline bool resetPeakRss() {
    malloc_trim(0);
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Milliseconds of `rg -j1 -F --count-matches word dir` after one warming run; -1 without rg.
inline double rgMs(const QString& word, const QString& dir) {
    const QString rg = QStandardPaths::findExecutable(QStringLiteral("rg"));
    if (rg.isEmpty()) {
        return -1;
    }
    const QStringList args{QStringLiteral("-j1"), QStringLiteral("-F"), QStringLiteral("--count-matches"), word, dir};
    QProcess warm;
    warm.start(rg, args);
    warm.waitForFinished(-1);
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(rg, args);
    p.waitForFinished(-1);
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace tvlo::bench
