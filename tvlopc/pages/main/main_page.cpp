/*
 * Assembles the main page from the side bar and a stack of six tabs, and starts the work that goes
 * with it: app lock, start-up tasks, delayed checks, event subscriptions and the boss key. The
 * first page of the process passes the lock gate before runStartupTasks(); later pages run it
 * directly. Tab changes go through setCurrentTab(), which keeps the stack, the scopes and the bar
 * in step. Coroutines that touch the page after a wait hold it in a QPointer, because it may be
 * destroyed meanwhile. A close request saves pending work and looks for unsynced data before the
 * window goes.
 */
#include "pages/main/main_page.h"

#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/circle/circle_page.h"
#include "pages/bookshelf/widgets/sync_progress_floating_widget.h"
#include "pages/circle/detail/circle_post_detail_dialog.h"
#include "pages/learning/dialogs/learning_favorite_dialog.h"
#include "pages/learning/dialogs/learning_search_dialog.h"
#include "pages/learning/learning_page.h"
#include "pages/spelling/spelling_page.h"
#include "platform/router/service_locator.h"
#include "services/rooms/spelling_logic.h"
#include "pages/settings/settings_dialog.h"
#include "pages/statistic/dialogs/code_word_rank_dialog.h"
#include "pages/statistic/statistic_page.h"
#include "pages/youth_home/youth_home_page.h"

#include "config/deployment_config.h"
#include "data/account/account.h"
#include "data/http/http.h"
#include "data/socket/socket.h"
#include "entity/app/notice_records.h"
#include "event/events.h"
#include "pages/main/dialogs/activity_notice_dialog.h"
#include "pages/main/dialogs/faq_center_dialog.h"
#include "pages/main/dialogs/points_mall_dialog.h"
#include "pages/main/edit_user_dialog.h"
#include "pages/main/launch_promotion_util.h"
#include "pages/main/login_dialog.h"
#include "pages/main/main_left_bar.h"
#include "pages/main/user_info_dialog.h"
#include "platform/clock/clock.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "services/backup/bak_util.h"
#include "services/hot_key/hot_key_util.h"
#include "services/navigation/app_jump_util.h"
#include "services/sound/keyboard_sound_manager.h"
#include "services/sync/sync_util.h"
#include "services/upgrade/upgrade_util.h"
#include "utils/app_exit_hook.h"
#include "utils/app_lock_util.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log/shell_log.h"
#include "utils/pc_screen_util.h"
#include "utils/pending_save_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "utils/url_launch_util.h"
#include "widget/account_refresh.h"
#include "widget/custom_alert_dialog.h"
#include "widget/digit_password_dialog.h"
#include "widget/gesture_password_dialog.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>

namespace {
// Both flags belong to the process, not to a page, so a page built later skips the lock gate.
bool firstMainPage = true;
// True from the first page's construction until passAppLockGate() lowers it; isAppLockPending()
// shows it to other code.
bool appLockPending = false;

// A boss key another program holds costs the key, not the page.
QCoro::Task<void> registerBossKey() {
    try {
        QCoro::Task<void> registered = HotKeyUtil::instance().registerGlobalHotKey();
        co_await registered;
    } catch (const std::exception& e) {
        ShellLog::w(QStringLiteral("注册全局快捷键失败: ") + QString::fromUtf8(e.what()));
    }
}

// The ids of the notice list, in the order the server sends them.
struct NoticeListReply {
    // Three outcomes are told apart: ok with ids, possibly none; not ok with a message, which
    // refreshNoticeDot() shows as a toast; and not ok with an empty message, an unreadable list,
    // which stays silent.
    bool ok = false;
    QString message;
    QStringList ids;
};

QCoro::Task<NoticeListReply> requestNoticeIds() {
    HttpRequestArgs args;
    // One page of 100 is requested and no further page follows, so the dot is judged by that page
    // alone.
    args.data = Json{{"page", 1}, {"pageSize", 100}, {"order", "DESC"}};
    const API& api = API::getNoticeList();
    const ResponseEntity response = co_await Http::request(api, std::move(args));
    NoticeListReply reply;
    if (!response.isSuccess()) {
        reply.message = response.message;
        co_return reply;
    }
    if (response.data.is_null()) {  // no page: no notices
        reply.ok = true;
        co_return reply;
    }
    try {
        const PageEntity page = PageEntity::fromJson(response.data);
        // Set before ok, so an exception from either parsing step leaves ok false.
        reply.ids = NoticeEntity::seenIds(page.list);
        reply.ok = true;
    } catch (const std::exception& e) {
        // A list that cannot be read leaves the dot as it is; nothing for the writer to act on.
        ShellLog::w(QStringLiteral("通知列表无法读取: %1").arg(QString::fromUtf8(e.what())));
    }
    co_return reply;
}
} // namespace

