/*
 * Shows a book's characters as a painted list with search, group sections, tooltips, keyboard
 * control and accessibility. Entries and groups from the last load are filtered and sectioned into
 * rows, the model exposes the rows, and the delegate paints them with a geometry function that the
 * hit tests call too. Rows hold positions in the entry list, so new entries must be followed by
 * render before the rows are used. Sync, statistics and data events ask for a load, while the
 * search field and the catalog's order re-render from memory. The panel also lends its create and
 * more actions to the shared book menu and withdraws them when destroyed.
 */
#include "pages/book/characters/widgets/book_character_list_widget.h"

#include "event/events.h"
#include "pages/book/characters/utils/character_copy.h"
#include "pages/book/characters/widgets/character_dialog_frame.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/clock/clock.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/svg_asset_widget.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

// The lower-case copies are made once per load, so a keystroke in the search field costs
// comparisons and no conversions. They do not follow later changes to character; a changed
// character needs a new entry.
CharacterListEntry::CharacterListEntry(BookCharacterEntity c) : character(std::move(c)) {
    // Reads from the member, because the parameter has been moved from by now.
    tags = character.tags();
    lowerName = character.name.toLower();
    lowerSummary = character.summary.toLower();
    for (const QString& n : character.enabledMentionNames()) lowerMentionNames.append(n.toLower());
    for (const QString& t : tags) lowerTags.append(t.toLower());
}

// The query must already be trimmed and in lower case, as _filtered passes it: "Anna" would not
// match the stored "anna". An empty query matches everything, and a hit anywhere inside a text is
// enough.
bool CharacterListEntry::matches(const QString& query) const {
    if (query.isEmpty()) return true;
    if (lowerName.contains(query) || lowerSummary.contains(query)) return true;
    for (const QString& n : lowerMentionNames) {
        if (n.contains(query)) return true;
    }
    for (const QString& t : lowerTags) {
        if (t.contains(query)) return true;
    }
    return false;
}

