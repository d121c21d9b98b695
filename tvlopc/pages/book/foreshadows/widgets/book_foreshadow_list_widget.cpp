/*
 * Shows a book's foreshadows as a filterable list, with jumps to their anchors, edit and create
 * dialogs, and a way to the trash. _load fetches the items through the replaceable loader into
 * _items, and render rebuilds the chips and rows from memory; a filter or order change renders
 * again without reading. Change events and sync updates trigger further loads, with a generation
 * count that lets only the latest one fill the list. The panel also installs its create and more
 * actions on the catalog's BookMenuLogic and takes them back when destroyed.
 */
#include "pages/book/foreshadows/widgets/book_foreshadow_list_widget.h"

#include "data/local/mapper/writer/tb_book_foreshadow.h"
#include "event/events.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/foreshadows/dialogs/book_foreshadow_edit_dialog.h"
#include "pages/book/foreshadows/utils/foreshadow_chapter_navigation.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The panel can run without an editor config; the fixed accent then stands in for the brand
// colour.
QColor foreshadowPanelBrand(EditorConfigLogic* config) {
    return config ? config->chromeBrandTextColor() : QColor::fromRgba(BookForeshadowListWidget::accent);
}
QColor foreshadowPanelSelected(EditorConfigLogic* config) {
    return config ? config->chromeSelectedColor() : ThemeUtil::pageBgColor();
}

// One status chip of the filter bar.
MouseHover* foreshadowFilterChip(const QString& label, bool current, EditorConfigLogic* config,
                                 std::function<void()> onTap, QWidget* parent) {
    auto* chip = new MouseHover(parent);
    // renderFilters finds the chip to focus again by this name, so it has to be the same for the
    // same label on each rebuild.
    chip->setObjectName(QStringLiteral("foreshadowFilter:") + label);
    chip->setProperty("selected", current);
    chip->setAccessibleName(label);

    chip->setCursor(Qt::PointingHandCursor);
    chip->setFixedHeight(26);
    // The painter may run after the config is gone; the guarded pointer then reads as null.
    QPointer<EditorConfigLogic> cfg(config);
    chip->setPainter([label, current, cfg](QPainter& p, const QRect& r, bool hovering) {
        const BookMenuModeColors colors = BookMenuModeColors::from(cfg);
        p.setRenderHint(QPainter::Antialiasing);
        if (current || hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(colors.hover);
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        QFont f;
        f.setPixelSize(12);
        f.setWeight(current ? QFont::DemiBold : QFont::Normal);
        p.setFont(f);
        p.setPen(current ? ThemeUtil::titleColor() : colors.secondaryText);
        p.drawText(r, Qt::AlignCenter, label);
    });
    setCharacterTap(chip, std::move(onTap));
    return chip;
}

// A jump button: the label in the brand colour and a chevron; the selected colour on hover.
MouseHover* foreshadowJumpButton(const QString& label, EditorConfigLogic* config, std::function<void()> onTap,
                                 std::function<void(QPoint)> onMenu, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setObjectName(QStringLiteral("foreshadowJump:") + label);
    button->setAccessibleName(QStringLiteral("跳转") + label);
    button->setCursor(Qt::PointingHandCursor);
    QFont f;
    f.setPixelSize(11);
    // The 22 spare units hold 4 on the left, 12 kept free on the right for the chevron, and 6 of
    // slack. A label 44 wide makes a button of 66, with 50 left for the text.
    button->setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 22, 20);
    QPointer<EditorConfigLogic> cfg(config);
    button->setPainter([label, f, cfg](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        if (hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(foreshadowPanelSelected(cfg));
            p.drawRoundedRect(QRectF(r), 4, 4);
        }
        const QColor brand = foreshadowPanelBrand(cfg);
        p.setFont(f);
        p.setPen(brand);
        p.drawText(r.adjusted(4, 0, -12, 0), Qt::AlignVCenter | Qt::AlignLeft, label);
        // The chevron's tip points right, centred 7 units in from the right edge and so inside the
        // 12 the label leaves free.
        const QPointF c(r.right() - 7, r.center().y() + 0.5);
        p.setPen(QPen(brand, 1.2));
        p.drawPolyline(QPolygonF{{c.x() - 2, c.y() - 3.5}, {c.x() + 1.5, c.y()}, {c.x() - 2, c.y() + 3.5}});
    });
    setCharacterTap(button, std::move(onTap));
    // The button lies on top of the row, so it needs its own secondary tap to bring up the row's
    // menu. The position arrives in window coordinates, the menu wants global ones.
    button->setOnSecondaryTap([onMenu](QWidget* w, QPoint windowPos) {
        if (onMenu) onMenu(w->window()->mapToGlobal(windowPos));
    });
    return button;
}

