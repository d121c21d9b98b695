/*
 * Brings the application up in one chain of coroutines. main() first sets up console, logging and
 * error routes, then realRunApp() awaits the numbered steps on StartupServices in order, from log
 * storage and settings to device, account and sync. putGlobalLogic() creates the app-wide
 * controllers and fills the hooks through which lower layers open dialogs; only then is the root
 * widget built, rendered once off screen and shown. A std::exception from log storage or the error
 * reporter is logged and passed over, while one from another step ends the sequence and goes to
 * ErrorZone::uncaught.
 */
#include "main/app_startup.h"

#include "pages/book/dialogs/editor_random_name_dialog.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/speech_session_backend.h"
#include "pages/book/widgets/speech/speech_session_packages.h"
#include "services/speech/speech_download_service.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/book/mind_maps/utils/book_mind_map_image_export_util.h"

#include "data/http/device_util.h"
#include "data/http/network_state_util.h"
#include "generated/json/json_console.h"
#include "pages/book/logics/editor_config_logic.h"
#include "services/error_log/client_error_log_util.h"
#include "utils/image/image_cache_util.h"
#include "utils/log/long_log_util.h"
#include "utils/log_util.h"
#include "utils/motion_preferences.h"

#include "data/account/account.h"
#include "event/event_bus.h"
#include "main/my_app.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "pages/book/menu/book_menu_time_dialog.h"
#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "pages/circle/pictures/circle_image_markup_editor_dialog.h"
#include "services/community/circle_post_media.h"
#include "pages/circle/members/circle_member_kit.h"
#include "pages/circle/members/circle_user_profile_dialog.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/main/dialogs/invite_dialog.h"
#include "pages/youth_home/utils/youth_login.h"
#include "pages/main/login_dialog.h"
#include "pages/main/main_page.h"
#include "pages/main/sms_verify_dialog.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "pages/memo/widgets/memo_readonly_viewer.h"
#include "pages/memo/memo_editor_settings.h"
#include "pages/settings/app_lock_control.h"
#include "pages/spelling/room_invitation_logic.h"
#include "pages/spelling/spelling_danmaku_manager.h"
#include "pages/spelling/spelling_global_entry.h"
#include "pages/spelling/spelling_mid_join_dialog.h"
#include "pages/spelling/dialogs/spelling_record_dialog.h"
#include "pages/spelling/dialogs/spelling_setting_dialog.h"
#include "pages/spelling/spelling_page.h"
#include "pages/spelling/spelling_page_content.h"
#include "pages/spelling/spelling_rank_dialog.h"
#include "pages/spelling/spelling_room_dialog.h"
#include "services/rooms/spelling_logic.h"
#include "pages/statistic/dialogs/code_word_plan_conflict_dialog.h"
#include "platform/keep_awake/keep_awake.h"
#include "utils/memory_trim.h"
#include "platform/motion/desktop_motion.h"
#include "platform/router/service_locator.h"
#include "platform/window/window_manager.h"
#include "services/hot_key/hot_key_util.h"
#include "services/sound/keyboard_sound_manager.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "services/visibility/content_visibility_backend.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log/shell_log.h"
#include "utils/package_util.h"
#include "utils/pc_screen_util.h"
#include "utils/platform_util.h"
#include "utils/theme_util.h"
#include "widget/lock_dialog_kit.h"

#include "platform/desktop_kiosk_mode/kiosk_window_adapter.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTimer>
#include <qcoro/qcorotimer.h>

namespace {
const QString kTitleBarArg = QStringLiteral("--tvlo-title-bar");
}

AppWindow* StartupServices::window() const {
    // The unchecked cast relies on setWindow() storing an AppWindow. Null comes through as null,
    // and showRoot() and waitFirstFrame() test for it.
    return static_cast<AppWindow*>(_window.data());
}
// Call this before main() starts, since showRoot() does nothing without a window. The kiosk
// adapter is given a lookup instead of the pointer, so it works on the window the manager holds at
// that moment.
void StartupServices::setWindow(AppWindow* w) {
    _window = w;
    WindowManager::instance().setWindow(w);
    // The writing lock's full screen is carried out on the window the manager holds.
    DesktopKioskMode::setPlatform(
        std::make_unique<KioskWindowAdapter>([] { return WindowManager::instance().window(); }));
}

