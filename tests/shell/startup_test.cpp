/*
 * Runs the real start-up and exit sequences with their steps recorded, and checks both the order
 * and the state left behind. For the start, RecordingServices notes each step and then passes it
 * on to StartupServices, so the store, the window and the main page really come up. For the exit,
 * one set of tests replaces the steps with ones that can be told to fail, while others run the
 * default steps against a registered save callback and a fake writing lock. Much of the state is
 * process-wide, so the fixtures and tests put back what they change. Window sizing and Qt's own
 * translations are checked separately.
 */
#include "main/app_entry.h"
#include "main/app_exit_util.h"
#include "main/app_startup.h"
#include "pages/book/logics/editor_top_bar_logic.h"
#include "utils/pending_save_util.h"
#include "data/local/mapper/name/name_db.h"
#include "main/my_app.h"
#include "pages/main/main_page.h"
#include "widget/account_refresh.h"
#include "widget/elided_text_view.h"
#include "platform/window/window_manager.h"
#include "shell_fixture.h"
#include "support/png_capture.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileInfo>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QPointer>
#include <QGuiApplication>
#include <QTranslator>

namespace {
// Defines an override that logs the step under its own method name and then runs the real step, so
// the strings in kOrder must match the method names exactly.
#define REC_VOID(name)                 \
    void name() override {             \
        order << #name;                \
        StartupServices::name();       \
    }
// The same for coroutine steps. The real step is awaited, so this one finishes after it and an
// exception from it travels on to the caller.
#define REC_TASK(name)                          \
    QCoro::Task<void> name() override {         \
        order << #name;                         \
        co_await StartupServices::name();       \
    }

// Steps that return a value, take an argument or look at the window are written out by hand; the
// others come from the two macros. Warnings have their own list, which keeps the order comparable
// between a healthy start and one that warns.
class RecordingServices : public StartupServices {
public:
    QStringList order;
    QStringList warnings;
    REC_VOID(installConsoleSanitizer)
    REC_VOID(createPackageInfo)
    REC_VOID(configureLogging)
    REC_VOID(initLongLog)
    REC_VOID(createClientErrorReporter)
    REC_VOID(hookFrameworkErrors)
    bool isTitleBarProcess(const QStringList& args) override {
        order << "isTitleBarProcess";
        return StartupServices::isTitleBarProcess(args);
    }
    REC_VOID(runTitleBar)
    REC_VOID(initBinding)
    REC_VOID(initPlatform)
    REC_TASK(initializeLogStorage)
    REC_TASK(setupWindowSize)
    REC_TASK(unregisterAllHotKeys)
    REC_TASK(initSettings)
    REC_VOID(skipTrayIcon)
    REC_TASK(initDevice)
    REC_TASK(initPackage)
    REC_VOID(loadAccountCache)
    QCoro::Task<void> initClientErrorReporter(bool confirmed) override {
        // The flag becomes part of the entry: false is logged as "initClientErrorReporter(0)", the
        // form kOrder expects.
        order << QStringLiteral("initClientErrorReporter(%1)").arg(confirmed);
        co_await StartupServices::initClientErrorReporter(confirmed);
    }
    REC_VOID(createNetworkState)
    REC_VOID(createSyncEngine)
    REC_VOID(createTrashManager)
    REC_VOID(initHud)
    REC_TASK(refreshAllFontList)
    REC_TASK(applyCachedDynamicFont)
    REC_TASK(initMemoEditorSettings)
    REC_VOID(startRandomNames)
    REC_VOID(createKeyboardSounds)
    REC_VOID(putGlobalLogic)
    REC_VOID(showRoot)
    QCoro::Task<void> waitFirstFrame() override {
        order << "waitFirstFrame";
        // Read before the wait begins, so it tells whether the window was already visible ahead of
        // its first frame.
        visibleBeforeFrame = window()->isVisible();
        co_await StartupServices::waitFirstFrame();
    }
    REC_VOID(showWindow)
    void warn(const QString& line) override {
        warnings << line;
        StartupServices::warn(line);
    }
    // Starts as true, so a start-up that does not reach waitFirstFrame fails the check instead of
    // passing by default.
    bool visibleBeforeFrame = true;
};

// The order of a normal start. runTitleBar is left out because it belongs to the other branch,
// taken when isTitleBarProcess says yes. The first six entries come before that decision, and the
// title-bar test skips them by this count.
const QStringList kOrder = {
    "installConsoleSanitizer", "createPackageInfo", "configureLogging", "initLongLog",
    "createClientErrorReporter", "hookFrameworkErrors",
    // start-up steps 1 to 24
    "isTitleBarProcess", "initBinding", "initPlatform", "initializeLogStorage", "setupWindowSize",
    "unregisterAllHotKeys", "initSettings", "skipTrayIcon", "initDevice", "initPackage", "loadAccountCache",
    "initClientErrorReporter(0)", "createNetworkState", "createSyncEngine", "createTrashManager", "initHud",
    "refreshAllFontList", "applyCachedDynamicFont", "initMemoEditorSettings", "startRandomNames",
    "createKeyboardSounds", "putGlobalLogic", "showRoot", "waitFirstFrame", "showWindow"};

// Adds a window and recording services to the shell fixture. The services get a plain pointer to
// the window, which the fixture owns.
class StartupTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        HiveUtil::closeForTesting();  // start-up opens the store itself
        // These flags belong to the process and would otherwise carry over from an earlier test.
        MainPage::resetProcessFlagsForTesting();
        window = std::make_unique<AppWindow>();
        services.setWindow(window.get());
    }
    void TearDown() override {
        // The window goes first, while the settings store and the locator that the base class
        // shuts down are still there for its pages.
        window.reset();
        ShellTest::TearDown();
    }
    std::unique_ptr<AppWindow> window;
    RecordingServices services;
};
}  // namespace