// Actions installed on the catalog controller; typed so that a panel can tell its own apart.
struct ForeshadowPanelCreateAction {
    // Guarded, so an action still held by the controller after the panel is gone does nothing.
    QPointer<BookForeshadowListWidget> panel;
    void operator()() const {
        if (panel) panel->_openCreate();
    }
};
struct ForeshadowPanelMoreAction {
    QPointer<BookForeshadowListWidget> panel;
    void operator()(QWidget* anchor) const {
        if (panel) panel->_showMore(anchor);
    }
};

} // namespace

namespace {
BookForeshadowListWidget::Loader foreshadowPanelStoredLoader() {
    // The lambda captures nothing and takes bookId by value: everything the coroutine needs lives
    // in its own frame, whatever becomes of the closure.
    return [](QString bookId) -> QCoro::Task<QList<BookForeshadowEntity>> {
        BookForeshadowListFilter filter;
        filter.bookId = bookId;
        // Trashed and expunged foreshadows stay out; the trash is a separate view reached from the
        // more menu.
        filter.isDeleted = false;
        filter.isExpunged = false;
        TBBookForeshadow mapper;
        QCoro::Task<QList<BookForeshadowEntity>> reading = mapper.findForeshadowList(filter);
        QList<BookForeshadowEntity> list = co_await std::move(reading);
        co_return list;
    };
}
} // namespace

// Returns a reference to one loader shared by all panels, so assigning to it changes where each
// later _load reads from. resetLoader puts the stored one back.
BookForeshadowListWidget::Loader& BookForeshadowListWidget::loader() {
    static Loader l = foreshadowPanelStoredLoader();
    return l;
}

void BookForeshadowListWidget::resetLoader() {
    loader() = foreshadowPanelStoredLoader();
}