// The position here is the tab index, which also addresses _scopes and _stack. It is not the order
// of the side bar, where the statistics entry comes sixth but opens tab 1.
const QStringList& MainPage::tabPageNames() {
    static const QStringList names = {
        QStringLiteral("BookshelfContainerPage"), QStringLiteral("StatisticPage"),
        QStringLiteral("SpellingPage"),           QStringLiteral("CirclePage"),
        QStringLiteral("LearningPage"),           QStringLiteral("YouthHomePage")};
    return names;
}

bool MainPage::isAppLockPending() {
    return appLockPending;
}

// Puts both flags back to their values at process start, so the next MainPage goes through the
// lock gate again.
void MainPage::resetProcessFlagsForTesting() {
    firstMainPage = true;
    appLockPending = false;
}

MainPage::MainPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("MainPage"));
    setAutoFillBackground(true);
    // Under the editor the page lives on through a theme switch made there.
    ThemeUtil::follow(this, [this] {
        QPalette pal = palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        setPalette(pal);
    });

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    _leftBar = new MainLeftBar();
    // Below the height its compact form needs, the side bar scrolls instead of overlapping.
    QScrollArea* leftScroll = DialogFrame::transparentScroll(_leftBar, this);
    leftScroll->setObjectName(QStringLiteral("mainLeftBarScroll"));
    // The bar's controls are the Tab stops; the area scrolls to the one that takes the focus.
    leftScroll->setFocusPolicy(Qt::NoFocus);
    // Lets the area hand its own height to the bar, whose resizeEvent() then fits the entries to
    // it. Without this the bar would keep its own size and not follow the window.
    leftScroll->setWidgetResizable(true);
    leftScroll->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    leftScroll->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    row->addWidget(leftScroll);
    _stack = new QStackedWidget();
    _stack->setObjectName(QStringLiteral("mainTabStack"));
    for (int i = 0; i < tabCount; ++i) {
        // Only the writing desk is built now; every other tab's page is built the first time
        // its tab is shown, so its views, requests and fonts stay off the start-up road.
        auto* scope = new AccountRefreshScope(i == 0 ? new BookshelfContainerPage() : nullptr, i == 0);
        // List and stack are filled in the same pass, so one index serves both. A scope without a
        // child marks a page not built yet, which setCurrentTab() tests.
        _scopes.append(scope);
        _stack->addWidget(scope);
    }
    row->addWidget(_stack, 1);
    // Above every tab: created after them, placed by itself.
    _syncProgress = new SyncProgressFloatingWidget(this);
    _leftBar->onEntryClicked = [this](int i) { clickEntry(i); };
    _leftBar->onButtonClicked = [this](int i) { clickButton(i); };
    _leftBar->onAvatarClicked = [this] {
        if (Account::instance().isLogin()) {
            // The avatar is looked up by the object name set in MainLeftBar's constructor; if that
            // name changed, the dialog would be handed null.
            UserInfoDialog(_leftBar->findChild<QWidget*>(QStringLiteral("userAvatar"))).show();
        } else {
            ErrorZone::spawn(LoginDialog::show());
        }
    };

    // The account screens that server-given jumps can open.
    AppJumpUtil::setScreenOpener(AppJumpScreen::editUser, [](qint64) { ErrorZone::spawn(EditUserDialog::show()); });
    // These openers capture no page, so they do not depend on this one being alive when a jump
    // calls them.
    AppJumpUtil::setScreenOpener(AppJumpScreen::login, [](qint64) { ErrorZone::spawn(LoginDialog::show()); });
    AppJumpUtil::setScreenOpener(AppJumpScreen::codeWordRank, [](qint64) { CodeWordRankDialog::show(); });
    AppJumpUtil::setScreenOpener(AppJumpScreen::pointsMall, [](qint64) { PointsMallDialog::show(); });
    AppJumpUtil::setScreenOpener(AppJumpScreen::activityNotice, [](qint64) { ActivityNoticeDialog::show(); });
    AppJumpUtil::setScreenOpener(AppJumpScreen::faqCenter, [](qint64) { FaqCenterDialog(0).show(); });
    CirclePostDetailDialog::installJumpOpener();

    // 1. the gate on the first page of the process, else the start-up tasks
    QPointer<MainPage> self = this;
    if (firstMainPage) {
        firstMainPage = false;
        // Raised in the constructor rather than in the timer's callback, so the lock already
        // counts as pending before the event loop turns. The zero timer lets construction finish
        // before the gate runs.
        appLockPending = true;
        QTimer::singleShot(0, this, [self] {
            if (self) {
                ErrorZone::spawn(self->runAppLockGate());
            }
        });
    } else {
        appLockPending = false;
        QTimer::singleShot(0, this, [self] {
            if (self) {
                ErrorZone::spawn(self->runStartupTasks());
            }
        });
    }
    // 2, 3
    onWindowResize();
    // Paired with removeListener() in the destructor; the onWindow methods below are the
    // callbacks.
    WindowManager::instance().addListener(this);
    // onCloseRequested() handles a close request only while this is set.
    WindowManager::instance().setPreventClose(true);
    // 4. version check and notice dot after 2 s; 5. the automatic backup after 10 s
    auto timer = Clock::instance().singleShot(2000, [self] {
        if (self) {
            UpgradeUtil::checkVersionUpgrade(false);
            ErrorZone::spawn(self->refreshNoticeDot());
        }
    });
    timer.release(); // not cancelled when the page goes away; the callback checks the page
    // isAutoBak() is asked when the timer fires, so a change of the setting within the first ten
    // seconds counts.
    auto backupTimer = Clock::instance().singleShot(10000, [self] {
        if (self && BakUtil::isAutoBak()) {
            // The result is only for the settings tab; the run logs its own failures.
            ErrorZone::spawn([]() -> QCoro::Task<void> {
                QCoro::Task<BookBackupResult> backing = BakUtil::doOnceBak(true);
                co_await std::move(backing);
            }());
        }
    });
    backupTimer.release();
    // 6
    _subscriptions.push_back(eventBus().on<UserInfoUpdatedEvent>([self](const UserInfoUpdatedEvent&) {
        if (self)
            self->_leftBar->refreshUser();
    }));
    // Sign-in, sign-out and updated user info all end in refreshUser(), which reads the account
    // afresh, so the events need to carry no data.
    _subscriptions.push_back(eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        if (self)
            self->_leftBar->refreshUser();
    }));
    _subscriptions.push_back(eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self)
            self->_leftBar->refreshUser();
    }));
    _subscriptions.push_back(eventBus().on<TokenInvalidEvent>([self](const TokenInvalidEvent&) {
        if (self)
            ErrorZone::spawn(self->onTokenInvalid());
    }));
    _subscriptions.push_back(eventBus().on<MainPageTabSwitchEvent>([self](const MainPageTabSwitchEvent& e) {
        // The range test guards setCurrentTab() against an index from outside. The last test makes
        // the page ignore the event that clickEntry() fires after it has already switched.
        if (self && e.index >= 0 && e.index < tabCount && e.index != self->_currentTab) {
            self->setCurrentTab(e.index);
        }
    }));
    _subscriptions.push_back(eventBus().on<HotKeyChangedEvent>([](const HotKeyChangedEvent&) {
        // The lambda has no captures, and must not gain any: its closure is a temporary that is
        // gone when this statement ends, while the coroutine may still be suspended and would read
        // captures from it.
        ErrorZone::spawn([]() -> QCoro::Task<void> {
            // Awaited before registering, so the old key is released before the new one is
            // requested.
            QCoro::Task<void> removed = HotKeyUtil::instance().unregisterAll();
            co_await removed;
            QCoro::Task<void> registered = registerBossKey();
            co_await registered;
        }());
    }));
    // 7, 8, 9
    ErrorZone::spawn(registerBossKey());
    KeyboardSoundManager::instance().initialize();
    ErrorZone::spawn([]() -> QCoro::Task<void> { co_await Account::instance().checkDeviceStatus(); }());
}

