#pragma once
// A writer's file and links to it planted at every name a poster may take in the next ten
// seconds, in the poster's staging folder: a poster written through one of them would
// overwrite the writer's file.
#include "support/coro.h"
#include "utils/file_util.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tvlo::test {

class PlantedPosterLinks {
public:
    // The staging subfolder is made the way staged files make it; nameAt gives the poster's
    // file name for a time in ms.
    void plant(const QString& subfolder, const std::function<QString(qint64)>& nameAt) {
        _note = _writers.filePath(QStringLiteral("note.txt"));
        QFile file(_note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(_text);
        file.close();
        _folder = FileUtil::absolutePath(subfolder, DirectoryType::temporary);
        runSync(FileUtil::saveFileToSandBox("seed", QStringLiteral("seed.png"), subfolder, DirectoryType::temporary));
        _from = QDateTime::currentMSecsSinceEpoch();
        for (qint64 ms = _from; ms < _from + 10000; ++ms) {
            ASSERT_TRUE(QFile::link(_note, _folder + QLatin1Char('/') + nameAt(ms)));
        }
    }

    const QString& folder() const { return _folder; }

    // The poster took a name no link was planted at, is no link, the writer's file is
    // unchanged, and the poster and its folder are this user's alone.
    void expectWrittenPrivately(const QString& path) const {
        const QFileInfo poster(path);
        ASSERT_EQ(poster.absolutePath(), _folder);
        const qint64 ms = poster.completeBaseName().section(QLatin1Char('-'), -1).toLongLong();
        ASSERT_TRUE(ms >= _from && ms < _from + 10000) << "the poster took a name no link was planted at";
        EXPECT_FALSE(poster.isSymLink());
        QFile kept(_note);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), _text);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        ASSERT_EQ(::lstat(QFile::encodeName(_folder).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_FALSE(path.startsWith(QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/')));
    }

private:
    QTemporaryDir _writers;
    QString _note;
    QString _folder;
    QByteArray _text = "a note of the writer's.";
    qint64 _from = 0;
};

}  // namespace tvlo::test
