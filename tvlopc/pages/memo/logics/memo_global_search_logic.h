#pragma once
// The memo search of the signed-in account: a repository that pages candidates 60 at a time
// and matches them exactly on a worker, and the memo kind of the shared global-search
// controller (refreshes 180 ms after memo changes; bound for good to the account session it
// was created in).
#include "pages/book/logics/global_search_logic.h"
#include "entity/memo/memo_note_entity.h"
#include "pages/memo/utils/memo_search_text.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <vector>

struct AutoCleanMemoTrashEvent;
struct MemoDataChangedEvent;

// True while the generation is the account's current one and somebody is signed in.
bool isMemoSearchSessionCurrent(int sessionGeneration);

// The note a chosen result names, read again; nothing when it is gone, trashed or expunged.
QCoro::Task<std::optional<MemoNoteEntity>> readLiveMemoNote(QString id);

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
inline constexpr const char* searchFailed = "搜索失败，请重试";
inline constexpr const char* noteGone = "该备忘录已隐藏、删除或不存在";
inline constexpr const char* openFailed = "打开备忘录失败，请重试";
} // namespace MemoGlobalSearchText

class MemoSearchKind {
public:
    using Result = MemoSearchResult;
    using Cursor = MemoSearchCursor;
    using Page = MemoSearchPage;
    using Target = MemoSearchTarget;
    using AccessEvents = std::tuple<>;
    using RefreshEvents = std::tuple<MemoDataChangedEvent, AutoCleanMemoTrashEvent>;
    static constexpr const char* searchFailed = MemoGlobalSearchText::searchFailed;
    static constexpr const char* searchFailedLog = "备忘录搜索失败：";
    static constexpr const char* resultGone = MemoGlobalSearchText::noteGone;
    static constexpr const char* openFailed = MemoGlobalSearchText::openFailed;

    static QString identity(const MemoSearchResult& r) { return r.id; }
    static MemoSearchCursor cursorOf(const MemoSearchResult& r) { return {r.id, r.updatedAt}; }
    QCoro::Task<MemoSearchPage> read(std::optional<MemoSearchCursor> cursor, MemoSearchIsCurrent isCurrent,
                                     QString keyword, int limit) const;
    bool sessionHolds(int sessionGeneration) const { return isMemoSearchSessionCurrent(sessionGeneration); }
    QCoro::Task<std::optional<MemoSearchTarget>> recheck(MemoSearchResult result, QString keyword,
                                                         int sessionGeneration) const;

private:
    MemoSearchRepository _repository;
};

extern template class GlobalSearchLogic<MemoSearchKind>;

class MemoGlobalSearchLogic : public GlobalSearchLogic<MemoSearchKind> {
public:
    // The first page is being read (the book search calls it searching).
    bool loading() const { return searching(); }
};
