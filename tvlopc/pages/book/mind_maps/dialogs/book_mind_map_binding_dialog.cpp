/*
 * Lets the user tie a mind-map node to a chapter or outline item, swap that tie or drop it, and
 * hands the choice to a callback. Opening builds one catalog of targets from the book, shared by
 * the dialog content and its painted list. The content owns the state (tab, selected target,
 * pending removal); its handlers change that state and then call refresh, which updates the
 * widgets and gives the list a new configuration. The list turns its configuration into rows and
 * reports a picked target back through onSelect, which leads to refresh again. Confirming closes
 * the overlay first and then delivers the result, where an empty result means unbind.
 */
#include "pages/book/mind_maps/dialogs/book_mind_map_binding_dialog.h"

#include "pages/book/mind_maps/dialogs/book_mind_map_marker_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kArrowAsset = QStringLiteral("assets/svgs/arrow_bottom.svg");
const QString kCheckAsset = QStringLiteral("assets/svgs/checked_stroke.svg");
const QString kSearchAsset = QStringLiteral("assets/svgs/search.svg");
const QString kCloseAsset = QStringLiteral("assets/svgs/close.svg");

// Sizes are in pixels, not points. Measuring and drawing both take their font from here, so a
// width computed for a text matches what is painted.
QFont pixelFont(int size, bool bold = false) {
    QFont f;
    f.setPixelSize(size);
    if (bold)
        f.setWeight(QFont::DemiBold);
    return f;
}

// Draws the icon centred on the given point, with the height following from the asset's
// proportions. The image is rendered for the device's pixel ratio but drawn into a rectangle in
// logical units, so it stays sharp on a scaled screen.
void drawIcon(QPainter& p, const QString& asset, QPointF centre, double width, QColor color, double angle = 0) {
    const QSizeF size(width, SvgAssetWidget::heightFor(asset, width));
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    const QImage image = SvgAssetWidget::render(asset, size, color, dpr);
    p.save();
    // Moving the origin to the centre first makes the rotation turn the icon in place. A 12 by 12
    // icon is then drawn from -6 to 6 on both axes.
    p.translate(centre);
    if (angle != 0)
        p.rotate(angle);
    p.drawImage(QRectF(-size.width() / 2, -size.height() / 2, size.width(), size.height()), image);
    p.restore();
}

// A text button of the footer; disabled it is drawn faded, hovered slightly dimmed.
MouseHover* footerButton(const QString& name, std::function<QString()> text, std::function<QColor()> fill,
                         std::function<QColor()> textColor, QWidget* parent) {
    auto* b = new MouseHover(parent);
    b->setObjectName(name);
    b->setFixedHeight(32);
    // Text and colours are functions called at each paint, so a theme change or a new dialog state
    // needs just a repaint. An empty fill gives a plain text button: no rounded box, and normal
    // instead of bold weight.
    b->setPainter([b, text, fill, textColor](QPainter& p, const QRect& r, bool hovering) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(!b->isEnabled() ? 0.45 : hovering ? 0.86 : 1.0);
        if (fill) {
            p.setPen(Qt::NoPen);
            p.setBrush(fill());
            p.drawRoundedRect(QRectF(r), 6, 6);
        }
        p.setFont(pixelFont(13, static_cast<bool>(fill)));
        p.setPen(textColor());
        p.drawText(r, Qt::AlignCenter, text());
    });
    return b;
}

// Width is the text plus 28 pixels, but at least 76: a 40 pixel text gives 76, a 60 pixel text 88.
// The bold font is measured even for the button without fill. Call it again whenever the text
// changes, as the painter does not resize the button.
void sizeToText(MouseHover* b, const QString& text) {
    b->setFixedWidth(std::max(76, QFontMetrics(pixelFont(13, true)).horizontalAdvance(text) + 28));
    b->setAccessibleName(text);
    b->update();
}

} // namespace

// ---- the dialog ----

void BookMindMapBindingDialog::show() const {
    // Built once per opening; the content and the list share it.
    auto catalog = std::make_shared<const MindMapBindingCatalog>(MindMapBindingCatalog::fromBook(book));
    // The members are copied into locals so that the builder below captures values and not this
    // object, which need not outlive the call.
    const QString t = tag;
    const QString topic = nodeTopic;
    const auto current = currentBinding;
    const auto done = onResult;
    const QSize window = OverlayManager::instance().windowSize();
    // The dialog leaves 48 pixels of the window free within its limits: a window 600 wide gives
    // 552, one 1000 wide gives 620, and one 300 wide still gives 320.
    const int width = std::clamp(window.width() - 48, 320, 620);
    const int height = std::clamp(window.height() - 48, 320, 580);
    MindMapMarkerDialogKit::show(t, QStringLiteral("绑定大纲或章节"), width, height, [=]() -> QWidget* {
        return new _BookMindMapBindingDialogContent(t, catalog, topic, current, done);
    });
}