void StartupServices::installConsoleSanitizer() {
    LogUtil::installGlobalConsoleSanitizer();
    JsonConsole::setSink([](const QString& line) { LogUtil::consolePrint(line); });
}
void StartupServices::createPackageInfo() {
    // Only brings the object into being; its data is loaded by init() in step 10, which is why
    // later readers test isInitialized().
    PackageUtil::instance();
}
// Level and file output are chosen before the numbered steps begin; the storage itself is prepared
// later, by initializeLogStorage().
void StartupServices::configureLogging() {
    LogUtil::setEnabled(true);
    LogUtil::setMinimumLevel(LogUtil::levelInfo);
    LogUtil::setWriteToFile(true);
}
void StartupServices::initLongLog() {
    LongLogUtil::init(false);
}
// Connects both kinds of ErrorZone error to the reporter before the numbered steps run. The
// reporter's own init() waits for step 12, because it needs the stored agreement flag, so errors
// can be handed to it before init() has run.
void StartupServices::createClientErrorReporter() {
    ClientErrorLogUtil::instance();
    ErrorZone::setRecorders(
        [](const QString& error, const QString& stack) {
            ClientErrorLogUtil::instance().recordUncaughtError(error, stack);
        },
        [](const QString& error, const QString& stack) {
            FrameworkErrorReport report;
            report.library = QStringLiteral("qt");
            report.error = error;
            // Without a stack the field keeps its default instead of being assigned an empty text.
            if (!stack.isEmpty()) {
                report.stackTrace = stack;
            }
            ClientErrorLogUtil::instance().recordFrameworkError(report);
        });
}

void StartupServices::hookFrameworkErrors() {
    // An exception handed over by the event bus takes the same route as one caught in the
    // application's notify() override.
    EventBus::setErrorHandler([](const std::exception_ptr& e) { ErrorZone::frameworkError(e); });
}

bool StartupServices::isTitleBarProcess(const QStringList& args) {
    // Matches a whole argument only: "--tvlo-title-bar" counts, "--tvlo-title-bar=1" does not.
    return args.contains(kTitleBarArg);
}
void StartupServices::runTitleBar() {}

void StartupServices::initBinding() {
    // The article videos' player library is loaded by the learning centre when it plays one.
}
void StartupServices::initPlatform() {
    PlatformUtil::init();
    // This is the font start-up begins with; applyCachedDynamicFont() follows in step 17, still
    // before any page is built.
    ThemeUtil::applyApplicationFont();
}

QCoro::Task<void> StartupServices::initializeLogStorage() {
    // The staging folder is cleared only after the storage was prepared without an exception. A
    // std::exception from either call is caught in realRunApp(), which warns and goes on.
    co_await LogUtil::initializeStorage();
    // What an earlier run staged for an upload or a share is of no use any more, even after a crash.
    QCoro::Task<void> clearing = FileUtil::clearStagingFolder();
    co_await clearing;
}

QCoro::Task<void> StartupServices::setupWindowSize() {
    // Used only when Qt reports no primary screen. Otherwise the whole screen size, in
    // device-independent pixels and with desktop panels included, goes to normalWindowSize().
    QSize display(1150, 900);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        display = screen->size();
    }
    const QSize size = AppStartup::normalWindowSize(display);
    WindowManager::instance().applyOptions(size, size);
    // Nothing is awaited here; co_return keeps the function a coroutine, so it is awaited like the
    // other steps and an exception in its body surfaces at that await.
    co_return;
}

