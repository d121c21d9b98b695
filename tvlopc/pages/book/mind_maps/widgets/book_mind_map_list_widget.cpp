/*
 * Shows the mind maps of one book as a scrollable list, with spinner, failure and empty pages in
 * the same stack, and runs creating, renaming, duplicating and trashing them. Rows come from
 * _load(), which fills _items and calls render(); refreshRows() then updates titles, status lines
 * and the highlight in place. The selection and the sort order belong to BookMenuLogic, and the
 * panel follows them through its changed signal. Writes go to the database first and then fire
 * MindMapDataChangedEvent, which brings the panel back to _load(). Coroutines can outlive the
 * panel, so they guard it with QPointer, and generation counters drop results that were overtaken.
 */
#include "pages/book/mind_maps/widgets/book_mind_map_list_widget.h"

#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "event/events.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "pages/book/widgets/book_menu_mode_kit.h"
#include "platform/router/service_locator.h"
#include "services/sync/sync_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"
#include "utils/string_util.h"
#include "utils/theme_util.h"
#include "utils/time_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/choice_group.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"
#include "widget/svg_asset_widget.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QFutureWatcher>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <stdexcept>

namespace {

constexpr const char* kMindMapRenameFailed = "重命名失败，请稍后重试";
constexpr const char* kMindMapDuplicateFailed = "创建副本失败，请稍后重试";
constexpr const char* kMindMapTrashFailed = "删除失败，请稍后重试";
constexpr const char* kMindMapSwitchFailed = "切换脑图失败，请稍后重试";

// Spawned rather than awaited, so callers don't wait for the toast. The text is decoded as UTF-8
// because the constants above are plain char strings.
void mindMapPanelToast(const char* text) {
    ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(text)));
}

// The colour helpers accept a null config and then fall back to fixed colours, so painters can
// keep using them after the config object has gone.
QColor mindMapPanelSelected(EditorConfigLogic* config) {
    return config ? config->chromeSelectedColor() : ThemeUtil::pageBgColor();
}
QColor mindMapPanelBrand(EditorConfigLogic* config) {
    return config ? config->chromeBrandTextColor() : QColor::fromRgba(MindMapCreateForm::accent);
}
QColor mindMapPanelBrandSecondary(EditorConfigLogic* config) {
    return config ? config->chromeBrandSecondaryTextColor() : QColor::fromRgba(MindMapCreateForm::accent);
}

// A text button of the panel's empty and failure states.
MouseHover* mindMapPanelTextButton(const QString& label, const QString& accessibleName, EditorConfigLogic* config,
                                   std::function<void()> onTap, QWidget* parent) {
    auto* button = new MouseHover(parent);
    button->setAccessibleName(accessibleName);
    button->setCursor(Qt::PointingHandCursor);
    QFont f;
    f.setPixelSize(13);
    // The width follows the label with 12 px of padding on both sides: a label measuring 52 px
    // gives a button 76 px wide.
    button->setFixedSize(QFontMetrics(f).horizontalAdvance(label) + 24, 30);
    // The painter runs on later repaints, when the config may already be destroyed; the QPointer
    // then reads as null and the colour helpers take their fallback.
    QPointer<EditorConfigLogic> cfg(config);
    button->setPainter([label, f, cfg](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        if (hovering) {
            p.setPen(Qt::NoPen);
            p.setBrush(mindMapPanelSelected(cfg));
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        p.setFont(f);
        p.setPen(mindMapPanelBrand(cfg));
        p.drawText(r, Qt::AlignCenter, label);
    });
    setCharacterTap(button, std::move(onTap));
    return button;
}

// Actions installed on the catalogue controller; typed so that a panel can tell its own apart.
struct MindMapPanelCreateAction {
    QPointer<BookMindMapListWidget> panel;
    void operator()() const {
        if (panel) panel->_showCreate();
    }
};
struct MindMapPanelMoreAction {
    QPointer<BookMindMapListWidget> panel;
    void operator()(QWidget* anchor) const {
        if (panel) panel->_showMore(anchor);
    }
};

BookMindMapListWidget::Loader mindMapPanelStoredLoader() {
    // The lambda captures nothing and takes bookId by value, so the running coroutine doesn't
    // depend on the Loader object. The filter and the mapper are coroutine locals and therefore
    // live until the awaited query has finished.
    return [](QString bookId) -> QCoro::Task<QList<BookMindMapEntity>> {
        BookMindMapListFilter filter;
        filter.bookId = bookId;
        // Maps in the trash and expunged maps are left out, which is why a trashed map disappears
        // from the list at the next load.
        filter.isDeleted = false;
        filter.isExpunged = false;
        TBBookMindMap mapper;
        QCoro::Task<QList<BookMindMapEntity>> reading = mapper.findMindMapList(filter);
        QList<BookMindMapEntity> list = co_await std::move(reading);
        co_return list;
    };
}

} // namespace

// ---- row ----