_BookMindMapBindingDialogContent::_BookMindMapBindingDialogContent(
    QString tag, std::shared_ptr<const MindMapBindingCatalog> catalog, QString nodeTopic,
    std::optional<mindmap::NodeBindingData> currentBinding, BookMindMapBindingDialog::ResultCallback onResult,
    QWidget* parent)
    : QWidget(parent), _tag(std::move(tag)), _catalog(std::move(catalog)), _nodeTopic(std::move(nodeTopic)),
      _currentBinding(std::move(currentBinding)), _onResult(std::move(onResult)) {
    setObjectName(QStringLiteral("mindMapBindingDialog"));
    // An old binding is preselected just when it is usable and its target is still in the catalog.
    // Otherwise nothing is selected and the user has to pick a target before confirming.
    if (_currentBinding && !_currentBinding->unavailable) {
        if (const auto target = _catalog->findTarget(_currentBinding->targetId))
            _selectedTargetId = target->id();
    }
    // Opens on the tab of the existing binding; without one, or with any other type string, on
    // chapters. The string must stay equal to the one _confirm writes.
    _kind = _currentBinding && _currentBinding->type == QStringLiteral("outline") ? MindMapBindingTargetKind::outline
                                                                                  : MindMapBindingTargetKind::chapter;

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 0, 30, 0);
    column->setSpacing(10);

    const QString topic = _nodeTopic.trimmed();
    auto* topicLabel = new QLabel(QStringLiteral("节点：") + (topic.isEmpty() ? QStringLiteral("未命名节点") : topic), this);
    topicLabel->setObjectName(QStringLiteral("mindMapBindingTopic"));
    topicLabel->setFont(pixelFont(13));
    // The topic is free text, so anything in it that looks like markup is shown as typed instead
    // of being interpreted.
    topicLabel->setTextFormat(Qt::PlainText);
    // An explicit minimum replaces the label's own, which would be the text width; a long topic
    // then cannot force the column wider than the dialog.
    topicLabel->setMinimumWidth(1);
    column->addWidget(topicLabel);

    _bindingBar = new QLabel(this);
    _bindingBar->setObjectName(QStringLiteral("mindMapBindingCurrent"));
    _bindingBar->setTextFormat(Qt::PlainText);
    _bindingBar->setMinimumHeight(38);
    _bindingBar->setMinimumWidth(1);
    _bindingBar->setFont(pixelFont(13));
    column->addWidget(_bindingBar);

    // The callbacks below hold this guarded pointer, which turns null when the content is
    // destroyed, so a late paint, tap or timer does nothing.
    QPointer<_BookMindMapBindingDialogContent> self(this);
    auto* tabs = new QWidget(this);
    auto* tabLine = new QHBoxLayout(tabs);
    tabLine->setContentsMargins(0, 0, 0, 0);
    tabLine->setSpacing(20);
    // Captures by reference because it runs just inside this constructor. The painter and tap
    // handler it installs live longer and therefore capture by value.
    auto makeTab = [&](MindMapBindingTargetKind kind, const QString& text) {
        auto* tab = new MouseHover(tabs);
        tab->setObjectName(kind == MindMapBindingTargetKind::chapter ? QStringLiteral("mindMapBindingTab:chapter")
                                                                    : QStringLiteral("mindMapBindingTab:outline"));
        tab->setAccessibleName(text);
        // Measured in bold, the weight of the current tab, so that switching tabs changes the
        // weight without moving the layout.
        tab->setFixedSize(QFontMetrics(pixelFont(14, true)).horizontalAdvance(text) + 8, 32);
        // The tab reads _kind while painting, so refresh has only to request a repaint. The
        // underline takes the bottom two pixel rows, 30 and 31 of the 32, and the text rectangle
        // ends four pixels early to stay clear of it.
        tab->setPainter([self, kind, text](QPainter& p, const QRect& r, bool) {
            if (!self)
                return;
            const bool current = self->_kind == kind;
            p.setFont(pixelFont(14, current));
            p.setPen(current ? ThemeUtil::titleColor() : ThemeUtil::mutedTextColor());
            p.drawText(r.adjusted(0, 0, 0, -4), Qt::AlignCenter, text);
            if (current)
                p.fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), ThemeUtil::accentColor());
        });
        tab->setOnTap([self, kind](QWidget*, QPoint) {
            if (self)
                self->_setKind(kind);
        });
        tabLine->addWidget(tab);
        return tab;
    };
    // The counts are put into the text once; the catalog is const for the life of the dialog, so
    // they cannot go stale.
    _chapterTab = makeTab(MindMapBindingTargetKind::chapter,
                          QStringLiteral("章节 ") + QString::number(_catalog->chapterCount()));
    _outlineTab = makeTab(MindMapBindingTargetKind::outline,
                          QStringLiteral("大纲 ") + QString::number(_catalog->outlineCount()));
    auto* tabGroup = new ChoiceGroup(tabs, ChoiceGroup::Kind::tabs);
    tabGroup->add(_chapterTab, _kind == MindMapBindingTargetKind::chapter);
    tabGroup->add(_outlineTab, _kind == MindMapBindingTargetKind::outline);
    tabLine->addStretch(1);
    column->addWidget(tabs);

    // The box paints the field's background, so that it follows a theme switch.
    auto* searchBox = new MouseHover(this);
    searchBox->setFixedHeight(38);
    searchBox->setPainter([](QPainter& p, const QRect& r, bool) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ThemeUtil::pageBgColor());
        p.drawRoundedRect(QRectF(r), 6, 6);
        drawIcon(p, kSearchAsset, QPointF(r.left() + 17, r.center().y() + 0.5), 14, ThemeUtil::placeholderColor());
    });
    auto* searchLine = new QHBoxLayout(searchBox);
    // Room for the painted search icon: it is centred at 17 and 14 wide, so it covers 10 to 24,
    // and the field starts at 26.
    searchLine->setContentsMargins(26, 0, 0, 0);
    searchLine->setSpacing(0);
    CenteredSingleLineTextField::Options so;
    so.hintText = QStringLiteral("搜索标题、分卷名称或大纲类型");
    so.height = 38;
    so.horizontalPadding = 8;
    _search = new CenteredSingleLineTextField(so, searchBox);
    _search->setObjectName(QStringLiteral("mindMapBindingSearch"));
    searchLine->addWidget(_search, 1);
    _clearSearch = new MouseHover(searchBox);
    _clearSearch->setObjectName(QStringLiteral("mindMapBindingClearSearch"));
    _clearSearch->setAccessibleName(QStringLiteral("清空搜索"));
    _clearSearch->setFixedSize(34, 38);
    _clearSearch->setCursor(Qt::PointingHandCursor);
    _clearSearch->setPainter([](QPainter& p, const QRect& r, bool hovering) {
        drawIcon(p, kCloseAsset, QRectF(r).center(), 12,
                 hovering ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
    });
    // Clearing the field emits textChanged, which runs refresh; that hides this button and brings
    // back the grouped rows.
    _clearSearch->setOnTap([self](QWidget*, QPoint) {
        if (self)
            self->_search->edit()->clear();
    });
    _clearSearch->hide();
    searchLine->addWidget(_clearSearch);
    connect(_search->edit(), &QLineEdit::textChanged, this, [self] {
        if (self)
            self->refresh();
    });
    column->addWidget(searchBox);

    // The first configuration already carries kind and selection, so the list opens the right
    // group when it is built. The refresh at the end of this constructor passes the same values
    // again.
    BookMindMapBindingTargetList::Configuration lc;
    lc.catalog = _catalog;
    lc.kind = _kind;
    lc.selectedTargetId = _selectedTargetId;
    lc.onSelect = [self](const MindMapBindingTarget& target) {
        if (self)
            self->_select(target);
    };
    _list = new BookMindMapBindingTargetList(lc, this);
    column->addWidget(_list, 1);

    auto* footer = new QWidget(this);
    auto* footerLine = new QHBoxLayout(footer);
    footerLine->setContentsMargins(0, 0, 0, 0);
    footerLine->setSpacing(10);
    // Without an existing binding there is nothing to remove, so the button is not made and
    // _removeButton stays null; refresh checks for that.
    if (_currentBinding) {
        // The two captions appear again in refresh, where they set the button's width and
        // accessible name. Change both places together.
        _removeButton = footerButton(
            QStringLiteral("mindMapBindingRemove"),
            [self] { return self && self->_removeSelected ? QStringLiteral("已选择解除") : QStringLiteral("解除绑定"); },
            {}, [self] { return self && self->_removeSelected ? ThemeUtil::mutedTextColor() : ThemeUtil::errorColor(); },
            footer);
        _removeButton->setOnTap([self](QWidget*, QPoint) {
            if (self)
                self->_chooseRemove();
        });
        footerLine->addWidget(_removeButton);
    }
    footerLine->addStretch(1);
    auto* cancel = footerButton(
        QStringLiteral("mindMapBindingCancel"), [] { return QStringLiteral("取消"); },
        [] { return ThemeUtil::subtitleColor(); }, [] { return ThemeUtil::containerColor(); }, footer);
    sizeToText(cancel, QStringLiteral("取消"));
    // Cancel holds a copy of the tag and not the content. It closes without calling onResult, so
    // the caller can tell it from an empty result, which means unbind.
    const QString cancelTag = _tag;
    cancel->setOnTap([cancelTag](QWidget*, QPoint) { OverlayManager::instance().close(cancelTag); });
    footerLine->addWidget(cancel);
    _confirmButton = footerButton(
        QStringLiteral("mindMapBindingConfirm"), [self] { return self ? self->confirmText() : QString(); },
        [] { return ThemeUtil::titleColor(); }, [] { return ThemeUtil::containerColor(); }, footer);
    _confirmButton->setOnTap([self](QWidget*, QPoint) {
        if (self)
            self->_confirm();
    });
    footerLine->addWidget(_confirmButton);
    column->addWidget(footer);

    ThemeUtil::follow(this, [self] {
        if (self)
            self->refresh();
    });
    // Must come after all widgets exist, because refresh touches the tabs, search field, list and
    // confirm button without null checks.
    refresh();
    // The content is not visible yet while it is being constructed, so focus is requested again
    // once the event loop runs, in addition to the direct request below.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_search->edit()->setFocus();
    });
    _search->edit()->setFocus();
}