QCoro::Task<void> StartupServices::unregisterAllHotKeys() {
    QCoro::Task<void> removed = HotKeyUtil::instance().unregisterAll();
    co_await removed;
}
QCoro::Task<void> StartupServices::initSettings() {
    // Comes before anything that reads a setting: the theme callbacks below, the agreement flag of
    // step 12 and the isInitialized() tests in putGlobalLogic(). The hot-key migration is awaited
    // too, so it has finished before step 21 creates the controllers.
    co_await HiveUtil::init();
    QCoro::Task<void> hotKeys = HotKeyUtil::migrateStoredDefaults();
    co_await hotKeys;
    // Both callbacks use the same key, so a mode written by one run is read back by the next.
    ThemeUtil::setModeStore(
        [] { return HiveUtil().getBool(QString::fromLatin1(ThemeUtil::darkModeKey)); },
        [](bool dark) { return HiveUtil().setBool(QString::fromLatin1(ThemeUtil::darkModeKey), dark); });
}
void StartupServices::skipTrayIcon() {}
QCoro::Task<void> StartupServices::initDevice() {
    co_await DeviceUtil::instance().init();
}
QCoro::Task<void> StartupServices::initPackage() {
    if (!PackageUtil::instance().isInitialized()) { // start-up runs once per process; tests run it again
        PackageUtil::instance().init();
    }
    co_return;
}
void StartupServices::loadAccountCache() {
    // Spawned instead of awaited, so a slow cache does not hold up the window. The steps that
    // follow cannot count on the account being loaded.
    ErrorZone::spawn(Account::instance().loadCache());
}
QCoro::Task<void> StartupServices::initClientErrorReporter(bool confirmed) {
    co_await ClientErrorLogUtil::instance().init(confirmed);
}
void StartupServices::createNetworkState() {
    NetworkStateUtil& network = NetworkStateUtil::instance();
    // The slot cannot await a coroutine, so the toast is spawned. With the sender also as context,
    // the connection lasts exactly as long as the network object.
    QObject::connect(&network, &NetworkStateUtil::toastRequested, &network,
                     [](const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); });
}
void StartupServices::createSyncEngine() {
    // The engine's first visibility sync already runs on the account's backend.
    ContentVisibilityBackend::install(std::make_unique<ContentVisibilityServiceBackend>());
    SyncUtil::create();
}
void StartupServices::createTrashManager() {
    TrashUtil::instance();
}
void StartupServices::initHud() {
    HUDUtil::init();
}
QCoro::Task<void> StartupServices::refreshAllFontList() {
    co_await ThemeUtil::refreshAllFontList();
}
QCoro::Task<void> StartupServices::applyCachedDynamicFont() {
    co_await ThemeUtil::applyCachedDynamicFont();
}
QCoro::Task<void> StartupServices::initMemoEditorSettings() {
    // Memo pictures in the read-only viewer of other screens, before the memo page is ever opened.
    MemoReadonlyViewer::setImageEmbedFactory(
        [](const QList<MemoAssetEntity>& assets) { return MemoImageEmbedBuilder(assets).build(); });
    QCoro::Task<void> init = MemoEditorSettings::instance().initialize();
    co_await init;
}
void StartupServices::startRandomNames() {
    // The name table is filled the first time a name is asked for (every reader awaits
    // RandomNameUtil::ensureInitialized): its parse, its database and its writes stay off the
    // start-up road.
}
void StartupServices::createKeyboardSounds() {
    KeyboardSoundManager::instance();
}
void StartupServices::putGlobalLogic() {
    AppStartup::putGlobalLogic();
}
void StartupServices::showRoot() {
    if (AppWindow* w = window()) {
        // The package name is there once step 10 has run; without it the title falls back to the
        // name AppIdentity::apply() set, "Tavlio".
        w->setWindowTitle(PackageUtil::instance().isInitialized() ? PackageUtil::instance().appName()
                                                                  : QCoreApplication::applicationName());
        // Built after putGlobalLogic(), so widgets created from here on can find the controllers
        // in the service locator.
        w->setRoot(new MyApp());
    }
}
QCoro::Task<void> StartupServices::waitFirstFrame() {
    if (AppWindow* w = window()) {
        // Lay out and paint the whole tree once off screen, so the first frame the user sees
        // is complete.
        w->ensurePolished();
        // A hidden window would otherwise put its layout off until it is shown; activate() works
        // out the geometry now, before the rendering.
        if (w->layout()) {
            w->layout()->activate();
        }
        // The picture itself is dropped; only the work that painting forces on the child widgets
        // is wanted.
        QPixmap frame(w->size());
        w->render(&frame);
    }
    // A timer of 0 ms fires once the events already waiting have been handled, so what building
    // the pages posted is dealt with before the window appears. This wait happens even when there
    // is no window.
    QTimer tick;
    tick.setSingleShot(true);
    tick.start(0);
    co_await tick;
}
void StartupServices::showWindow() {
    WindowManager::instance().showAndFocus();
}
void StartupServices::warn(const QString& line) {
    ShellLog::w(line);
}

