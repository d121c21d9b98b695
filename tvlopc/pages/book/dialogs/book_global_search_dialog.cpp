/*
 * Opens the search over the local books by handing a compile-time description to the shared
 * template showGlobalSearchDialog. BookSearchDialogKind gives that template the logic type, the
 * fixed texts and switches, and the widget for a hit. The caller awaits the returned task and gets
 * the picked target, or nothing.
 */
#include "pages/book/dialogs/book_global_search_dialog.h"

#include "pages/book/dialogs/global_search_dialog.h"
#include "pages/book/logics/book_global_search_logic.h"

namespace {

struct BookSearchDialogKind {
    using Logic = BookGlobalSearchLogic;
    // The rows stay inside the rounded corners; the chosen hit opens in the editor, so nothing
    // searches while the dialog closes.
    static constexpr GlobalSearchDialogSpec spec{.prefix = "bookGlobalSearch",
                                                 .tag = BookGlobalSearchDialogText::tag,
                                                 .rowName = "bookGlobalSearchHit",
                                                 .hint = "搜索书名、卷名、标题和正文",
                                                 .scope = "本机全部书籍 · 含章节与大纲",
                                                 .totalUnit = " 条结果",
                                                 .noneFound = "没有找到相关结果",
                                                 .idle = "输入关键词，搜索本机全部书籍",
                                                 .idleNote = "未同步到本机的内容，请先返回书架同步",
                                                 .clipsCorners = true,
                                                 .freezesOnChoice = true};
    // The widget is made without a parent, so the caller has to place it in a row or delete it.
    static QWidget* rowBody(const BookSearchResult& hit, const QString& keyword) {
        return new BookSearchResultContent(hit, keyword);
    }
};

} // namespace

QCoro::Task<std::optional<BookSearchTarget>> BookGlobalSearchDialog::show() {
    return showGlobalSearchDialog<BookSearchDialogKind>();
}