// A binding is invalid in two ways: it is already marked unavailable, or its target id is no
// longer found in the catalog of the current book. No binding at all counts as not invalid.
bool _BookMindMapBindingDialogContent::currentBindingInvalid() const {
    return _currentBinding && (_currentBinding->unavailable || !_catalog->findTarget(_currentBinding->targetId));
}

// Uses the label stored with the binding and not the catalog's title, so a target that is gone can
// still be named.
QString _BookMindMapBindingDialogContent::currentBindingText() const {
    if (!_currentBinding)
        return QStringLiteral("当前绑定：未绑定");
    return QStringLiteral("当前绑定：") + _currentBinding->label +
           (currentBindingInvalid() ? QStringLiteral("（已失效）") : QString());
}

QString _BookMindMapBindingDialogContent::confirmText() const {
    if (_removeSelected)
        return QStringLiteral("确认解除");
    return _currentBinding ? QStringLiteral("确认更换") : QStringLiteral("确认绑定");
}

// Decides whether confirming would change anything. With a valid binding to A, selecting A gives
// false and selecting B gives true; with no binding, any target found in the catalog will do. A
// pending removal needs an existing binding and ignores the selected target.
bool _BookMindMapBindingDialogContent::confirmEnabled() const {
    if (_removeSelected)
        return _currentBinding.has_value();
    const auto selected = _catalog->findTarget(_selectedTargetId);
    if (!selected)
        return false;
    // The same target again renews a binding that went invalid.
    return !_currentBinding || selected->id() != _currentBinding->targetId || currentBindingInvalid();
}

