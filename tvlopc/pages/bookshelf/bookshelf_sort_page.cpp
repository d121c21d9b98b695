/*
 * Lets the writer drag the cards of the top level or of one group into a new order. The grid
 * reports drags and moves to BookshelfSortLogic, which is given loadItems and a save function to
 * read and write with; its changed signal leads back to _refreshSortState, which redraws the grid.
 * Leaving by the back title, Escape or a container pop respects a running save: _finishSorting
 * locks dragging and closes the page through whenSaved.
 */
#include "pages/bookshelf/bookshelf_sort_page.h"

#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_group.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_refresh.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <memory>

BookshelfSortPage::BookshelfSortPage(QString groupId, BookshelfSortLogic::SaveItems save, QWidget* parent)
    : QWidget(parent), _groupId(std::move(groupId)), _grid(new BookshelfGridView()) {
    setObjectName(QStringLiteral("BookshelfSortPage"));
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QWidget();
    top->setObjectName(QStringLiteral("sortTopBar"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(20, 8, 20, 8);
    row->addWidget(new WorkspaceBackTitle(QStringLiteral("作品排序"), [this] { _finishSorting(); }));
    row->addStretch(1);
    auto* hint = new QLabel(QStringLiteral("*拖拽书籍或分组，完成排序"));
    hint->setObjectName(QStringLiteral("sortHint"));
    QFont hintFont = hint->font();
    hintFont.setPixelSize(12);
    hint->setFont(hintFont);
    QPalette pal = hint->palette();
    pal.setColor(QPalette::WindowText, ThemeUtil::subtitleColor());
    hint->setPalette(pal);
    row->addWidget(hint);
    column->addWidget(top);
    column->addWidget(_grid, 1);

    QPointer<BookshelfSortPage> self = this;
    const QString id = _groupId;
    // Without a save from the caller the page's static one is used. Like the loader, which holds
    // only a copy of the group id, it does not refer to the page.
    if (!save) {
        save = [](QList<BookshelfItem> items) { return saveItems(std::move(items)); };
    }
    _sortLogic = new BookshelfSortLogic([id] { return loadItems(id); }, std::move(save),
                                        [self](const QString& message, std::exception_ptr error) {
                                            // The toast appears in each case; the log line is
                                            // written only if an exception came with the message.
                                            if (error) {
                                                LogUtil::e(message + QStringLiteral(": ") + ErrorZone::describe(error));
                                            }
                                            ErrorZone::spawn(HUDUtil::showToast(message));
                                        },
                                        this);
    // Connected before the first refresh below, so that its result reaches the grid.
    connect(_sortLogic, &BookshelfSortLogic::changed, this, [this] { _refreshSortState(); });

    _grid->setReorderable(true);
    _grid->onDragStarted = [self] {
        if (self) {
            self->_sortLogic->beginDrag();
        }
    };
    _grid->onDragEnded = [self] {
        if (self) {
            self->_sortLogic->endDrag();
        }
    };
    _grid->onReorder = [self](int from, int to) {
        if (self) {
            // The move is made on a copy of the list the logic passes in. Dragging index 0 to 2
            // turns A, B, C into B, C, A; an index outside the list returns it unchanged.
            self->_sortLogic->reorder([from, to](const QList<BookshelfItem>& items) {
                QList<BookshelfItem> moved = items;
                if (from >= 0 && from < moved.size() && to >= 0 && to < moved.size()) {
                    moved.move(from, to);
                }
                return moved;
            });
        }
    };
    _visibilityRefresh = new ContentVisibilityRefresh(this, true, [self] {
        if (self) {
            self->_sortLogic->refresh();
        }
    });
    _sortLogic->refresh();
}

BookshelfSortPage::~BookshelfSortPage() {
    // Both are shut down while the page is still whole, before the base destructor begins to
    // delete its children.
    _sortLogic->dispose();
    delete _visibilityRefresh;
}

void BookshelfSortPage::_refreshSortState() {
    // Set ahead of the early return, so the lock applies even when a drag is under way and the
    // redraw is skipped.
    _grid->setDragEnabled(!_sortLogic->isSaving() && !_isFinishing);
    if (_grid->isDragging()) {
        return; // the drop hands over the order; a rebuild now would cut the drag
    }
    const int scroll = _grid->verticalScrollBar()->value();
    _grid->setItems(_sortLogic->sortItems(), false);
    // Put back after setItems, because new rows may move the scroll position.
    _grid->verticalScrollBar()->setValue(scroll);
}

// Lets the pop through when nothing is being saved. During a save it refuses and starts
// _finishSorting, whose own pop comes through here again once the save is over.
bool BookshelfSortPage::refusePop() {
    if (!_sortLogic->isSaving()) {
        return false;
    }
    _finishSorting();
    return true;
}

void BookshelfSortPage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        // The back request.
        if (auto* container = BookshelfContainerPage::of(this)) {
            // Goes through the container, so Escape meets the same refusePop check as other pops.
            // The event is accepted even without a container and does not travel on to the
            // parents.
            container->pop();
        }
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void BookshelfSortPage::_finishSorting() {
    if (_isFinishing) {
        return;
    }
    // Stays set: a second back request is ignored, and _refreshSortState keeps dragging locked
    // while the save ends.
    _isFinishing = true;
    _grid->setDragEnabled(false);
    QPointer<BookshelfSortPage> self = this;
    _sortLogic->whenSaved([self] {
        if (!self) {
            return;
        }
        auto* container = BookshelfContainerPage::of(self);
        // The writer may have moved on during the wait; a pop without this check would close
        // whichever page is on top by then.
        if (container && container->currentPage() == self) {
            container->pop();
        }
    });
}

// An empty id loads the mixed top level of books and groups; any other id gives only the books of
// that group that are neither deleted nor expunged.
QCoro::Task<QList<BookshelfItem>> BookshelfSortPage::loadItems(QString groupId) {
    const QString resolved = SyncUtil::resolveIdentity(QStringLiteral("group"), groupId);
    const ContentVisibilityScope scope = BookshelfLogic::scope();
    if (resolved.isEmpty()) {
        QCoro::Task<BookshelfData> loading = BookshelfLogic::load(scope);
        BookshelfData data = co_await loading;
        co_return data.items;
    }
    TBBook books;
    BookListFilter filter;
    filter.visibility = scope;
    filter.groupId = resolved;
    filter.includeOrphanedGroups = true;
    filter.isDeleted = false;
    filter.isExpunged = false;
    const QList<BookEntity> list = co_await books.findBookList(filter);
    QList<BookshelfItem> items;
    for (const auto& book : list) {
        items.append(book);
    }
    co_return items;
}

QCoro::Task<bool> BookshelfSortPage::saveItems(QList<BookshelfItem> changedItems) {
    // Only sort (with dirty and updatedAt) is written, by the current ids: the rows may have
    // changed since the page loaded them.
    auto items = std::make_shared<QList<BookshelfItem>>(std::move(changedItems));
    // The coroutine reads items from the lambda object, so that object must outlive the run; body
    // is a named local that lives across the await below. The shared pointer lets copies of the
    // lambda use one list.
    auto body = [items](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Both mappers are bound to the transaction, so book and group positions are written
        // together or not at all.
        TBBook books(&txn);
        TBGroup groups(&txn);
        for (const BookshelfItem& item : *items) {
            if (const auto* book = std::get_if<BookEntity>(&item)) {
                const QString id = SyncUtil::resolveIdentity(QStringLiteral("book"), book->id.value());
                const qint64 sort = book->sort;
                co_await books.updateBookSort(id, sort);
            } else {
                const auto& group = std::get<GroupEntity>(item);
                const QString id = SyncUtil::resolveIdentity(QStringLiteral("group"), group.id.value());
                const qint64 sort = group.sort;
                co_await groups.updateGroupSort(id, sort);
            }
        }
    };
    const bool ok = co_await TBBase::runTransaction(body);
    co_return ok;
}