TEST_F(StartupTest, RunsEveryStepInOrderAndShowsTheWindowAfterTheFirstFrame) {
    tvlo::test::runSync(AppStartup::main({"tavlio"}, services));
    EXPECT_EQ(services.order, kOrder);
    EXPECT_TRUE(services.warnings.isEmpty());
    EXPECT_FALSE(services.visibleBeforeFrame);
    EXPECT_TRUE(window->isVisible());
    ASSERT_NE(window->root(), nullptr);
    EXPECT_EQ(window->root()->router()->currentRouteName(), "/");
    EXPECT_NE(window->findChild<MainPage*>(), nullptr);
    EXPECT_TRUE(HiveUtil::isInitialized());
}

TEST_F(StartupTest, WhatTheFirstWindowDoesNotShowWaitsForItsFirstUse) {
    tvlo::test::runSync(AppStartup::main({"tavlio"}, services));
    MainPage* page = window->findChild<MainPage*>();
    ASSERT_NE(page, nullptr);
    // Moves the manual clock on and processes events, so that work merely delayed for a short
    // while would have shown itself before the checks.
    advance(500);
    // Only the writing desk is built; the name table is neither opened nor filled.
    EXPECT_NE(page->tabScope(0)->child(), nullptr);
    for (int tab = 1; tab < MainPage::tabCount; ++tab) {
        EXPECT_EQ(page->tabScope(tab)->child(), nullptr) << tab;
    }
    // startRandomNames has already run as a start-up step, yet it must not have created the
    // database file.
    EXPECT_FALSE(QFileInfo::exists(NameDB::databasePath()));
    // Each tab's page is built when its entry is clicked, once, and kept.
    QList<QWidget*> built;
    // The first round collects the page behind each entry, the second clicks through again and
    // expects the same pointers.
    for (int round = 0; round < 2; ++round) {
        for (int entry = 0; entry < MainPage::tabCount; ++entry) {
            page->clickEntry(entry);
            pump();
            // An entry's position in the bar need not equal its tab index, so the tab is looked
            // up. The list of built pages is indexed by entry, not by tab.
            const int tab = MainLeftBar::entries()[entry].tabIndex;
            QWidget* child = page->tabScope(tab)->child();
            ASSERT_NE(child, nullptr) << tab;
            EXPECT_EQ(child->objectName(), MainPage::tabPageNames()[tab]);
            if (round == 0) {
                built << child;
            } else {
                EXPECT_EQ(child, built[entry]) << "built again: " << tab;
            }
        }
    }
}

