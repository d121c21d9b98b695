/*
 * Shows the books of one group as a grid, or a message in its place, and offers the group's
 * actions in a menu. Visibility and sync events, finished book actions and closed sub-pages lead
 * to reload(), whose coroutine replaces _group and picks what _body shows from the result. An
 * identity repair instead patches _group and _groupId in place, without a query. _group is empty
 * before the first load and after one that finds no group, so code that needs the record tests it
 * first.
 */
#include "pages/bookshelf/bookshelf_group_page.h"

#include "event/events.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/dialogs/edit_book_dialog.h"
#include "pages/bookshelf/logics/bookshelf_actions.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_guard.h"
#include "widget/content_visibility_menus.h"
#include "widget/custom_popover_menu.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// With an empty button text no button is made and onButton is never called, so it may be empty
// too; with a text it must be callable, as an empty std::function throws when called. The
// stretches above and below keep the message in the middle.
QWidget* centredMessage(const QString& text, const QString& button, std::function<void()> onButton) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->addStretch(1);
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    column->addWidget(label);
    if (!button.isEmpty()) {
        auto* b = new QPushButton(button);
        QObject::connect(b, &QPushButton::clicked, box, [onButton] { onButton(); });
        column->addWidget(b, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return box;
}
} // namespace

// The id is resolved before anything uses it, so the guard and the first load start from the id
// the group has now, even if the caller held an older one.
BookshelfGroupPage::BookshelfGroupPage(QString groupId, QWidget* parent)
    : QWidget(parent), _groupId(SyncUtil::resolveIdentity(QStringLiteral("group"), groupId)), _title(new QLabel()), _body(new QStackedWidget()),
      _grid(new BookshelfGridView()) {
    setObjectName(QStringLiteral("BookshelfGroupPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* top = new QWidget();
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(20, 8, 20, 8);
    auto* back = new MouseHover();
    back->setObjectName(QStringLiteral("groupBackTitle"));
    back->setCursor(Qt::PointingHandCursor);
    back->setFixedContentSize(QSize(260, 36));
    // Reads _group at each paint, so an update() of the page is enough to show a new name. Until
    // the first load only the arrow is drawn.
    back->setPainter([this](QPainter& p, const QRect& rect, bool hovering) {
        if (hovering) {
            p.fillRect(rect, ThemeUtil::pageBgColor());
        }
        QFont font;
        font.setPointSizeF(15);
        font.setWeight(QFont::DemiBold);
        p.setFont(font);
        p.setPen(ThemeUtil::titleColor());
        const QString name = _group ? _group->name.value() : QString();
        // The 40 taken off leaves room for the indent and the arrow: in a rect 260 wide, a name
        // longer than 220 is cut with an ellipsis at its right end.
        p.drawText(rect.adjusted(6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("‹  ") + QFontMetrics(font).elidedText(name, Qt::ElideRight, rect.width() - 40));
    });
    back->setOnTap([this](QWidget*, QPoint) { close(); });
    row->addWidget(back);
    row->addStretch(1);
    row->addWidget(BookshelfActions::moreButton([this](QWidget* button) { showPageMenu(button); }));
    column->addWidget(top);
    column->addWidget(_body, 1);
    // The order fixes the indexes that getBookListInGroup() sets and shownState() reads: 0 the
    // grid, 1 no books, 2 group not available. Change it only together with those two.
    _body->addWidget(_grid);
    _body->addWidget(centredMessage(QStringLiteral("暂无书籍"), QString(), {}));
    _body->addWidget(centredMessage(QStringLiteral("该内容已隐藏或不可用"), QStringLiteral("返回列表"), [this] { close(); }));
    // The group hidden (or gone) while the page is open: the guard covers the page, and its
    // "返回列表" closes it on the 码字台 stack rather than on the application's routes.
    _guard = new ContentVisibilityGuard(ContentVisibilityTarget::bookGroup, _groupId, content);
    _guard->setOnBack([self = QPointer<BookshelfGroupPage>(this)] {
        if (self) {
            self->close();
        }
    });
    outer->addWidget(_guard);

    // Handed to dialogs, menus, event handlers and sub-pages that may finish after this page is
    // gone; the QPointer turns such a late call into nothing.
    auto reloadFn = [self = QPointer<BookshelfGroupPage>(this)] {
        if (self) {
            self->reload();
        }
    };
    // The grid's item type can hold more than books; an item that is not a book is ignored here
    // and in the menu handler.
    _grid->onItemClicked = [this, reloadFn](const BookshelfItem& item) {
        if (const auto* book = std::get_if<BookEntity>(&item)) {
            BookshelfActions::openBook(this, *book, reloadFn);
        }
    };
    _grid->onItemMenu = [this, reloadFn](const BookshelfItem& item, QPoint pos) {
        if (const auto* book = std::get_if<BookEntity>(&item)) {
            BookshelfActions::showBookMenu(this, *book, pos, reloadFn);
        }
    };
    _subscriptions.push_back(
        eventBus().on<ContentVisibilityChangedEvent>([reloadFn](const ContentVisibilityChangedEvent&) { reloadFn(); }));
    _subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>([reloadFn](const SyncStateUpdateEvent& e) {
        // Only a finished sync reloads the page; the other statuses pass without a query.
        if (e.status == SyncStatus::finished) {
            reloadFn();
        }
    }));
    // Registered under the page's address, which the destructor uses again to take the listener
    // off. The body never suspends, so the page cannot go between the test and the call.
    SyncUtil::registerIdentityRepairListener(
        this, [self = QPointer<BookshelfGroupPage>(this)](SyncIdentityRepairResult result) -> QCoro::Task<void> {
            if (self) {
                self->_handleIdentityRepair(result);
            }
            co_return;
        });
    reload();
}

BookshelfGroupPage::~BookshelfGroupPage() {
    // Without this the listener would stay registered under the address of a page that no longer
    // exists.
    SyncUtil::unregisterIdentityRepairListener(this);
}

void BookshelfGroupPage::_handleIdentityRepair(const SyncIdentityRepairResult& result) {
    const IdReplacements groups = result.replacementsFor(QStringLiteral("group"));
    // An id without a replacement falls back to itself: with g1 replaced by g9, a page on g1 moves
    // to g9 and a page on g2 stays as it is. This comes before setTarget(), so that the guard
    // watches the same group as the next load.
    _groupId = groups.value(_groupId, _groupId);
    _guard->setTarget(ContentVisibilityTarget::bookGroup, _groupId);
    if (_group) {
        // Patches the loaded record instead of querying again. The grid works on items copied from
        // bookList, so it has to be given the patched ones, or its clicks would hand out the old
        // ids.
        BookshelfLogic::replaceIdentities(*_group, result);
        QList<BookshelfItem> items;
        for (const auto& b : _group->bookList) {
            items.append(b);
        }
        _grid->setItems(items, false);
    }
    update();
}

void BookshelfGroupPage::reload() {
    ErrorZone::spawn(getBookListInGroup());
}

// The id and scope are read before the wait, so one load stays consistent in itself even if a
// repair changes _groupId meanwhile. After the wait the page is reached through self only, as it
// may have been closed.
QCoro::Task<void> BookshelfGroupPage::getBookListInGroup() {
    QPointer<BookshelfGroupPage> self = this;
    const QString id = _groupId;
    const auto scope = BookshelfLogic::scope();
    QCoro::Task<std::optional<GroupEntity>> loading = BookshelfLogic::loadGroup(id, scope);
    std::optional<GroupEntity> group = co_await loading;
    if (!self) {
        co_return;
    }
    self->_group = std::move(group);
    // A group that was found but holds no books shows message 1; no group at all shows message 2.
    if (self->_group) {
        QList<BookshelfItem> items;
        for (const auto& b : self->_group->bookList) {
            items.append(b);
        }
        self->_grid->setItems(items, false);
        self->_body->setCurrentIndex(items.isEmpty() ? 1 : 0);
    } else {
        // Emptied as well as covered, so that no card of a group that can no longer be shown stays
        // in the grid.
        self->_grid->setItems({}, false);
        self->_body->setCurrentIndex(2);
    }
    self->update();
    // Counted after the grid and the message are set, so a new count means that this load is
    // already on the page.
    ++self->_loadsShown;
}

// Derived from the index _body shows, not from _group, so it names what is really on screen. The
// default covers index 0.
QString BookshelfGroupPage::shownState() const {
    switch (_body->currentIndex()) {
    case 1:
        return QStringLiteral("暂无书籍");
    case 2:
        return QStringLiteral("该内容已隐藏或不可用");
    default:
        return QStringLiteral("grid");
    }
}

// Does nothing when the page is not inside a container. pop() defers the deletion, so the page
// still exists when this returns to the button or menu handler that called it.
void BookshelfGroupPage::close() {
    if (auto* container = BookshelfContainerPage::of(this)) {
        container->pop();
    }
}

// The menu is built anew on each opening from the state at that moment, but its entries run later,
// when the page may be gone or reloaded. Those that need the page or the record therefore test
// self and _group again when they are chosen.
void BookshelfGroupPage::showPageMenu(QWidget* anchor) {
    QPointer<BookshelfGroupPage> self = this;
    auto reloadFn = [self] {
        if (self) {
            self->reload();
        }
    };
    const QString groupId = _groupId;
    CustomPopoverMenu menu;
    menu.anchorContext = anchor;
    menu.autoWidth = true;
    // The hide or unhide entry needs the record's current state, so it is missing until the group
    // has loaded.
    if (_group) {
        menu.items.append(ContentVisibilityMenus::target(_group->visibilityHidden, _group->id.value(),
                                                         _group->visibilitySyncError,
                                                         ContentVisibilityTarget::bookGroup));
    }
    menu.items.append({QStringLiteral("新建书籍"), std::nullopt, QStringLiteral("assets/svgs/add_circle_stroke.svg"),
                       [reloadFn, groupId] {
                           EditBookDialog::show(std::nullopt, groupId, [reloadFn](const BookEntity&) { reloadFn(); });
                       }, std::nullopt});
    menu.items.append(ContentVisibilityMenus::display());
    // Sorting and batch editing of this group's books, once the group is loaded.
    auto open = [self, reloadFn](const QString& route) {
        // Makes the handler for one route. The group id is taken when the entry is chosen, so a
        // repair since the menu opened is included, and reloadFn runs when the sub-page closes,
        // which brings a new order or moved books into the grid.
        return [self, reloadFn, route] {
            if (!self || !self->_group) {
                return;
            }
            if (auto* container = BookshelfContainerPage::of(self)) {
                container->pushNamed(route, self->_group->id.value(), reloadFn);
            }
        };
    };
    menu.items.append({QStringLiteral("作品排序"), std::nullopt, QStringLiteral("assets/svgs/article_sort.svg"),
                       open(QStringLiteral("/bookSort")), std::nullopt});
    menu.items.append({QStringLiteral("批量操作"), std::nullopt, QStringLiteral("assets/svgs/batch.svg"),
                       open(QStringLiteral("/bookBatchEdit")), std::nullopt});
    menu.items.append({QStringLiteral("导入书籍"), std::nullopt, QStringLiteral("assets/svgs/article_import.svg"),
                       [reloadFn] { BookshelfActions::importBook(reloadFn); }, std::nullopt});
    menu.items.append({QStringLiteral("修改分组"), std::nullopt, QStringLiteral("assets/svgs/group_edit.svg"), [self, reloadFn] {
                           if (self && self->_group) {
                               // Passes the loaded record, and reloadFn brings the changed group
                               // back into the title and grid.
                               BookshelfActions::renameGroup(*self->_group, reloadFn);
                           }
                       }, std::nullopt});
    menu.items.append({QStringLiteral("解散分组"), ThemeUtil::errorColor(), QStringLiteral("assets/svgs/group_delete.svg"),
                       [self] {
                           if (self && self->_group) {
                               // The page closes when the dissolve action calls back, whatever
                               // value it reports. The inner test is needed because the page can
                               // be gone by the time that call arrives.
                               BookshelfActions::confirmDissolve(*self->_group, [self](bool) {
                                   if (self) {
                                       self->close();
                                   }
                               });
                           }
                       }, std::nullopt});
    menu.show();
}
