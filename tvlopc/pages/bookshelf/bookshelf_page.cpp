/*
 * Shows the top level of the shelf as a grid and keeps it current while books, groups, the account
 * and the sync state change. Most triggers end in reloadData, which spawns getData; that coroutine
 * loads a fresh BookshelfData, swaps it into _data, and rebuild hands the items to the grid. A
 * load counter and the account session decide whether a finished load may still be shown. Identity
 * repairs skip the load and patch _data in place. Work that can finish after the page is gone
 * holds a QPointer and tests it before touching a member.
 */
#include "pages/bookshelf/bookshelf_page.h"

#include "data/account/account_session_state.h"
#include "event/events.h"
#include "pages/book/dialogs/book_global_search_dialog.h"
#include "pages/book/utils/book_global_search_access.h"
#include "pages/book/utils/book_search_navigation.h"
#include "pages/book/utils/book_search_session.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "pages/bookshelf/widgets/dirty_tip_widget.h"
#include "pages/bookshelf/widgets/sync_handle_widget.h"
#include "platform/router/app_router.h"
#include "services/sync/sync_util.h"
#include "utils/book_cover_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_menus.h"
#include "widget/custom_popover_menu.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

BookshelfPage::BookshelfPage(std::function<void()> switchToMemo, QWidget* parent)
    : QWidget(parent), _switchToMemo(std::move(switchToMemo)), _grid(new BookshelfGridView()), _syncSlot(new QWidget()) {
    setObjectName(QStringLiteral("BookshelfPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* tabs = new WorkspaceTopTabs(BookshelfWorkspacePage::Tab::bookshelf, {}, [this] {
        if (_switchToMemo) {
            _switchToMemo();
        }
        reloadData();
    });
    // The unsynced-data tip and the sync button go here, shown while the page is active.
    _syncSlot->setObjectName(QStringLiteral("bookshelfSyncSlot"));
    auto* syncRow = new QHBoxLayout(_syncSlot);
    syncRow->setContentsMargins(0, 0, 8, 0);
    syncRow->setSpacing(6);
    column->addWidget(WorkspaceTopTabs::topBar(
        tabs, {_syncSlot, BookshelfActions::moreButton([this](QWidget* button) { showPageMenu(button); })}));
    // Must come after topBar has taken the slot: fillSyncSlot looks for the menu button among the
    // children of the slot's parent, and a slot without a parent would give it a null pointer
    // there.
    fillSyncSlot();
    column->addWidget(_grid, 1);

    _grid->onCreateClicked = [this] { createBook(); };
    // An item is either a book or a group. A book opens through BookshelfActions; a group is
    // pushed onto the surrounding container by its id, and without a container the click on a
    // group does nothing.
    _grid->onItemClicked = [this](const BookshelfItem& item) {
        if (const auto* book = std::get_if<BookEntity>(&item)) {
            BookshelfActions::openBook(this, *book, [this] { reloadData(); });
        } else if (auto* container = BookshelfContainerPage::of(this)) {
            container->pushNamed(QStringLiteral("/bookGroup"), std::get<GroupEntity>(item).id.value(),
                                 [self = QPointer<BookshelfPage>(this)] {
                                     if (self) {
                                         self->reloadData();
                                     }
                                 });
        }
    };
    _grid->onItemMenu = [this](const BookshelfItem& item, QPoint pos) {
        // The reload is handed to menus whose actions finish later, so it carries a QPointer
        // instead of the bare page.
        auto reload = [self = QPointer<BookshelfPage>(this)] {
            if (self) {
                self->reloadData();
            }
        };
        if (const auto* book = std::get_if<BookEntity>(&item)) {
            BookshelfActions::showBookMenu(this, *book, pos, reload);
        } else {
            BookshelfActions::showGroupMenu(this, std::get<GroupEntity>(item), pos, reload);
        }
    };

    QPointer<BookshelfPage> self = this;
    _subscriptions.push_back(eventBus().on<ContentVisibilityChangedEvent>([self](const ContentVisibilityChangedEvent&) {
        if (self) {
            self->reloadData();
        }
    }));
    // The reload is started before the sync, so the shelf does not wait for the sync to show the
    // new session's records. When the sync finishes, the callback of the sync button reloads once
    // more, provided the page is active and has that button.
    _subscriptions.push_back(eventBus().on<LoginSuccessEvent>([self](const LoginSuccessEvent&) {
        if (self) {
            self->reloadData();
            ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::login));
        }
    }));
    _subscriptions.push_back(eventBus().on<LogoutSuccessEvent>([self](const LogoutSuccessEvent&) {
        if (self) {
            self->reloadData();
        }
    }));
    // Only the create entry changes here, not the records, so the held data is drawn again without
    // a load; rebuild reads the setting afresh.
    _subscriptions.push_back(
        eventBus().on<BookshelfCreateEntryChangedEvent>([self](const BookshelfCreateEntryChangedEvent&) {
            if (self) {
                self->rebuild();
            }
        }));
    // The page's address is the key of the registration, and the destructor unregisters with the
    // same key.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self) {
            self->_handleIdentityRepair(result);
        }
        co_return;
    });
    // Draws the still unloaded _data first, so the grid already has its create entry, if the
    // setting asks for it, while the first load runs.
    rebuild();
    reloadData();
}