BookMindMapListRow::BookMindMapListRow(QPointer<EditorConfigLogic> config, QWidget* parent)
    : PressableWidget(parent), _config(std::move(config)) {
    // reveal() computes a row's position as index times rowHeight, so the real height must stay
    // equal to that constant.
    setFixedHeight(BookMindMapListWidget::rowHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setAccessibleRole(QAccessible::ListItem);
    setAccessibleChecked(false);
    setFocusPolicy(Qt::TabFocus);
}

void BookMindMapListRow::setTitle(const QString& title) {
    _title = title;
    updateAccessibility();
    update();
}

void BookMindMapListRow::setStatus(const QString& status, bool error) {
    _status = status;
    _error = error;
    updateAccessibility();
    update();
}

// Setting the same state again returns early, so refreshRows() can call this for unchanged rows
// without further accessibility updates.
void BookMindMapListRow::setSelected(bool selected) {
    if (selected == _selected) return;
    _selected = selected;
    setAccessibleChecked(selected);
    updateAccessibility();
    update();
}

// Joins title and status into one accessible name, and leaves the status out while it is still
// empty. The tooltip carries the title when the painted one is cut off. Both depend on _title and
// _status, so the setters call this after changing either.
void BookMindMapListRow::updateAccessibility() {
    setAccessibleName(_status.isEmpty() ? _title : _title + QStringLiteral("，") + _status);
    setToolTip(isTitleElided() ? _title : QString());
}

namespace {
QFont mindMapRowFont(int px, bool medium) {
    QFont f;
    f.setPixelSize(px);
    if (medium) f.setWeight(QFont::Medium);
    return f;
}
} // namespace

bool BookMindMapListRow::isTitleElided() const {
    // 15 px of margin on both sides, the same room that paintEvent() draws in: a row 230 px wide
    // leaves 200 px, so a title measuring 210 px counts as elided. A width of 30 or less leaves no
    // room and reports false. The font must match the painted one, or tooltip and ellipsis would
    // disagree.
    const int room = width() - 30;
    return room > 0 && QFontMetrics(mindMapRowFont(14, true)).horizontalAdvance(_title) > room;
}

void BookMindMapListRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const BookMenuModeColors colors = BookMenuModeColors::from(_config);
    // Selection wins over hover, so a selected row looks the same with the mouse on it.
    if (_selected) p.fillRect(rect(), mindMapPanelSelected(_config));
    else if (_hovering) p.fillRect(rect(), colors.hover);
    const int room = width() - 30;
    const QFont title = mindMapRowFont(14, true);
    p.setFont(title);
    p.setPen(_selected ? mindMapPanelBrand(_config) : ThemeUtil::titleColor());
    p.drawText(QRect(15, 7, room, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(title).elidedText(_title, Qt::ElideRight, room));
    // A row whose summary is still being computed has no status yet and shows just its title.
    if (_status.isEmpty()) return;
    const QFont status = mindMapRowFont(11, false);
    p.setFont(status);
    // The error colour takes precedence over the selected colour, so an unreadable map stays
    // marked while it is selected.
    p.setPen(_error ? ThemeUtil::errorColor() : _selected ? mindMapPanelBrandSecondary(_config) : colors.secondaryText);
    p.drawText(QRect(15, 28, room, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(status).elidedText(_status, Qt::ElideRight, room));
}

void BookMindMapListRow::enterEvent(QEnterEvent*) {
    _hovering = true;
    update();
}

void BookMindMapListRow::leaveEvent(QEvent*) {
    _hovering = false;
    update();
}

void BookMindMapListRow::mouseReleaseEvent(QMouseEvent* e) {
    // Letting go of the button outside the row cancels the click.
    if (!rect().contains(e->position().toPoint())) return;
    if (e->button() == Qt::LeftButton && onTap) {
        // The handler runs from a local copy because the tap may lead to the list being rebuilt
        // and this row deleted, which would destroy the std::function while it is executing.
        // Nothing of the row may be touched after the call.
        const auto tap = onTap;
        tap();
    } else if (e->button() == Qt::RightButton && onSecondaryTap) {
        const auto tap = onSecondaryTap;
        tap(e->globalPosition().toPoint());
    }
}

void BookMindMapListRow::resizeEvent(QResizeEvent*) {
    // Whether the title fits depends on the width, so the tooltip is worked out again whenever
    // that changes.
    setToolTip(isTitleElided() ? _title : QString());
}

// ---- panel ----

BookMindMapListWidget::Loader& BookMindMapListWidget::loader() {
    static Loader l = mindMapPanelStoredLoader();
    return l;
}

void BookMindMapListWidget::resetLoader() {
    loader() = mindMapPanelStoredLoader();
}

BookMindMapListWidget::BookMindMapListWidget(QString bookId, bool descending, EditorConfigLogic* config,
                                             QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _descending(descending), _config(config) {
    setObjectName(QStringLiteral("BookMindMapListWidget"));
    // Without a config from the caller the registered one is used. That may be missing too, so
    // later uses check it or pass it to helpers that accept null.
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _body = new QStackedWidget(this);

    _spinnerPage = new QWidget(_body);
    auto* spinnerColumn = new QVBoxLayout(_spinnerPage);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(characterBusySpinner(_spinnerPage), 0, Qt::AlignHCenter);
    // One part of stretch above and two below place the content at a third of the free height
    // rather than in the middle; the failure and empty pages do the same.
    spinnerColumn->addStretch(2);
    _body->addWidget(_spinnerPage);

    QPointer<BookMindMapListWidget> self(this);
    _failedPage = new QWidget(_body);
    auto* failedColumn = new QVBoxLayout(_failedPage);
    failedColumn->setSpacing(8);
    failedColumn->addStretch(1);
    auto* failedText = DialogFrame::themedLabel(QStringLiteral("脑图列表加载失败"), 13, _failedPage,
                                                &ThemeUtil::subtitleColor);
    failedText->setObjectName(QStringLiteral("mindMapLoadFailed"));
    failedText->setAlignment(Qt::AlignCenter);
    failedColumn->addWidget(failedText);
    MouseHover* retryButton = mindMapPanelTextButton(QStringLiteral("重新加载"), QStringLiteral("重新加载脑图列表"),
                                                     _config, [self] {
                                                         if (self) self->retry();
                                                     }, _failedPage);
    retryButton->setObjectName(QStringLiteral("mindMapRetry"));
    failedColumn->addWidget(retryButton, 0, Qt::AlignHCenter);
    failedColumn->addStretch(2);
    _body->addWidget(_failedPage);

    _emptyPage = new QWidget(_body);
    auto* emptyColumn = new QVBoxLayout(_emptyPage);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto* icon = new MouseHover(_emptyPage);
    // The icon is decoration, so it lets mouse events through and never enters the hover state.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    icon->setFixedSize(40, 40);
    icon->setIcon(QStringLiteral("assets/svgs/character_relation.svg"), QSizeF(40, 40), &ThemeUtil::placeholderColor);
    emptyColumn->addWidget(icon, 0, Qt::AlignHCenter);
    auto* emptyText = DialogFrame::themedLabel(QStringLiteral("还没有脑图"), 13, _emptyPage, &ThemeUtil::placeholderColor);
    emptyText->setObjectName(QStringLiteral("mindMapEmpty"));
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    MouseHover* createButton = mindMapPanelTextButton(QStringLiteral("新建脑图"), QStringLiteral("新建脑图"), _config,
                                                      [self] {
                                                          if (self) self->_showCreate();
                                                      }, _emptyPage);
    createButton->setObjectName(QStringLiteral("mindMapEmptyCreate"));
    emptyColumn->addWidget(createButton, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(2);
    _body->addWidget(_emptyPage);

    _scroll = DialogFrame::transparentScroll(new QWidget, _body);
    _scroll->setObjectName(QStringLiteral("mindMapList"));
    _body->addWidget(_scroll);
    column->addWidget(_body, 1);

    // Row colours come from the config, so a change there needs a refresh of the rows but no
    // reload.
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { refreshRows(); });
    // This sets _menu, which render() and _load() read for the scroll position and the selection,
    // so it has to come before both.
    installCatalogActions();
    _dataSubscription = eventBus().on<MindMapDataChangedEvent>([self](const MindMapDataChangedEvent& e) {
        // Events for other books are ignored. The panel's own writes arrive here as well, which is
        // how they reach the list.
        if (self && e.bookId == self->_bookId) ErrorZone::spawn(self->_load());
    });
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (!self) return;
        // Reloads when a sync finishes, whatever its category, and on any status update of the
        // mind map category.
        if (e.status == SyncStatus::finished || e.syncDataCategory == SyncDataCategory::mindMap) {
            ErrorZone::spawn(self->_load());
        }
    });
    render();
    ErrorZone::spawn(_load());
}

BookMindMapListWidget::~BookMindMapListWidget() {
    // This must happen in the destructor body: here a QPointer to this panel still compares equal
    // to this, while the base class destructor clears it.
    removeCatalogActions();
    _dataSubscription.cancel();
    _syncSubscription.cancel();
}

void BookMindMapListWidget::installCatalogActions() {
    _menu = ServiceLocator::instance().find<BookMenuLogic>();
    if (!_menu) return;
    // Assigning replaces whatever action was installed before, so the panel created last receives
    // the catalogue's create and more commands.
    _menu->onCreateMindMap = MindMapPanelCreateAction{this};
    _menu->onMindMapMore = MindMapPanelMoreAction{this};
    connect(_menu, &BookMenuLogic::changed, this, &BookMindMapListWidget::onCatalogChanged);
}

// Clears an action only if it still belongs to this panel. If panel B is created before panel A is
// destroyed, B's actions are already installed, and A's destructor finds B in them and leaves them
// alone. target() returns null when the stored callable has another type or is empty.
void BookMindMapListWidget::removeCatalogActions() {
    if (!_menu) return;
    if (const auto* c = _menu->onCreateMindMap.target<MindMapPanelCreateAction>(); c && c->panel == this) {
        _menu->onCreateMindMap = {};
    }
    if (const auto* m = _menu->onMindMapMore.target<MindMapPanelMoreAction>(); m && m->panel == this) {
        _menu->onMindMapMore = {};
    }
}

void BookMindMapListWidget::onCatalogChanged() {
    if (!_menu) return;
    // The order flag lives in the catalogue; the highlight follows its selection.
    setDescending(_menu->isMindMapDescOrder());
    refreshRows();
}

// Switches to another book. The old rows give way to the spinner at once, and the new _load()
// raises the generation, so a read still running for the previous book is dropped. Workers still
// parsing old documents are harmless, because applySummary() finds no matching entry in _items.
void BookMindMapListWidget::setBookId(const QString& bookId) {
    if (bookId == _bookId) return;
    _bookId = bookId;
    _summaryCache.clear();
    _items.clear();
    _loading = true;
    _loadFailed = false;
    render();
    ErrorZone::spawn(_load());
}

void BookMindMapListWidget::setDescending(bool descending) {
    if (descending == _descending) return;
    _descending = descending;
    render();
    // The selected row stays in view after the order flipped.
    if (_menu) _scheduleReveal(_menu->selectedMindMapId());
}

// Names the visible page. Anything that isn't one of the three special pages is the scroll area
// and reports as list.
QString BookMindMapListWidget::bodyState() const {
    QWidget* current = _body->currentWidget();
    if (current == _spinnerPage) return QStringLiteral("loading");
    if (current == _failedPage) return QStringLiteral("failed");
    if (current == _emptyPage) return QStringLiteral("empty");
    return QStringLiteral("list");
}

// Returns null for a map that has no row at present, so callers have to check.
BookMindMapListRow* BookMindMapListWidget::row(const QString& mindMapId) const {
    return _rows.value(mindMapId, nullptr);
}

// Returns a copy in display order. _items itself keeps the loader's order in both modes, and
// _load() relies on that when it picks the topmost map.
QList<BookMindMapEntity> BookMindMapListWidget::_displayItems() const {
    QList<BookMindMapEntity> out = _items;
    if (_descending) std::reverse(out.begin(), out.end());
    return out;
}

// Builds the second line of a row, for example "3 个节点 · <time> · 尚未同步" for three nodes, a known
// time and dirty equal to 1. No summary means the count is still pending and gives an empty line.
// A summary without a node count marks the data as abnormal and returns before the sync note,
// whereas a count of 0 is shown as a number.
QString BookMindMapListWidget::statusLine(const BookMindMapEntity& m, const std::optional<MindMapListSummary>& summary) {
    if (!summary) return {};
    const QString time = m.updatedAt > 0 ? TimeUtil::dateTimeStr(m.updatedAt) : QStringLiteral("时间未知");
    if (!summary->nodeCount) return QStringLiteral("数据异常 · ") + time;
    QString line = QString::number(*summary->nodeCount) + QStringLiteral(" 个节点 · ") + time;
    if (m.dirty == 1) line += QStringLiteral(" · 尚未同步");
    return line;
}

QString BookMindMapListWidget::duplicateTitle(const QString& source) {
    const QString suffix = QStringLiteral(" 副本");
    const QString whole = source + suffix;
    // Length is measured in code points through toUcs4(), so a character outside the basic plane
    // counts once and not as its two UTF-16 units.
    if (whole.toUcs4().size() <= titleMaxLength) return whole;
    // The source is limited to 96, which leaves room for the ellipsis and the three characters of
    // the suffix: 96 + 1 + 3 = 100.
    return StringUtil::limitStringLength(source, 96) + QStringLiteral("…") + suffix;
}

// Returns the node summary from the cache, from an immediate parse, or as nullopt when a worker
// has to deliver it later. Callers treat nullopt as pending and not as an error.
std::optional<MindMapListSummary> BookMindMapListWidget::_summaryFor(const BookMindMapEntity& m) {
    const QString id = m.id.value();
    if (auto it = _summaryCache.constFind(id);
        it != _summaryCache.constEnd() && it->updatedAt == m.updatedAt && it->documentJson == m.documentJson) {
        return it->summary;
    }
    if (m.documentJson.size() <= inlineSummaryLength) {
        ++_summaryParses;
        const MindMapListSummary summary = MindMapListSummary::parse(m.documentJson);
        _summaryCache.insert(id, {m.updatedAt, m.documentJson, summary});
        return summary;
    }
    // A large document is counted on a worker; its row draws its status line on arrival.
    const QString pendingKey = id + QLatin1Char('\n') + QString::number(m.updatedAt);
    if (_summaryPending.contains(pendingKey)) return std::nullopt;
    _summaryPending.insert(pendingKey);
    ++_summaryParses;
    auto* watcher = new QFutureWatcher<MindMapListSummary>(this);
    const QString text = m.documentJson;
    const qint64 updatedAt = m.updatedAt;
    // The connection is made before setFuture(), so a parse that finishes quickly can't have its
    // signal missed. With the panel as context and as the watcher's parent, nothing is delivered
    // after the panel is destroyed.
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, id, updatedAt, text, pendingKey] {
        // The key is released whether or not the result is accepted, so that a later request for
        // the same version can start a new parse.
        _summaryPending.remove(pendingKey);
        applySummary(id, updatedAt, text, watcher->result());
        watcher->deleteLater();
    });
    // The worker gets its own copy of the text and touches no member of the panel.
    watcher->setFuture(QtConcurrent::run(&MindMapListSummary::parse, text));
    return std::nullopt;
}