MainPage::~MainPage() {
    // Comes first because the handlers' QPointer is not yet null while this body runs; with the
    // subscriptions gone, no event can reach a half-destroyed page.
    _subscriptions.clear();
    WindowManager::instance().removeListener(this);
    // A destructor cannot co_await, so the release runs on as a spawned task.
    ErrorZone::spawn(HotKeyUtil::instance().unregisterAll());
}

// Returns null for an index out of range as well as for a scope that has been destroyed.
AccountRefreshScope* MainPage::tabScope(int index) const {
    return index >= 0 && index < _scopes.size() ? _scopes[index].data() : nullptr;
}

// The case labels come from the pages themselves, so a page's tabIndex has to match its place in
// tabPageNames(). An index without a case gives null, and setCurrentTab() then leaves the scope
// empty.
QWidget* MainPage::buildTabPage(int index) {
    switch (index) {
    case StatisticPage::tabIndex: return new StatisticPage();
    case CirclePage::tabIndex: return new CirclePage();
    case SpellingPage::tabIndex: return new SpellingPage();
    case LearningPage::tabIndex: {
        auto* learning = new LearningPage();
        learning->setFavoriteDialogOpener([] { LearningFavoriteDialog().show(); });
        learning->setSearchDialogOpener([] { LearningSearchDialog().show(); });
        return learning;
    }
    case YouthHomePage::tabIndex: return new YouthHomePage();
    }
    // The bookshelf's tab is built with the page.
    return nullptr;
}

