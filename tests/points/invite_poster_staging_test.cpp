// Where the invitation poster is written: the private staging folder, never through a link
// planted at one of the names it may take.
#include "pages/main/dialogs/invite_poster_dialog.h"
#include "points_fixture.h"
#include "services/points/invite_format.h"
#include "services/points/invite_poster_generator.h"
#include "support/coro.h"
#include "utils/file_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <sys/stat.h>

using InvitePosterStagingTest = PointsTest;

TEST_F(InvitePosterStagingTest, LinksPlantedAtThePostersNamesAreReplacedAndTheWritersFileIsUnchanged) {
    QTemporaryDir writers;
    const QString note = writers.filePath(QStringLiteral("note.txt"));
    const QByteArray text = "a note of the writer's.";
    {
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const QString code = QStringLiteral("AB12CD");
    const QString folder = FileUtil::absolutePath(QStringLiteral("invite_share"), DirectoryType::temporary);
    // The folder made the way staged files make it.
    tvlo::test::runSync(
        FileUtil::saveFileToSandBox("seed", QStringLiteral("seed.png"), QStringLiteral("invite_share"), DirectoryType::temporary));
    // Every name the poster can take in the next ten seconds leads to the writer's file.
    const qint64 from = QDateTime::currentMSecsSinceEpoch();
    for (qint64 ms = from; ms < from + 10000; ++ms) {
        ASSERT_TRUE(QFile::link(note, folder + QLatin1Char('/') + invitePosterFileName(code, ms) + QStringLiteral(".png")));
    }
    InviteHomeEntity home;
    home.inviteCode = code;
    home.inviteUrl = QStringLiteral("https://t.example/i/AB12CD");
    const QString path = tvlo::test::runSync(InvitePosterGenerator::generate(home));

    const QFileInfo poster(path);
    ASSERT_EQ(poster.absolutePath(), folder);
    const qint64 ms = poster.completeBaseName().section(QLatin1Char('-'), -1).toLongLong();
    ASSERT_TRUE(ms >= from && ms < from + 10000) << "the poster took a name no link was planted at";
    EXPECT_FALSE(poster.isSymLink());
    EXPECT_EQ(QImage(path).size(), QSize(1080, 1728));
    QFile kept(note);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), text);

    // The poster and its folder are this user's alone.
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_FALSE(path.startsWith(QDir::cleanPath(QDir::tempPath()) + QLatin1Char('/')));
    QDir(folder).removeRecursively();
}

TEST_F(InvitePosterStagingTest, ThePosterIsRemovedWhenItsPreviewCloses) {
    InviteHomeEntity home;
    home.inviteCode = QStringLiteral("AB12CD");
    tvlo::test::runSync(InvitePosterDialog::show(home));
    InvitePosterPreview* preview = waitFor<InvitePosterPreview>();
    ASSERT_NE(preview, nullptr);
    const QString path = preview->path();
    ASSERT_TRUE(QFileInfo(path).isFile());
    OverlayManager::instance().close(QString::fromLatin1(InvitePosterDialog::tag));
    // A closed dialog is deleted later: deferred deletes are not run by the waiting loop.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !QFileInfo::exists(path);
    }));
}