void BookMindMapListWidget::applySummary(const QString& id, qint64 updatedAt, const QString& documentJson,
                                         MindMapListSummary summary) {
    // A result is accepted only for the exact version still in _items: same id, same time, same
    // text. Anything else is dropped without being cached and without the summaryArrived signal.
    const auto it = std::find_if(_items.cbegin(), _items.cend(), [&](const BookMindMapEntity& m) {
        return m.id.value() == id && m.updatedAt == updatedAt && m.documentJson == documentJson;
    });
    // A row that changed or went meanwhile has its own parse.
    if (it == _items.cend()) return;
    _summaryCache.insert(id, {updatedAt, documentJson, summary});
    if (BookMindMapListRow* r = row(id)) r->setStatus(statusLine(*it, summary), !summary.isReadable());
    Q_EMIT summaryArrived(id);
}

// Reads the list and brings rows, selection and scroll position in line with it. Several loads may
// overlap, since events, retries and book changes start them independently; the last one started
// decides.
QCoro::Task<void> BookMindMapListWidget::_load() {
    QPointer<BookMindMapListWidget> self(this);
    const int generation = ++_loadGeneration;
    // The local copy keeps the callable, and whatever it captured, alive across the await even if
    // the shared loader is replaced meanwhile.
    Loader load = loader();
    QList<BookMindMapEntity> list;
    bool failed = false;
    try {
        QCoro::Task<QList<BookMindMapEntity>> reading = load(_bookId);
        list = co_await std::move(reading);
    } catch (const std::exception& e) {
        failed = true;
        LogUtil::w(QStringLiteral("读取脑图列表失败: ") + QString::fromUtf8(e.what()));
    }
    // self is tested first because _loadGeneration is a member of the panel. If loads 4 and 5
    // overlap, load 4 finds the counter at 5 and leaves without changing anything or emitting
    // loaded().
    if (!self || generation != _loadGeneration) co_return;
    if (failed) {
        // Rows already shown stay, without a word.
        _loading = false;
        // The failure page appears only when there is nothing to show; with rows present, the
        // error goes to the log alone.
        _loadFailed = _items.isEmpty();
        render();
        Q_EMIT loaded();
        co_return;
    }
    QSet<QString> ids;
    for (const BookMindMapEntity& m : list) ids.insert(m.id.value());
    // Summaries of maps that left the list are dropped, so the cache doesn't keep their documents
    // in memory.
    for (auto it = _summaryCache.begin(); it != _summaryCache.end();) {
        it = ids.contains(it.key()) ? std::next(it) : _summaryCache.erase(it);
    }
    _items = std::move(list);
    _loading = false;
    _loadFailed = false;
    render();
    if (_menu) {
        const std::optional<QString> selected = _menu->selectedMindMapId();
        // With no selection, or one that is no longer listed, such as a map just trashed, the
        // topmost displayed map is chosen. For loaded items A, B, C that is A in ascending order
        // and C in descending order. An empty list clears the selection.
        if (!selected || !ids.contains(*selected)) {
            std::optional<QString> choice;
            if (!_items.isEmpty()) choice = (_descending ? _items.last() : _items.first()).id.value();
            // Invalidates a row click still waiting for its flush, so it can't override this
            // choice afterwards.
            ++_selectionGeneration;
            _pendingRevealId = choice;
            _menu->selectMindMap(choice);
        }
    }
    // A requested map that this list doesn't contain yet stays pending, so a later load that
    // includes it can still scroll to it.
    if (_pendingRevealId && ids.contains(*_pendingRevealId)) {
        const QString id = *_pendingRevealId;
        _pendingRevealId.reset();
        _scheduleReveal(id);
    }
    Q_EMIT loaded();
}

