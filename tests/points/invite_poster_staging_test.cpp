// Where the invitation poster is written: the private staging folder, never through a link
// planted at one of the names it may take.
#include "pages/main/dialogs/invite_poster_dialog.h"
#include "points_fixture.h"
#include "services/points/invite_format.h"
#include "services/points/invite_poster_generator.h"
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

using InvitePosterStagingTest = PointsTest;

TEST_F(InvitePosterStagingTest, LinksPlantedAtThePostersNamesAreReplacedAndTheWritersFileIsUnchanged) {
    const QString code = QStringLiteral("AB12CD");
    tvlo::test::PlantedPosterLinks links;
    links.plant(QStringLiteral("invite_share"),
                [&code](qint64 ms) { return invitePosterFileName(code, ms) + QStringLiteral(".png"); });
    if (HasFatalFailure()) return;
    InviteHomeEntity home;
    home.inviteCode = code;
    home.inviteUrl = QStringLiteral("https://t.example/i/AB12CD");
    const QString path = tvlo::test::runSync(InvitePosterGenerator::generate(home));

    links.expectWrittenPrivately(path);
    EXPECT_EQ(QImage(path).size(), QSize(1080, 1728));
    QDir(links.folder()).removeRecursively();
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
