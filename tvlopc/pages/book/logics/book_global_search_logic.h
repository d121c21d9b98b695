#pragma once
// The controller of one open cross-book search dialog: the keyword field, the typing debounce
// (300 ms, never while an input method composes), paging by 30, refreshes after data events
// (merged within 180 ms), the binding to the account session the dialog was opened in, and
// the check of a chosen hit. Every new search, keyword change, visibility change, session loss
// and disposal raises requestGeneration; answers of older requests are dropped untouched.
#include "event/event_bus.h"
#include "pages/book/models/book_search_result.h"
#include "pages/book/models/book_search_target.h"
#include "pages/book/utils/book_search_repository.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QObject>
#include <memory>
#include <optional>
#include <vector>

class ClockTimer;

namespace BookGlobalSearchLogicText {
inline constexpr const char* sessionEnded = "登录状态已变化，请返回后重新进入搜索";
inline constexpr const char* databaseSessionChanged = "登录状态已变化，请重新进入搜索";
inline constexpr const char* searchFailed = "保存或搜索失败，请重试";
inline constexpr const char* hitChanged = "该结果已更新、删除或移动，请重新搜索";
inline constexpr const char* openFailed = "打开书籍失败，请重试";
} // namespace BookGlobalSearchLogicText

class BookGlobalSearchLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 30;
    static constexpr qint64 debounceMs = 300;
    static constexpr qint64 refreshMs = 180;

    BookGlobalSearchLogic();
    ~BookGlobalSearchLogic() override;

    RichTextEditingController& keywordController() { return _keywordController; }
    const QList<BookSearchResult>& results() const { return _results; }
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
    const std::optional<BookSearchCursor>& cursor() const { return _cursor; }

    bool composing() const;
    bool canSearch() const;
    std::optional<QString> accessMessage() const;

    QCoro::Task<void> search(bool more = false, bool preserveResults = false);
    QCoro::Task<std::optional<BookSearchTarget>> select(BookSearchResult result);
    void setViewingResult();
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void dispose();

    // How many page reads started (tests and the benchmark count searches with it).
    int searchesStarted() const { return _searchesStarted; }

Q_SIGNALS:
    void changed();
    // The result list should jump to its top.
    void scrollToTopRequested();

private:
    void _onKeywordChanged();
    void _scheduleDataRefresh();
    void _visibilityChanged();
    void _checkAccess();
    void _stopTimers();
    void _notify();

    RichTextEditingController _keywordController;
    int _sessionGeneration = 0;
    std::optional<qint64> _userId;
    BookSearchRepository _repository;
    std::vector<EventSubscription> _subscriptions;
    QList<BookSearchResult> _results;
    QString _keyword;
    std::optional<QString> _errorMessage;
    bool _searching = false;
    bool _loadingMore = false;
    bool _searched = false;
    bool _hasMore = false;
    bool _opening = false;
    bool _viewingResult = false;
    std::optional<BookSearchCursor> _cursor;
    bool _disposed = false;
    bool _tokenInvalidated = false;
    QString _lastText;
    bool _lastComposing = false;
    int _requestGeneration = 0;
    std::unique_ptr<ClockTimer> _debounceTimer;
    std::unique_ptr<ClockTimer> _refreshTimer;
    int _searchesStarted = 0;
};