void BookMindMapListWidget::retry() {
    _loading = true;
    _loadFailed = false;
    render();
    ErrorZone::spawn(_load());
}

// Chooses the page from the state flags in a fixed order: loading, failed, empty, list. The list
// is rebuilt from scratch, so row pointers must not be kept across a call; look them up again with
// row().
void BookMindMapListWidget::render() {
    if (_loading) {
        _body->setCurrentWidget(_spinnerPage);
        return;
    }
    if (_loadFailed) {
        _body->setCurrentWidget(_failedPage);
        return;
    }
    if (_items.isEmpty()) {
        _rows.clear();
        DialogFrame::setScrollContent(_scroll, new QWidget);
        _body->setCurrentWidget(_emptyPage);
        return;
    }
    // The keyboard stays on the row of the map it was on.
    QString focusedId;
    // The focused row must be found before _rows is cleared and the old content is replaced.
    for (auto it = _rows.cbegin(); it != _rows.cend(); ++it)
        if (it.value() && it.value()->hasFocus()) focusedId = it.key();
    auto* content = new QWidget;
    content->setAccessibleName(QStringLiteral("脑图列表"));
    auto* rows = new QVBoxLayout(content);
    // Margins and spacing have to stay zero, as reveal() assumes that rows follow each other
    // without gaps.
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    auto* group = new ChoiceGroup(content, ChoiceGroup::Kind::rows);
    _rows.clear();
    QPointer<BookMindMapListWidget> self(this);
    for (const BookMindMapEntity& m : _displayItems()) {
        auto* r = new BookMindMapListRow(_config, content);
        const QString id = m.id.value();
        r->setObjectName(QStringLiteral("mindMapRow:") + id);
        r->onTap = [self, id] {
            if (self) ErrorZone::spawn(self->_selectMindMap(id));
        };
        // The handler keeps its own copy of the entity, since a reload may replace _items before
        // the menu is used.
        const BookMindMapEntity copy = m;
        r->onSecondaryTap = [self, copy](QPoint globalPos) {
            if (self) self->_showItemMenu(copy, globalPos);
        };
        _rows.insert(id, r);
        rows->addWidget(r);
        group->add(r);
    }
    rows->addStretch(1);
    DialogFrame::setScrollContent(_scroll, content);
    _body->setCurrentWidget(_scroll);
    // The new rows have neither text nor highlight until this fills them in from _items.
    refreshRows();
    if (BookMindMapListRow* again = _rows.value(focusedId)) again->setFocus(Qt::OtherFocusReason);
    // The list comes back where the writer left it while the catalogue lives.
    if (!_scrollRestored && _menu) {
        _scrollRestored = true;
        const QByteArray key = scrollStorageKey.toUtf8();
        const QVariant stored = _menu->property(key.constData());
        QPointer<QScrollBar> bar = _scroll->verticalScrollBar();
        if (stored.isValid()) {
            // Deferred to the event loop because the scroll bar clamps to its range, and the range
            // of the new content is known only after layout. The value is captured here, so the
            // connection made below can't overwrite it first.
            QTimer::singleShot(0, this, [bar, value = stored.toInt()] {
                if (bar) bar->setValue(value);
            });
        }
        QPointer<BookMenuLogic> menu = _menu;
        connect(bar, &QScrollBar::valueChanged, this, [menu, key](int value) {
            if (menu) menu->setProperty(key.constData(), value);
        });
    }
}

