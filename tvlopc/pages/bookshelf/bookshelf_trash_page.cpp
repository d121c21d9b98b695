#include "pages/bookshelf/bookshelf_trash_page.h"

#include "data/local/mapper/writer/tb_book.h"
#include "event/events.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "pages/bookshelf/widgets/bookshelf_tool_button.h"
#include "platform/clock/clock.h"
#include "services/sync/sync_util.h"
#include "services/trash/trash_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

BookshelfTrashPage::BookshelfTrashPage(QWidget* parent) : QWidget(parent), _grid(new BookshelfGridView()) {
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
    caption.text = [](const BookshelfItem& item) {
        return QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(std::get<BookEntity>(item).deletedAt);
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
    connect(_grid->verticalScrollBar(), &QScrollBar::valueChanged, this, more);
    connect(_grid->verticalScrollBar(), &QScrollBar::rangeChanged, this, more);

    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) {
            self->_handleIdentityRepair(result);
        }
        co_return;
    });
    _getBookList();
    _subscriptions.push_back(eventBus().on<AutoCleanBookTrashEvent>([self](const AutoCleanBookTrashEvent&) {
        if (self) {
            self->_getBookList();
        }
    }));
}

BookshelfTrashPage::~BookshelfTrashPage() {
    ++_generation;
    _subscriptions.clear();
    SyncUtil::unregisterIdentityRepairListener(this);
}

void BookshelfTrashPage::_handleIdentityRepair(const SyncIdentityRepairResult& result) {
    for (BookEntity& book : _bookList) {
        BookshelfLogic::replaceIdentities(book, result);
    }
    showBooks(_bookList, true);
}

void BookshelfTrashPage::_getBookList() {
    ErrorZone::spawn(reloadPages());
}

QCoro::Task<BookshelfTrashPage::TrashPage> BookshelfTrashPage::readPage(std::optional<DeletedBookCursor> after,
                                                                       int limit) {
    // One book more than asked tells whether another page follows.
    TBBook books;
    TrashPage page;
    page.books = co_await books.findDeletedBookPage(after, limit + 1);
    page.hasMore = page.books.size() > limit;
    if (page.hasMore) {
        page.books.removeLast();
    }
    co_return page;
}

QCoro::Task<void> BookshelfTrashPage::reloadPages() {
    QPointer<BookshelfTrashPage> self = this;
    const int generation = ++_generation;
    _pageLoading = true;
    // As many books as are shown, so that the scroll stays where it was.
    const int limit = static_cast<int>(std::max<qsizetype>(pageSize, _bookList.size()));
    const std::optional<DeletedBookCursor> start;
    QCoro::Task<TrashPage> reading = readPage(start, limit);
    TrashPage read = co_await reading;
    if (!self || self->_generation != generation) {
        co_return;
    }
    self->_hasMore = read.hasMore;
    QList<BookEntity> list = std::move(read.books);
    self->_pageLoading = false;
    self->showBooks(std::move(list), true);
    ++self->_loadsShown;
    self->maybeLoadMore();
}

QCoro::Task<void> BookshelfTrashPage::loadNextPage() {
    QPointer<BookshelfTrashPage> self = this;
    if (_bookList.isEmpty()) {
        co_return;
    }
    const int generation = ++_generation;
    _pageLoading = true;
    const std::optional<DeletedBookCursor> after =
        DeletedBookCursor{_bookList.last().deletedAt, _bookList.last().id.value()};
    QCoro::Task<TrashPage> reading = readPage(after, pageSize);
    TrashPage read = co_await reading;
    if (!self || self->_generation != generation) {
        co_return;
    }
    self->_hasMore = read.hasMore;
    const QList<BookEntity> list = std::move(read.books);
    self->_pageLoading = false;
    QList<BookshelfItem> items;
    items.reserve(list.size());
    for (const auto& book : list) {
        items.append(book);
    }
    self->_bookList.append(list);
    const qsizetype shown = self->_grid->cards().size();
    self->_grid->appendItems(items);
    const QList<BookListItemWidget*> cards = self->_grid->cards();
    for (qsizetype i = shown; i < cards.size(); ++i) {
        cards[i]->setVeilOpacity(0.3);
    }
    ++self->_loadsShown;
    self->maybeLoadMore();
}

void BookshelfTrashPage::maybeLoadMore() {
    if (!_hasMore || _pageLoading) {
        return;
    }
    // Within one viewport of the end; measured on the content itself, since the scroll range
    // may still be the one of an earlier layout.
    const int viewport = _grid->viewport()->height();
    const int below = _grid->widget()->height() - _grid->verticalScrollBar()->value() - viewport;
    if (below <= viewport) {
        ErrorZone::spawn(loadNextPage());
    }
}

