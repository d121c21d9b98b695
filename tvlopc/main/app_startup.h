#pragma once
// Start-up of the application: the entry's error net and the ordered start-up steps. Every
// step is a virtual of StartupServices so that a test can record the order or make a step
// fail; the standard services do the real work.
#include <QPointer>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

class AppWindow;

class StartupServices {
public:
    virtual ~StartupServices() = default;

    // ---- entry ----
    virtual void installConsoleSanitizer();
    virtual void createPackageInfo();
    virtual void configureLogging();
    virtual void initLongLog();
    virtual void createClientErrorReporter();
    virtual void hookFrameworkErrors();

    // ---- start-up, in order ----
    virtual bool isTitleBarProcess(const QStringList& args);
    virtual void runTitleBar();
    virtual void initBinding();
    virtual void initPlatform();
    virtual QCoro::Task<void> initializeLogStorage();
    virtual QCoro::Task<void> setupWindowSize();
    virtual QCoro::Task<void> unregisterAllHotKeys();
    virtual QCoro::Task<void> initSettings();
    virtual void skipTrayIcon();
    virtual QCoro::Task<void> initDevice();
    virtual QCoro::Task<void> initPackage();
    virtual void loadAccountCache();
    virtual QCoro::Task<void> initClientErrorReporter(bool confirmed);
    virtual void createNetworkState();
    virtual void createSyncEngine();
    virtual void createTrashManager();
    virtual void initHud();
    virtual QCoro::Task<void> refreshAllFontList();
    virtual QCoro::Task<void> applyCachedDynamicFont();
    virtual QCoro::Task<void> initMemoEditorSettings();
    virtual void startRandomNames();
    virtual void createKeyboardSounds();
    virtual void putGlobalLogic();
    virtual void showRoot();
    virtual QCoro::Task<void> waitFirstFrame();
    virtual void showWindow();

    virtual void warn(const QString& line);

    // The main window (created hidden at the entry).
    AppWindow* window() const;
    void setWindow(AppWindow* window);

private:
    QPointer<QWidget> _window;
};

class AppStartup {
public:
    // The entry: installs the error net, then runs realRunApp inside it. Completes when
    // start-up has finished; a failure has been recorded and logged by then.
    static QCoro::Task<void> main(QStringList args, StartupServices& services);
    static QCoro::Task<void> realRunApp(QStringList args, StartupServices& services);
    // The normal window size of a display: 1150 x 800 within its working area (height - 100).
    static QSize normalWindowSize(QSize display);
    static void putGlobalLogic();
};