TEST_F(StartupTest, AnUnwritableLogFolderGivesOneWarningAndStartUpGoesOn) {
    QFile blocker(appSupport.appSupportPath() + "/tvlo_logs");  // a file where the folder belongs
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    tvlo::test::runSync(AppStartup::main({"tavlio"}, services));
    // Asserted rather than expected, because the next line reads the first element.
    ASSERT_EQ(services.warnings.size(), 1);
    EXPECT_TRUE(services.warnings[0].startsWith("初始化本地日志目录失败，不阻塞启动: "));
    EXPECT_EQ(services.order, kOrder);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(StartupTest, TheTitleBarProcessRunsNothingElse) {
    tvlo::test::runSync(AppStartup::main({"tavlio", "--tvlo-title-bar"}, services));
    // mid(6) drops the six steps before the decision. What remains shows that nothing follows
    // runTitleBar: the store closed in SetUp stays closed and the window stays hidden.
    EXPECT_EQ(services.order.mid(6), (QStringList{"isTitleBarProcess", "runTitleBar"}));
    EXPECT_FALSE(HiveUtil::isInitialized());
    EXPECT_FALSE(window->isVisible());
}

TEST_F(StartupTest, AFailingStepEndsStartUpInTheErrorNet) {
    // Fails in the middle of the sequence. This override does not log itself, so the order shows
    // the failure through the later putGlobalLogic being absent.
    struct Failing : RecordingServices {
        QCoro::Task<void> initMemoEditorSettings() override {
            throw std::runtime_error("备忘录设置损坏");
            // Not reached, but it makes the function a coroutine: the exception is then kept in
            // the task and thrown where start-up awaits it, not at the plain call.
            co_return;
        }
    } failing;
    failing.setWindow(window.get());
    // runSync returns normally here: start-up has caught the exception itself, and the log line is
    // its only trace.
    tvlo::test::runSync(AppStartup::main({"tavlio"}, failing));
    EXPECT_FALSE(failing.order.contains("putGlobalLogic"));
    EXPECT_EQ(countLogs(ShellLog::error, "未捕获异步异常: 备忘录设置损坏"), 1);
}

TEST(NormalWindowSize, FitsTheWorkingArea) {
    // The three cases agree with a width of at most 1150 and a height 100 below the area's: 900
    // gives 800, 800 gives 700 and 768 gives 668. An area narrower than 1150 gives its own width,
    // as 1024 does.
    EXPECT_EQ(AppStartup::normalWindowSize({1440, 900}), QSize(1150, 800));
    EXPECT_EQ(AppStartup::normalWindowSize({1280, 800}), QSize(1150, 700));
    EXPECT_EQ(AppStartup::normalWindowSize({1024, 768}), QSize(1024, 668));
}

TEST(NormalWindowSize, TheShownWindowStaysInsideTheScreensWorkArea) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QWidget window;
    WindowManager& manager = WindowManager::instance();
    // The manager is shared by the process, so its window is remembered and put back at the end.
    // QPointer turns null if that widget is deleted meanwhile.
    QPointer<QWidget> previous = manager.window();
    manager.setWindow(&window);
    // A size worked out from the whole display, larger than the work area the panels leave.
    const QSize tooLarge(area.width() + 200, area.height() + 300);
    manager.applyOptions(tooLarge, tooLarge);
    manager.showAndFocus();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The frame is compared, not the bare widget, so a title bar outside the work area counts as a
    // failure too.
    EXPECT_TRUE(area.contains(window.frameGeometry())) << window.frameGeometry().y() << "+" << window.frameGeometry().height();
    // The minimum has to shrink along with the size, or it would force the window back beyond the
    // area.
    EXPECT_LE(window.minimumHeight(), area.height());
    window.hide();
    manager.setWindow(previous);
}

