/*
 * Lists the trashed books and lets the writer restore one, delete one for good or empty the trash.
 * BookTrashPages holds the rows and does the database work, while BookshelfTrashPage draws them
 * and decides when to read on. A full load rereads as many rows as are shown; loadNextPage appends
 * the page after the last row, and maybeLoadMore triggers it near the end of the list. Both kinds
 * of read are numbered through beginRead and endRead, so an outdated one can be dropped.
 */
#include "pages/bookshelf/bookshelf_trash_page.h"

#include "data/local/mapper/writer/tb_book.h"
#include "event/events.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "pages/bookshelf/widgets/bookshelf_tool_button.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

// The trashed books read so far, in pages; emptying takes every book trashed by then.
class BookTrashPages : public TrashModelOf<BookEntity> {
public:
    BookTrashPages() {
        texts.restoreAction = QStringLiteral("恢复书籍");
        texts.menuWidth = 0;
        texts.dismissible = true;
        texts.loadingWhileDeleting = true;
        texts.deleteTitle = QStringLiteral("彻底删除书籍");
        texts.deleteContent = QStringLiteral("彻底删除书籍后，无法恢复，请谨慎操作！是否确认彻底删除？");
        texts.cleanTitle = QStringLiteral("清空回收站");
        texts.cleanContent = QStringLiteral("清空回收站后，无法恢复，请谨慎操作！是否确认清空？");
        texts.restored = QStringLiteral("恢复成功");
        texts.deleted = QStringLiteral("删除成功");
        texts.deleteFailed = QStringLiteral("删除失败，请稍后重试");
        texts.cleaned = QStringLiteral("操作成功");
    }

    struct Page {
        QList<BookEntity> books;
        bool hasMore = false;
    };
    // With a limit of 20 it asks for 21 rows. If 21 come back, hasMore is set and the last is
    // removed; it comes again as the first row of the next page, since the cursor is taken from
    // the last book kept. With 20 or fewer there is no further page and nothing is removed.
    static QCoro::Task<Page> readPage(std::optional<DeletedBookCursor> after, int limit) {
        // One book more than asked tells whether another page follows.
        TBBook books;
        Page page;
        QCoro::Task<QList<BookEntity>> reading = books.findDeletedBookPage(after, limit + 1);
        page.books = co_await std::move(reading);
        page.hasMore = page.books.size() > limit;
        if (page.hasMore) page.books.removeLast();
        co_return page;
    }

    // As many books as are shown, so that the scroll stays where it was.
    QCoro::Task<Taking> load() override {
        // With 75 books shown and a smaller pageSize, 75 are read again; with fewer shown than a
        // page, or none, a full page is read.
        const int limit = static_cast<int>(std::max<qsizetype>(BookshelfTrashPage::pageSize, items.size()));
        const std::optional<DeletedBookCursor> start;
        QCoro::Task<Page> reading = readPage(start, limit);
        const Page read = co_await std::move(reading);
        // The rows are not changed here but in the returned function, so until it is called the
        // old list and its hasMore stand together.
        co_return [this, read] {
            items = read.books;
            hasMore = read.hasMore;
        };
    }

    QCoro::Task<bool> restoreItem(BookEntity book) override {
        // The id as it is now: a repair may have replaced it after the menu opened.
        const QString id = SyncUtil::resolveIdentity(QStringLiteral("book"), book.id.value());
        // A std::exception becomes false for the caller; any other exception passes on.
        try {
            TBBook books;
            QCoro::Task<int> restoring = books.restoreBook(id);
            co_await std::move(restoring);
        } catch (const std::exception& e) {
            // Logged; no reload, no toast.
            LogUtil::e(QStringLiteral("恢复书籍失败: ") + QString::fromUtf8(e.what()));
            co_return false;
        }
        co_return true;
    }

    QCoro::Task<bool> deleteItem(BookEntity book) override {
        // The book is a copy of its own, so the current id can be written into it without touching
        // the row in items.
        book.id = SyncUtil::resolveIdentity(QStringLiteral("book"), book.id.value());
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteBook(book);
        const bool ok = co_await std::move(deleting);
        co_return ok;
    }

