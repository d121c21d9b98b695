#pragma once
// The controller of one open global-search dialog, shared by the book and the memo search: the
// keyword field, the typing debounce (300 ms, never while an input method composes), paging by
// 30, refreshes after data events (merged within 180 ms), the binding to the account session
// the dialog was opened in, and the check of a chosen result. Every new search, keyword change,
// visibility change, session loss and disposal raises requestGeneration; answers of older
// requests are dropped untouched.
//
// A kind supplies what differs (see BookSearchKind and MemoSearchKind): the Result, Cursor, Page
// and Target types; identity(result) and cursorOf(result) for paging; read(cursor, isCurrent,
// keyword, limit) for one page; sessionHolds(generation) on top of the shared session checks;
// recheck(result, keyword, generation), the chosen result read again (none when it went); the
// events that re-check the session (AccessEvents) and that refresh (RefreshEvents); the texts
// searchFailed, searchFailedLog, resultGone and openFailed.
#include "event/event_bus.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <tuple>
#include <vector>

class ClockTimer;

namespace GlobalSearchText {
inline constexpr const char* sessionEnded = "登录状态已变化，请返回后重新进入搜索";
inline constexpr const char* databaseSessionChanged = "登录状态已变化，请重新进入搜索";
} // namespace GlobalSearchText

// The state and timing that do not depend on the kind's types.
class GlobalSearchLogicBase : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 30;
    static constexpr qint64 debounceMs = 300;
    static constexpr qint64 refreshMs = 180;

    ~GlobalSearchLogicBase() override;

    RichTextEditingController& keywordController() { return _keywordController; }
    const QString& keyword() const { return _keyword; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    bool searching() const { return _searching; }
    bool loadingMore() const { return _loadingMore; }
    bool searched() const { return _searched; }
    bool hasMore() const { return _hasMore; }
    bool opening() const { return _opening; }
    bool viewingResult() const { return _viewingResult; }
    bool isDisposed() const { return _disposed; }
    int requestGeneration() const { return _requestGeneration; }
    int sessionGeneration() const { return _sessionGeneration; }
    // How many page reads started (tests and the benchmark count searches with it).
    int searchesStarted() const { return _searchesStarted; }

    bool composing() const;
    bool canSearch() const;

    virtual QCoro::Task<void> search(bool more = false, bool preserveResults = false) = 0;
    // The chosen result is being shown: nothing searches any more.
    void setViewingResult();
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void dispose();

Q_SIGNALS:
    void changed();
    // The result list should jump to its top.
    void scrollToTopRequested();

protected:
    GlobalSearchLogicBase();

    // The kind's own condition on the session the dialog was opened in.
    virtual bool _sessionHolds(int sessionGeneration) const = 0;
    virtual void _clearResults() = 0;

    void _onKeywordChanged();
    void _scheduleDataRefresh();
    void _visibilityChanged();
    void _checkAccess();
    void _stopTimers();
    void _notify();

    RichTextEditingController _keywordController;
    int _sessionGeneration = 0;
    std::vector<EventSubscription> _subscriptions;
    QString _keyword;
    std::optional<QString> _errorMessage;
    bool _searching = false;
    bool _loadingMore = false;
    bool _searched = false;
    bool _hasMore = false;
    bool _opening = false;
    bool _viewingResult = false;
    bool _disposed = false;
    bool _tokenInvalidated = false;
    QString _lastText;
    bool _lastComposing = false;
    int _requestGeneration = 0;
    std::unique_ptr<ClockTimer> _debounceTimer;
    std::unique_ptr<ClockTimer> _refreshTimer;
    int _searchesStarted = 0;
};

// The member definitions are in global_search_logic_impl.h; each kind instantiates them once.
template <class Kind> class GlobalSearchLogic : public GlobalSearchLogicBase {
public:
    using Result = typename Kind::Result;
    using Cursor = typename Kind::Cursor;
    using Target = typename Kind::Target;

    GlobalSearchLogic();
    ~GlobalSearchLogic() override;

    const QList<Result>& results() const { return _results; }
    const std::optional<Cursor>& cursor() const { return _cursor; }

    QCoro::Task<void> search(bool more = false, bool preserveResults = false) override;
    QCoro::Task<std::optional<Target>> select(Result result);

protected:
    const Kind& _kindOf() const { return _kind; }

private:
    bool _sessionHolds(int sessionGeneration) const override { return _kind.sessionHolds(sessionGeneration); }
    void _clearResults() override;
    template <class... Events> void _on(std::tuple<Events...>*, void (GlobalSearchLogicBase::*react)());

    Kind _kind;
    QList<Result> _results;
    std::optional<Cursor> _cursor;
};