// Builds the filter bar, the divider and the three-page body, then subscribes to changes, renders
// once and starts the first load. The subscriptions come before the load, so a change during it
// starts a newer one.
BookForeshadowListWidget::BookForeshadowListWidget(QString bookId, bool descending, EditorConfigLogic* config,
                                                   QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _descending(descending), _config(config) {
    setObjectName(QStringLiteral("BookForeshadowListWidget"));
    // May still be null after this; the connections below are made only when there is a config.
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("foreshadowFilterBar"));
    bar->setFixedHeight(filterBarHeight);
    _filters = new QHBoxLayout(bar);
    _filters->setContentsMargins(10, 6, 10, 6);
    _filters->setSpacing(6);
    column->addWidget(bar);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // The colour depends on both the theme and the editor config, so the same function runs on a
    // change of either.
    auto paintDivider = [divider, cfg = _config] {
        QPalette pal = divider->palette();
        pal.setColor(QPalette::Window, BookMenuModeColors::from(cfg).divider);
        divider->setAutoFillBackground(true);
        divider->setPalette(pal);
    };
    ThemeUtil::follow(divider, paintDivider);
    // With the divider as context object the connection ends when the divider does, and the raw
    // pointer in the lambda is not used after that.
    if (_config) connect(_config, &EditorConfigLogic::changed, divider, paintDivider);
    column->addWidget(divider);

    // The pages are addressed by the order they are added in: 0 the spinner, 1 the list, 2 the
    // empty hint. render and emptyText rely on these numbers.
    _body = new QStackedWidget(this);
    auto* spinnerPage = new QWidget(_body);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(characterBusySpinner(spinnerPage), 0, Qt::AlignHCenter);
    spinnerColumn->addStretch(2);
    _body->addWidget(spinnerPage);
    _scroll = DialogFrame::transparentScroll(new QWidget, _body);
    _scroll->setObjectName(QStringLiteral("foreshadowList"));
    _body->addWidget(_scroll);
    auto* emptyPage = new QWidget(_body);
    auto* emptyColumn = new QVBoxLayout(emptyPage);
    emptyColumn->setContentsMargins(20, 0, 20, 0);
    _emptyLabel = DialogFrame::themedLabel(QString(), 12, emptyPage, &ThemeUtil::placeholderColor);
    _emptyLabel->setObjectName(QStringLiteral("foreshadowEmptyHint"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(_emptyLabel);
    emptyColumn->addStretch(2);
    _body->addWidget(emptyPage);
    column->addWidget(_body, 1);

    // Painters look their colours up on each paint, so a repaint is enough here and the rows are
    // kept.
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { update(); });
    installCatalogActions();
    QPointer<BookForeshadowListWidget> self(this);
    _dataSubscription = eventBus().on<ForeshadowDataChangedEvent>([self](const ForeshadowDataChangedEvent& e) {
        // Foreshadow changes in other books are ignored.
        if (self && e.bookId == self->_bookId) ErrorZone::spawn(self->_load());
    });
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (!self) return;
        // A finished sync reloads whatever its category; before that, only updates for the
        // foreshadow category do.
        if (e.status == SyncStatus::finished || e.syncDataCategory == SyncDataCategory::foreshadow) {
            ErrorZone::spawn(self->_load());
        }
    });
    // Puts the chips in place at once, without waiting for the load.
    render();
    ErrorZone::spawn(_load());
}

BookForeshadowListWidget::~BookForeshadowListWidget() {
    // The actions go first, while guarded pointers to this panel still equal this; they are
    // cleared later, by the base class destructors.
    removeCatalogActions();
    _dataSubscription.cancel();
    _syncSubscription.cancel();
}

void BookForeshadowListWidget::installCatalogActions() {
    _menu = ServiceLocator::instance().find<BookMenuLogic>();
    // Without the catalog logic the panel still lists and edits, but has no create or more action
    // and gets no order changes.
    if (!_menu) return;
    _menu->onCreateForeshadow = ForeshadowPanelCreateAction{this};
    _menu->onForeshadowMore = ForeshadowPanelMoreAction{this};
    // The order lives in the catalog; its flag change re-renders from memory.
    connect(_menu, &BookMenuLogic::changed, this, [this] {
        // changed may stand for something other than the order; setDescending returns early when
        // the flag is the same, so no needless rebuild follows.
        if (_menu) setDescending(_menu->isForeshadowDescOrder());
    });
}

// Clears an action only if it is this panel's own. target gives null for a callable of another
// type, and the panel comparison spares the actions of a newer panel that was installed before
// this one was destroyed.
void BookForeshadowListWidget::removeCatalogActions() {
    if (!_menu) return;
    if (const auto* c = _menu->onCreateForeshadow.target<ForeshadowPanelCreateAction>(); c && c->panel == this) {
        _menu->onCreateForeshadow = {};
    }
    if (const auto* m = _menu->onForeshadowMore.target<ForeshadowPanelMoreAction>(); m && m->panel == this) {
        _menu->onForeshadowMore = {};
    }
}

void BookForeshadowListWidget::setBookId(const QString& bookId) {
    if (bookId == _bookId) return;
    _bookId = bookId;
    // The old rows stay on show until the new book's load lands. A load still running for the old
    // book is dropped by the generation count in _load.
    ErrorZone::spawn(_load());
}

void BookForeshadowListWidget::setDescending(bool descending) {
    if (descending == _descending) return;
    _descending = descending;
    render();
}

void BookForeshadowListWidget::setStatusFilter(int status) {
    if (status == _statusFilter) return;
    _statusFilter = status;
    render();
}