BookshelfPage::~BookshelfPage() {
    ++_loadGeneration; // a running load is dropped
    SyncUtil::unregisterIdentityRepairListener(this);
}

// The same record can sit in books or groups and again in items, each time as a separate copy. All
// three lists are patched, otherwise data() and the grid would disagree about an id, and a click
// would open the replaced one. The load counter is left alone, so a load already running still
// lands.
void BookshelfPage::_handleIdentityRepair(const SyncIdentityRepairResult& result) {
    for (BookEntity& book : _data.books) {
        BookshelfLogic::replaceIdentities(book, result);
    }
    for (GroupEntity& group : _data.groups) {
        BookshelfLogic::replaceIdentities(group, result);
    }
    // The grid shows copies of the records.
    for (BookshelfItem& item : _data.items) {
        std::visit([&result](auto& record) { BookshelfLogic::replaceIdentities(record, result); }, item);
    }
    rebuild();
}

void BookshelfPage::setActive(bool active) {
    _active = active;
    fillSyncSlot();
}

SyncHandleWidget* BookshelfPage::syncButton() const {
    return _syncSlot->findChild<SyncHandleWidget*>();
}

// Brings the slot in line with _active and may be called repeatedly: an inactive page empties the
// row, an active one fills it only if it is empty, so a second setActive(true) does not add a
// second pair of widgets.
void BookshelfPage::fillSyncSlot() {
    auto* row = static_cast<QHBoxLayout*>(_syncSlot->layout());
    if (!_active) {
        // takeAt hands over the layout item but does not delete the widget inside it, so both are
        // deleted here, the widget first because it is reached through the item.
        while (QLayoutItem* item = row->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        return;
    }
    if (row->count() > 0) {
        return;
    }
    auto* tip = new DirtyTipWidget();
    row->addWidget(tip);
    QPointer<BookshelfPage> self = this;
    // Only the finished state reloads the shelf; the other states the button hears of bring no new
    // records to show.
    auto* sync = new SyncHandleWidget(SyncHandleWidget::desktopType, [self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) {
            self->reloadData();
        }
    });
    row->addWidget(sync);
    // Made after the menu button beside them: Tab still goes left to right.
    if (auto* more = _syncSlot->parentWidget()->findChild<QWidget*>(QStringLiteral("moreActionsButton"),
                                                                      Qt::FindDirectChildrenOnly)) {
        QWidget::setTabOrder(tip, sync);
        QWidget::setTabOrder(sync, more);
    }
}

void BookshelfPage::createBook() {
    QPointer<BookshelfPage> self = this;
    EditBookDialog::show(std::nullopt, QString(), [self](const BookEntity& book) {
        if (!self) return;
        // Has to be set before the reload, and in the form BookshelfGridView::keyOf gives a book:
        // the id "b1" becomes "book:b1". If a newer load overtakes this one, the key stays for the
        // load that is finally shown.
        self->_focusAfterLoad = QStringLiteral("book:") + book.id.value();
        self->reloadData();
    });
}

