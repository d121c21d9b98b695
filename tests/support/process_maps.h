#pragma once
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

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

// The libraries of a GL driver, QtQuick or the web engine mapped into a process. QtGui itself
// links the small GL dispatch libraries (libGL*, libEGL, libOpenGL of glvnd), which load no
// driver: those are not counted.
inline QStringList heavyGraphicsLibraries(qint64 pid) {
    // Qt's own GL classes are linked for the article video; its driver comes only with a first play.
    static const QRegularExpression heavy(QStringLiteral(
        "WebEngine|Quick|LLVM|_dri\\.so|GLX_mesa|EGL_mesa|gallium|xcb-glx|libgbm"));
    return mappedFiles(pid, heavy);
}

} // namespace tvlo::test
