// The staging folder of pictures and shared files: a folder of this user alone under the cache
// folder, whatever was planted at its names, with files written without following links.
#include "utils/file_util.h"

#include "support/coro.h"
#include "support/temp_app_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using tvlo::test::runSync;

namespace {

// An unopenable file and an empty one both come back as empty bytes, so a comparison with expected
// content fails in either case. It opens through links, so it says nothing about what kind of
// entry stands at the path.
QByteArray sfRead(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed assertion here returns from this helper alone, and the calling test goes on. The file
// is closed, and so flushed, when f goes out of scope, before the caller can read it back.
void sfWrite(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// A real folder (or file) of this user, with exactly the given permission bits.
void expectPrivate(const QString& path, bool folder, mode_t mode) {
    // lstat describes the entry itself and does not follow it: a link to a perfectly private
    // folder or file still fails the type check below.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    EXPECT_TRUE(folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) << path.toStdString();
    // The mask drops the file type but keeps the set-id and sticky bits, so 0700 means those
    // permissions and nothing more.
    EXPECT_EQ(st.st_mode & 07777, mode) << path.toStdString();
    EXPECT_EQ(st.st_uid, ::geteuid()) << path.toStdString();
}

// Clears whatever stands at a name without reaching beyond it. A missing entry is no error, since
// the results of the removals are ignored.
void removeEntry(const QString& path) {
    const QFileInfo info(path);
    // isDir() follows links, so a link to the writer's folder also counts as a folder. Without the
    // second condition the recursive removal could empty the folder behind the link; the other
    // branch removes just the link.
    if (info.isDir() && !info.isSymLink()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
}

const QByteArray kNote = "a note of the writer's."; // 23 bytes

} // namespace

// Sets up a folder of the writer's with a single known note, which the tests use as the target of
// planted links. Anything that writes, deletes or adds through such a link changes either the
// listing or the note's bytes, and expectWritersFolderUntouched notices both.
class StagingFolderTest : public AppSupportTest {
protected:
    void SetUp() override {
        // Outside the temporary folder: a planted staging root may stand where that was.
        writers = appSupport.dataHome() + QStringLiteral("/writer");
        ASSERT_TRUE(QDir().mkpath(writers));
        sfWrite(note(), kNote);
    }
    QString note() const { return writers + QStringLiteral("/note.txt"); }
    void expectWritersFolderUntouched() {
        // Hidden and System bring in dot files and broken links, which the listing would otherwise
        // leave out.
        EXPECT_EQ(QDir(writers).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{QStringLiteral("note.txt")});
        EXPECT_EQ(sfRead(note()), kNote);
    }
    // An empty relative path gives the staging root itself.
    QString root() const { return FileUtil::absolutePath(QString(), DirectoryType::temporary); }

    QString writers;
};

TEST_F(StagingFolderTest, StagedFilesAndTheirFoldersAreThisUsersAloneUnderTheCacheFolder) {
    // The returned path is relative to the staging root, so the checks below join it to base,
    // while the deletion takes it as it is.
    const QString relative = runSync(FileUtil::saveFileToSandBox(
        "jpeg", QStringLiteral("evidence.jpg"), QStringLiteral("report_evidence/day"), DirectoryType::temporary));
    const QString base = FileUtil::baseDirectory(DirectoryType::temporary);
    EXPECT_FALSE(base.startsWith(QDir::cleanPath(QDir::tempPath()))) << base.toStdString();
    // The added slash keeps a sibling whose name merely begins like the cache folder's from
    // passing, and the cache folder itself too.
    EXPECT_TRUE(base.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')))
        << base.toStdString();
    expectPrivate(base, true, 0700);
    // Both levels of the requested sub-folder are checked, because an outer folder left open would
    // not show in the mode of the inner one.
    expectPrivate(base + QStringLiteral("/report_evidence"), true, 0700);
    expectPrivate(base + QStringLiteral("/report_evidence/day"), true, 0700);
    expectPrivate(base + QLatin1Char('/') + relative, false, 0600);
    EXPECT_EQ(sfRead(base + QLatin1Char('/') + relative), QByteArray("jpeg"));
    runSync(FileUtil::deleteFileFromSandBox(relative, DirectoryType::temporary));
    EXPECT_FALSE(QFileInfo::exists(base + QLatin1Char('/') + relative));
}

TEST_F(StagingFolderTest, WhatWasPlantedAtAStagingFolderIsReplacedAndWhatItLedToIsUntouched) {
    enum class Planted { openFolder, linkToWritersFolder, file, othersFolder };
    const struct {
        bool atRoot;
        Planted planted;
        const char* name;
    } cases[] = {
        {true, Planted::openFolder, "root: a folder open to all"},
        {true, Planted::linkToWritersFolder, "root: a link to the writer's folder"},
        {true, Planted::file, "root: a file"},
        {true, Planted::othersFolder, "root: another user's folder"},
        {false, Planted::openFolder, "sub-folder: a folder open to all"},
        {false, Planted::linkToWritersFolder, "sub-folder: a link to the writer's folder"},
        {false, Planted::file, "sub-folder: a file"},
        {false, Planted::othersFolder, "sub-folder: another user's folder"},
    };
    // The cases share one staging root and run in order, so each first clears the name it plants
    // at and makes the parent again if it is gone.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.planted == Planted::othersFolder && ::geteuid() != 0) {
            continue; // only root can give a folder to another user
        }
        // An empty folder stages the file directly in the root, so the planted entry is the root
        // itself. Otherwise the root is real and only its sub-folder is planted.
        const QString folder = c.atRoot ? QString() : QStringLiteral("planted");
        const QString at = c.atRoot ? root() : root() + QStringLiteral("/planted");
        removeEntry(at);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at).absolutePath()));
        switch (c.planted) {
        case Planted::openFolder:
            ASSERT_TRUE(QDir().mkdir(at));
            // The mode given by mkdir is narrowed by the process's umask, so it is set to exactly
            // 0777 afterwards.
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0777), 0);
            // This file must be gone at the end, which tells a replaced folder from one whose
            // permissions were merely tightened.
            sfWrite(at + QStringLiteral("/theirs.jpg"), "theirs");
            break;
        case Planted::linkToWritersFolder:
            ASSERT_TRUE(QFile::link(writers, at));
            break;
        case Planted::file:
            sfWrite(at, "theirs");
            break;
        case Planted::othersFolder:
            ASSERT_TRUE(QDir().mkdir(at));
            // The mode is already the one expected of a staging folder, so the owner alone gives
            // this folder away.
            ASSERT_EQ(::chmod(QFile::encodeName(at).constData(), 0700), 0);
            ASSERT_EQ(::chown(QFile::encodeName(at).constData(), 65534, 65534), 0);
            break;
        }

        QString relative;
        // The result is assigned to a variable declared outside, because the macro's statement has
        // a scope of its own.
        ASSERT_NO_THROW(relative = runSync(FileUtil::saveFileToSandBox("mine", QStringLiteral("pic.jpg"), folder,
                                                                       DirectoryType::temporary)));
        expectPrivate(at, true, 0700);
        // In the sub-folder cases this is a second folder to check; in the root cases it is the
        // same one as above.
        expectPrivate(root(), true, 0700);
        expectPrivate(root() + QLatin1Char('/') + relative, false, 0600);
        EXPECT_EQ(sfRead(root() + QLatin1Char('/') + relative), QByteArray("mine"));
        EXPECT_FALSE(QFileInfo::exists(at + QStringLiteral("/theirs.jpg")));
        expectWritersFolderUntouched();
    }
}

