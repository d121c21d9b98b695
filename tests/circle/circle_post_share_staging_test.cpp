// Where the post's share poster is written: the private staging folder, never through a link
// planted at one of the names it may take.
#include "circle_fixture.h"

#include "pages/circle/pictures/circle_post_share_dialog.h"
#include "pages/circle/pictures/circle_post_share_poster.h"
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

class CirclePostShareStagingTest : public CircleTest {};

TEST_F(CirclePostShareStagingTest, LinksPlantedAtThePostersNamesAreReplacedAndTheWritersFileIsUnchanged) {
    QTemporaryDir writers;
    const QString note = writers.filePath(QStringLiteral("note.txt"));
    const QByteArray text = "a note of the writer's.";
    {
        QFile file(note);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    const QString folder = FileUtil::absolutePath(QStringLiteral("circle_share"), DirectoryType::temporary);
    // The folder made the way staged files make it.
    tvlo::test::runSync(
        FileUtil::saveFileToSandBox("seed", QStringLiteral("seed.png"), QStringLiteral("circle_share"), DirectoryType::temporary));
    // Every name the poster can take in the next ten seconds leads to the writer's file.
    const qint64 from = QDateTime::currentMSecsSinceEpoch();
    for (qint64 ms = from; ms < from + 10000; ++ms) {
        ASSERT_TRUE(QFile::link(note, folder + QStringLiteral("/circle-post-46-%1.png").arg(ms)));
    }
    const QString path =
        tvlo::test::runSync(CirclePostSharePosterGenerator::generate(post({{"id", 46}, {"title", "海报"}})));

    const QFileInfo poster(path);
    ASSERT_EQ(poster.absolutePath(), folder);
    const qint64 ms = poster.completeBaseName().section(QLatin1Char('-'), -1).toLongLong();
    ASSERT_TRUE(ms >= from && ms < from + 10000) << "the poster took a name no link was planted at";
    EXPECT_FALSE(poster.isSymLink());
    EXPECT_EQ(QImage(path).width(), 1080);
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

TEST_F(CirclePostShareStagingTest, ThePosterIsRemovedWhenItsDialogCloses) {
    auto p = std::make_shared<CirclePostEntity>(post({{"id", 47}, {"title", "关掉"}}));
    tvlo::test::runSync(CirclePostShareDialog::show(p, {}));
    ASSERT_TRUE(waitUntil([&] { return topName() == "circlePostShareDialog"; }));
    auto* content = dynamic_cast<CirclePostShareDialogContent*>(topContent());
    ASSERT_NE(content, nullptr);
    const QString path = content->posterPath();
    ASSERT_TRUE(QFileInfo(path).isFile());
    overlay().close(QString::fromLatin1(CirclePostShareDialog::tag));
    // A closed dialog is deleted later: deferred deletes are not run by the waiting loop.
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !QFileInfo::exists(path);
    }));
}