QSize AppStartup::normalWindowSize(QSize display) {
    return PcScreenUtil::getNormalWindowSize(display);
}

// The order inside matters: the hooks set for a controller are in place before its onInit() runs,
// and a controller is created before the one that takes it as an argument. Running this again
// overwrites the hooks with equal ones.
void AppStartup::putGlobalLogic() {
    ServiceLocator& locator = ServiceLocator::instance();
    // Registered controllers start at once, as a page's own controllers do.
    // The display stays awake while "屏幕常亮" is on; animations follow the desktop's setting.
    EditorConfigLogic::platformHooks().keepScreenAwake = [](bool on) { KeepAwake::instance().setActive(on); };
    EditorConfigLogic::platformHooks().networkImageBytes = [](QString key) {
        return LoadNetworkImageUtil::getBytes(std::move(key));
    };
    DesktopMotion::follow([](bool reduce) { MotionPreferences::setReduceMotion(reduce); });
    // The locator takes ownership; the raw pointer is kept just to start the controller.
    EditorConfigLogic* editorConfig = locator.put(std::make_unique<EditorConfigLogic>());
    // Without an open settings store the controller is registered but not started, and the same
    // test guards the two controllers below.
    if (HiveUtil::isInitialized()) {
        editorConfig->onInit();
    }
    // The room logic opens page dialogs through these hooks and so needs no knowledge of the
    // pages. This is a reference to the shared set, so showRoomDialog, which is added after the
    // controller exists, takes effect as well.
    SpellingLogic::ViewHooks& rooms = SpellingLogic::viewHooks();
    rooms.showRankDialog = [](qint64 roomId) { SpellingRankDialog::show(roomId); };
    rooms.setGlobalEntryVisible = [](bool visible) {
        visible ? SpellingGlobalEntry::instance().show() : SpellingGlobalEntry::instance().dismiss();
    };
    rooms.startDanmaku = [] { SpellingDanmakuManager::instance().start(); };
    rooms.clearDanmaku = [] { SpellingDanmakuManager::instance().clear(); };
    rooms.syncDanmakuRoomState = [] { SpellingDanmakuManager::instance().syncRoomState(); };
    rooms.handleEntryNotice = [](const RoomEntryNoticeEntity& notice) {
        SpellingDanmakuManager::instance().handleEntryNotice(notice);
    };
    rooms.confirmMidJoin = [](RoomJoinPreviewEntity preview, RoomJoinReload reload, std::function<bool()> relevant) {
        return SpellingMidJoinDialog::show(std::move(preview), std::move(reload), std::move(relevant));
    };
    SpellingLogic* spelling = locator.put(std::make_unique<SpellingLogic>());
    // Can be set only now, because it captures the controller, yet it still precedes onInit(). The
    // captured pointer is valid for as long as the locator keeps the controller.
    rooms.showRoomDialog = [spelling] { SpellingRoomDialog::show(*spelling); };
    if (HiveUtil::isInitialized()) {
        spelling->onInit();
    }
    // Set before the invitation logic is created, so its first check for a pending app lock
    // already gets an answer from the main page.
    RoomInvitationLogic::appLockPending() = [] { return MainPage::isAppLockPending(); };
    // Takes the room controller in its constructor, which fixes the order of the two.
    RoomInvitationLogic* invitations = locator.put(std::make_unique<RoomInvitationLogic>(*spelling));
    if (HiveUtil::isInitialized()) {
        invitations->onInit();
    }
    // Dialogs of lower layers that ask for a sign-in reach it through their hooks.
    BookMenuTimeDialog::loginDialog() = [](QString tag) { return LoginDialog::show(std::move(tag)); };
    // Such an accessor gives back a reference to the stored callback, so assigning to the call
    // replaces it. Hooks with a tag pass it on to the dialog; those without a parameter leave
    // show() to its default.
    EditorRandomNameDialog::loginDialog() = [](QString tag) { return LoginDialog::show(std::move(tag)); };
    SyncUtil::loginDialog() = [] { return LoginDialog::show(); };
    BookGlobalSearchAccess::loginDialog() = [](QString tag) { return LoginDialog::show(std::move(tag)); };
    BookMindMapImageExportUtil::loginDialog() = [](QString tag) { return LoginDialog::show(std::move(tag)); };
    ContentVisibilityServiceBackend::loginDialog() = [](QString tag) { return LoginDialog::show(std::move(tag)); };
    TextSmartCorrectionLogic::loginDialog() = [] { return LoginDialog::show(); };
    SpellingPageContent::loginDialog() = [] { return LoginDialog::show(); };
    SpellingPage::recordDialog() = [] { SpellingRecordDialog::show(); };
    SpellingPage::settingDialog() = [] { SpellingSettingDialog::show(); };
    LearningArticleActions::loginDialog() = [] { return LoginDialog::show(); };
    YouthLogin::loginDialog() = [](QString tag) { return LoginDialog::show(std::move(tag)); };
    // The dialog accepts a missing file, but this hook always supplies one, hence the explicit
    // optional.
    CirclePostImageService::markupEditor() = [](QString localFile, QString storageKey) {
        return CircleImageMarkupEditorDialog::show(std::optional<QString>(std::move(localFile)),
                                                   std::move(storageKey));
    };
    // The member dialogs open posts in the detail dialog.
    CircleMemberPostDetail::opener() = [](const CirclePostDetailOpening& opening) {
        // A new object for each opening, so no flag or callback is carried over from the post
        // opened before.
        CirclePostDetailDialog dialog;
        dialog.postId = opening.postId;
        dialog.scrollToComments = opening.scrollToComments;
        dialog.manageMode = opening.manageMode;
        dialog.onChanged = opening.onChanged;
        dialog.onListChanged = opening.onListChanged;
        dialog.onTopicSelected = opening.onTopicSelected;
        // The wrapper below is itself a non-empty function. Without this test the dialog would see
        // a callback even when the opener gave none, and calling it would run into the empty one.
        if (opening.onPostChanged) {
            dialog.onPostChanged = [changed = opening.onPostChanged](CirclePostDetailRecord post) {
                // The record may be null while the opener expects an optional entity: null becomes
                // nullopt, and otherwise the entity is copied out.
                changed(post ? std::optional<CirclePostEntity>(*post) : std::nullopt);
            };
        }
        dialog.show();
    };
    InviteDialogContent::profileOpener() = [](qint64 userId) {
        CircleUserProfileDialog{userId, {}, {}}.show();
    };
    SyncUtil::codeWordPlanConflictPrompt() = [](CodeWordPlanEntity local, CodeWordPlanEntity cloud) {
        return CodeWordPlanConflictDialog::show(std::move(local), std::move(cloud));
    };
    // The lambda captures nothing, which matters for a coroutine: captures live in the lambda
    // object and not in the coroutine frame, so they could be gone after a suspension.
    SyncUtil::statisticSaver() = []() -> QCoro::Task<void> {
        // Looked up at each call and not remembered, because the bottom bar need not exist. With
        // none registered the task completes without saving anything.
        if (auto* bottomBar = ServiceLocator::instance().find<EditorBottomBarLogic>()) {
            QCoro::Task<void> statistic = bottomBar->saveStatistic();
            co_await statistic;
        }
    };
    LockDialogKit::forgotPasswordHandler() = [] {
        SmsVerifyDialog sms;
        sms.type = SmsVerifyDialog::purposeRemoveAppLock;
        ErrorZone::spawn(sms.show());
    };
    AppLockControl::install();
    // Read-aloud: the sidebar opens its sessions through this backend.
    SpeechSession::install(std::make_unique<SpeechSessionBackend>());
    // Sessions take the user's voice-package store from the one service; the panel reads the
    // packages and previews through the session. Nothing is made before a panel opens.
    SpeechSession::setStoreSource([](SpeechApi api, SpeechCatalogEntity catalog, int generation) {
        return SpeechDownloadService::instance().acquire(std::move(api), std::move(catalog), generation);
    });
    SpeechSessionPackages::install();
}