// Switches just the shown list. The selected target and a pending removal are kept, so the confirm
// button may act on a target from the other tab.
void _BookMindMapBindingDialogContent::_setKind(MindMapBindingTargetKind kind) {
    if (kind == _kind)
        return;
    _kind = kind;
    refresh();
}

// Picking a target also withdraws a pending removal; no other step here does that.
void _BookMindMapBindingDialogContent::_select(const MindMapBindingTarget& target) {
    _selectedTargetId = target.id();
    _removeSelected = false;
    refresh();
}

// The selected target id is kept, but refresh hides it from the list while the removal is pending,
// so the highlight does not contradict the button.
void _BookMindMapBindingDialogContent::_chooseRemove() {
    if (_removeSelected || !_currentBinding)
        return;
    _removeSelected = true;
    refresh();
}

// Checks confirmEnabled again itself, so a call that does not come through the enabled button
// cannot deliver a meaningless result.
void _BookMindMapBindingDialogContent::_confirm() {
    if (!confirmEnabled())
        return;
    // Stays empty for a removal, which is how the caller learns to unbind.
    std::optional<mindmap::NodeBindingData> result;
    if (!_removeSelected) {
        const auto target = _catalog->findTarget(_selectedTargetId);
        if (!target)
            return;
        // The type comes from the target and not from _kind, since the user may have changed tabs
        // after selecting.
        result = mindmap::NodeBindingData{
            target->kind == MindMapBindingTargetKind::outline ? QStringLiteral("outline") : QStringLiteral("chapter"),
            target->id(), target->bindingLabel(), false};
    }
    // The dialog goes first; the caller's toast and repaint come over the map.
    const auto onResult = _onResult;
    OverlayManager::instance().close(_tag, [onResult, result] {
        if (onResult)
            onResult(result);
    });
}

// Brings the widgets in line with the state fields. Each change of tab, selection, removal, search
// text or theme ends here, so a new state field needs its display added in this method.
void _BookMindMapBindingDialogContent::refresh() {
    const bool invalid = currentBindingInvalid();
    _bindingBar->setText(currentBindingText());
    // The invalid bar gets the error colour at 6 percent opacity as its background; the names
    // below include the alpha channel so that the opacity reaches the style sheet.
    QColor tint = ThemeUtil::errorColor();
    tint.setAlphaF(0.06f);
    const QString sheet =
        QStringLiteral("QLabel { color: %1; background: %2; border-radius: 6px; padding: 0 12px; }")
            .arg((invalid ? ThemeUtil::errorColor() : ThemeUtil::mutedTextColor()).name(QColor::HexArgb),
                 (invalid ? tint : ThemeUtil::pageBgColor()).name(QColor::HexArgb));
    // Every keystroke comes through here; a repolish only when the colours change.
    if (_bindingBar->styleSheet() != sheet)
        _bindingBar->setStyleSheet(sheet);
    _bindingBar->setProperty("invalid", invalid);
    _chapterTab->update();
    _outlineTab->update();
    if (ChoiceGroup* tabGroup = ChoiceGroup::of(_chapterTab))
        tabGroup->setCurrent(_kind == MindMapBindingTargetKind::chapter ? _chapterTab : _outlineTab);

    const QString query = _search->edit()->text();
    _clearSearch->setVisible(!query.isEmpty());

    if (_removeButton) {
        sizeToText(_removeButton, _removeSelected ? QStringLiteral("已选择解除") : QStringLiteral("解除绑定"));
        _removeButton->setCursor(_removeSelected ? Qt::ArrowCursor : Qt::PointingHandCursor);
    }
    // The width follows the caption, which changes when a removal becomes pending or is withdrawn.
    sizeToText(_confirmButton, confirmText());
    const bool enabled = confirmEnabled();
    _confirmButton->setEnabled(enabled);
    _confirmButton->setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);

    // The list gets a complete configuration each time and works out for itself what changed.
    // Passing no selection during a pending removal takes the highlight and check mark off the
    // target.
    BookMindMapBindingTargetList::Configuration lc;
    lc.catalog = _catalog;
    lc.kind = _kind;
    lc.query = query;
    lc.selectedTargetId = _removeSelected ? std::nullopt : _selectedTargetId;
    QPointer<_BookMindMapBindingDialogContent> self(this);
    lc.onSelect = [self](const MindMapBindingTarget& target) {
        if (self)
            self->_select(target);
    };
    _list->setConfiguration(std::move(lc));
}

