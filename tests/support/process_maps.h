#pragma once
#include <QFile>
#include <QHash>
#include <QList>
#include <QPair>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>
#include <algorithm>

namespace tvlo::test {
// The files mapped into a process whose path matches pattern, sorted, each once.
inline QStringList mappedFiles(qint64 pid, const QRegularExpression& pattern) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QSet<QString> found;
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype slash = line.indexOf('/');
            if (slash < 0) {
                continue;
            }
            const QString file = QString::fromUtf8(line.mid(slash));
            if (file.contains(pattern)) {
                found.insert(file);
            }
        }
    }
    QStringList out(found.begin(), found.end());
    out.sort();
    return out;
}

// The libraries of a GL driver, Qt's OpenGL modules, QtQuick or the web engine mapped into a
// process. QtGui itself links the small GL dispatch libraries (libGL*, libEGL, libOpenGL of
// glvnd), which load no driver: those are not counted.
inline QStringList heavyGraphicsLibraries(qint64 pid) {
    // Qt's OpenGL widgets come with the article video's surface library, at its first play.
    static const QRegularExpression heavy(QStringLiteral(
        "WebEngine|Quick|LLVM|Qt6OpenGL|_dri\\.so|GLX_mesa|EGL_mesa|gallium|xcb-glx|libgbm"));
    return mappedFiles(pid, heavy);
}

// The files mapped into a process (libraries, fonts, caches) with what of each it holds resident,
// largest first (kB, summed over the file's mappings).
inline QList<QPair<QString, qint64>> residentMappedFiles(qint64 pid) {
    QFile smaps(QStringLiteral("/proc/%1/smaps").arg(pid));
    QHash<QString, qint64> kb;
    if (smaps.open(QIODevice::ReadOnly)) {
        QString file;
        for (const QByteArray& line : smaps.readAll().split('\n')) {
            if (line.startsWith("Rss:")) {
                if (!file.isEmpty()) kb[file] += line.mid(4).trimmed().split(' ').value(0).toLongLong();
                continue;
            }
            // A mapping's header: "start-end perms offset dev inode [path]"; the other lines are
            // "Key:   value".
            const QByteArray range = line.left(line.indexOf(' '));
            if (!range.contains('-') || range.contains(':')) continue;
            const qsizetype slash = line.indexOf('/');
            file = slash < 0 ? QString() : QString::fromUtf8(line.mid(slash));
        }
    }
    QList<QPair<QString, qint64>> out;
    for (auto it = kb.cbegin(); it != kb.cend(); ++it) out.append({it.key(), it.value()});
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    return out;
}

} // namespace tvlo::test