// The services are held by reference across every suspension, so the caller must keep them alive
// until the task ends; the entry declares them outside the event loop. The arguments are taken by
// value and live in this coroutine's frame.
QCoro::Task<void> AppStartup::realRunApp(QStringList args, StartupServices& s) {
    if (s.isTitleBarProcess(args)) { // 1
        s.runTitleBar();
        co_return;
    }
    s.initBinding();  // 2
    s.initPlatform(); // 3
    // The application can run without its log folder, so a std::exception here costs only a
    // warning. An exception of another type still ends start-up through main().
    try {             // 4
        co_await s.initializeLogStorage();
    } catch (const std::exception& e) {
        s.warn(QStringLiteral("初始化本地日志目录失败，不阻塞启动: ") + QString::fromUtf8(e.what()));
    }
    // Done long before the root exists, so the off-screen rendering of step 23 already uses the
    // size chosen here.
    co_await s.setupWindowSize();      // 5
    co_await s.unregisterAllHotKeys(); // 6
    co_await s.initSettings();         // 7
    s.skipTrayIcon();                  // 8
    co_await s.initDevice();           // 9
    co_await s.initPackage();          // 10
    s.loadAccountCache();              // 11, not awaited
    try {                              // 12
        // Needs the settings store of step 7. A missing value counts as not agreed, and because
        // the read sits inside the try, a std::exception from it is only a warning as well.
        const bool agreed = HiveUtil().getBool(QStringLiteral("isConfirmAgreement"), false);
        co_await s.initClientErrorReporter(agreed);
    } catch (const std::exception& e) {
        s.warn(QStringLiteral("初始化客户端错误日志失败，不阻塞启动: ") + QString::fromUtf8(e.what()));
    }
    s.createNetworkState();          // 13
    s.createSyncEngine();            // 14
    s.createTrashManager();          // 15
    s.initHud();                     // 16
    // The list is refreshed before the cached font is applied, and both are awaited before the
    // pages are built, so widgets are created after the font is settled.
    co_await s.refreshAllFontList(); // 17
    co_await s.applyCachedDynamicFont();
    co_await s.initMemoEditorSettings(); // 18
    s.startRandomNames();                // 19
    s.createKeyboardSounds();            // 20
    // From here the order is strict: controllers before the widgets that look them up, the root
    // before its rendering, the rendering before the window is shown.
    s.putGlobalLogic();                  // 21
    s.showRoot();                        // 22
    co_await s.waitFirstFrame();         // 23
    s.showWindow();                      // 24
    // What start-up built and dropped (the font list, the first queries) goes back to the system.
    MemoryTrim::soon();
}

// The calls ahead of the try block are plain synchronous ones that lay the log and error routes
// the handler below depends on. They are not covered by it themselves.
QCoro::Task<void> AppStartup::main(QStringList args, StartupServices& s) {
    s.installConsoleSanitizer();
    s.createPackageInfo();
    s.configureLogging();
    s.initLongLog();
    s.createClientErrorReporter();
    s.hookFrameworkErrors();
    try {
        co_await realRunApp(std::move(args), s);
    } catch (...) {
        // A step that throws past realRunApp() ends the sequence: no later step runs, and the
        // exception is reported here instead of travelling on to the spawned task.
        ErrorZone::uncaught(std::current_exception());
    }
}