// Filters, then reverses a copy; _items keeps the order the loader gave, so toggling the order
// needs no new read. A negative filter lets every status through.
QList<BookForeshadowEntity> BookForeshadowListWidget::_visible() const {
    QList<BookForeshadowEntity> out;
    for (const BookForeshadowEntity& f : _items) {
        if (_statusFilter < 0 || f.status == _statusFilter) out.append(f);
    }
    if (_descending) std::reverse(out.begin(), out.end());
    return out;
}

// Planted foreshadows get the accent, paid-off ones the secondary text colour; whatever else gets
// the title colour, so an unknown status still shows.
QColor BookForeshadowListWidget::_statusColor(qint64 status) const {
    if (status == 1) return QColor::fromRgba(accent);
    if (status == 2) return BookMenuModeColors::from(_config).secondaryText;
    return ThemeUtil::titleColor();
}

// Empty unless the hint page is showing, so a text left in the label from an earlier render is not
// reported.
QString BookForeshadowListWidget::emptyText() const {
    return _body->currentIndex() == 2 ? _emptyLabel->text() : QString();
}

// Reads the book's foreshadows and renders them. Loads may overlap: each takes the next generation
// number before it reads, and after the await goes on only if no later load has started. With
// loads 3 and 4 running, 3 is dropped even when it finishes last.
QCoro::Task<void> BookForeshadowListWidget::_load() {
    QPointer<BookForeshadowListWidget> self(this);
    const int generation = ++_loadGeneration;
    // A copy held in this coroutine's frame, so a loader replaced during the read does not destroy
    // the one in use.
    Loader load = loader();
    QCoro::Task<QList<BookForeshadowEntity>> reading = load(_bookId);
    // A failure leaves the panel as it was and goes to the error zone.
    QList<BookForeshadowEntity> list = co_await std::move(reading);
    // The order matters: _loadGeneration is a member and must not be read once the panel is gone.
    if (!self || generation != _loadGeneration) co_return;
    _items = std::move(list);
    // Cleared before render, which shows the spinner page and builds no rows while it is set.
    _loading = false;
    render();
    Q_EMIT loaded();
}

