// Where the post's share poster is written: the private staging folder, never through a link
// planted at one of the names it may take.
#include "circle_fixture.h"

#include "pages/circle/pictures/circle_post_share_dialog.h"
#include "pages/circle/pictures/circle_post_share_poster.h"
#include "support/coro.h"
#include "support/planted_poster_links.h"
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
    tvlo::test::PlantedPosterLinks links;
    links.plant(QStringLiteral("circle_share"), [](qint64 ms) { return QStringLiteral("circle-post-46-%1.png").arg(ms); });
    if (HasFatalFailure()) return;
    const QString path =
        tvlo::test::runSync(CirclePostSharePosterGenerator::generate(post({{"id", 46}, {"title", "海报"}})));

    links.expectWrittenPrivately(path);
    EXPECT_EQ(QImage(path).width(), 1080);
    QDir(links.folder()).removeRecursively();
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
