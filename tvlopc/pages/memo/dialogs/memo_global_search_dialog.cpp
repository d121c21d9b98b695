/*
 * Fills the shared keyword search dialog with memo data: a kind struct hands the generic
 * showGlobalSearchDialog its logic class, texts, progress note and row bodies at compile time. The
 * target the user picks comes back as the result of the awaited task. Size and row layout are
 * borrowed from the shared search dialog code, so a change there shows here too.
 */
#include "pages/memo/dialogs/memo_global_search_dialog.h"

#include "pages/book/dialogs/global_search_dialog.h"
#include "pages/memo/logics/memo_global_search_logic.h"
#include "data/local/memo_search_index.h"
#include "event/events.h"

namespace {

struct MemoSearchDialogKind {
    using Logic = MemoGlobalSearchLogic;
    static constexpr GlobalSearchDialogSpec spec{.prefix = "memoGlobalSearch",
                                                 .tag = MemoGlobalSearchDialog::tag,
                                                 .rowName = "memoGlobalSearchResult",
                                                 .hint = "搜索备忘录标题和正文",
                                                 .scope = "全部备忘录 · 标题与正文",
                                                 .totalUnit = " 条备忘录",
                                                 .noneFound = "没有找到相关备忘录",
                                                 .idle = "输入关键词，搜索全部备忘录"};
    // While the index of an upgraded file is filled, the notes not yet in it are read one by
    // one: the search says so, with how far the fill has come.
    static QString loadingNote() {
        // An empty text means there is nothing to report; with 40 of 200 notes indexed the note
        // ends in 40/200.
        const MemoSearchIndex::FillProgress p = MemoSearchIndex::lastReportedProgress();
        if (p.complete) return {};
        return QStringLiteral("正在建立搜索索引 %1/%2").arg(p.done).arg(p.total);
    }
    // The event only signals a change: its payload is dropped, as loadingNote() fetches the
    // figures itself. The subscription is returned, so its lifetime is the caller's to manage.
    static EventSubscription watchLoadingNote(std::function<void()> changed) {
        return EventBus::instance().on<MemoSearchIndexProgressEvent>(
            [changed = std::move(changed)](const MemoSearchIndexProgressEvent&) { changed(); });
    }
    static QWidget* rowBody(const MemoSearchResult& result, const QString& keyword) {
        return new MemoSearchResultContent(result, keyword);
    }
};

} // namespace

QSize MemoGlobalSearchDialog::dialogSize(QSize screen) {
    return globalSearchDialogSize(screen);
}

MemoSearchResultContent::MemoSearchResultContent(MemoSearchResult result, QString keyword, QWidget* parent)
    : QWidget(parent), _result(std::move(result)) {
    setObjectName(QStringLiteral("memoSearchResultContent"));
    // Reads from _result, since the parameter was moved from in the initializer list.
    BookSearchResultContent::buildBody(this, _result.title, _result.snippet, _result.groupName, _result.matchCount,
                                       _result.updatedAt, keyword);
}

QCoro::Task<std::optional<MemoSearchTarget>> MemoGlobalSearchDialog::show() {
    return showGlobalSearchDialog<MemoSearchDialogKind>();
}