// ---- the target list ----

BookMindMapBindingTargetList::BookMindMapBindingTargetList(Configuration configuration, QWidget* parent)
    : QAbstractScrollArea(parent), _c(std::move(configuration)) {
    setObjectName(QStringLiteral("mindMapBindingTargetList"));
    viewport()->setObjectName(QStringLiteral("mindMapBindingTargetViewport"));
    setAccessibleName(QStringLiteral("绑定目标"));
    setFocusPolicy(Qt::StrongFocus);
    // Has to exist before the first rebuild below, which notifies it of the new rows.
    _accessibility = std::make_unique<PaintedListAccessibility>(this, this);
    // Rows are painted by hand from the scroll offset, so a new offset needs a repaint of the
    // viewport.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { viewport()->update(); });
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive just while a button is held and the hover highlight
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(targetRowHeight / 2);
    DialogFrame::styleThinScrollBar(verticalScrollBar());
    _ensureUsefulGroupExpanded();
    rebuild();
}

void BookMindMapBindingTargetList::setConfiguration(Configuration configuration) {
    // Other rows from the top; a new selection keeps the place (the reveal may move it).
    const bool otherRows = configuration.kind != _c.kind || configuration.catalog != _c.catalog ||
                           configuration.query != _c.query;
    const bool changed = configuration.kind != _c.kind || configuration.catalog != _c.catalog ||
                         configuration.selectedTargetId != _c.selectedTargetId;
    // The old rows point into the old catalog, which may be released by this assignment. Nothing
    // between here and rebuild may read _rows; the update caused by the scroll bar merely
    // schedules a paint.
    _c = std::move(configuration);
    // The query is left out of this condition on purpose of the groups: typing neither reopens a
    // group the user has collapsed nor asks for another reveal.
    if (changed) {
        _initialScrollDone = false;
        _ensureUsefulGroupExpanded();
    }
    if (otherRows) {
        verticalScrollBar()->setValue(0);
        _current = -1;
    }
    rebuild();
}

// Makes sure a new kind, catalog or selection does not show collapsed headers alone. The selected
// target's group is opened if it is in this kind; otherwise any group already open is enough, and
// failing that the first one opens. Groups are added and none closed, so each tab keeps what the
// user had open.
void BookMindMapBindingTargetList::_ensureUsefulGroupExpanded() {
    if (!_c.catalog)
        return;
    const QList<MindMapBindingGroup>& groups = _c.catalog->groupsFor(_c.kind);
    if (groups.isEmpty())
        return;
    if (_c.selectedTargetId) {
        for (const auto& g : groups) {
            for (const auto& t : g.targets) {
                if (t.id() == *_c.selectedTargetId) {
                    _expandedGroupKeys.insert(g.key);
                    return;
                }
            }
        }
    }
    for (const auto& g : groups) {
        if (_expandedGroupKeys.contains(g.key))
            return;
    }
    _expandedGroupKeys.insert(groups.first().key);
}

// Without a query, gives each header, followed by its targets if the group is open: groups of 3
// and 2 targets with the first open give 5 rows. With a query, gives just the matching targets,
// from collapsed groups too and without headers. A query of blanks counts as none. The rows hold
// raw pointers into the catalog, so they are valid only as long as it lives.
QList<_BindingListRow> BookMindMapBindingTargetList::_visibleRows() const {
    QList<_BindingListRow> rows;
    if (!_c.catalog)
        return rows;
    const QList<MindMapBindingGroup>& groups = _c.catalog->groupsFor(_c.kind);
    const QString query = _c.query.trimmed();
    for (const auto& g : groups) {
        if (!query.isEmpty()) {
            for (const auto& t : g.targets) {
                if (t.matches(query))
                    rows.append({nullptr, &t});
            }
            continue;
        }
        rows.append({&g, nullptr});
        if (_expandedGroupKeys.contains(g.key)) {
            for (const auto& t : g.targets)
                rows.append({nullptr, &t});
        }
    }
    return rows;
}