void BookshelfPage::reloadData() {
    ErrorZone::spawn(getData());
}

// Each call takes the next number and only the holder of the latest one may write to the page. If
// load 5 is still running when load 6 starts, load 5 finds _loadGeneration at 6 and ends without a
// trace, whichever finishes first. The session number is compared as well, so records read for one
// account are not shown under the next.
QCoro::Task<void> BookshelfPage::getData() {
    QPointer<BookshelfPage> self = this;
    const int generation = ++_loadGeneration;
    const int session = AccountSessionState::instance().generation();
    // self is tested first because the page may be destroyed during the await; after it, members
    // are reached through self alone.
    auto stillCurrent = [self, generation, session] {
        return self && self->_loadGeneration == generation && AccountSessionState::instance().generation() == session;
    };
    try {
        const auto scope = BookshelfLogic::scope();
        QCoro::Task<BookshelfData> loading = BookshelfLogic::load(scope);
        BookshelfData data = co_await loading;
        if (!stillCurrent()) {
            co_return;
        }
        self->_data = std::move(data);
        self->rebuild();
        ++self->_loadsShown;
        // The key is cleared even if no card takes the focus in the end, so that a later,
        // unrelated reload does not pull the focus to an old book.
        if (const QString key = std::exchange(self->_focusAfterLoad, QString()); !key.isEmpty()) {
            const QWidget* focused = QApplication::focusWidget();
            // Unless the writer went on somewhere else meanwhile.
            if (!focused || focused == self || self->isAncestorOf(focused)) {
                for (BookListItemWidget* card : self->_grid->cards()) {
                    if (BookshelfGridView::keyOf(card->item()) == key) {
                        card->setFocus(Qt::OtherFocusReason);
                        break;
                    }
                }
            }
        }
    } catch (...) {
        // A failure of the current load goes on to ErrorZone, and the shelf keeps what it showed
        // before. A failure of an overtaken load is swallowed, since its result would have been
        // dropped anyway.
        if (stillCurrent()) {
            throw;
        }
    }
}

void BookshelfPage::rebuild() {
    _grid->setItems(_data.items, BookshelfSettingUtil::showCreateBookEntry());
}

void BookshelfPage::showPageMenu(QWidget* anchor) {
    QPointer<BookshelfPage> self = this;
    // Shared by the entries that change records or open sub-pages; it tests the page when it runs,
    // which can be long after the menu closed.
    auto reload = [self] {
        if (self) {
            self->reloadData();
        }
    };
    CustomPopoverMenu menu;
    menu.anchorContext = anchor;
    menu.autoWidth = true;
    menu.items.append({QStringLiteral("新建书籍"), std::nullopt, QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                       [self] {
                           if (self) self->createBook();
                       }, std::nullopt});
    menu.items.append({QStringLiteral("新建分组"), std::nullopt, QStringLiteral("assets/svgs/group_add.svg"),
                       [reload] { BookshelfActions::createGroup(reload); }, std::nullopt});
    menu.items.append(ContentVisibilityMenus::display());
    menu.items.append({QStringLiteral("全局搜索"), std::nullopt, QStringLiteral("assets/svgs/full_search.svg"),
                       [self] {
                           if (self) {
                               self->openGlobalSearch();
                           }
                       }, std::nullopt});
    // The sub-pages open on the 码字台 stack; the shelf reloads when they close.
    auto open = [self, reload](const QString& route) {
        return [self, reload, route] {
            // The container is looked up when the entry is chosen, not when the menu is built, and
            // the entry does nothing if the page is gone or stands outside a container.
            if (auto* container = self ? BookshelfContainerPage::of(self) : nullptr) {
                container->pushNamed(route, QString(), reload);
            }
        };
    };
    menu.items.append({QStringLiteral("作品排序"), std::nullopt, QStringLiteral("assets/svgs/article_sort.svg"),
                       open(QStringLiteral("/bookSort")), std::nullopt});
    menu.items.append({QStringLiteral("批量操作"), std::nullopt, QStringLiteral("assets/svgs/batch.svg"),
                       open(QStringLiteral("/bookBatchEdit")), std::nullopt});
    menu.items.append({QStringLiteral("导入书籍"), std::nullopt, QStringLiteral("assets/svgs/article_import.svg"),
                       [reload] { BookshelfActions::importBook(reload); }, std::nullopt});
    menu.items.append({QStringLiteral("书籍回收"), ThemeUtil::errorColor(), QStringLiteral("assets/svgs/trash_stroke.svg"),
                       open(QStringLiteral("/bookTrash")), std::nullopt});
    menu.show();
}

