/*
 * Turns a click on a grid card into a flag on the matching record of _bookList and runs moves and
 * deletions over the flagged records. Those flags are the one source for the tool buttons' state,
 * the ids handed to the visibility button and the corner mark painted on selected cards;
 * selectionChanged() passes them on after a toggle or a load. The writes run in coroutines on
 * their own copy of the list and end by loading it again. Coroutines and callbacks can outlive the
 * page, so they hold it through a QPointer and test that before touching it.
 */
#include "pages/bookshelf/bookshelf_batch_edit_page.h"

#include "data/local/mapper/writer/tb_book.h"
#include "pages/bookshelf/bookshelf_container_page.h"
#include "pages/bookshelf/dialogs/move_group_dialog.h"
#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"
#include "pages/bookshelf/widgets/bookshelf_tool_button.h"
#include "pages/bookshelf/widgets/triangle_painter.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/content_visibility_menus.h"
#include "widget/content_visibility_refresh.h"
#include "widget/custom_alert_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>


BookshelfBatchEditPage::BookshelfBatchEditPage(QString groupId, QWidget* parent)
    : QWidget(parent), _groupId(std::move(groupId)), _grid(new BookshelfGridView()),
      _visibilityButton(new ContentVisibilityBatchButton({})) {
    setObjectName(QStringLiteral("BookshelfBatchEditPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* top = new QWidget();
    top->setObjectName(QStringLiteral("batchTopBar"));
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(20, 8, 0, 8);
    row->setSpacing(0);
    QPointer<BookshelfBatchEditPage> self = this;
    row->addWidget(new WorkspaceBackTitle(QStringLiteral("批量操作"), [self] {
        if (self) {
            if (auto* container = BookshelfContainerPage::of(self)) {
                container->pop();
            }
        }
    }));
    row->addStretch(1);
    // Reads the flags when it is called instead of keeping a result, so both buttons follow one
    // rule: usable while at least one book is selected, and false once the page is gone.
    auto active = [self] { return self && self->_isExistsSelected(); };
    row->addWidget(_visibilityButton);
    row->addSpacing(30);
    _moveButton = BookshelfToolButton::create(QStringLiteral("移至分组"), QStringLiteral("assets/svgs/group_move.svg"),
                                    &ThemeUtil::titleColor, active, [self] {
                                        if (self) {
                                            self->_showSelectGroupDialog();
                                        }
                                    });
    _moveButton->setObjectName(QStringLiteral("batchMoveButton"));
    row->addWidget(_moveButton);
    row->addSpacing(40);
    _deleteButton = BookshelfToolButton::create(QStringLiteral("删除选中"), QStringLiteral("assets/svgs/trash_stroke.svg"),
                                      &ThemeUtil::errorColor, active, [self] {
                                          if (self) {
                                              self->_deleteOfSelected();
                                          }
                                      });
    _deleteButton->setObjectName(QStringLiteral("batchDeleteButton"));
    row->addWidget(_deleteButton);
    row->addSpacing(25);
    column->addWidget(top);
    column->addWidget(_grid, 1);

    // std::get would throw on an item that is not a book; load() fills this grid with BookEntity
    // items only.
    _grid->onItemClicked = [self](const BookshelfItem& item) {
        if (self) {
            self->_switchSelectedItemStatus(std::get<BookEntity>(item).id.value());
        }
    };
    // Starts the page in the state of an empty selection: no ids and both tool buttons off. It has
    // to come after both create() calls, because _moveButton and _deleteButton have no value
    // before them.
    selectionChanged();
    _getBookListInGroup();
    _visibilityRefresh = new ContentVisibilityRefresh(this, true, [self] {
        if (self) {
            self->_getBookListInGroup();
        }
    });
}

// The refresher goes first, while the page's members still exist. Its callback's QPointer is no
// protection here, as it stays set until the base class destructor runs.
BookshelfBatchEditPage::~BookshelfBatchEditPage() {
    delete _visibilityRefresh;
}

// Rewrites the record it is given. The two write coroutines call it on their own copies, so
// _bookList keeps the ids that the cards look themselves up by.
void BookshelfBatchEditPage::_resolveBookIdentity(BookEntity& book) {
    book.id = SyncUtil::resolveIdentity(QStringLiteral("book"), book.id.value());
    book.groupId = SyncUtil::resolveIdentity(QStringLiteral("group"), book.groupId);
    book.recentChapterId = SyncUtil::resolveIdentity(QStringLiteral("chapter"), book.recentChapterId);
}

void BookshelfBatchEditPage::_getBookListInGroup() {
    ErrorZone::spawn(load());
}

QCoro::Task<void> BookshelfBatchEditPage::load() {
    QPointer<BookshelfBatchEditPage> self = this;
    BookListFilter filter;
    filter.visibility = BookshelfLogic::scope();
    // Resolved again on every load, while _groupId keeps the id the page was opened with, so a
    // repair between two loads is still followed.
    filter.groupId = SyncUtil::resolveIdentity(QStringLiteral("group"), _groupId);
    filter.includeOrphanedGroups = true;
    filter.isDeleted = false;
    filter.isExpunged = false;
    TBBook books;
    QList<BookEntity> list = co_await books.findBookList(filter);
    // The page may have been closed while the query ran; the result is then dropped.
    if (!self) {
        co_return;
    }
    self->_bookList = std::move(list);
    QList<BookshelfItem> items;
    for (const auto& book : self->_bookList) {
        items.append(book);
    }
    self->_grid->setItems(items, false);
    // The overlay is hung on the cards that setItems() has just made for this list, so this loop
    // must follow it, and each new load has to set the painters again.
    for (BookListItemWidget* card : self->_grid->cards()) {
        const QString id = std::get<BookEntity>(card->item()).id.value();
        // Captures the id and not the record, because a later load replaces _bookList. The flag is
        // looked up at each paint, so a toggle needs no more than an update() of the card.
        card->overlayPainter = [self, id](QPainter& p, const QRectF& rect) {
            if (!self) {
                return;
            }
            const auto it = std::find_if(self->_bookList.cbegin(), self->_bookList.cend(),
                                         [&id](const BookEntity& b) { return b.id.value() == id; });
            if (it == self->_bookList.cend() || !it->isSelected) {
                return;
            }
            // 40 × 40 over the top-right corner, its own top-right corner rounded by 10.
            const QRectF box(rect.right() - 40, rect.top(), 40, 40);
            // The rounded shape reaches 10 beyond the box to the left and below, which leaves only
            // the top-right arc inside it. For a card from (0, 0) that is 200 wide, the box spans
            // x 160 to 200 and y 0 to 40, the shape x 150 to 200 and y 0 to 50; its other three
            // arcs fall outside the box.
            QPainterPath clip;
            clip.addRoundedRect(box.adjusted(-10, 0, 0, 10), 10, 10);
            p.save();
            // Intersecting keeps whatever clip the painter already had; the restore() below lifts
            // this one before the check mark is drawn.
            p.setClipPath(clip, Qt::IntersectClip);
            TrianglePainter::paint(p, box);
            p.restore();
            const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
            // Sits 6 in from the top and right edges: with the box's right edge at 200 and its top
            // at 0, it covers x 182 to 194 and y 6 to 18. Rendering at the device's pixel ratio
            // keeps it sharp on scaled screens.
            p.drawImage(QRectF(box.right() - 6 - 12, box.top() + 6, 12, 12),
                        SvgAssetWidget::render(QStringLiteral("assets/svgs/check_mark.svg"), QSizeF(12, 12),
                                               Qt::white, dpr));
        };
    }
    self->selectionChanged();
    // Raised last, so a changed loadsShown() means that the grid, the marks and the buttons
    // already show this load.
    ++self->_loadsShown;
}

// An id that is not in the list changes no flag; the refresh still runs and is then harmless.
void BookshelfBatchEditPage::_switchSelectedItemStatus(const QString& bookId) {
    for (BookEntity& book : _bookList) {
        if (book.id.value() == bookId) {
            book.isSelected = !book.isSelected;
        }
    }
    selectionChanged();
}

bool BookshelfBatchEditPage::_isExistsSelected() const {
    return std::any_of(_bookList.cbegin(), _bookList.cend(), [](const BookEntity& b) { return b.isSelected; });
}

// Rebuilds the id list from the flags each time, so nothing has to be kept in step by hand. With
// two of five books flagged, the visibility button gets two ids and the tool buttons are on; once
// both are cleared, the list is empty and they go off.
void BookshelfBatchEditPage::selectionChanged() {
    QStringList ids;
    for (const BookEntity& book : _bookList) {
        if (book.isSelected) {
            ids.append(book.id.value());
        }
    }
    _visibilityButton->setIds(ids);
    BookshelfToolButton::refresh(_moveButton, !ids.isEmpty());
    BookshelfToolButton::refresh(_deleteButton, !ids.isEmpty());
    // The cards hold no selection state of their own, so all of them are repainted and ask for
    // their flag again.
    for (BookListItemWidget* card : _grid->cards()) {
        card->update();
    }
}

// Checks the selection itself, since it is public and can be called without going through the
// button.
void BookshelfBatchEditPage::_deleteOfSelected() {
    if (!_isExistsSelected()) {
        return;
    }
    QPointer<BookshelfBatchEditPage> self = this;
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除书籍");
    alert.content =
        QStringLiteral("是否确认删除书籍？在删除后，您仍然可以在恢复有效期内从回收站中恢复被删除的书籍。");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("确定");
    alert.onConfirm = [self] {
        if (self) {
            // The list is copied at the moment of confirmation, so the flags that count are those
            // set then, not those set when the dialog opened.
            ErrorZone::spawn(self->softDeleteSelected(self->_bookList));
        }
    };
    alert.show();
}

// Takes the list by value, so the records live in the coroutine and neither a reload nor the
// closing of the page disturbs the loop. The books are written one after the other; an exception
// ends the loop with the later books untouched, and the reload at the end shows the outcome either
// way.
QCoro::Task<void> BookshelfBatchEditPage::softDeleteSelected(QList<BookEntity> books) {
    QPointer<BookshelfBatchEditPage> self = this;
    try {
        TBBook mapper;
        for (BookEntity& book : books) {
            // Resolved right before the book's own write, because an identity repair may land
            // while an earlier book is being awaited.
            _resolveBookIdentity(book);
            if (book.isSelected) {
                const QString id = book.id.value();
                co_await mapper.softDeleteBook(id);
            }
        }
    } catch (const std::exception& e) {
        // The books already written stay in the trash.
        LogUtil::e(QStringLiteral("批量删除书籍失败: ") + QString::fromUtf8(e.what()));
    }
    if (self) {
        self->_getBookListInGroup();
    }
}

void BookshelfBatchEditPage::_showSelectGroupDialog() {
    if (!_isExistsSelected()) {
        return;
    }
    QPointer<BookshelfBatchEditPage> self = this;
    MoveGroupDialog dialog;
    dialog.onComplete = [self](const QString& groupId) {
        if (self) {
            self->_moveToGroupOfSelected(groupId);
        }
    };
    dialog.show();
}

void BookshelfBatchEditPage::_moveToGroupOfSelected(const QString& targetGroupId) {
    ErrorZone::spawn(moveSelected(_bookList, targetGroupId));
}

// Works on its own copy of the records, as softDeleteSelected() does, and goes on to the end even
// if the page is closed meanwhile.
QCoro::Task<void> BookshelfBatchEditPage::moveSelected(QList<BookEntity> books, QString target) {
    QPointer<BookshelfBatchEditPage> self = this;
    try {
        for (BookEntity& book : books) {
            _resolveBookIdentity(book);
            // A book already in the target is passed over, so it keeps its place there: with
            // target g2, a selected book of g1 is moved and one of g2 is not written at all.
            if (!book.isSelected || book.groupId == target) {
                continue;
            }
            // After the books already in the target, one after the other in page order; only
            // groupId and sort are written.
            const QString id = book.id.value();
            QCoro::Task<qint64> moving = BookshelfLogic::moveBook(id, target);
            co_await moving;
        }
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("批量移动书籍失败: ") + QString::fromUtf8(e.what()));
        // A failed move is shown to the writer as well as logged; the reload below then shows
        // which books had already left.
        ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(e.what())));
    }
    if (self) {
        self->_getBookListInGroup();
    }
}