// Updates existing rows without rebuilding them, which keeps scroll position and keyboard focus.
// It also requests missing summaries through _summaryFor(), and a row without one gets an empty
// status that isn't flagged as an error.
void BookMindMapListWidget::refreshRows() {
    const std::optional<QString> selected = _menu ? _menu->selectedMindMapId() : std::nullopt;
    for (const BookMindMapEntity& m : _items) {
        BookMindMapListRow* r = row(m.id.value());
        if (!r) continue;
        r->setTitle(m.title);
        const std::optional<MindMapListSummary> summary = _summaryFor(m);
        r->setStatus(statusLine(m, summary), summary && !summary->isReadable());
        r->setSelected(selected && *selected == m.id.value());
        r->update();
    }
}

void BookMindMapListWidget::_scheduleReveal(std::optional<QString> mindMapId) {
    if (!mindMapId) return;
    QPointer<BookMindMapListWidget> self(this);
    const QString id = *mindMapId;
    // Waits for one turn of the event loop so that freshly built rows are laid out and the scroll
    // range is current. By then the panel may be gone or hidden, and the request is dropped.
    QTimer::singleShot(0, this, [self, id] {
        if (self && self->isVisible()) self->reveal(id);
    });
}

// Scrolls by the smallest distance that makes the row fully visible, and does nothing if it
// already is or if the list page isn't showing. With rows of 50 px, a viewport of 200 and the bar
// at 0, index 5 covers 250 to 300, so the target is 300 - 200 = 100.
void BookMindMapListWidget::reveal(const QString& mindMapId) {
    if (_body->currentWidget() != _scroll) return;
    const QList<BookMindMapEntity> shown = _displayItems();
    const auto it = std::find_if(shown.cbegin(), shown.cend(),
                                 [&](const BookMindMapEntity& m) { return m.id.value() == mindMapId; });
    if (it == shown.cend()) return;
    const int index = int(it - shown.cbegin());
    QScrollBar* bar = _scroll->verticalScrollBar();
    const int top = index * rowHeight;
    const int bottom = top + rowHeight;
    const int viewport = _scroll->viewport()->height();
    int target = bar->value();
    if (top < bar->value()) target = top;
    else if (bottom > bar->value() + viewport) target = bottom - viewport;
    else return;
    target = std::clamp(target, 0, bar->maximum());
    if (!_revealAnimation) {
        _revealAnimation = new QVariantAnimation(this);
        _revealAnimation->setDuration(revealMs);
        _revealAnimation->setEasingCurve(QEasingCurve::OutCubic);
        connect(_revealAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            _scroll->verticalScrollBar()->setValue(v.toInt());
        });
    }
    // A reveal that is still running is stopped and the new one starts from the current bar value,
    // so the list moves on without a jump.
    _revealAnimation->stop();
    _revealAnimation->setStartValue(bar->value());
    _revealAnimation->setEndValue(target);
    _revealAnimation->start();
}