namespace {

// Sizes are in pixels because the row layout counts in fixed pixels too.
QFont panelFont(int px, int weight = QFont::Normal) {
    QFont f;
    f.setPixelSize(px);
    f.setWeight(QFont::Weight(weight));
    return f;
}
// Painting and measuring share this font; a different one on either side would put chips, eliding
// and hit areas out of place.
const QFont& panelNameFont() {
    static const QFont f = panelFont(13, QFont::Medium);
    return f;
}
const QFont& panelSmallFont() {
    static const QFont f = panelFont(11);
    return f;
}
const QFont& panelChipFont() {
    static const QFont f = panelFont(10, QFont::Medium);
    return f;
}

struct PanelColors {
    QColor hover;
    QColor selected;
    QColor secondary;
    QColor brand;
    QColor chip;
    QColor divider;
};
// The values are positional and follow the field order of PanelColors. Without a config the
// theme's colors stand in, which also covers a config destroyed while the panel is open.
PanelColors panelColors(EditorConfigLogic* config) {
    if (config) {
        return {config->chromeHoverColor(), config->chromeSelectedColor(), config->chromeSecondaryTextColor(),
                config->chromeBrandTextColor(), config->chromeDividerColor(), config->chromeDividerColor()};
    }
    return {ThemeUtil::pageBgColor(), ThemeUtil::containerSeparatorColor(), ThemeUtil::subtitleColor(),
            QColor::fromRgba(0xFF0099FF), ThemeUtil::pageBgColor(), ThemeUtil::containerSeparatorColor()};
}

// Where the parts of a character row go; painting and hit tests share it.
struct PanelRowGeometry {
    QRectF dot;
    QRect name;
    QString nameText; // elided
    // Tells the tooltip handler that the text was cut; a name shown in full gets no tooltip.
    bool nameElided = false;
    // Spans both chips and the gap between them, so the pointer can cross the gap without leaving
    // the tags.
    QRect tags;
    QRect firstChip;
    QRect moreChip;
    QRect summary;
    QString summaryText;
    bool summaryElided = false;
    QRect appearance;
    QRect link; // empty without a bound outline
};

constexpr int kPanelPad = 15;
constexpr int kPanelLinkChevron = 10;
const QString& panelLinkText() {
    static const QString t = QStringLiteral("角色设定大纲");
    return t;
}

// The extra 20 are the summary's 16 pixels and the gap of 4 below it, the same step
// panelRowGeometry takes. The two must change together.
int panelRowHeight(const CharacterListEntry& e) {
    return e.character.summary.isEmpty() ? BookCharacterListWidget::rowMinHeight
                                         : BookCharacterListWidget::rowMinHeight + 20;
}

// Lays a row out from the top: 10 of padding, the name line of 18, a gap of 4, the optional
// summary of 16 with a gap of 4, then the appearance line of 16. Content thus ends 48 pixels down
// without a summary and 68 with one. The result is in the coordinates of r, so a hit test must
// pass the row's viewport rectangle.
PanelRowGeometry panelRowGeometry(const CharacterListEntry& e, const QRect& r) {
    PanelRowGeometry g;
    const int left = r.left() + kPanelPad;
    // QRect::right() is the last pixel inside the rectangle, not the one after it, hence the
    // corrections by 1 below.
    const int right = r.right() - kPanelPad;
    int y = r.top() + 10;
    g.dot = QRectF(left, y + 5, 8, 8);
    const int nameX = left + 14;
    int tagsWidth = 0;
    if (!e.tags.isEmpty()) {
        const QFontMetrics chip(panelChipFont());
        const int first = std::min(BookCharacterListWidget::tagChipMaxWidth,
                                   chip.horizontalAdvance(e.tags.first()) + 2 * BookCharacterListWidget::tagChipPadding);
        tagsWidth = first;
        int more = 0;
        // One tag is shown and the rest are counted: three tags give the first one and "+2".
        if (e.tags.size() > 1) {
            more = chip.horizontalAdvance(QStringLiteral("+%1").arg(e.tags.size() - 1)) +
                   2 * BookCharacterListWidget::tagChipPadding;
            tagsWidth += 4 + more;
        }
        // Just the sizes for now: the chips stand behind the name, and the name's width depends on
        // how much room they take.
        g.firstChip = QRect(0, 0, first, BookCharacterListWidget::tagChipHeight);
        g.moreChip = QRect(0, 0, more, BookCharacterListWidget::tagChipHeight);
    }
    const QFontMetrics nameMetrics(panelNameFont());
    // With 200 pixels after the dot and tags 60 wide, the name may use 200 - 60 - 6 = 134. A name
    // of 100 is shown whole, one of 150 is elided.
    const int room = std::max(0, right - nameX - (tagsWidth > 0 ? tagsWidth + 6 : 0));
    const int full = nameMetrics.horizontalAdvance(e.character.name);
    g.nameElided = full > room;
    g.nameText = g.nameElided ? nameMetrics.elidedText(e.character.name, Qt::ElideRight, room) : e.character.name;
    // The rectangle is no wider than the text, so the chips follow the name directly and do not
    // sit at the row's edge.
    g.name = QRect(nameX, y, std::min(full, room), 18);
    if (tagsWidth > 0) {
        const int tx = g.name.right() + 1 + 6;
        const int ty = y + (18 - BookCharacterListWidget::tagChipHeight) / 2;
        g.tags = QRect(tx, ty, tagsWidth, BookCharacterListWidget::tagChipHeight);
        g.firstChip.moveTo(tx, ty);
        // The gap of 4 matches the one already counted in tagsWidth.
        if (g.moreChip.width() > 0) g.moreChip.moveTo(g.firstChip.right() + 1 + 4, ty);
    }
    y += 18 + 4;
    const QFontMetrics small(panelSmallFont());
    if (!e.character.summary.isEmpty()) {
        g.summary = QRect(nameX, y, std::max(0, right - nameX), 16);
        g.summaryElided = small.horizontalAdvance(e.character.summary) > g.summary.width();
        g.summaryText = small.elidedText(e.character.summary, Qt::ElideRight, g.summary.width());
        y += 16 + 4;
    }
    g.appearance = QRect(nameX, y, std::max(0, right - nameX), 16);
    if (!e.character.outlineChapterId.isEmpty()) {
        const int w = small.horizontalAdvance(panelLinkText()) + 2 + kPanelLinkChevron;
        // Right-aligned to the last inner pixel: with right at 284 and a width of 90, the link
        // runs from 195 to 284.
        g.link = QRect(right - w + 1, y, w, 16);
        // Shortened so that a long appearance text is elided before it reaches the link.
        g.appearance.setRight(g.link.left() - 6);
    }
    return g;
}

} // namespace

// The body's lines, read straight from the panel.
class CharacterListModel : public QAbstractListModel {
public:
    explicit CharacterListModel(BookCharacterListWidget* panel) : QAbstractListModel(panel), _panel(panel) {}
    int rowCount(const QModelIndex& parent = {}) const override {
        // The list is flat, so a valid parent has no children.
        return parent.isValid() ? 0 : int(_panel->rows().size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // An index taken before the rows shrank may point past their end.
        if (!index.isValid() || index.row() >= _panel->rows().size()) return {};
        const CharacterListRow& row = _panel->rows().at(index.row());
        if (role == Qt::DisplayRole) {
            return row.kind == CharacterListRow::Kind::header ? row.title
                                                              : _panel->entries().at(row.entry).character.name;
        }
        return {};
    }
    // Nothing happens between the two calls because render has already replaced the rows. The
    // reset also drops the view's current index, so the keyboard position starts anew.
    void reset() {
        beginResetModel();
        endResetModel();
    }

private:
    BookCharacterListWidget* _panel;
};

namespace {

class PanelRowDelegate : public QStyledItemDelegate {
public:
    PanelRowDelegate(BookCharacterListWidget* panel, EditorConfigLogic* config)
        : QStyledItemDelegate(panel), _panel(panel), _config(config) {}