namespace {
// Replaces every exit step, so nothing real is flushed or destroyed. A step is logged before it
// may throw, which means the failing step itself counts among those that ran. An empty name in
// failing matches no step.
class RecordingExit : public ExitSteps {
public:
    QStringList order;
    QString failing;
    QCoro::Task<void> step(const char* name) {
        order << name;
        if (failing == name) {
            throw std::runtime_error("步骤失败");
        }
        co_return;
    }
    QCoro::Task<void> flushPendingSaves() override { return step("flushPendingSaves"); }
    QCoro::Task<void> releaseWritingLock() override { return step("releaseWritingLock"); }
    QCoro::Task<void> stopSounds() override { return step("stopSounds"); }
    QCoro::Task<void> unregisterHotKeys() override { return step("unregisterHotKeys"); }
    QCoro::Task<void> flushLogs() override { return step("flushLogs"); }
    void destroy() override { order << "destroy"; }
};

// Takes the place of the real lock holder and logs the reason it is released with.
class FakeWritingLock : public EditorTopBarLogic {
public:
    explicit FakeWritingLock(QStringList* log) : log(log) {}
    QCoro::Task<void> releaseLock(QString reason) override {
        *log << "release:" + reason;
        co_return;
    }
    QStringList* log;
};
}  // namespace

// Only leaving the writing lock may fail on the way out; any other failure keeps the window,
// says so, and reaches the caller.
TEST_F(ShellTest, ExitRunsItsStepsInOrderAndStopsWithTheWindowOpenAtAFailureOtherThanTheLock) {
    const QStringList all = {"flushPendingSaves", "releaseWritingLock", "stopSounds", "unregisterHotKeys",
                             "flushLogs", "destroy"};
    // ranSteps counts the steps begun, the failing one included. A null shown means that neither
    // an alert nor an exception is expected. With "stopSounds" failing, 3 steps are logged:
    // flushPendingSaves, releaseWritingLock and stopSounds. With "releaseWritingLock" failing, all
    // 6 are.
    struct Case {
        QString failing;
        int ranSteps;
        const char* shown;
    };
    QWidget host;
    host.resize(1150, 800);
    host.show();
    OverlayManager::instance().attach(&host);
    const Case cases[] = {
        {"", 6, nullptr},
        {"flushPendingSaves", 1, AppExitUtil::saveFailedText},
        {"releaseWritingLock", 6, nullptr},
        {"stopSounds", 3, AppExitUtil::stepFailedText},
        {"flushLogs", 5, AppExitUtil::stepFailedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing.toStdString());
        // Logs and dialogs of the previous case would be counted again, so both are emptied for
        // each case.
        logs.clear();
        OverlayManager::instance().reset();
        RecordingExit steps;
        steps.failing = c.failing;
        bool thrown = false;
        try {
            tvlo::test::runSync(AppExitUtil::destroyWindow(steps));
        } catch (const std::runtime_error& e) {
            // Comparing the text makes sure the caller gets the original error and not another one
            // of the same type.
            thrown = QString::fromUtf8(e.what()) == "步骤失败";
        }
        EXPECT_EQ(steps.order, all.mid(0, c.ranSteps));
        // A failure to leave the lock is logged once like the others, even though it neither stops
        // the exit nor raises an alert.
        EXPECT_EQ(countLogs(ShellLog::error, "关闭窗口前"), c.failing.isEmpty() ? 0 : 1);
        EXPECT_EQ(thrown, c.shown != nullptr);
        pump(10);
        const QList<OverlayEntry*> dialogs = OverlayManager::instance().dialogs();
        if (!c.shown) {
            EXPECT_TRUE(dialogs.isEmpty());
            continue;
        }
        ASSERT_EQ(dialogs.size(), 1);
        EXPECT_EQ(dialogs.last()->tag(), AppExitUtil::failureAlertTag);
        // The view may break the message over several lines, so they are joined before the
        // comparison. The alert is the fixed text followed by the error's own message.
        EXPECT_EQ(dialogs.last()->content()->findChild<ElidedTextView*>("alertMessage")->visibleLines().join(""),
                  QString::fromUtf8(c.shown) + "步骤失败");
    }
    // The host is a local widget, so the overlay is cleared and detached before it goes.
    OverlayManager::instance().reset();
    OverlayManager::instance().attach(nullptr);
}

