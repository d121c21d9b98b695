// The workspace as the program composes it: the memo notebook behind the 备忘录 tab, and the
// unsynced-data tip and sync button of the workspace top bars. Bound as soon as the
// application object exists, in the program and in every executable that links the library.
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/widgets/dirty_tip_widget.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "pages/memo/memo_page.h"
#include "widget/workspace_frame.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
void bindWorkspacePages() {
    WorkspaceFrame::statusViews() = [] {
        return QList<QWidget*>{new DirtyTipWidget(), new SyncHandleWidget(SyncHandleWidget::desktopType, {})};
    };
    BookshelfWorkspacePage::memoTabFactory() = [](std::function<void()> showBookshelf) {
        auto* memo = new MemoPage(std::move(showBookshelf), true);
        QPointer<MemoPage> page(memo);
        return BookshelfWorkspacePage::MemoTab{memo, [page](bool active) {
                                                   if (page) page->setActive(active);
                                               }};
    };
}
}  // namespace

Q_COREAPP_STARTUP_FUNCTION(bindWorkspacePages)