    // Takes the height from the same entry that paint lays out; a height that disagrees with
    // panelRowGeometry would cut the last line or leave a gap.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const CharacterListRow& row = _panel->rows().at(index.row());
        if (row.kind == CharacterListRow::Kind::header) return {option.rect.width(), BookCharacterListWidget::headerHeight};
        return {option.rect.width(), panelRowHeight(_panel->entries().at(row.entry))};
    }

    // Draws a header or a character row. The header branch returns early and therefore restores
    // the painter itself.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const CharacterListRow& row = _panel->rows().at(index.row());
        const PanelColors colors = panelColors(_config);
        const QRect r = option.rect;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (row.kind == CharacterListRow::Kind::header) {
            p->fillRect(r, colors.hover);
            p->setFont(panelSmallFont());
            p->setPen(colors.secondary);
            const QString count = QStringLiteral("%1个角色").arg(row.count);
            const QFontMetrics fm(panelSmallFont());
            const int countWidth = fm.horizontalAdvance(count);
            const QRect countRect(r.right() - kPanelPad - countWidth + 1, r.top(), countWidth, r.height());
            p->drawText(countRect, Qt::AlignVCenter | Qt::AlignRight, count);
            QFont title = panelFont(12, QFont::DemiBold);
            p->setFont(title);
            p->setPen(ThemeUtil::titleColor());
            // The title gets what the count leaves, less a gap of 8, and never a negative width in
            // a narrow panel.
            const QRect titleRect(r.left() + kPanelPad, r.top(), std::max(0, countRect.left() - 8 - r.left() - kPanelPad),
                                  r.height());
            p->drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetrics(title).elidedText(row.title, Qt::ElideRight, titleRect.width()));
            p->restore();
            return;
        }
        const CharacterListEntry& e = _panel->entries().at(row.entry);
        const bool hovering = option.state & QStyle::State_MouseOver;
        if (hovering) p->fillRect(r, colors.hover);
        const PanelRowGeometry g = panelRowGeometry(e, r);
        p->setPen(Qt::NoPen);
        p->setBrush(QColor::fromRgba(BookCharacterListWidget::_color(e.character.highlightColor)));
        p->drawEllipse(g.dot);
        p->setFont(panelNameFont());
        p->setPen(ThemeUtil::titleColor());
        // drawText clips to its rectangle; the two spare pixels leave room for a glyph that
        // reaches past its measured advance.
        p->drawText(QRect(g.name.left(), g.name.top(), g.name.width() + 2, g.name.height()),
                    Qt::AlignVCenter | Qt::AlignLeft, g.nameText);
        if (!e.tags.isEmpty()) {
            paintChip(p, g.firstChip, e.tags.first(), colors);
            if (e.tags.size() > 1) paintChip(p, g.moreChip, QStringLiteral("+%1").arg(e.tags.size() - 1), colors);
        }
        p->setFont(panelSmallFont());
        if (!g.summary.isEmpty()) {
            p->setPen(colors.secondary);
            p->drawText(g.summary, Qt::AlignVCenter | Qt::AlignLeft, g.summaryText);
        }
        p->setPen(ThemeUtil::mutedTextColor());
        const QString appearance = CharacterCopy::appearanceSummary(e.character.mentionCount, e.character.chapterCount,
                                                                    e.character.characterScanStatus != 0);
        p->drawText(g.appearance, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(panelSmallFont()).elidedText(appearance, Qt::ElideRight, g.appearance.width()));
        if (!g.link.isEmpty()) {
            // The hover state covers the whole row, so the link asks for the cursor position
            // itself. This stays current because each mouse move repaints the viewport.
            const QPoint cursor = _panel->listView()->viewport()->mapFromGlobal(QCursor::pos());
            const QColor c = hovering && g.link.contains(cursor) ? colors.selected : colors.brand;
            p->setPen(c);
            p->drawText(g.link, Qt::AlignVCenter | Qt::AlignLeft, panelLinkText());
            // Rendered at the device's pixel ratio to stay sharp on dense screens, and in the
            // link's current color.
            const QImage chevron = SvgAssetWidget::render(QStringLiteral("assets/svgs/chevron_right.svg"),
                                                          QSizeF(kPanelLinkChevron, kPanelLinkChevron), c,
                                                          p->device()->devicePixelRatioF());
            p->drawImage(QRectF(g.link.right() + 1 - kPanelLinkChevron, g.link.top() + (16 - kPanelLinkChevron) / 2.0,
                                kPanelLinkChevron, kPanelLinkChevron),
                         chevron);
        }
        // The ring depends on focus, which is why the event filter repaints when the list gains or
        // loses it.
        if (_panel->listView()->hasFocus() && _panel->listView()->currentIndex() == index)
            PaintedListKeys::paintRing(*p, QRectF(r.adjusted(4, 2, -4, -2)), 6);
        p->restore();
    }

