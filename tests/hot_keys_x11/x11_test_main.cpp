// The main of the X11 hot-key tests: starts a private Xvfb (it picks a free display itself,
// so parallel runs do not collide), runs the tests on the xcb platform and stops the server.
// Listing the tests needs no server; without Xvfb the tests skip.
#include "main/app_entry.h"
#include "support/test_process.h"
#include "support/xvfb_server.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    }
    QTemporaryDir home;
    tvlo::test::prepareTestProcess(home);
    std::unique_ptr<tvlo::test::XvfbServer> server;
    if (!listing) {
        server = std::make_unique<tvlo::test::XvfbServer>();
    }
    if (server && server->isRunning()) {
        qputenv("DISPLAY", server->display());
        qputenv("QT_QPA_PLATFORM", "xcb");
    } else {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("TVLO_TEST_NO_XVFB", "1");
    }
    int rc = 0;
    {
        QApplication app(argc, argv);
        AppIdentity::apply();
        ::testing::InitGoogleTest(&argc, argv);
        rc = RUN_ALL_TESTS();
    }
    return rc; // the server stops after the application has let go of its display
}
