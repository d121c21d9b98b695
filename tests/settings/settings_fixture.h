/*
 * Gives each settings test a visible window with the overlay attached, a freshly written
 * deployment file and openers that record instead of launching anything. Tests act through find
 * and click on the topmost dialog, let animations end with settle, and then read openedUrls and
 * openedFolders. SetUp and TearDown mirror each other, because the overlay, openers, sync engine,
 * theme and palette are shared by the whole process.
 */
#pragma once
// The shell's fixture with a test window under the overlay whose height the dialogs read, a
// deployment file that also holds the about tab's settings, and recorded link and folder
// openers.
#include "config/deployment_config.h"
#include "services/sync/sync_util.h"
#include "shell/shell_fixture.h"
#include "support/coro.h"
#include "support/theme_window.h"
#include "utils/folder_launch_util.h"
#include "utils/pc_screen_util.h"
#include "utils/url_launch_util.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

// The unavailable engine with its timer restarts counted.
class CountingSyncUtil : public SyncUtil {
public:
    void checkAutoSyncTimer() override { ++timerChecks; }
    int timerChecks = 0;
};

class SettingsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        // Saved before a test can switch the theme, and put back in TearDown.
        _appPalette = QApplication::palette();
        writeDeployment({});
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        resizeWindow(1000, 700);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        // Both openers capture this fixture, so TearDown must clear them before it is destroyed.
        UrlLaunchUtil::setOpenerForTesting([this](const QUrl& u) {
            // Recorded before the result is returned, so a link counts as tried even when
            // browserWorks is false.
            openedUrls << u.toString();
            return browserWorks;
        });
        FolderLaunchUtil::setOpenerForTesting([this](const QString& folder) {
            openedFolders << folder;
            if (onFolderOpened) {
                onFolderOpened(folder);
            }
            return true;
        });
    }
    // The overlay is emptied and detached while its window still exists; only then is the window
    // destroyed.
    void TearDown() override {
        UrlLaunchUtil::setOpenerForTesting({});
        FolderLaunchUtil::setOpenerForTesting({});
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        SyncUtil::install(nullptr);
        ThemeUtil::setDarkModeForTesting(false);
        QApplication::setPalette(_appPalette);
        ShellTest::TearDown();
    }
    // The shared peer stays the API server; the about tab's settings come from the overrides.
    void writeDeployment(const Json& overrides) {
        Json config = {{"apiBaseUrl", JsonUtil::s(peer().baseUrl())},
                       {"webSiteUrl", "https://www.tavlio.test/"},
                       {"requestSignatureSuffix", HttpTestPeer::testSignatureSuffix},
                       {"webSiteDisplayAddress", "www.tavlio.test"},
                       {"weiboUrl", "https://weibo.test/tavlio"},
                       {"weiboName", "Tavlio官方"},
                       {"wechatAccountName", "Tavlio码字"},
                       {"copyrightHolder", "Tavlio工作室"}};
        // An override replaces the default with the same key, and a new key is added.
        for (auto it = overrides.begin(); it != overrides.end(); ++it) {
            config[it.key()] = it.value();
        }
        const QString path = deploymentDir.filePath(QStringLiteral("tavlio-deployment.json"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(JsonUtil::dump(config)));
        // Closing writes out the buffered text, which loadFrom reads on the next line.
        f.close();
        DeploymentConfig::loadFrom(path);
    }
    void resizeWindow(int w, int h) {
        window->resize(w, h);
        // The dialogs take the window size from PcScreenUtil, so it has to change together with
        // the widget.
        PcScreenUtil::instance().setWindowSize(QSize(w, h));
    }
    void useTheme(bool dark) { tvlo::test::useTheme(window.get(), dark); }
    OverlayManager& overlay() { return OverlayManager::instance(); }
    QWidget* topContent() {
        auto d = overlay().dialogs();
        return d.isEmpty() ? nullptr : d.last()->content();
    }
    template <class T = QWidget> T* find(const QString& name) {
        QWidget* top = topContent();
        // findChild searches descendants only, so the content widget itself is checked first.
        if (top && top->objectName() == name) {
            return dynamic_cast<T*>(top);
        }
        return top ? top->findChild<T*>(name) : nullptr;
    }
    void click(QWidget* w) {
        // A null widget fails the test but ends only this helper; the caller carries on.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
    }
    // Lets the overlay's open or close animation and the queued work finish.
    void settle() {
        advance(250);
        pump();
    }

    QTemporaryDir deploymentDir;
    std::unique_ptr<QWidget> window;
    QStringList openedUrls;
    QStringList openedFolders;
    std::function<void(const QString&)> onFolderOpened;
    bool browserWorks = true;

private:
    QPalette _appPalette;
};