private:
    // Leaves its own font, pen and brush on the painter, so the caller must set them again before
    // drawing further text.
    static void paintChip(QPainter* p, const QRect& r, const QString& text, const PanelColors& colors) {
        p->setPen(Qt::NoPen);
        p->setBrush(colors.chip);
        p->drawRoundedRect(QRectF(r), 4, 4);
        p->setFont(panelChipFont());
        p->setPen(colors.secondary);
        const QRect inner = r.adjusted(BookCharacterListWidget::tagChipPadding, 0, -BookCharacterListWidget::tagChipPadding, 0);
        p->drawText(inner, Qt::AlignCenter, QFontMetrics(panelChipFont()).elidedText(text, Qt::ElideRight, inner.width()));
    }

    BookCharacterListWidget* _panel;
    // Guarded because the config is not owned here and may go first; painting then uses the
    // theme's colors.
    QPointer<EditorConfigLogic> _config;
};

} // namespace

BookCharacterListWidget::BookCharacterListWidget(QString bookId, bool descending, EditorConfigLogic* config,
                                                 QWidget* parent)
    : QWidget(parent), _bookId(std::move(bookId)), _descending(descending), _config(config) {
    setObjectName(QStringLiteral("BookCharacterListWidget"));
    if (!_config) _config = ServiceLocator::instance().find<EditorConfigLogic>();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* searchBox = new QWidget(this);
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 6, 10, 4);
    _search = new QLineEdit(searchBox);
    _search->setObjectName(QStringLiteral("characterSearch"));
    _search->setFixedHeight(searchHeight - 10);
    _search->setPlaceholderText(QStringLiteral("搜索角色、别名、标签或简介"));
    _search->setFocusPolicy(Qt::StrongFocus);
    _search->setClearButtonEnabled(false);
    const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/search.svg"), QSizeF(14, 14),
                                               ThemeUtil::mutedTextColor(), devicePixelRatioF());
    _search->addAction(QIcon(QPixmap::fromImage(icon)), QLineEdit::LeadingPosition);
    searchRow->addWidget(_search);
    searchBox->setFixedHeight(searchHeight);
    column->addWidget(searchBox);
    // Typing filters the loaded entries again and does not touch the database.
    connect(_search, &QLineEdit::textChanged, this, [this] { render(); });

    _body = new QStackedWidget(this);
    _spinnerPage = new QWidget(_body);
    auto* spinnerColumn = new QVBoxLayout(_spinnerPage);
    spinnerColumn->addStretch(1);
    spinnerColumn->addWidget(characterBusySpinner(_spinnerPage), 0, Qt::AlignHCenter);
    spinnerColumn->addStretch(2);
    _body->addWidget(_spinnerPage);

    _list = new QListView(_body);
    _list->setObjectName(QStringLiteral("characterList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // There is no selection, but the view still keeps a current index, and the keyboard handling
    // and the focus ring rely on that.
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setFocusPolicy(Qt::StrongFocus);
    _list->setAccessibleName(QStringLiteral("角色列表"));
    // Keys and focus changes reach the list itself, while mouse and tooltip events reach its
    // viewport. Both therefore get this filter.
    _list->installEventFilter(this);
    // Without tracking, move events come only while a button is held, and the cursor shape, link
    // color and tag tooltips would not follow the pointer.
    _list->setMouseTracking(true);
    // Headers, rows with a summary and rows without one differ in height; uniform sizes would
    // apply one height to them all.
    _list->setUniformItemSizes(false);
    _list->viewport()->setAutoFillBackground(false);
    _list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    _model = new CharacterListModel(this);
    _list->setModel(_model);
    _list->setItemDelegate(new PanelRowDelegate(this, _config));
    _list->viewport()->installEventFilter(this);
    _accessibility = std::make_unique<PaintedListAccessibility>(_list, this);
    // setModel gives the view a new selection model, so this connection has to come after it.
    connect(_list->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { _accessibility->currentChanged(); });
    _body->addWidget(_list);

    _emptyPage = new QWidget(_body);
    auto* emptyColumn = new QVBoxLayout(_emptyPage);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new QLabel(_emptyPage);
    emptyIcon->setPixmap(QPixmap::fromImage(SvgAssetWidget::render(
        QStringLiteral("assets/svgs/character_group.svg"), QSizeF(40, 40), ThemeUtil::placeholderColor(), devicePixelRatioF())));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon);
    _emptyLabel = new QLabel(_emptyPage);
    _emptyLabel->setObjectName(QStringLiteral("characterEmptyText"));
    _emptyLabel->setAlignment(Qt::AlignCenter);
    _emptyLabel->setWordWrap(true);
    emptyColumn->addWidget(_emptyLabel);
    emptyColumn->addStretch(2);
    _body->addWidget(_emptyPage);
    column->addWidget(_body, 1);

    // Colors are looked up on each paint, so a repaint is enough to take over a changed config.
    if (_config) connect(_config, &EditorConfigLogic::changed, this, [this] { _list->viewport()->update(); });
    ThemeUtil::follow(this, [this] {
        _emptyLabel->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(ThemeUtil::mutedTextColor().name()));
        _list->viewport()->update();
    });

    installCatalogActions();
    // The bus is not tied to this widget's lifetime, so the handlers hold a guarded pointer and
    // the destructor cancels the subscriptions.
    QPointer<BookCharacterListWidget> self(this);
    _syncSubscription = eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self) self->_handleSyncStateUpdate(e);
    });
    _statisticsSubscription =
        eventBus().on<CharacterMentionStatisticsUpdatedEvent>([self](const CharacterMentionStatisticsUpdatedEvent& e) {
            if (self && e.bookId == self->_bookId) self->requestLoad();
        });
    _dataSubscription = eventBus().on<CharacterDataChangedEvent>([self](const CharacterDataChangedEvent& e) {
        if (self && e.bookId == self->_bookId) self->requestLoad();
    });
    render();
    // A widget is not yet visible in its constructor, so this marks the load as due and showEvent
    // starts it.
    requestLoad();
}