void BookForeshadowListWidget::renderFilters() {
    // The chips are made again: the keyboard stays on the chip of the same status.
    QString focused;
    QWidget* bar = _filters->parentWidget();
    // Only a focused chip of this bar counts; focus elsewhere leaves the name empty, and the
    // rebuild then does not pull the keyboard over.
    if (QWidget* f = QApplication::focusWidget(); f && bar->isAncestorOf(f) && ChoiceGroup::of(f))
        focused = f->objectName();
    // The old group is reached through the first chip, so it is looked up and deleted before the
    // chips are cleared. On the first call the layout is empty and there is none.
    if (ChoiceGroup* old = _filters->count() ? ChoiceGroup::of(_filters->itemAt(0)->widget()) : nullptr) delete old;
    clearCharacterLayout(_filters);
    // The second value is what setStatusFilter stores; -1 matches the "below zero shows all" test
    // in _visible.
    static const QList<std::pair<QString, int>> chips{{QStringLiteral("全部"), -1},
                                                      {QStringLiteral("待埋下"), 0},
                                                      {QStringLiteral("待回收"), 1},
                                                      {QStringLiteral("已回收"), 2}};
    // One choice of four: radio buttons, the shown status checked.
    auto* group = new ChoiceGroup(bar, ChoiceGroup::Kind::choices);
    QPointer<BookForeshadowListWidget> self(this);
    for (const auto& [label, status] : chips) {
        const int s = status;
        MouseHover* chip = foreshadowFilterChip(label, s == _statusFilter, _config, [self, s] {
            if (self) self->setStatusFilter(s);
        }, bar);
        // Equal stretch divides the bar's width evenly among the chips.
        _filters->addWidget(chip, 1);
        group->add(chip, s == _statusFilter);
        if (!focused.isEmpty() && chip->objectName() == focused) {
            // A child made after its parent is on screen stays hidden until shown, and a hidden
            // widget does not take the focus at once.
            chip->show();
            chip->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Rebuilds the chips and picks one of the three pages. The chips come before the loading check, so
// the filter can be changed while the first load runs, and the rows then follow the filter chosen
// meanwhile.
void BookForeshadowListWidget::render() {
    renderFilters();
    if (_loading) {
        _body->setCurrentIndex(0);
        return;
    }
    const QList<BookForeshadowEntity> visible = _visible();
    if (visible.isEmpty()) {
        // The page is hidden, but its old rows are replaced as well, so the list keeps none from
        // an earlier filter.
        DialogFrame::setScrollContent(_scroll, new QWidget);
        // Tells a book without foreshadows from a filter that matches none of them.
        _emptyLabel->setText(_items.isEmpty() ? QStringLiteral("还没有伏笔，点击右上角 + 开始记录")
                                              : QStringLiteral("当前状态下没有伏笔"));
        _body->setCurrentIndex(2);
        return;
    }
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    for (const BookForeshadowEntity& f : visible) rows->addWidget(buildRow(f, content));
    // The stretch takes up the spare height, so that a few rows stay together at the top.
    rows->addStretch(1);
    DialogFrame::setScrollContent(_scroll, content);
    _body->setCurrentIndex(1);
}

// Lays out one row: the title with its status, the note if there is one to show, and the planting
// quote with the jump buttons. Callbacks hold a guarded pointer to the panel and their own copy of
// the foreshadow, since f belongs to a list that is gone once render returns.
QWidget* BookForeshadowListWidget::buildRow(const BookForeshadowEntity& f, QWidget* parent) {
    QPointer<BookForeshadowListWidget> self(this);
    auto* row = new MouseHover(parent);
    row->setObjectName(QStringLiteral("foreshadowRow:") + f.id.value());
    row->setMinimumHeight(rowMinHeight);
    row->setCursor(Qt::PointingHandCursor);
    row->setAccessibleName(QStringLiteral("编辑伏笔，") + f.statusLabel() + QStringLiteral("，") + f.displayTitle());
    QPointer<EditorConfigLogic> cfg(_config);
    row->setPainter([cfg](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) p.fillRect(r, BookMenuModeColors::from(cfg).hover);
    });
    const QColor statusColor = _statusColor(f.status);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(15, 10, 15, 10);
    column->setSpacing(4);

    auto* first = new QHBoxLayout;
    first->setSpacing(6);
    auto* bar = new QWidget(row);
    bar->setFixedSize(3, 14);
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, statusColor);
    bar->setPalette(barPalette);
    // Lets presses on the bar reach the row, so that tapping there opens the editor too.
    bar->setAttribute(Qt::WA_TransparentForMouseEvents);
    first->addWidget(bar);
    auto* heading = characterOneLine(f.displayTitle(), 13, &ThemeUtil::titleColor, row, true);
    heading->setObjectName(QStringLiteral("foreshadowRowTitle"));
    first->addWidget(heading, 1);
    const qint64 status = f.status;
    // The colour is given as a function, so it can be asked for again later; with the panel gone
    // it falls back to the title colour.
    auto* label = DialogFrame::themedLabel(f.statusLabel(), 11, row, [self, status] {
        return self ? self->_statusColor(status) : ThemeUtil::titleColor();
    });
    label->setObjectName(QStringLiteral("foreshadowRowStatus"));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    first->addWidget(label);
    column->addLayout(first);

    const QString title = f.title.trimmed();
    const QString note = f.note.trimmed();
    // A row with a blank title gets no separate note line, even when it has a note.
    if (!title.isEmpty() && !note.isEmpty()) {
        auto* n = characterOneLine(note, 12, [cfg] { return BookMenuModeColors::from(cfg).secondaryText; }, row);
        n->setObjectName(QStringLiteral("foreshadowRowNote"));
        column->addWidget(n);
    }
    const QString planted = f.plantText.trimmed();
    const bool plantJump = showsPlantJump(f);
    const bool payoffJump = showsPayoffJump(f);
    // A row without quote or jumps leaves this line out and is lower for it, though not below the
    // minimum height.
    if (!planted.isEmpty() || plantJump || payoffJump) {
        auto* third = new QHBoxLayout;
        third->setSpacing(6);
        // The quote label is added even when empty: its stretch keeps the jump buttons at the
        // right edge.
        auto* quote = characterOneLine(planted.isEmpty() ? QString() : QStringLiteral("“") + planted + QStringLiteral("”"),
                                       11, [cfg] { return BookMenuModeColors::from(cfg).secondaryText; }, row);
        quote->setObjectName(QStringLiteral("foreshadowRowQuote"));
        third->addWidget(quote, 1);
        const BookForeshadowEntity copy = f;
        auto menuAt = [self, copy](QPoint globalPos) {
            if (self) self->_showItemMenu(copy, globalPos);
        };
        if (plantJump) {
            // Both buttons take menuAt, so a secondary tap on them opens the same menu as one on
            // the row.
            third->addWidget(foreshadowJumpButton(QStringLiteral("埋下位置"), _config, [self, copy] {
                if (self) self->_openAnchor(copy, ForeshadowAnchorType::plant);
            }, menuAt, row));
        }
        if (payoffJump) {
            third->addWidget(foreshadowJumpButton(QStringLiteral("回收位置"), _config, [self, copy] {
                if (self) self->_openAnchor(copy, ForeshadowAnchorType::payoff);
            }, menuAt, row));
        }
        column->addLayout(third);
    }
    // Labels pass presses on to the row; their tooltips still show.
    const BookForeshadowEntity copy = f;
    setCharacterTap(row, [self, copy] {
        if (self) self->_openEdit(copy);
    });
    // The tap position is relative to the window and is mapped to the screen for the popover.
    row->setOnSecondaryTap([self, copy](QWidget* w, QPoint windowPos) {
        if (self) self->_showItemMenu(copy, w->window()->mapToGlobal(windowPos));
    });
    return row;
}

void BookForeshadowListWidget::_openCreate() {
    QPointer<BookForeshadowListWidget> self(this);
    BookForeshadowEditDialog d;
    d.bookId = _bookId;
    // The dialog can outlive the panel; saving then still works, and only the reload is skipped.
    d.afterSave = [self] {
        if (self) ErrorZone::spawn(self->_load());
    };
    d.show();
}

void BookForeshadowListWidget::_openEdit(const BookForeshadowEntity& foreshadow) {
    QPointer<BookForeshadowListWidget> self(this);
    BookForeshadowEditDialog d;
    d.bookId = _bookId;
    // Setting the foreshadow is what sets this apart from _openCreate, which passes the book
    // alone. The copy is as old as the row, not read again here.
    d.foreshadow = foreshadow;
    d.afterSave = [self] {
        if (self) ErrorZone::spawn(self->_load());
    };
    d.show();
}

QList<CustomPopoverMenuItem> BookForeshadowListWidget::moreMenuItems() {
    QPointer<BookMenuLogic> menu = _menu;
    return {
        {_descending ? QStringLiteral("伏笔正序") : QStringLiteral("伏笔倒序"), std::nullopt,
         QStringLiteral("assets/svgs/sort.svg"),
         [menu] {
             // _descending is not flipped here; the order comes back from the catalog through the
             // connection in installCatalogActions, so that both agree.
             if (menu) menu->switchForeshadowListOrder();
         },
         std::nullopt},
        {QStringLiteral("回收站"), std::nullopt, QStringLiteral("assets/svgs/trash_stroke.svg"),
         [menu] {
             if (menu) menu->enterForeshadowTrash();
         },
         std::nullopt},
    };
}

void BookForeshadowListWidget::_showMore(QWidget* anchor) {
    CustomPopoverMenu menu;
    menu.items = moreMenuItems();
    // Without an anchor widget the panel itself serves as the menu's context.
    menu.anchorContext = anchor ? anchor : this;
    menu.width = 105;
    menu.show();
}

// Builds the menu for one row. The jumps appear under the same two conditions as the row's
// buttons, so menu and row offer the same places; editing and deleting are always there.
QList<CustomPopoverMenuItem> BookForeshadowListWidget::itemMenuItems(const BookForeshadowEntity& f) {
    QPointer<BookForeshadowListWidget> self(this);
    QList<CustomPopoverMenuItem> items;
    items.append({QStringLiteral("编辑伏笔"), std::nullopt, QString(),
                  [self, f] {
                      if (self) self->_openEdit(f);
                  },
                  std::nullopt});
    if (showsPlantJump(f)) {
        items.append({QStringLiteral("埋下位置"), std::nullopt, QString(),
                      [self, f] {
                          if (self) self->_openAnchor(f, ForeshadowAnchorType::plant);
                      },
                      std::nullopt});
    }
    if (showsPayoffJump(f)) {
        items.append({QStringLiteral("回收位置"), std::nullopt, QString(),
                      [self, f] {
                          if (self) self->_openAnchor(f, ForeshadowAnchorType::payoff);
                      },
                      std::nullopt});
    }
    // Opens a confirmation first; nothing is trashed by this tap alone.
    items.append({QStringLiteral("删除伏笔"), ThemeUtil::errorColor(), QString(),
                  [self, f] {
                      if (self) self->_delete(f);
                  },
                  std::nullopt});
    return items;
}

void BookForeshadowListWidget::_showItemMenu(const BookForeshadowEntity& f, QPoint globalPos) {
    CustomPopoverMenu menu;
    menu.items = itemMenuItems(f);
    menu.anchorContext = this;
    menu.width = 85;
    // The menu opens at the tapped point, while anchorContext only names the panel it belongs to.
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void BookForeshadowListWidget::_delete(const BookForeshadowEntity& f) {
    QPointer<BookForeshadowListWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除伏笔");
    alert.content = QStringLiteral("删除后仍可在回收站中恢复。");
    alert.dismissible = false;
    // f is copied into the callback, as the row it came from may be rebuilt while the dialog is
    // open.
    alert.onConfirm = [self, f] {
        if (self) ErrorZone::spawn(self->_trash(f));
    };
    alert.show();
}

QCoro::Task<void> BookForeshadowListWidget::_trash(BookForeshadowEntity f) {
    QPointer<BookForeshadowListWidget> self(this);
    // Copied before the first await, since the panel may be gone when the event below needs the
    // id.
    const QString bookId = _bookId;
    try {
        TBBookForeshadow mapper;
        QCoro::Task<int> trashing = mapper.softDeleteForeshadow(f.id.value());
        co_await std::move(trashing);
    } catch (const std::exception& e) {
        // The row stays; nothing is announced.
        LogUtil::e(QStringLiteral("删除伏笔失败: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    // Fired even if the panel has been destroyed, so other listeners learn of the change.
    eventBus().fire(ForeshadowDataChangedEvent(bookId));
    if (!self) co_return;
    // This panel's own subscription may start a load on the same event; the generation count lets
    // only the later of the two fill the list.
    QCoro::Task<void> reloading = _load();
    co_await std::move(reloading);
}

void BookForeshadowListWidget::_openAnchor(const BookForeshadowEntity& f, ForeshadowAnchorType type) {
    // The lambda captures nothing and takes its arguments by value: it is destroyed when
    // _openAnchor returns, while the coroutine may still be running. For the same reason the jump
    // does not touch the panel.
    auto jump = [](BookForeshadowEntity item, ForeshadowAnchorType k) -> QCoro::Task<void> {
        QCoro::Task<bool> opening = ForeshadowChapterNavigation::open(item, k);
        const bool ok = co_await std::move(opening);
        // On success the selected text in the editor is the answer; the toast is for a jump that
        // returned false.
        if (ok) co_return;
        QCoro::Task<void> toast = HUDUtil::showToast(QString::fromUtf8(ForeshadowChapterNavigation::lostText));
        co_await std::move(toast);
    };
    ErrorZone::spawn(jump(f, type));
}