void BookshelfTrashPage::showBooks(QList<BookEntity> books, bool keepScroll) {
    _bookList = std::move(books);
    const int scroll = _grid->verticalScrollBar()->value();
    QList<BookshelfItem> items;
    items.reserve(_bookList.size());
    for (const auto& book : _bookList) {
        items.append(book);
    }
    _grid->setItems(items, false);
    for (BookListItemWidget* card : _grid->cards()) {
        card->setVeilOpacity(0.3);
    }
    if (keepScroll) {
        _grid->verticalScrollBar()->setValue(scroll);
    }
}

void BookshelfTrashPage::_showBookOperationDialog(const BookEntity& book, QPoint globalPos) {
    QPointer<BookshelfTrashPage> self = this;
    const QString id = book.id.value();
    // The held record at the time of the choice: identity repairs may have changed it.
    auto current = [self, id]() -> std::optional<BookEntity> {
        if (!self) {
            return std::nullopt;
        }
        for (const BookEntity& b : self->_bookList) {
            if (b.id.value() == id) {
                return b;
            }
        }
        return std::nullopt;
    };
    CustomPopoverMenu menu;
    menu.anchorContext = this;
    menu.autoWidth = true;
    menu.items.append({QStringLiteral("恢复书籍"), std::nullopt, QString(), [self, book, current] {
                           if (self) {
                               self->_restoreBook(current().value_or(book));
                           }
                       }, std::nullopt});
    menu.items.append({QStringLiteral("彻底删除"), ThemeUtil::errorColor(), QString(), [self, book, current] {
                           if (self) {
                               self->_showDeleteBookDialog(current().value_or(book));
                           }
                       }, std::nullopt});
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void BookshelfTrashPage::_restoreBook(const BookEntity& book) {
    ErrorZone::spawn(restore(book));
}

QCoro::Task<void> BookshelfTrashPage::restore(BookEntity book) {
    QPointer<BookshelfTrashPage> self = this;
    // The id as it is now: a repair may have replaced it after the menu opened.
    const QString id = SyncUtil::resolveIdentity(QStringLiteral("book"), book.id.value());
    try {
        TBBook books;
        co_await books.restoreBook(id);
    } catch (const std::exception& e) {
        // Logged; no reload, no toast.
        LogUtil::e(QStringLiteral("恢复书籍失败: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self) {
        co_return;
    }
    self->_getBookList();
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("恢复成功")));
}

void BookshelfTrashPage::_showDeleteBookDialog(const BookEntity& book) {
    QPointer<BookshelfTrashPage> self = this;
    CustomAlertDialog alert;
    alert.title = QStringLiteral("彻底删除书籍");
    alert.content = QStringLiteral("彻底删除书籍后，无法恢复，请谨慎操作！是否确认彻底删除？");
    alert.onConfirm = [self, book] {
        if (self) {
            ErrorZone::spawn(self->hardDelete(book));
        }
    };
    alert.show();
}

QCoro::Task<void> BookshelfTrashPage::hardDelete(BookEntity book) {
    QPointer<BookshelfTrashPage> self = this;
    QCoro::Task<void> loading = HUDUtil::showLoading();
    co_await loading;
    book.id = SyncUtil::resolveIdentity(QStringLiteral("book"), book.id.value());
    QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteBook(book);
    const bool ok = co_await deleting;
    if (!self) {
        co_return;
    }
    if (!ok) {
        co_await self->showDeleteFailure();
        co_return;
    }
    self->_getBookList();
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("删除成功")));
}

QCoro::Task<void> BookshelfTrashPage::showDeleteFailure() {
    // The books still stored stay visible.
    QPointer<BookshelfTrashPage> self = this;
    QCoro::Task<void> dismissing = HUDUtil::dismiss();
    co_await dismissing;
    if (self) {
        self->_getBookList();
    }
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("删除失败，请稍后重试")));
}

void BookshelfTrashPage::_showCleanTrashDialog() {
    QPointer<BookshelfTrashPage> self = this;
    CustomAlertDialog alert;
    alert.title = QStringLiteral("清空回收站");
    alert.content = QStringLiteral("清空回收站后，无法恢复，请谨慎操作！是否确认清空？");
    alert.onConfirm = [self] {
        if (self) {
            ErrorZone::spawn(self->cleanTrash(Clock::instance().nowMs()));
        }
    };
    alert.show();
}

QCoro::Task<void> BookshelfTrashPage::cleanTrash(qint64 confirmedAt) {
    QPointer<BookshelfTrashPage> self = this;
    QCoro::Task<void> loading = HUDUtil::showLoading();
    co_await loading;
    // Every book in the trash when the writer confirmed, shown or not yet paged in.
    TBBook books;
    const QList<BookEntity> keys = co_await books.findDeletedBookKeys(confirmedAt);
    bool allDeleted = true;
    for (const BookEntity& book : keys) {
        QCoro::Task<bool> deleting = TrashUtil::instance().hardDeleteBook(book);
        const bool ok = co_await deleting;
        allDeleted = allDeleted && ok;
    }
    if (!self) {
        co_return;
    }
    if (!allDeleted) {
        co_await self->showDeleteFailure();
        co_return;
    }
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("操作成功")));
    self->_getBookList();
}