TEST_F(StagingFolderTest, ALinkPlantedAtAStagedFilesNameIsReplacedNotFollowed) {
    // The folder made the way every staged file makes it, then a link planted at the next name.
    runSync(FileUtil::saveFileToSandBox("seed", QStringLiteral("seed.png"), QStringLiteral("links"),
                                        DirectoryType::temporary));
    const QString target = root() + QStringLiteral("/links/poster.png");
    // Opening this name for writing in the ordinary way would follow the link and overwrite the
    // note.
    ASSERT_TRUE(QFile::link(note(), target));
    const QByteArray poster(208420, 'p');
    runSync(FileUtil::saveFileToSandBox(poster, QStringLiteral("poster.png"), QStringLiteral("links"),
                                        DirectoryType::temporary));
    expectWritersFolderUntouched();
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    expectPrivate(target, false, 0600);
    EXPECT_EQ(sfRead(target), poster);
    // No half-written file is left beside it.
    EXPECT_EQ(QDir(root() + QStringLiteral("/links")).entryList(QDir::Files | QDir::System | QDir::Hidden),
              (QStringList{QStringLiteral("poster.png"), QStringLiteral("seed.png")}));
}

TEST_F(StagingFolderTest, ClearingRemovesWhatWasStagedButNothingALinkLeadsTo) {
    runSync(FileUtil::saveFileToSandBox("a", QStringLiteral("a.jpg"), QStringLiteral("circle_images/deep"),
                                        DirectoryType::temporary));
    runSync(FileUtil::saveFileToSandBox("b", QStringLiteral("b.png"), QString(), DirectoryType::temporary));
    // One link to a folder lies inside a staged sub-folder and one to a file lies in the root, so
    // clearing meets links at both depths and of both kinds.
    ASSERT_TRUE(QFile::link(writers, root() + QStringLiteral("/circle_images/away")));
    ASSERT_TRUE(QFile::link(note(), root() + QStringLiteral("/note-link.txt")));
    runSync(FileUtil::clearStagingFolder());
    // After clearing, the root must still stand, or stand again, as a private folder.
    expectPrivate(root(), true, 0700);
    EXPECT_EQ(QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
              QStringList());
    expectWritersFolderUntouched();
}