// Tells an empty catalog for this kind apart from a search without matches. It reads _rows, so
// those must be current.
QString BookMindMapBindingTargetList::emptyText() const {
    if (!_rows.isEmpty())
        return QString();
    if (!_c.catalog || _c.catalog->countFor(_c.kind) == 0) {
        return _c.kind == MindMapBindingTargetKind::chapter ? QStringLiteral("还没有可绑定的章节")
                                                           : QStringLiteral("还没有可绑定的大纲");
    }
    return QStringLiteral("没有找到相关内容，试试其他关键词");
}

// A group is read as title, number of targets and open or closed state, for example a title
// followed by “，12章，已展开”. The number counts the whole group, open or not.
QString BookMindMapBindingTargetList::accessibleText(const _BindingListRow& row) const {
    if (row.group) {
        const bool expanded = _expandedGroupKeys.contains(row.group->key);
        return row.group->title + QStringLiteral("，") + QString::number(row.group->targets.size()) +
               (_c.kind == MindMapBindingTargetKind::chapter ? QStringLiteral("章") : QStringLiteral("项")) +
               (expanded ? QStringLiteral("，已展开") : QStringLiteral("，已收起"));
    }
    // An empty optional is unequal to any id, so with nothing selected no row counts as selected;
    // painting and paintedRow rely on the same comparison.
    const bool selected = _c.selectedTargetId == row.target->id();
    return row.target->title + QStringLiteral("，") + row.target->subtitle +
           (selected ? QStringLiteral("，已选中") : QString());
}

int BookMindMapBindingTargetList::scrollOffset() const { return verticalScrollBar()->value(); }

int BookMindMapBindingTargetList::contentHeight() const {
    int h = 0;
    for (const auto& r : _rows)
        h += r.group ? groupRowHeight : targetRowHeight;
    return h;
}

// Matches both header keys and target ids. A target in a collapsed group, or one filtered out by
// the search, has no row and gives -1.
int BookMindMapBindingTargetList::rowTop(const QString& targetIdOrGroupKey) const {
    int y = 0;
    for (const auto& r : _rows) {
        if ((r.group && r.group->key == targetIdOrGroupKey) || (r.target && r.target->id() == targetIdOrGroupKey))
            return y;
        y += r.group ? groupRowHeight : targetRowHeight;
    }
    return -1;
}

// Takes y in content coordinates, so callers with a viewport position add the scroll offset first.
// A boundary belongs to the lower row: after a header of 38, y 37 is row 0 and y 38 is row 1.
// Above the first or below the last row it gives -1.
int BookMindMapBindingTargetList::rowAt(int y) const {
    int top = 0;
    for (int i = 0; i < _rows.size(); ++i) {
        const int h = _rows[i].group ? groupRowHeight : targetRowHeight;
        if (y >= top && y < top + h)
            return i;
        top += h;
    }
    return -1;
}

// Must run after any change to the configuration or the open groups. The rows come first because
// the height, the empty text and the index checks below are derived from them.
void BookMindMapBindingTargetList::rebuild() {
    _rows = _visibleRows();
    // The old index could now mean a different row; the next mouse move finds the right one.
    _hovered = -1;
    const int total = contentHeight();
    verticalScrollBar()->setPageStep(viewport()->height());
    // With two headers and three targets the content is 2 * 38 + 3 * 52 = 232 pixels: a viewport
    // of 200 allows scrolling by 32, one of 300 not at all.
    verticalScrollBar()->setRange(0, std::max(0, total - viewport()->height()));
    setAccessibleDescription(emptyText());
    // Keeps the keyboard row inside the list: row 5 of a list now 3 long becomes 2, and in an
    // empty list it becomes -1.
    if (_current >= _rows.size())
        _current = int(_rows.size()) - 1;
    if (!_rows.isEmpty())
        _scheduleInitialScroll();
    _accessibility->rowsChanged();
    viewport()->update();
}

// The row's place in the viewport, so it can lie outside the visible part. Under a header and a
// target, row 2 starts at 38 + 52 = 90 in the content, or at 50 when scrolled by 40.
QRect BookMindMapBindingTargetList::rowRect(int index) const {
    int top = 0;
    for (int i = 0; i < index && i < _rows.size(); ++i)
        top += _rows[i].group ? groupRowHeight : targetRowHeight;
    const int h = index >= 0 && index < _rows.size() && _rows[index].group ? groupRowHeight : targetRowHeight;
    return {0, top - scrollOffset(), viewport()->width(), h};
}

PaintedListRow BookMindMapBindingTargetList::paintedRow(int index) const {
    PaintedListRow out;
    if (index < 0 || index >= _rows.size())
        return out;
    const _BindingListRow& row = _rows[index];
    out.name = accessibleText(row);
    // Shifts the rectangle from viewport to widget coordinates; paintedRowAt undoes the same
    // shift.
    out.rect = rowRect(index).translated(viewport()->pos());
    if (row.group)
        out.expanded = _expandedGroupKeys.contains(row.group->key);
    else
        out.selected = _c.selectedTargetId == row.target->id();
    return out;
}