// The actions come off first: guarded pointers to this panel still hold until the base class
// destructor runs, so it can recognise its own. Dropping the timer ends a pending tag tooltip.
BookCharacterListWidget::~BookCharacterListWidget() {
    removeCatalogActions();
    _syncSubscription.cancel();
    _statisticsSubscription.cancel();
    _dataSubscription.cancel();
    _tagTimer.reset();
}

// Copies in load order, untouched by the search text and the direction.
QList<BookCharacterEntity> BookCharacterListWidget::characters() const {
    QList<BookCharacterEntity> out;
    out.reserve(_entries.size());
    for (const CharacterListEntry& e : _entries) out.append(e.character);
    return out;
}

void BookCharacterListWidget::setDescending(bool descending) {
    // The catalog's changed signal leads here even when the order stayed the same. Rendering then
    // would reset the model and lose the current row for nothing.
    if (_descending == descending) return;
    _descending = descending;
    render();
}

QString BookCharacterListWidget::emptyText() const {
    return _body->currentWidget() == _emptyPage ? _emptyLabel->text() : QString();
}

// Returns positions in _entries and not copies. Direction is applied after filtering: if 0, 2 and
// 3 match, a descending list gives 3, 2, 0.
QList<int> BookCharacterListWidget::_filtered() const {
    const QString q = _search->text().trimmed().toLower();
    QList<int> out;
    out.reserve(_entries.size());
    for (int i = 0; i < _entries.size(); ++i) {
        if (_entries[i].matches(q)) out.append(i);
    }
    if (_descending) std::reverse(out.begin(), out.end());
    return out;
}

QList<CharacterListRow> BookCharacterListWidget::_listRows() const {
    const QList<int> filtered = _filtered();
    QList<CharacterListRow> rows;
    auto characterRow = [](int entry) {
        CharacterListRow r;
        r.kind = CharacterListRow::Kind::character;
        r.entry = entry;
        return r;
    };
    // Search results and books without groups form one flat list without headers.
    if (!_search->text().trimmed().isEmpty() || _groups.isEmpty()) {
        rows.reserve(filtered.size());
        for (int i : filtered) rows.append(characterRow(i));
        return rows;
    }
    // Members are added in filtered order, so each section keeps the sort and direction of the
    // whole list.
    QHash<QString, QList<int>> byGroup;
    QSet<QString> known;
    for (const BookCharacterGroupEntity& g : _groups) known.insert(g.id.value());
    QList<int> ungrouped;
    for (int i : filtered) {
        const QString& groupId = _entries[i].character.groupId;
        // A character whose group is not in the loaded list moves to the ungrouped section; filed
        // under its own id it would appear nowhere.
        if (groupId.isEmpty() || !known.contains(groupId)) ungrouped.append(i);
        else byGroup[groupId].append(i);
    }
    auto section = [&](const QString& title, const QList<int>& members) {
        // Groups without members, or emptied by nothing but their data, get no header.
        if (members.isEmpty()) return;
        CharacterListRow header;
        header.kind = CharacterListRow::Kind::header;
        header.title = title;
        header.count = int(members.size());
        rows.append(header);
        for (int i : members) rows.append(characterRow(i));
    };
    // A copy, because reversing _groups itself would flip the order again on each render.
    QList<BookCharacterGroupEntity> groups = _groups;
    if (_descending) std::reverse(groups.begin(), groups.end());
    QSet<QString> seen;
    for (const BookCharacterGroupEntity& g : groups) {
        // A group listed twice shows its members once.
        if (seen.contains(g.id.value())) continue;
        seen.insert(g.id.value());
        section(g.name, byGroup.value(g.id.value()));
    }
    // Comes last in both directions, since it is not part of the reversed group list.
    section(QStringLiteral("未分组"), ungrouped);
    return rows;
}