// The page is built before the stack switches, so a first visit does not show an empty scope. For
// example, the first switch to tab 2 finds no child and builds a SpellingPage; the next one finds
// it and keeps it with its state. Only the first step checks the index, so callers pass a valid
// one: the event handler tests the range and clickEntry() takes it from entries().
void MainPage::setCurrentTab(int index) {
    if (index >= 0 && index < _scopes.size() && _scopes[index] && !_scopes[index]->child()) {
        if (QWidget* built = buildTabPage(index)) _scopes[index]->setChild(built);
    }
    _currentTab = index;
    _stack->setCurrentIndex(index);
    for (int i = 0; i < _scopes.size(); ++i) {
        if (_scopes[i]) {
            // Runs over all scopes, so the tab being left is switched off in the same pass that
            // switches the new one on.
            _scopes[i]->setActive(i == index);
        }
    }
    _leftBar->setCurrentTab(index);
}

void MainPage::clickEntry(int entryIndex) {
    const auto& entries = MainLeftBar::entries();
    if (entryIndex < 0 || entryIndex >= entries.size()) {
        return;
    }
    const MainLeftBarEntry& e = entries[entryIndex];
    if (e.tabIndex < 0) {
        const DeploymentConfig& config = DeploymentConfig::instance();
        // 6 is the position of the news entry in MainLeftBar::entries(); the other web entry, 7,
        // takes the second address.
        UrlLaunchUtil::open(entryIndex == 6 ? config.industryNewsUrl : config.writersGroupUrl);
        return;
    }
    // Going to the writing desk also asks for the notices again, even when that tab is already
    // shown.
    if (entryIndex == 0) {
        ErrorZone::spawn(refreshNoticeDot());
    }
    setCurrentTab(e.tabIndex);
    // Fired after setCurrentTab(), so this page's own handler sees an index equal to _currentTab
    // and does nothing.
    eventBus().fire(MainPageTabSwitchEvent(e.tabIndex));
    ErrorZone::spawn([]() -> QCoro::Task<void> { co_await Account::instance().checkDeviceStatus(); }());
}

void MainPage::clickButton(int button) {
    switch (button) {
    case 0:
        UrlLaunchUtil::open(DeploymentConfig::instance().webSiteUrl);
        break;
    case 1:
        FaqCenterDialog(0).show();
        break;
    case 2:
        // The dot goes as soon as the notices are opened. This case does not write NoticeIdsKey
        // itself; the next refreshNoticeDot() decides again from what is stored there.
        _noticeDot = false;
        _leftBar->setNoticeDot(false);
        ActivityNoticeDialog::show();
        break;
    case 3:
        SettingsDialog::show();
        break;
    default:
        break;
    }
}