QCoro::Task<void> BookMindMapListWidget::_selectMindMap(QString mindMapId) {
    if (!_menu || _menu->selectedMindMapId() == mindMapId) co_return;
    QPointer<BookMindMapListWidget> self(this);
    // Clicking B and then C takes generations 1 and 2. When the flush completes, B's request sees
    // 2 and gives up, and C's selects.
    const int generation = ++_selectionGeneration;
    // Clicks that overlap share the running flush (flushAll joins callers to one run); only
    // the latest request selects.
    bool flushed = true;
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        co_await std::move(flushing);
    } catch (const std::exception& e) {
        flushed = false;
        LogUtil::w(QStringLiteral("切换脑图前保存失败: ") + QString::fromUtf8(e.what()));
    }
    // The check precedes the toast, so an overtaken request stays silent even if its flush failed.
    if (!self || generation != _selectionGeneration) co_return;
    // If pending edits couldn't be saved, the current map stays selected instead of being left
    // with unsaved changes.
    if (!flushed) {
        mindMapPanelToast(kMindMapSwitchFailed);
        co_return;
    }
    if (_menu) _menu->selectMindMap(mindMapId);
}

void BookMindMapListWidget::_showCreate() {
    QPointer<BookMindMapListWidget> self(this);
    BookMindMapCreateDialog dialog([self](MindMapCreateSelection selection) -> QCoro::Task<void> {
        // Throwing ends the task with an exception, so the dialog doesn't see a normal return when
        // nothing was created.
        if (!self) throw std::runtime_error("脑图列表已关闭");
        QCoro::Task<void> creating = self->_create(std::move(selection));
        co_await std::move(creating);
    });
    dialog.show();
}

