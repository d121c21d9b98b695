// The main of every test executable: a Qt application on the offscreen platform, the
// application's identity, and a process-wide temporary data home so that no test touches the
// user's own folders. Fixtures that need a fresh folder per test use TempAppSupport.
#include "data/local/sqlite/sqlite_database.h"
#include "main/app_entry.h"
#include "support/temp_app_support.h"
#include "support/test_process.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // TVLO_TEST_PLATFORM (for example xcb on a developer's own Xvfb) shows the windows for a look.
    const QByteArray platform = qgetenv("TVLO_TEST_PLATFORM");
    qputenv("QT_QPA_PLATFORM", platform.isEmpty() ? QByteArray("offscreen") : platform);
    QTemporaryDir home;
    tvlo::test::prepareTestProcess(home);
    QApplication app(argc, argv);
    AppIdentity::apply();
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    // A test may end while a database it no longer awaits is still opening.
    tvlo::db::SqliteDatabase::waitForRunningWork();
    return failed;
}
