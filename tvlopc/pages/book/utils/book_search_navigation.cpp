/*
 * Carries one opening from chosen hit to closed editor as a single coroutine. open() ties a
 * session to the target, flushes pending saves, reloads the hit, parks the route arguments in a
 * static slot and pushes the editor route, whose builder collects them through
 * takeRouteArguments(). A route observer then keeps the coroutine suspended until the editor is
 * popped or the router dies. The session is checked again after the flush and after the load, and
 * is disposed at the end on success and failure alike.
 */
#include "pages/book/utils/book_search_navigation.h"

#include "data/local/sqlite/async_primitives.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/utils/book_search_loader.h"
#include "pages/book/utils/book_search_session.h"
#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

namespace {

const QString bsnEditorRoute = QStringLiteral("/bookEditor");

// Completes once the editor route leaves the navigator (or the navigator goes).
class BsnEditorCloseObserver : public QObject, public RouteObserver {
public:
    BsnEditorCloseObserver(AppRouter* router, tvlo::db::AsyncCompletion<void> closed)
        : _router(router), _closed(std::move(closed)) {
        // Registration happens here, so the observer must be built before the push; otherwise a
        // pop right after it could be missed.
        router->addObserver(this);
        // Qt clears QPointers before it emits destroyed(), so finish() sees a null _router and
        // doesn't call into the dying router.
        connect(router, &QObject::destroyed, this, [this] { finish(); });
    }
    // Deleting the observer also completes the wait, which open() relies on when the push fails.
    ~BsnEditorCloseObserver() override {
        if (_router) {
            _router->removeObserver(this);
        }
        _closed.complete();
    }
    void didPush(const AppRoute&, const AppRoute*) override {}
    void didPop(const AppRoute& route, const AppRoute*) override {
        if (route.name == bsnEditorRoute) {
            finish();
        }
    }

private:
    void finish() {
        if (_router) {
            _router->removeObserver(this);
            // Nulling the pointer keeps the destructor, which runs later through deleteLater(),
            // from removing the observer a second time. The destructor does call complete() again,
            // so that call has to tolerate a repeat.
            _router = nullptr;
        }
        _closed.complete();
        deleteLater();
    }
    QPointer<AppRouter> _router;
    tvlo::db::AsyncCompletion<void> _closed;
};

} // namespace

std::optional<QVariantMap>& BookSearchNavigation::pendingRouteArguments() {
    static std::optional<QVariantMap> args;
    return args;
}

std::optional<QVariantMap> BookSearchNavigation::takeRouteArguments() {
    std::optional<QVariantMap> args;
    // The swap empties the slot while reading it, so a second take gets nullopt.
    args.swap(pendingRouteArguments());
    return args;
}

QCoro::Task<void> BookSearchNavigation::open(BookSearchTarget target, std::function<bool()> isActive) {
    const BookSearchSession session(target.sessionGeneration, target.userId);
    // An empty isActive counts as active.
    auto current = [isActive, session] { return (!isActive || isActive()) && session.isCurrent(); };
    try {
        if (current()) {
            QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
            co_await std::move(flushing);
        }
        if (current()) {
            QCoro::Task<std::optional<BookSearchLoadedTarget>> loading = BookSearchLoader::load(target, current);
            std::optional<BookSearchLoadedTarget> loaded = co_await std::move(loading);
            if (current()) {
                AppRouter* router = AppRouter::current();
                if (!loaded) {
                    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(BookSearchNavigationText::hitChanged)));
                } else if (ServiceLocator::instance().find<BookEditorLogic>()) {
                    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(BookSearchNavigationText::editorOpen)));
                } else if (router && router->currentRouteName() != bsnEditorRoute) {
                    // A push onto a current editor route does nothing: then there is no page to
                    // wait for, and the opening ends at once.
                    QVariantMap args;
                    args.insert(QStringLiteral("book"), QVariant::fromValue(loaded->book));
                    args.insert(QStringLiteral("searchTarget"), QVariant::fromValue(target));
                    args.insert(QStringLiteral("searchSession"), QVariant::fromValue(session));
                    pendingRouteArguments() = args;
                    tvlo::db::AsyncCompletion<void> closed;
                    auto* observer = new BsnEditorCloseObserver(router, closed);
                    const bool pushed = router->pushNamed(bsnEditorRoute);
                    // Arguments that no builder took during pushNamed() are dropped here, so they
                    // can't leak into a later editor route.
                    pendingRouteArguments().reset();
                    if (!pushed) {
                        delete observer;
                    }
                    co_await closed;
                }
            }
        }
    } catch (...) {
        const QString error = ErrorZone::describe(std::current_exception());
        // co_await isn't allowed inside a handler, so the toast is spawned.
        if (current()) {
            ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(BookSearchNavigationText::openFailed)));
        }
        LogUtil::e(QStringLiteral("书籍搜索结果导航失败：") + error, std::nullopt, false);
    }
    session.dispose();
}