// Stores a new map and selects it. Exceptions aren't caught here but pass through the callback in
// _showCreate() to the dialog. The resolved book id is a local, so the database work can finish
// even if the panel closes during an await.
QCoro::Task<void> BookMindMapListWidget::_create(MindMapCreateSelection selection) {
    QPointer<BookMindMapListWidget> self(this);
    const QString bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
    QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
    co_await std::move(flushing);
    BookMindMapEntity m;
    m.id = IDUtil::getId();
    m.bookId = bookId;
    m.title = selection.title;
    m.documentJson =
        MindMapPresets::createDocument(selection.title, selection.templateId, selection.style, selection.layout);
    TBBookMindMap mapper;
    QCoro::Task<qint64> sorting = mapper.nextSort(bookId);
    m.sort = co_await std::move(sorting);
    QCoro::Task<qint64> storing = mapper.createMindMap(m);
    co_await std::move(storing);
    // The selection changes only if this panel still exists and its catalogue is still the
    // registered one; the map is stored either way.
    if (self && self->_menu && ServiceLocator::instance().find<BookMenuLogic>() == self->_menu) {
        ++self->_selectionGeneration;
        // The row doesn't exist yet. The id is remembered, and the load started by the event below
        // scrolls to it. Selecting before firing means that load finds the new id already selected
        // and keeps it.
        self->_pendingRevealId = m.id.value();
        self->_menu->selectMindMap(m.id.value());
    }
    eventBus().fire(MindMapDataChangedEvent(bookId));
}

// The handlers hold the entity by value and the panel through a QPointer, so an entry chosen after
// a reload still acts on the map the menu was opened for, and does nothing once the panel is gone.
QList<CustomPopoverMenuItem> BookMindMapListWidget::itemMenuItems(const BookMindMapEntity& m) {
    QPointer<BookMindMapListWidget> self(this);
    return {
        {QStringLiteral("重命名"), std::nullopt, QString(),
         [self, m] {
             if (self) self->_rename(m);
         },
         std::nullopt},
        {QStringLiteral("创建副本"), std::nullopt, QString(),
         [self, m] {
             if (self) ErrorZone::spawn(self->_duplicate(m));
         },
         std::nullopt},
        {QStringLiteral("删除脑图"), ThemeUtil::errorColor(), QString(),
         [self, m] {
             if (self) self->_confirmDelete(m);
         },
         std::nullopt},
    };
}

void BookMindMapListWidget::_showItemMenu(const BookMindMapEntity& m, QPoint globalPos) {
    CustomPopoverMenu menu;
    menu.items = itemMenuItems(m);
    menu.anchorContext = this;
    menu.width = 85;
    menu.placeAtGlobalPoint(globalPos);
    menu.show();
}

void BookMindMapListWidget::_rename(const BookMindMapEntity& m) {
    QPointer<BookMindMapListWidget> self(this);
    SingleFieldDialog d;
    d.title = QStringLiteral("重命名脑图");
    d.initialText = m.title;
    d.hintText = QStringLiteral("请输入脑图名称");
    d.confirmText = QStringLiteral("保存");
    d.maxLength = titleMaxLength;
    d.onConfirm = [self, m](const QString& text) {
        if (self) ErrorZone::spawn(self->_applyRename(m, text));
    };
    d.show();
}

QCoro::Task<void> BookMindMapListWidget::_applyRename(BookMindMapEntity m, QString text) {
    const QString title = text.trimmed();
    // A name that is blank or unchanged after trimming ends here without a write, an event or a
    // message.
    if (title.isEmpty() || title == m.title) co_return;
    // Taken before the first await; after it the coroutine uses only locals and parameters, so it
    // needs no guard for the panel.
    const QString bookId = _bookId;
    const QString id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), m.id.value());
    bool ok = false;
    try {
        TBBookMindMap mapper;
        QCoro::Task<int> writing = mapper.updateMindMapTitle(id, title);
        // Zero updated rows counts as a failure just like an exception, and both lead to the toast
        // below.
        ok = co_await std::move(writing) > 0;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("重命名脑图失败: ") + QString::fromUtf8(e.what()));
    }
    if (!ok) {
        mindMapPanelToast(kMindMapRenameFailed);
        co_return;
    }
    eventBus().fire(MindMapDataChangedEvent(bookId));
}