// Reads "#RRGGBB", a "0x" hex number or a decimal number into ARGB. "#FF8800" becomes "0xffFF8800"
// and so is opaque. "#80FF8800" becomes "0xff80FF8800", and the mask at the end cuts it to
// 0x80FF8800, which keeps its own alpha.
QRgb BookCharacterListWidget::_color(const QString& text) {
    QString t = text;
    const qsizetype hash = t.indexOf(QLatin1Char('#'));
    if (hash >= 0) t.replace(hash, 1, QStringLiteral("0xff"));
    t = t.trimmed();
    bool ok = false;
    // Wider than a color on purpose: the prefix added to an eight-digit form makes ten hex digits,
    // which do not fit in 32 bits.
    qulonglong value = 0;
    if (t.startsWith(QLatin1String("0x")) || t.startsWith(QLatin1String("0X"))) {
        value = t.mid(2).toULongLong(&ok, 16);
    } else {
        value = t.toULongLong(&ok, 10);
    }
    // Empty or unreadable text ends here and gets the fallback color.
    if (!ok) return fallbackColor;
    return QRgb(value & 0xFFFFFFFFull);
}

// An empty result means no tooltip is needed: there are no tags, or the single one fits its chip.
// The limit is the chip's maximum width less its padding, the same room paintChip has for text.
QString BookCharacterListWidget::tagTooltip(const QStringList& tags) {
    if (tags.isEmpty()) return {};
    if (tags.size() == 1) {
        QFont f = panelChipFont();
        const int width = QFontMetrics(f).horizontalAdvance(tags.first());
        if (width <= tagChipMaxWidth - 2 * tagChipPadding) return {};
    }
    return tags.join(QStringLiteral("、"));
}

// Rebuilds the rows from memory and picks the page to show. It must run after each change of
// entries, groups, search text or direction.
void BookCharacterListWidget::render() {
    if (_loading) {
        _body->setCurrentWidget(_spinnerPage);
        return;
    }
    // The tooltip remembers a row number, which means nothing once the rows are rebuilt.
    hideTagTooltip();
    // The order matters: the model reads the rows straight from the panel, so they are replaced
    // before its reset, and accessibility hears of it once both agree.
    _rows = _listRows();
    _model->reset();
    _accessibility->rowsChanged();
    if (!_rows.isEmpty()) {
        _body->setCurrentWidget(_list);
        return;
    }
    // A book without characters and a search without hits get different texts.
    _emptyLabel->setText(_entries.isEmpty() ? QStringLiteral("暂无角色，点击右上角新建") : QStringLiteral("没有匹配的角色"));
    _body->setCurrentWidget(_emptyPage);
}

void BookCharacterListWidget::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    if (_loadDue) requestLoad();
}

// Returns null over a header or blank space. The pointer leads into _entries and is void after the
// next load, so code that opens a dialog copies the character first.
const CharacterListEntry* BookCharacterListWidget::entryAt(QPoint viewportPos) const {
    const QModelIndex index = _list->indexAt(viewportPos);
    if (!index.isValid() || index.row() >= _rows.size()) return nullptr;
    const CharacterListRow& row = _rows.at(index.row());
    return row.kind == CharacterListRow::Kind::character ? &_entries.at(row.entry) : nullptr;
}

bool BookCharacterListWidget::isOnOutlineLink(QPoint viewportPos) const {
    const CharacterListEntry* e = entryAt(viewportPos);
    if (!e) return false;
    const QRect r = _list->visualRect(_list->indexAt(viewportPos));
    // Without a bound outline the link rectangle is empty and contains no point.
    return panelRowGeometry(*e, r).link.contains(viewportPos);
}

// In viewport coordinates; an unknown row or a header gives an empty rectangle, as does a
// character without tags.
QRect BookCharacterListWidget::tagGroupRect(int row) const {
    if (row < 0 || row >= _rows.size() || _rows[row].kind != CharacterListRow::Kind::character) return {};
    return panelRowGeometry(_entries.at(_rows[row].entry), _list->visualRect(_model->index(row))).tags;
}

QRect BookCharacterListWidget::outlineLinkRect(int row) const {
    if (row < 0 || row >= _rows.size() || _rows[row].kind != CharacterListRow::Kind::character) return {};
    return panelRowGeometry(_entries.at(_rows[row].entry), _list->visualRect(_model->index(row))).link;
}

