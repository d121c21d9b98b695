#pragma once
// Per-thread CPU for the benches: schedstat counts nanoseconds and times run (wake-ups) of each
// thread, where the per-process clock mixes in every helper thread.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QString>
#include <QTimer>
#include <map>

namespace tvlo::bench {

struct ThreadCpu {
    double ms = 0;
    double runs = 0;
};

// This process's threads by name; the window thread, whose id is the process id, is "UI".
inline std::map<QString, ThreadCpu> threadCpuByName() {
    std::map<QString, ThreadCpu> out;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        QFile stat(QStringLiteral("/proc/self/task/%1/schedstat").arg(tid));
        if (!comm.open(QIODevice::ReadOnly) || !stat.open(QIODevice::ReadOnly))
            continue;
        const QString name = tid == self ? QStringLiteral("UI") : QString::fromUtf8(comm.readAll().trimmed());
        const QString fields = QString::fromLatin1(stat.readAll());
        out[name].ms += fields.section(QLatin1Char(' '), 0, 0).toDouble() / 1e6;
        out[name].runs += fields.section(QLatin1Char(' '), 2, 2).toDouble();
    }
    return out;
}

// Runs the event loop for ms with one timer of its own (one wake-up), sleeping when idle.
inline void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tvlo::bench