int BookMindMapBindingTargetList::paintedRowAt(QPoint viewPos) const {
    return rowAt(viewPos.y() - viewport()->y() + scrollOffset());
}

// Moves the keyboard row and scrolls just far enough to show it. Steps past either end are
// ignored, so there is no wrapping around.
void BookMindMapBindingTargetList::moveCurrent(int step) {
    const int n = int(_rows.size());
    if (n == 0)
        return;
    int next = _current + step;
    // With no current row the step's size and direction do not matter; the first key press, or the
    // zero step from focusInEvent, just picks a starting row.
    if (_current < 0) {
        // From the chosen target, else from the top.
        next = 0;
        for (int i = 0; i < n; ++i)
            if (_rows[i].target && _c.selectedTargetId == _rows[i].target->id())
                next = i;
    }
    if (next < 0 || next >= n)
        return;
    _current = next;
    const QRect r = rowRect(_current);
    // Scrolled by 100, a row with its top at -20 moves the offset to 80. One whose bottom is at
    // 230 in a viewport of 200 moves it to 131, which puts its last pixel at 199.
    if (r.top() < 0)
        verticalScrollBar()->setValue(scrollOffset() + r.top());
    else if (r.bottom() > viewport()->height())
        verticalScrollBar()->setValue(scrollOffset() + r.bottom() - viewport()->height() + 1);
    viewport()->update();
    _accessibility->currentChanged();
}

void BookMindMapBindingTargetList::keyPressEvent(QKeyEvent* e) {
    // Keys the list helper does not take go on to the scroll area's own handling.
    if (!PaintedListKeys::keyPress(e, *this, [this](int step) { moveCurrent(step); }))
        QAbstractScrollArea::keyPressEvent(e);
}

void BookMindMapBindingTargetList::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The first focus picks a starting row; coming back keeps the old one and just announces it
    // again.
    if (_current < 0)
        moveCurrent(0);
    else
        _accessibility->currentChanged();
    viewport()->update();
}

void BookMindMapBindingTargetList::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    // The focus ring is drawn only while the list has focus, so losing it needs a repaint.
    viewport()->update();
}

// Scrolls the selected target into view once per change of kind, catalog or selection. During a
// search it leaves the flag as it is, so a reveal still owed happens on the first rebuild after
// the query is cleared.
void BookMindMapBindingTargetList::_scheduleInitialScroll() {
    if (_initialScrollDone || !_c.query.trimmed().isEmpty() || !_c.selectedTargetId)
        return;
    const int top = rowTop(*_c.selectedTargetId);
    if (top < 0)
        return; // its group is collapsed: the next build tries again
    // Set before the timer fires, so that further rebuilds in the meantime do not queue the same
    // scroll again.
    _initialScrollDone = true;
    QPointer<BookMindMapBindingTargetList> self(this);
    // Waits for the event loop because the viewport may not have its final height yet; the range
    // is worked out anew for the same reason. The row lands 76 pixels below the top where
    // possible: a top of 300 scrolls to 224, a top of 38 is clamped to 0.
    QTimer::singleShot(0, this, [self, top] {
        if (!self)
            return;
        const int max = std::max(0, self->contentHeight() - self->viewport()->height());
        self->verticalScrollBar()->setRange(0, max);
        self->verticalScrollBar()->setValue(std::clamp(top - revealMargin, 0, max));
    });
}

// Shared by the mouse and by the accessibility press. An index of -1, as rowAt gives for the space
// below the last row, is ignored.
void BookMindMapBindingTargetList::tapRow(int index) {
    if (index < 0 || index >= _rows.size())
        return;
    // A copy, because rebuild replaces _rows and a reference into it would dangle.
    const _BindingListRow row = _rows[index];
    if (row.group) {
        // remove returns false when the key was not there, so these two lines toggle the group.
        if (!_expandedGroupKeys.remove(row.group->key))
            _expandedGroupKeys.insert(row.group->key);
        rebuild();
        QAccessible::State changed;
        // These flags name the states that changed, not their new values, so both are set for
        // opening and for closing. The index still fits after the rebuild, since toggling a group
        // affects just the rows below its header.
        changed.expanded = true;
        changed.collapsed = true;
        _accessibility->stateChanged(index, changed);
        return;
    }
    if (_c.onSelect) {
        // The selection rebuilds this list; the target lives in the catalog, not in the rows.
        const MindMapBindingTarget target = *row.target;
        // The callback leads back to setConfiguration, which replaces _c and with it the stored
        // function; running a copy keeps the one being executed alive.
        const auto onSelect = _c.onSelect;
        QPointer<BookMindMapBindingTargetList> self(this);
        onSelect(target);
        if (self) {
            QAccessible::State changed;
            changed.selected = true;
            _accessibility->stateChanged(index, changed);
        }
    }
}

void BookMindMapBindingTargetList::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    // Resizing changes the viewport and not the rows, so the scroll limits are updated without a
    // full rebuild.
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setRange(0, std::max(0, contentHeight() - viewport()->height()));
}