QCoro::Task<void> BookMindMapListWidget::_duplicate(BookMindMapEntity source) {
    // A second request is ignored while a copy is being made, so repeated clicks don't produce
    // several copies.
    if (_duplicating) co_return;
    QPointer<BookMindMapListWidget> self(this);
    _duplicating = true;
    HUDLoadingController loading = HUDUtil::showDelayedLoading(QStringLiteral("正在创建副本"));
    const QString bookId = SyncUtil::resolveIdentity(QStringLiteral("book"), _bookId);
    bool ok = false;
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        // Pending edits are written before the source is read, so the copy contains the latest
        // content.
        co_await std::move(flushing);
        TBBookMindMap mapper;
        const QString sourceId = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), source.id.value());
        QCoro::Task<std::optional<BookMindMapEntity>> reading = mapper.findMindMap(sourceId);
        // The source is read again because the entity from the menu is only a snapshot. A map
        // deleted or expunged since then raises an error, which ends in the failure toast.
        const std::optional<BookMindMapEntity> current = co_await std::move(reading);
        if (!current || current->deletedAt != 0 || current->expunged == 1) {
            throw std::runtime_error("源脑图已不存在");
        }
        BookMindMapEntity copy;
        // The copy gets its own id, title and sort value and takes over just the book and the
        // document. Fields not assigned here, such as the sync state, keep the defaults of a new
        // entity.
        copy.id = IDUtil::getId();
        copy.bookId = current->bookId;
        copy.title = duplicateTitle(current->title);
        copy.documentJson = current->documentJson;
        QCoro::Task<qint64> sorting = mapper.nextSort(bookId);
        copy.sort = co_await std::move(sorting);
        QCoro::Task<qint64> storing = mapper.createMindMap(copy);
        co_await std::move(storing);
        if (self && self->_menu && ServiceLocator::instance().find<BookMenuLogic>() == self->_menu) {
            ++self->_selectionGeneration;
            self->_pendingRevealId = copy.id.value();
            self->_menu->selectMindMap(copy.id.value());
        }
        eventBus().fire(MindMapDataChangedEvent(bookId));
        ok = true;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("创建脑图副本失败: ") + QString::fromUtf8(e.what()));
    }
    // Reached after success and after a caught failure alike, so the loading indicator is gone
    // before a toast appears and the guard is released for the next request.
    QCoro::Task<void> dismissing = loading.dismiss();
    co_await std::move(dismissing);
    if (self) self->_duplicating = false;
    if (!ok) mindMapPanelToast(kMindMapDuplicateFailed);
}

void BookMindMapListWidget::_confirmDelete(const BookMindMapEntity& m) {
    QPointer<BookMindMapListWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除脑图");
    alert.content = QStringLiteral("删除后仍可在恢复有效期内从回收站恢复，是否继续？");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("确定");
    // The question isn't dismissible, so it has to be answered with one of the two buttons.
    alert.dismissible = false;
    alert.onConfirm = [self, m] {
        if (self) ErrorZone::spawn(self->_trash(m));
    };
    alert.show();
}

QCoro::Task<void> BookMindMapListWidget::_trash(BookMindMapEntity m) {
    const QString bookId = _bookId;
    bool ok = false;
    try {
        QCoro::Task<void> flushing = PendingSaveUtil::flushAll();
        // Saves are flushed before the map is marked as deleted. If the flush throws, the delete
        // is skipped and the failure toast is shown.
        co_await std::move(flushing);
        const QString id = SyncUtil::resolveIdentity(QStringLiteral("mindMap"), m.id.value());
        TBBookMindMap mapper;
        QCoro::Task<int> trashing = mapper.softDeleteMindMap(id);
        ok = co_await std::move(trashing) > 0;
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("删除脑图失败: ") + QString::fromUtf8(e.what()));
    }
    if (!ok) {
        mindMapPanelToast(kMindMapTrashFailed);
        co_return;
    }
    // The reload no longer finds the map. If it was the selected one, _load() moves the selection
    // to the topmost remaining map.
    eventBus().fire(MindMapDataChangedEvent(bookId));
}

QList<CustomPopoverMenuItem> BookMindMapListWidget::moreMenuItems() {
    QPointer<BookMenuLogic> menu = _menu;
    return {
        {_descending ? QStringLiteral("正序显示") : QStringLiteral("倒序显示"), std::nullopt,
         QStringLiteral("assets/svgs/sort.svg"),
         [menu] {
             if (menu) menu->switchMindMapListOrder();
         },
         std::nullopt},
        {QStringLiteral("回收站"), std::nullopt, QStringLiteral("assets/svgs/trash_stroke.svg"),
         [menu] {
             if (menu) menu->enterMindMapTrash();
         },
         std::nullopt},
    };
}

void BookMindMapListWidget::_showMore(QWidget* anchor) {
    CustomPopoverMenu menu;
    menu.items = moreMenuItems();
    // Without an anchor widget from the catalogue, the panel itself serves as the menu's context.
    menu.anchorContext = anchor ? anchor : this;
    menu.width = 105;
    menu.show();
}