// Describes one row for the keyboard and accessibility helpers; an index out of range gives the
// default row.
PaintedListRow BookCharacterListWidget::paintedRow(int index) const {
    PaintedListRow out;
    if (index < 0 || index >= _rows.size()) return out;
    const CharacterListRow& row = _rows.at(index);
    // visualRect counts from the viewport, while the caller counts from the list, so the
    // viewport's offset is added.
    out.rect = _list->visualRect(_model->index(index)).translated(_list->viewport()->pos());
    if (row.kind == CharacterListRow::Kind::header) {
        out.name = row.title + QStringLiteral("，%1个角色").arg(row.count);
        out.role = QAccessible::StaticText;
        out.pressable = false;
        return out;
    }
    const CharacterListEntry& e = _entries.at(row.entry);
    QStringList parts{e.character.name};
    parts << e.tags << e.character.summary
          << CharacterCopy::appearanceSummary(e.character.mentionCount, e.character.chapterCount,
                                              e.character.characterScanStatus != 0);
    // Drops a missing summary or other empty part, which would otherwise leave two separators in a
    // row.
    parts.removeAll(QString());
    out.name = parts.join(QStringLiteral("，"));
    out.hasMenu = true;
    return out;
}

int BookCharacterListWidget::paintedRowAt(QPoint viewPos) const {
    // The reverse of the shift in paintedRow: indexAt expects viewport coordinates.
    const QModelIndex at = _list->indexAt(viewPos - _list->viewport()->pos());
    return at.isValid() ? at.row() : -1;
}

int BookCharacterListWidget::paintedCurrentRow() const {
    const QModelIndex current = _list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void BookCharacterListWidget::pressPaintedRow(int index) {
    if (index < 0 || index >= _rows.size() || _rows.at(index).kind != CharacterListRow::Kind::character) return;
    // Copied because a load finishing while the dialog is open replaces the entries.
    const BookCharacterEntity character = _entries.at(_rows.at(index).entry).character;
    _openDetails(character);
}

void BookCharacterListWidget::showPaintedRowMenu(int index) {
    if (index < 0 || index >= _rows.size() || _rows.at(index).kind != CharacterListRow::Kind::character) return;
    const BookCharacterEntity character = _entries.at(_rows.at(index).entry).character;
    const QRect r = _list->visualRect(_model->index(index));
    // A keyboard request has no pointer position, so the menu opens at the centre of the row.
    _showItemMenu(character, _list->viewport()->mapToGlobal(r.center()));
}

// Moves the current row by step and passes over headers. With rows header, A, header, B and A
// current, a step of 1 meets the header at 2 and lands on B at 3. A step of -1 meets the header at
// 0, runs out of rows and leaves A current.
void BookCharacterListWidget::moveCurrent(int step) {
    const int n = int(_rows.size());
    int at = paintedCurrentRow();
    if (at < 0) {
        // Into the list: from the edge the key points away from.
        at = step >= 0 ? -1 : n;
        // A step of 0 asks for a starting row when there is none; as 1 it searches from row 0
        // downwards.
        if (step == 0) step = 1;
    } else if (step == 0) {
        return;
    }
    for (int next = at + step; next >= 0 && next < n; next += step) {
        if (_rows.at(next).kind != CharacterListRow::Kind::character) continue;
        _list->setCurrentIndex(_model->index(next));
        _list->scrollTo(_model->index(next));
        _list->viewport()->update();
        return;
    }
}

bool BookCharacterListWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _list) {
        if (event->type() == QEvent::KeyPress) {
            // The helper decides which keys it consumes, and reaches the rows through this panel's
            // painted row methods.
            return PaintedListKeys::keyPress(static_cast<QKeyEvent*>(event), *this,
                                             [this](int step) { moveCurrent(step); });
        }
        if (event->type() == QEvent::FocusIn) {
            // Focus arriving for the first time, or after a reset, needs a row to stand on. With a
            // current row already set no change signal would come, so it is announced here.
            if (paintedCurrentRow() < 0) moveCurrent(0);
            else _accessibility->currentChanged();
        }
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) _list->viewport()->update();
        return QWidget::eventFilter(watched, event);
    }
    if (watched != _list->viewport()) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        const QPoint pos = me->position().toPoint();
        const CharacterListEntry* e = entryAt(pos);
        if (!e) break;
        // A copy for the same reason as in pressPaintedRow.
        const BookCharacterEntity character = e->character;
        if (me->button() == Qt::LeftButton) {
            // The link lies inside the row, so it is tested before the row's own action.
            if (isOnOutlineLink(pos)) _openOutline(character.outlineChapterId);
            else _openDetails(character);
            return true;
        }
        if (me->button() == Qt::RightButton) {
            _showItemMenu(character, me->globalPosition().toPoint());
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        _list->viewport()->setCursor(entryAt(pos) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        hoverTags(pos);
        _list->viewport()->update();
        break;
    }
    case QEvent::Leave:
        hideTagTooltip();
        break;
    case QEvent::ToolTip: {
        // Names and summaries cut by the row show in full; the tags keep their own delay.
        auto* help = static_cast<QHelpEvent*>(event);
        const CharacterListEntry* e = entryAt(help->pos());
        if (!e) {
            QToolTip::hideText();
            return true;
        }
        const PanelRowGeometry g = panelRowGeometry(*e, _list->visualRect(_list->indexAt(help->pos())));
        if (g.nameElided && g.name.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), e->character.name, _list->viewport());
        } else if (g.summaryElided && g.summary.contains(help->pos())) {
            QToolTip::showText(help->globalPos(), e->character.summary, _list->viewport());
        } else if (!g.tags.contains(help->pos())) {
            QToolTip::hideText();
        }
        // Reported as handled in each case, so the view does not add a tooltip of its own.
        return true;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Starts the delayed tooltip when the pointer enters a row's tags and ends it when the pointer
