#pragma once
// The home of the window: the left bar and the six tab pages, the app-lock gate of the first
// page, the start-up tasks, tab switching from anywhere, the reaction to an invalid sign-in
// and the question asked when the window is closed with unsynchronised data.
#include "event/event_bus.h"
#include "platform/window/window_manager.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QStackedWidget;
class AccountRefreshScope;
class OverlayEntry;
class SyncProgressFloatingWidget;
enum class AppLockType;
#include "pages/main/main_left_bar.h"

class MainPage : public QWidget, public WindowListener {
    Q_OBJECT
public:
    static constexpr int tabCount = 6;
    // The view names of the tab pages, by tab index.
    static const QStringList& tabPageNames();

    explicit MainPage(QWidget* parent = nullptr);
    ~MainPage() override;

    int currentTab() const { return _currentTab; }
    MainLeftBar* leftBar() const { return _leftBar; }
    AccountRefreshScope* tabScope(int index) const;
    SyncProgressFloatingWidget* syncProgress() const { return _syncProgress; }
    bool noticeDot() const { return _noticeDot; }

    static bool isAppLockPending();
    // The process's first page runs the gate; tests start a fresh process state.
    static void resetProcessFlagsForTesting();

    // Actions of the page (the left bar calls them; tests too).
    void clickEntry(int entryIndex);
    QCoro::Task<void> refreshNoticeDot();
    QCoro::Task<void> onCloseRequested();

    // Whether the ids of a notice list (in the order received) differ from the stored ones.
    static bool noticeDotFor(const QStringList& ids, const QString& storedIds);

    void onWindowResize() override;
    void onWindowFocus() override;
    void onWindowRestore() override;
    void onWindowClose() override;

private:
    void setCurrentTab(int index);
    QWidget* buildTabPage(int index);
    QCoro::Task<void> runAppLockGate();
    void openAppLockDialog(AppLockType type);
    QCoro::Task<void> passAppLockGateSignedOut();
    void passAppLockGate();
    QCoro::Task<void> runStartupTasks();
    QCoro::Task<void> onTokenInvalid();
    void clickButton(int button);

    int _currentTab = 0;
    bool _noticeDot = false;
    bool _startupTasksDone = false;
    bool _handlingTokenInvalid = false;
    QPointer<MainLeftBar> _leftBar;
    QPointer<QStackedWidget> _stack;
    SyncProgressFloatingWidget* _syncProgress = nullptr;
    QList<QPointer<AccountRefreshScope>> _scopes;
    std::vector<EventSubscription> _subscriptions;
    QPointer<OverlayEntry> _appLockDialog;
    EventSubscription _appLockSignOut;
};