// ---- 全局搜索 ----

bool BookshelfPage::_isStillCurrent() const {
    // The search asks this after each wait, before it goes on to open something: the page must be
    // active and visible, on top of its container, and on the router's current route.
    if (!_active || !isVisible()) {
        return false;
    }
    if (auto* container = BookshelfContainerPage::of(this)) {
        QWidget* top = container->currentPage();
        // The container's top page may be this page itself or a widget that wraps it; both count
        // as being on top.
        if (top != this && !(top && top->isAncestorOf(this))) {
            return false;
        }
    }
    AppRouter* router = AppRouter::current();
    const AppRoute* route = router ? router->routeOf(this) : nullptr;
    // A page that belongs to no route, or runs without a router, passes; only a route other than
    // the current one stops it.
    return !route || route == router->currentRoute();
}

void BookshelfPage::openGlobalSearch() {
    if (_openingSearch) {
        return;
    }
    // Set before the coroutine starts, so a second request made while the first waits for sign-in
    // or the dialog is refused. _runGlobalSearch clears it on each way out while the page lives.
    _openingSearch = true;
    ErrorZone::spawn(_runGlobalSearch());
}

// Runs in three awaited steps: the access request, which yields a session number, then the dialog,
// which yields the chosen hit, then the navigation to it. The page and the session are checked
// again after the first two, because either can change while the writer takes their time.
QCoro::Task<void> BookshelfPage::_runGlobalSearch() {
    QPointer<BookshelfPage> self(this);
    auto stillCurrent = [self] { return self && self->_isStillCurrent(); };
    std::optional<BookSearchSession> session;
    bool failed = false;
    try {
        QCoro::Task<std::optional<int>> asking = BookGlobalSearchAccess::request(stillCurrent);
        const std::optional<int> generation = co_await std::move(asking);
        // No number, a page no longer in front, or a session already replaced all end the request
        // here. No BookSearchSession exists yet, so there is nothing to dispose and nothing to
        // reload.
        if (!generation || !stillCurrent() || !BookGlobalSearchAccess::isCurrentSession(*generation)) {
            if (self) {
                self->_openingSearch = false;
            }
            co_return;
        }
        session = BookSearchSession(*generation);
        QCoro::Task<std::optional<BookSearchTarget>> showing = BookGlobalSearchDialog::show();
        const std::optional<BookSearchTarget> target = co_await std::move(showing);
        if (target && stillCurrent() && session->isCurrent()) {
            // The check passed to the navigation owns a copy of the session, so it does not refer
            // to a local of this coroutine.
            const BookSearchSession opened = *session;
            auto openingCurrent = [stillCurrent, opened] { return stillCurrent() && opened.isCurrent(); };
            QCoro::Task<void> opening = BookSearchNavigation::open(*target, openingCurrent);
            co_await std::move(opening);
        }
    } catch (...) {
        // The error is logged and not thrown on, so that the session below is still disposed and
        // the flag cleared.
        failed = true;
        LogUtil::e(QStringLiteral("全局搜索失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                   false);
    }
    if (session) {
        session->dispose();
    }
    if (self) {
        self->_openingSearch = false;
        // The shelf reloads after a search that ended without an error, also when the dialog was
        // closed without a choice.
        if (!failed) {
            self->reloadData();
        }
    }
}
