// The main of every test executable: a Qt application on the offscreen platform, the
// application's identity, and a process-wide temporary data home so that no test touches the
// user's own folders. Fixtures that need a fresh folder per test use TempAppSupport.
#include "main/app_entry.h"
#include "support/temp_app_support.h"
#include "support/temp_documents.h"

#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TZ")) {
        qputenv("TZ", "Asia/Shanghai");
    }
    // Tests never reach the desktop's secret service, whether one runs or not.
    qputenv("TVLO_SECRET_STORE", "file");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.path().toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + "/Documents").toLocal8Bit());
    // Qt takes the documents folder from user-dirs.dirs, not from the variable above.
    tvlo::test::writeUserDirs(home.path() + "/config", home.path() + "/Documents");
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toLocal8Bit());
    QApplication app(argc, argv);
    AppIdentity::apply();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