// A real failed save: the window stays and the edit is still held for the next try.
TEST_F(ShellTest, AFailedFinalSaveKeepsTheWindowAndALaterExitStoresIt) {
    QWidget host;
    host.resize(1150, 800);
    host.show();
    OverlayManager::instance().attach(&host);
    bool diskFull = true;
    QStringList stored;
    // The callback holds references to locals of this test and therefore has to be unregistered
    // before the test returns.
    PendingSaveUtil::registerCallback("editor", [&]() -> QCoro::Task<void> {
        if (diskFull) {
            throw std::runtime_error("database or disk is full");
        }
        stored << "saved";
        co_return;
    });
    EXPECT_THROW(tvlo::test::runSync(AppExitUtil::destroyWindow()), std::runtime_error);
    // The fixture's destroy handler counts the calls: none after the failed save, one after the
    // second exit.
    EXPECT_EQ(destroyed, 0);
    pump(10);
    EXPECT_EQ(OverlayManager::instance().dialogs().size(), 1);
    advance(300);
    tvlo::test::capturePng(&host, QStringLiteral("app_exit_save_failed"));
    diskFull = false;
    // Nothing is registered again in between, so "saved" can come only from the callback that
    // survived the first failure.
    tvlo::test::runSync(AppExitUtil::destroyWindow());
    PendingSaveUtil::unregisterCallback("editor");
    EXPECT_EQ(stored, QStringList{"saved"});
    EXPECT_EQ(destroyed, 1);
    OverlayManager::instance().reset();
    OverlayManager::instance().attach(nullptr);
}

TEST_F(ShellTest, ExitSavesPendingEditsAndLeavesTheWritingLockBeforeTheWindowGoes) {
    QStringList log;
    PendingSaveUtil::registerCallback("editor", [&]() -> QCoro::Task<void> {
        log << "save";
        co_return;
    });
    // The type is given explicitly so that the fake is stored under the base class, the type under
    // which the exit can find it.
    ServiceLocator::instance().put<EditorTopBarLogic>(std::make_unique<FakeWritingLock>(&log));
    // Replaces the fixture's counter, so that the window's end lands in the same log as the save
    // and the release and their order can be compared.
    WindowManager::instance().setDestroyHandlerForTesting([&] { log << "destroy"; });
    tvlo::test::runSync(AppExitUtil::destroyWindow());
    PendingSaveUtil::unregisterCallback("editor");
    EXPECT_EQ(log, (QStringList{"save", "release:app_exit", "destroy"}));
}

TEST(QtTranslations, QtsOwnDialogsSpeakChineseWhateverTheLocale) {
    QTranslator* translator = AppLanguage::installQtTranslations();
    ASSERT_NE(translator, nullptr) << "qt6-translations-l10n is not installed";
    QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel | QDialogButtonBox::Open);
    QFileDialog files;
    // The labels looked up below exist in Qt's own dialog; a native one would not have them.
    files.setOption(QFileDialog::DontUseNativeDialog);
    const QString saveText = buttons.button(QDialogButtonBox::Save)->text();
    const QString cancelText = buttons.button(QDialogButtonBox::Cancel)->text();
    const QString openText = buttons.button(QDialogButtonBox::Open)->text();
    const QString lookIn = files.findChild<QLabel*>("lookInLabel")->text();
    const QString fileName = files.findChild<QLabel*>("fileNameLabel")->text();
    // The texts were copied first, because removing a translator tells the widgets that the
    // language has changed. It is removed before the checks since it applies to the whole
    // application and would affect later tests.
    QCoreApplication::removeTranslator(translator);
    delete translator;
    EXPECT_EQ(saveText, "保存");
    EXPECT_EQ(cancelText, "取消");
    EXPECT_EQ(openText, "打开");
    EXPECT_EQ(lookIn, "查找范围：");
    EXPECT_EQ(fileName, "文件名称(&N)：");
}
