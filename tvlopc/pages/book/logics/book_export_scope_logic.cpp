/*
 * Holds the chosen export scope and says whether an export may go ahead, by comparing the live
 * account with the session generation taken at construction. Account events and the application's
 * return to the foreground don't change the choice; they emit changed() so that listeners ask
 * validate() again. Once dispose() has run, select() ignores calls, validate() refuses and no
 * signal goes out.
 */
#include "pages/book/logics/book_export_scope_logic.h"

#include "data/account/account.h"
#include "event/events.h"

#include <QGuiApplication>

BookExportScopeLogic::BookExportScopeLogic(QObject* parent)
    : QObject(parent), _sessionGeneration(Account::instance().sessionGeneration()) {
    auto renotify = [this](const auto&) { notify(); };
    EventBus& bus = eventBus();
    _accountSubscription.push_back(bus.on<AccountSessionChangedEvent>(renotify));
    _accountSubscription.push_back(bus.on<LogoutSuccessEvent>(renotify));
    _accountSubscription.push_back(bus.on<LoginSuccessEvent>(renotify));
    _accountSubscription.push_back(bus.on<AccountSessionReadyEvent>(renotify));
    // Unlike the other events this one leaves a mark, because validate() reads the flag later,
    // long after the event has passed.
    _accountSubscription.push_back(bus.on<TokenInvalidEvent>([this](const TokenInvalidEvent&) {
        _tokenInvalidated = true;
        notify();
    }));
    _accountSubscription.push_back(bus.on<UserInfoUpdatedEvent>(renotify));
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::applicationStateChanged, this,
                &BookExportScopeLogic::onAppLifecycleChanged);
    }
}

BookExportScopeLogic::~BookExportScopeLogic() {
    dispose();
}

bool BookExportScopeLogic::isCurrent() const {
    const Account& account = Account::instance();
    return !_disposed && account.sessionGeneration() == _sessionGeneration && account.sessionReady() &&
           account.dataReady();
}

std::optional<QString> BookExportScopeLogic::validate(BookExportScope choice) const {
    if (!isCurrent()) {
        return QStringLiteral("账号或书籍数据已变化，请关闭窗口后重新导出");
    }
    if (choice != BookExportScope::all && (!Account::instance().isLogin() || _tokenInvalidated)) {
        return QStringLiteral("请先登录后使用书籍自定义导出");
    }
    return std::nullopt;
}

std::optional<QString> BookExportScopeLogic::select(BookExportScope choice) {
    if (_disposed || _selecting) {
        return std::nullopt;
    }
    // Set before the first notify(), so a listener that calls select() from changed() is turned
    // away instead of recursing. A refused choice leaves the earlier scope in place.
    _selecting = true;
    notify();
    std::optional<QString> refusal = validate(choice);
    if (!refusal) {
        scope = choice;
    }
    _selecting = false;
    notify();
    return refusal;
}

void BookExportScopeLogic::onAppLifecycleChanged(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
        notify();
    }
}

void BookExportScopeLogic::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _accountSubscription.clear();
    // dispose() can run well before the destructor, so the connection to the application is cut
    // here; the instance may already be null at shutdown.
    if (auto* app = QCoreApplication::instance()) {
        disconnect(app, nullptr, this, nullptr);
    }
}

void BookExportScopeLogic::notify() {
    if (!_disposed) {
        Q_EMIT changed();
    }
}
