#pragma once
// The memo search of the signed-in account: a repository that pages candidates 60 at a time
// and matches them exactly on a worker, and the controller of one open search dialog (typing
// debounce of 300 ms, never while an input method composes; refreshes 180 ms after memo
// changes; bound for good to the account session it was created in).
#include "event/event_bus.h"
#include "pages/memo/utils/memo_search_text.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

class ClockTimer;

// True while the generation is the account's current one and somebody is signed in.
bool isMemoSearchSessionCurrent(int sessionGeneration);

struct MemoSearchCursor {
    QString id;
    qint64 updatedAt = 0;
    bool operator==(const MemoSearchCursor&) const = default;
};

struct MemoSearchPage {
    bool hasMore = false;
    QList<MemoSearchResult> results;
    // What it took (tests and benchmarks).
    int batches = 0;
    int workerRuns = 0;
};

using MemoSearchIsCurrent = std::function<bool()>;
using MemoSearchBatchFetcher = std::function<QCoro::Task<std::vector<Json>>(std::optional<MemoSearchCursor>)>;

QCoro::Task<MemoSearchPage> collectMemoSearchPage(std::optional<MemoSearchCursor> cursor, MemoSearchIsCurrent isCurrent,
                                                  QString keyword, MemoSearchBatchFetcher fetchBatch, int limit);

class MemoSearchRepository {
public:
    QCoro::Task<MemoSearchPage> search(std::optional<MemoSearchCursor> cursor, MemoSearchIsCurrent isCurrent,
                                       QString keyword, int limit) const;
};

namespace MemoGlobalSearchText {
inline constexpr const char* sessionEnded = "登录状态已变化，请返回后重新进入搜索";
inline constexpr const char* databaseSessionChanged = "登录状态已变化，请重新进入搜索";
inline constexpr const char* searchFailed = "搜索失败，请重试";
inline constexpr const char* noteGone = "该备忘录已隐藏、删除或不存在";
inline constexpr const char* openFailed = "打开备忘录失败，请重试";
} // namespace MemoGlobalSearchText

class MemoGlobalSearchLogic : public QObject {
    Q_OBJECT
public:
    static constexpr int pageSize = 30;
    static constexpr qint64 keywordDelayMs = 300;
    static constexpr qint64 refreshDelayMs = 180;

    MemoGlobalSearchLogic();
    ~MemoGlobalSearchLogic() override;

    RichTextEditingController& keywordController() { return _keywordController; }
    int sessionGeneration() const { return _sessionGeneration; }
    const QList<MemoSearchResult>& results() const { return _results; }
    const QString& keyword() const { return _keyword; }
    const std::optional<QString>& errorMessage() const { return _errorMessage; }
    bool loading() const { return _loading; }
    bool loadingMore() const { return _loadingMore; }
    bool searched() const { return _searched; }
    bool hasMore() const { return _hasMore; }
    bool opening() const { return _opening; }
    bool isDisposed() const { return _disposed; }
    const std::optional<MemoSearchCursor>& cursor() const { return _cursor; }
    // Searches started (tests count refreshes with it).
    int searchesStarted() const { return _searchesStarted; }

    bool composing() const;
    bool canSearch() const;
    QCoro::Task<void> search(bool more = false, bool preserveResults = false);
    QCoro::Task<std::optional<MemoSearchTarget>> select(MemoSearchResult result);
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void dispose();

Q_SIGNALS:
    void changed();
    // The result list jumps to its top.
    void scrollToTopRequested();

private:
    void _onKeywordChanged();
    void _scheduleDataRefresh();
    void _visibilityChanged();
    void _recheckSession();
    void _cancelTimers();
    void _notify();

    RichTextEditingController _keywordController;
    int _sessionGeneration = 0;
    MemoSearchRepository _repository;
    std::vector<EventSubscription> _subscriptions;
    QList<MemoSearchResult> _results;
    QString _keyword;
    std::optional<QString> _errorMessage;
    bool _loading = false;
    bool _loadingMore = false;
    bool _searched = false;
    bool _hasMore = false;
    bool _opening = false;
    std::optional<MemoSearchCursor> _cursor;
    bool _disposed = false;
    bool _sessionInvalidated = false;
    bool _lastComposing = false;
    QString _lastText;
    int _searchGeneration = 0;
    std::unique_ptr<ClockTimer> _keywordTimer;
    std::unique_ptr<ClockTimer> _refreshTimer;
    int _searchesStarted = 0;
};