// leaves them.
void BookCharacterListWidget::hoverTags(QPoint viewportPos) {
    const QModelIndex index = _list->indexAt(viewportPos);
    const CharacterListEntry* e = entryAt(viewportPos);
    const bool onTags = e && panelRowGeometry(*e, _list->visualRect(index)).tags.contains(viewportPos);
    if (!onTags) {
        hideTagTooltip();
        return;
    }
    // Already waiting or shown for this row. Restarting the timer on each move would keep it from
    // firing while the pointer is in motion.
    if (_tagHoverRow == index.row()) return;
    hideTagTooltip();
    const QString text = tagTooltip(e->tags);
    if (text.isEmpty()) return;
    _tagHoverRow = index.row();
    QPointer<BookCharacterListWidget> self(this);
    // Fixed where the pointer entered the tags; later moves within the same tags do not shift the
    // tooltip.
    const QPoint global = _list->viewport()->mapToGlobal(viewportPos);
    _tagTimer = Clock::instance().singleShot(tagTooltipDelayMs, [self, text, global] {
        if (!self) return;
        // Remembered so that hideTagTooltip can tell whether a tag tooltip was put up.
        self->_shownTagTooltip = text;
        QToolTip::showText(global, text, self->_list->viewport());
    });
}

void BookCharacterListWidget::hideTagTooltip() {
    _tagTimer.reset();
    _tagHoverRow = -1;
    // QToolTip is shared by the whole application. Hiding it unasked on each mouse move would also
    // remove the name and summary tooltips.
    if (!_shownTagTooltip.isEmpty()) {
        _shownTagTooltip.clear();
        QToolTip::hideText();
    }
}

void BookCharacterListWidget::_handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    bool concerns = false;
    // The category is optional; without one, only a finished sync leads to a load. Chapters count
    // as well, because the setting outlines are chapters.
    if (event.syncDataCategory) {
        switch (*event.syncDataCategory) {
        case SyncDataCategory::character:
        case SyncDataCategory::characterGroup:
        case SyncDataCategory::characterRelation:
        case SyncDataCategory::chapter:
            concerns = true;
            break;
        default:
            break;
        }
    }
    if (event.status == SyncStatus::finished || concerns) requestLoad();
}

// ---- the catalog's actions ----

namespace {
// Actions installed on the catalog controller; typed so that a panel can tell its own apart.
struct PanelCreateAction {
    // Guarded, since the menu may hold this action longer than the panel exists.
    QPointer<BookCharacterListWidget> panel;
    void operator()() const {
        if (panel) panel->_openCreate();
    }
};
struct PanelMoreAction {
    QPointer<BookCharacterListWidget> panel;
    void operator()(QWidget* anchor) const {
        if (panel) panel->_showMore(anchor);
    }
};
} // namespace

// Assigning replaces the actions of any panel that installed its own before, so the latest panel
// answers the menu.
void BookCharacterListWidget::installCatalogActions() {
    _menu = ServiceLocator::instance().find<BookMenuLogic>();
    if (!_menu) return;
    _menu->onCreateCharacter = PanelCreateAction{this};
    _menu->onCharacterMore = PanelMoreAction{this};
    // The order lives in the catalog; its flag change re-renders from memory.
    connect(_menu, &BookMenuLogic::changed, this, [this] {
        if (_menu) setDescending(_menu->isCharacterDescOrder());
    });
}

void BookCharacterListWidget::removeCatalogActions() {
    if (!_menu) return;
    // target returns null when the function holds another type or nothing. The panel is compared
    // too, because a new panel may install its actions before the old one is destroyed, and the
    // old one must not clear them.
    if (const auto* create = _menu->onCreateCharacter.target<PanelCreateAction>(); create && create->panel == this) {
        _menu->onCreateCharacter = {};
    }
    if (const auto* more = _menu->onCharacterMore.target<PanelMoreAction>(); more && more->panel == this) {
        _menu->onCharacterMore = {};
    }
}
