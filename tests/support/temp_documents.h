#pragma once
// Points the documents folder (QStandardPaths::DocumentsLocation) at a fresh temporary folder
// for the object's lifetime. Qt reads it from user-dirs.dirs under XDG_CONFIG_HOME, not from
// the environment variable of the same name.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace tvlo::test {

inline void writeUserDirs(const QString& configHome, const QString& documents) {
    QDir().mkpath(configHome);
    QDir().mkpath(documents);
    QFile file(configHome + QStringLiteral("/user-dirs.dirs"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("XDG_DOCUMENTS_DIR=\"" + documents.toUtf8() + "\"\n");
    }
}

class TempDocuments {
public:
    TempDocuments() : _previous(qgetenv("XDG_CONFIG_HOME")) {
        writeUserDirs(_dir.filePath(QStringLiteral("config")), documents());
        qputenv("XDG_CONFIG_HOME", _dir.filePath(QStringLiteral("config")).toLocal8Bit());
    }
    ~TempDocuments() { qputenv("XDG_CONFIG_HOME", _previous); }
    QString documents() const { return _dir.filePath(QStringLiteral("Documents")); }

private:
    QTemporaryDir _dir;
    QByteArray _previous;
};

} // namespace tvlo::test