// Compares the joined ids as text, so order counts too. With "7,5" stored, the ids 7, 5 give no
// dot, while 9, 7, 5 or 5, 7 give one. An empty list gives none, whatever is stored.
bool MainPage::noticeDotFor(const QStringList& ids, const QString& storedIds) {
    return !ids.isEmpty() && ids.join(QLatin1Char(',')) != storedIds;
}

QCoro::Task<void> MainPage::refreshNoticeDot() {
    QPointer<MainPage> self = this;
    NoticeListReply reply = co_await requestNoticeIds();
    // The page may have been destroyed during the request; from here on its members are used.
    if (!self) {
        co_return;
    }
    if (!reply.ok) {
        if (!reply.message.isEmpty()) {
            co_await HUDUtil::showToast(reply.message);
        }
        co_return;
    }
    // The stored ids are read after the reply, so a value written while the request ran is taken
    // into account.
    _noticeDot = noticeDotFor(reply.ids, HiveUtil().getString(QStringLiteral("NoticeIdsKey")));
    _leftBar->setNoticeDot(_noticeDot);
}

// Signed in with a lock, the gate stays pending and the dialog decides. Signed in without one, it
// passes at once. Signed out, a leftover lock is removed first and then the gate passes, since
// there is no account left to verify against.
QCoro::Task<void> MainPage::runAppLockGate() {
    QPointer<MainPage> self = this;
    // The signed-in state is read only once the cached session has been restored; reading it
    // earlier would take a signed-in writer for signed out and remove their lock.
    co_await Account::instance().whenCacheRestored();
    if (!self) {
        co_return;
    }
    if (Account::instance().isLogin()) {
        const AppLockType type = AppLockUtil::type();
        if (type != AppLockType::none) {
            openAppLockDialog(type);
            // Leaves the flag raised: passAppLockGate() is now reached through the dialog's
            // onVerified or through a sign-out.
            co_return;
        }
    } else if (AppLockUtil::isEnabled()) {
        co_await AppLockUtil::clear();
        if (!self) {
            co_return;
        }
    }
    passAppLockGate();
}

// Any type other than digit gets the gesture dialog, so the caller has to rule out none
// beforehand, as runAppLockGate() does. The shown dialog is remembered in _appLockDialog so that a
// sign-out can close it.
void MainPage::openAppLockDialog(AppLockType type) {
    QPointer<MainPage> self = this;
    auto verified = [self] {
        if (self) {
            self->passAppLockGate();
        }
    };
    if (type == AppLockType::digit) {
        DigitPasswordDialog dialog;
        dialog.verificationMode = true;
        dialog.onVerified = verified;
        _appLockDialog = dialog.show();
    } else {
        GesturePasswordDialog dialog;
        dialog.verificationMode = true;
        dialog.onVerified = verified;
        _appLockDialog = dialog.show();
    }
    // Signed out while asking (a refused token signs out and removes the lock): no entry can
    // match any more, so the dialog goes and the gate passes as for a signed-out start.
    _appLockSignOut = eventBus().on<AccountSessionReadyEvent>([self](const AccountSessionReadyEvent&) {
        // The event alone is not enough: while the account is still signed in, the dialog stays
        // and keeps asking.
        if (self && !Account::instance().isLogin()) {
            ErrorZone::spawn(self->passAppLockGateSignedOut());
        }
    });
}

QCoro::Task<void> MainPage::passAppLockGateSignedOut() {
    // Does nothing once the gate has passed or the dialog has been closed, so a repeated session
    // event is harmless.
    if (!appLockPending || !_appLockDialog) {
        co_return;
    }
    QPointer<MainPage> self = this;
    OverlayManager::instance().closeDialog(_appLockDialog);
    // Cleared before the wait below, so a second event arriving during it stops at the test above.
    _appLockDialog = nullptr;
    if (AppLockUtil::isEnabled()) {
        co_await AppLockUtil::clear();
    }
    if (self) {
        self->passAppLockGate();
    }
}

// The common end of all ways through the gate. It drops the sign-out subscription and the dialog
// pointer first, even when nothing is pending; the flag then makes sure that a second call does
// not spawn the tasks again.
void MainPage::passAppLockGate() {
    _appLockSignOut = {};
    _appLockDialog = nullptr;
    if (!appLockPending) {
        return;
    }
    appLockPending = false;
    update();
    ErrorZone::spawn(runStartupTasks());
}