    // Every book in the trash when the writer confirmed, shown or not yet paged in.
    QCoro::Task<int> empty(qint64 confirmedAt) override {
        TBBook books;
        // The time of the confirmation limits the list, so a book trashed while the deletion runs
        // is not taken along.
        QCoro::Task<QList<BookEntity>> reading = books.findDeletedBookKeys(confirmedAt);
        const QList<BookEntity> keys = co_await std::move(reading);
        int failed = 0;
        for (const BookEntity& book : keys) {
            QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteBook(book);
            const bool ok = co_await std::move(deleting);
            // One failure does not stop the rest. The result is the number of books that could not
            // be deleted: 2 if 8 of 10 went through, 0 for an empty trash.
            if (!ok) ++failed;
        }
        co_return failed;
    }

    // Belongs to the last read taken into items and is replaced together with each change of the
    // list by a read.
    bool hasMore = false;
};

BookshelfTrashPage::BookshelfTrashPage(QWidget* parent)
    : TrashListView(std::make_shared<BookTrashPages>(), parent), _grid(new BookshelfGridView()) {
    // The cast holds because the initializer list above passes a BookTrashPages to the base.
    _pages = static_cast<BookTrashPages*>(&mutableModel());
    setObjectName(QStringLiteral("BookshelfTrashPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QWidget();
    top->setObjectName(QStringLiteral("trashTopBar"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(20, 8, 20, 8);
    QPointer<BookshelfTrashPage> self = this;
    row->addWidget(new WorkspaceBackTitle(QStringLiteral("书籍回收"), [self] {
        if (self) {
            if (auto* container = BookshelfContainerPage::of(self)) {
                container->pop();
            }
        }
    }));
    row->addStretch(1);
    auto* clean = BookshelfToolButton::create(QStringLiteral("清空回收站"), QStringLiteral("assets/svgs/clear.svg"),
                                              &ThemeUtil::titleColor, {}, [self] {
                                                  if (self) {
                                                      self->_showCleanTrashDialog();
                                                  }
                                              });
    clean->setObjectName(QStringLiteral("cleanTrashButton"));
    row->addWidget(clean);
    column->addWidget(top);
    column->addWidget(_grid, 1);

    BookshelfGridView::Caption caption;
    // std::get would throw on a group; showRows and loadNextPage put only books into this grid.
    caption.text = [](const BookshelfItem& item) {
        return TrashModel::retentionText(std::get<BookEntity>(item).deletedAt);
    };
    caption.subtitle = true;
    caption.pixelSize = 12;
    caption.alignment = Qt::AlignLeft;
    _grid->setCaption(std::move(caption));
    _grid->onItemMenu = [self](const BookshelfItem& item, QPoint pos) {
        if (self) {
            self->_showBookOperationDialog(std::get<BookEntity>(item), pos);
        }
    };
    auto more = [self] {
        if (self) {
            self->maybeLoadMore();
        }
    };
    // The value changes as the writer scrolls, the range when rows are added or the window is
    // resized; a taller window can need more rows without any scrolling.
    connect(_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, more);
    connect(_grid->verticalScrollBar(), &QScrollBar::rangeChanged, this, more);
    // A load may leave the viewport unfilled, so the need for another page is checked straight
    // after it.
    connect(this, &TrashListView::loaded, this, [this] {
        ++_loadsShown;
        maybeLoadMore();
    });

    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) {
            self->_handleIdentityRepair(result);
        }
        co_return;
    });
    _getBookList();
    // The automatic cleaning removes books behind the page's back, so the list is read again.
    _subscriptions.push_back(eventBus().on<AutoCleanBookTrashEvent>([self](const AutoCleanBookTrashEvent&) {
        if (self) {
            self->_getBookList();
        }
    }));
}

BookshelfTrashPage::~BookshelfTrashPage() {
    // A read still running drops its result.
    beginRead();
    _subscriptions.clear();
    SyncUtil::unregisterIdentityRepairListener(this);
}

const QList<BookEntity>& BookshelfTrashPage::bookList() const {
    return _pages->items;
}

bool BookshelfTrashPage::hasMore() const {
    return _pages->hasMore;
}

// Patches the ids in the held rows and redraws them without a read. The last row's id is part of
// the paging cursor, so the next page also starts from the repaired id.
void BookshelfTrashPage::_handleIdentityRepair(const SyncIdentityRepairResult& result) {
    for (BookEntity& book : _pages->items) {
        BookshelfLogic::replaceIdentities(book, result);
    }
    showRows();
}

void BookshelfTrashPage::_getBookList() {
    ErrorZone::spawn(_load());
}

void BookshelfTrashPage::_restoreBook(const BookEntity& book) {
    ErrorZone::spawn(_restore(book));
}

QCoro::Task<void> BookshelfTrashPage::loadNextPage() {
    QPointer<BookshelfTrashPage> self = this;
    // Without a last row there is no cursor to continue from; a first page comes from load
    // instead.
    if (_pages->items.isEmpty()) {
        co_return;
    }
    const int read = beginRead();
    // The id goes along with the deletion time, so books trashed at the same moment still have
    // distinct places in the paging.
    const std::optional<DeletedBookCursor> after =
        DeletedBookCursor{_pages->items.last().deletedAt, _pages->items.last().id.value()};
    QCoro::Task<BookTrashPages::Page> reading = BookTrashPages::readPage(after, pageSize);
    const BookTrashPages::Page page = co_await std::move(reading);
    // self is tested first, as the page may be gone after the await. endRead then refuses a read
    // that a newer one has replaced, whose rows might no longer follow the list.
    if (!self || !self->endRead(read)) {
        co_return;
    }
    _pages->hasMore = page.hasMore;
    QList<BookshelfItem> items;
    items.reserve(page.books.size());
    for (const auto& book : page.books) {
        items.append(book);
    }
    _pages->items.append(page.books);
    // Counted before the append, so only the new cards get the veil: with 40 cards shown and 12
    // added, the loop runs from 40 to 51.
    const qsizetype shown = _grid->cards().size();
    _grid->appendItems(items);
    const QList<BookListItemWidget*> cards = _grid->cards();
    for (qsizetype i = shown; i < cards.size(); ++i) {
        cards[i]->setVeilOpacity(0.3);
    }
    ++_loadsShown;
    // Repeats the check after each page, so short pages follow one another until the content
    // reaches far enough or hasMore turns false.
    maybeLoadMore();
}

void BookshelfTrashPage::maybeLoadMore() {
    // A running read ends the check here, so the many scroll signals do not start the same page
    // twice; that read checks again when its rows are in.
    if (!_pages->hasMore || isReading()) {
        return;
    }
    // Within one viewport of the end; measured on the content itself, since the scroll range
    // may still be the one of an earlier layout.
    const int viewport = _grid->viewport()->height();
    // The height of content still hidden below the viewport. With content of 2000, a viewport of
    // 600 and a scroll value of 700, 700 remain and nothing is read; at 800, 600 remain and the
    // next page starts.
    const int below = _grid->widget()->height() - _grid->verticalScrollBar()->value() - viewport;
    if (below <= viewport) {
        ErrorZone::spawn(loadNextPage());
    }
}

void BookshelfTrashPage::showRows() {
    // The scroll stays where it was.
    const int scroll = _grid->verticalScrollBar()->value();
    QList<BookshelfItem> items;
    items.reserve(_pages->items.size());
    for (const auto& book : _pages->items) {
        items.append(book);
    }
    // False leaves out the create entry that the bookshelf itself may show. All rows are set anew
    // here, so the loop below veils all the cards, unlike the one in loadNextPage.
    _grid->setItems(items, false);
    for (BookListItemWidget* card : _grid->cards()) {
        card->setVeilOpacity(0.3);
    }
    _grid->verticalScrollBar()->setValue(scroll);
}