void BookMindMapBindingTargetList::mouseMoveEvent(QMouseEvent* e) {
    const int row = rowAt(e->position().toPoint().y() + scrollOffset());
    // Repaints when the pointer enters another row, not at each pixel of movement.
    if (row != _hovered) {
        _hovered = row;
        viewport()->setCursor(row >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(e);
}

void BookMindMapBindingTargetList::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        tapRow(rowAt(e->position().toPoint().y() + scrollOffset()));
    QAbstractScrollArea::mouseReleaseEvent(e);
}

void BookMindMapBindingTargetList::leaveEvent(QEvent* e) {
    _hovered = -1;
    viewport()->update();
    QAbstractScrollArea::leaveEvent(e);
}

void BookMindMapBindingTargetList::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const QRect area = viewport()->rect();
    // The rows go first so that the focus ring and the frame lie on top of them. The frame is also
    // drawn when the list is empty.
    paintRows(p, area);
    p.setOpacity(1);
    if (hasFocus() && _current >= 0 && _current < _rows.size())
        PaintedListKeys::paintRing(p, QRectF(rowRect(_current).adjusted(4, 2, -4, -2)), 6);
    p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
    p.setBrush(Qt::NoBrush);
    // The half pixel inset puts the one pixel line on pixel centres; on the edge itself it would
    // be smeared over two pixels or cut off.
    p.drawRoundedRect(QRectF(area).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void BookMindMapBindingTargetList::paintRows(QPainter& p, const QRect& area) {
    if (_rows.isEmpty()) {
        p.setFont(pixelFont(13));
        p.setPen(ThemeUtil::placeholderColor());
        p.drawText(area, Qt::AlignCenter, emptyText());
        return;
    }
    const int offset = scrollOffset();
    const bool dark = ThemeUtil::isDarkMode();
    int top = -offset;
    // Stops at the first row below the viewport and skips those above it, so text layout and
    // drawing are spent on visible rows only. The skipped rows still add their height to top.
    for (int i = 0; i < _rows.size() && top < area.height(); ++i) {
        const _BindingListRow& row = _rows[i];
        const int h = row.group ? groupRowHeight : targetRowHeight;
        const QRect r(0, top, area.width(), h);
        top += h;
        if (r.bottom() < 0)
            continue;
        if (row.group) {
            if (i == _hovered)
                p.fillRect(r, ThemeUtil::pageBgColor());
            const bool expanded = _expandedGroupKeys.contains(row.group->key);
            const QString count = QString::number(row.group->targets.size());
            QFont countFont = pixelFont(12);
            const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
            // The count's right edge is 38 pixels from the row's right side; reserving 44 plus the
            // count's width leaves a gap of 6 after an elided title.
            const QRect titleRect = r.adjusted(14, 0, -(44 + countWidth), 0);
            const QFont titleFont = pixelFont(14, true);
            p.setFont(titleFont);
            p.setPen(ThemeUtil::titleColor());
            p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetrics(titleFont).elidedText(row.group->title, Qt::ElideRight, titleRect.width()));
            p.setFont(countFont);
            p.setPen(ThemeUtil::mutedTextColor());
            p.drawText(r.adjusted(0, 0, -38, 0), Qt::AlignRight | Qt::AlignVCenter, count);
            drawIcon(p, kArrowAsset, QPointF(r.right() - 20, r.center().y() + 0.5), 12, ThemeUtil::mutedTextColor(),
                     expanded ? 180 : 0);
            continue;
        }
        const bool selected = _c.selectedTargetId == row.target->id();
        // The selection tint takes precedence over hover, so a selected row looks the same under
        // the pointer.
        if (selected)
            p.fillRect(r, ThemeUtil::withAlpha(0xFF0099FF, dark ? 0.11 : 0.055));
        else if (i == _hovered)
            p.fillRect(r, ThemeUtil::pageBgColor());
        // A selected row gives up 44 pixels on the right instead of 14 for the check mark, which
        // is 16 wide and centred 22 from the edge. Titles therefore elide earlier once selected.
        const int right = selected ? 44 : 14;
        // Title and subtitle fill 8 to 28 and 28 to 44 of the 52 pixel row, leaving 8 above and
        // below. A change to targetRowHeight needs these numbers adjusted as well.
        const QRect titleRect(r.left() + 30, r.top() + 8, r.width() - 30 - right, 20);
        const QRect subRect(r.left() + 30, r.top() + 28, r.width() - 30 - right, 16);
        const QFont titleFont = pixelFont(14, true);
        p.setFont(titleFont);
        p.setPen(ThemeUtil::titleColor());
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont).elidedText(row.target->title, Qt::ElideRight, titleRect.width()));
        const QFont subFont = pixelFont(12);
        p.setFont(subFont);
        p.setPen(ThemeUtil::mutedTextColor());
        p.drawText(subRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(subFont).elidedText(row.target->subtitle, Qt::ElideRight, subRect.width()));
        if (selected)
            drawIcon(p, kCheckAsset, QPointF(r.right() - 22, r.center().y()), 16, ThemeUtil::accentColor());
    }
}