QCoro::Task<void> MainPage::runStartupTasks() {
    if (_startupTasksDone) {
        co_return;
    }
    // Set before the first wait, so a second call returns even while the first is still running.
    _startupTasksDone = true;
    LaunchPromotionUtil::showCurrentPromotion(QSizeF(size()), devicePixelRatioF());
    std::optional<QString> error = co_await Account::instance().updateUserInfo();
    // An empty optional means success. The event makes the side bar redraw the user card; after an
    // error the card stays as it was.
    if (!error) {
        eventBus().fire(UserInfoUpdatedEvent());
    }
}

// Several requests can be refused at about the same time, each raising the event.
// _handlingTokenInvalid lets the first one through, and the test for an empty token and no user
// stops those that arrive after the sign-out is done.
QCoro::Task<void> MainPage::onTokenInvalid() {
    if (_handlingTokenInvalid) {
        co_return;
    }
    Account& account = Account::instance();
    if (account.token().isEmpty() && !account.user()) {
        co_return;
    }
    _handlingTokenInvalid = true;
    QPointer<MainPage> self = this;
    try {
        // Spawned rather than awaited, so the sign-out does not wait for the toast.
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("登录失效，请重新登录")));
        // Must finish before the event below: its handler calls refreshUser(), which would
        // otherwise still find the old account.
        co_await account.clear();
        eventBus().fire(LogoutSuccessEvent());
        if (AppRouter* router = AppRouter::current();
            router && router->currentRouteName() != QLatin1String("/")) {
            // Replaces every open route with the root. This page may go with them, which is why
            // self is tested before the flag is reset.
            router->pushNamedAndRemoveAll(QStringLiteral("/"));
        }
    } catch (...) {
        if (self) {
            // Reset on failure too, or every later refused token would be ignored for the life of
            // the page. The exception then travels on to the spawner.
            self->_handlingTokenInvalid = false;
        }
        throw;
    }
    if (self) {
        self->_handlingTokenInvalid = false;
    }
}

void MainPage::onWindowResize() {
    // The manager may have no window to give, in which case the last stored size is kept.
    if (QWidget* w = WindowManager::instance().window()) {
        PcScreenUtil::instance().setWindowSize(w->size());
    }
}

void MainPage::onWindowFocus() {
    Socket::instance().reconnectWhenAppResumed();
    update();
}

void MainPage::onWindowRestore() {
    Socket::instance().reconnectWhenAppResumed();
}

void MainPage::onWindowClose() {
    // The listener callback is a plain function and cannot wait, so the saving and checking run as
    // a spawned task.
    ErrorZone::spawn(onCloseRequested());
}

// Acts only while closing is prevented and the root route is on top; on another route it returns
// without touching the window. With no router at all it goes on.
QCoro::Task<void> MainPage::onCloseRequested() {
    AppRouter* router = AppRouter::current();
    if (!WindowManager::instance().isPreventClose() ||
        (router && router->currentRouteName() != QLatin1String("/"))) {
        co_return;
    }
    // Must come before the dirty check: edits still waiting to be saved could otherwise be missed
    // by it.
    co_await PendingSaveUtil::flushAll();
    const bool dirty = co_await SyncUtil::instance().refreshExistsDirtyData();
    if (!dirty) {
        co_await AppExitHook::destroyWindow();
        co_return;
    }
    CustomAlertDialog dialog;
    dialog.title = QStringLiteral("温馨提示");
    dialog.content = QString::fromUtf8(AppExitHook::unsyncedCloseText);
    dialog.cancelText = QStringLiteral("直接关闭");
    dialog.confirmText = QStringLiteral("同步云端");
    // The writer has to pick one of the two buttons, since dismissing would leave the close
    // request unanswered.
    dialog.dismissible = false;
    dialog.onCancel = [] { ErrorZone::spawn(AppExitHook::destroyWindow()); };
    dialog.onConfirm = [] { ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::beforeExit)); };
    // The coroutine ends here without waiting for the answer. The two callbacks capture nothing,
    // so they can run after it has finished.
    dialog.show();
}
