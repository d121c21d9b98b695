// The mind-map editor's toolbar and the actions behind it: node editing, undo and redo, zoom
// and fit, the layout and style menus, the image export and the shortcut help.
#include "data/account/account.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_book_mind_map.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "platform/router/service_locator.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_binding_dialog.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_marker_dialog.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_marker_filter_dialog.h"
#include "pages/book/mind_maps/dialogs/book_mind_map_shortcut_dialog.h"
#include "pages/book/mind_maps/utils/book_mind_map_image_export_util.h"
#include "pages/book/mind_maps/utils/mind_map_presets.h"
#include "pages/book/mind_maps/widgets/book_mind_map_editor_widget.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/mind_map/mind_map_node_marker.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/press_control.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kMindMapToolbarHeight = 44;
constexpr int kMindMapButtonHeight = 28;
// Upper bound for the title's width in the bar, in pixels. A longer title is cut by
// fitToolbarTitle and shown whole in its tooltip.
constexpr int kMindMapTitleMaxWidth = 220;
// What the title keeps of its width before the actions start to give way.
constexpr int kMindMapTitleMinWidth = 56;

// The toast's task is spawned rather than awaited, so plain event handlers can call this and go on
// at once.
void mindMapActionToast(const QString& text) {
    ErrorZone::spawn(HUDUtil::showToast(text));
}

QFont mindMapToolbarFont() {
    QFont f;
    f.setPixelSize(13);
    return f;
}

// Runs a callback when the watched widget changes size; turns the wheel of a row that only
// scrolls sideways into a sideways scroll.
class MindMapToolbarWatch final : public QObject {
public:
    // Parenting to the toolbar ties the filter's life to it. The resized callback runs inside the
    // toolbar's resize event, so it must not assume that the layout has already placed the
    // children.
    MindMapToolbarWatch(QWidget* toolbar, QScrollArea* strip, std::function<void()> resized)
        : QObject(toolbar), _toolbar(toolbar), _strip(strip), _resized(std::move(resized)) {
        toolbar->installEventFilter(this);
        strip->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == _toolbar && event->type() == QEvent::Resize) {
            _resized();
        } else if (watched == _strip->viewport() && event->type() == QEvent::Wheel) {
            auto* wheel = static_cast<QWheelEvent*>(event);
            const QPoint delta = wheel->angleDelta();
            QScrollBar* bar = _strip->horizontalScrollBar();
            if (bar->maximum() > 0) {
                // The axis with the larger movement wins, the vertical one on a tie. A downward
                // notch of -120 raises the bar's value by 60, which moves the strip's content to
                // the left.
                const int step = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
                bar->setValue(bar->value() - step / 2);
            }
            // The wheel event is consumed even when there is nothing to scroll, so it does not
            // reach the strip or the widgets behind it. Resize events fall through and are handled
            // as usual.
            return true;
        }
        return false;
    }

private:
    QWidget* _toolbar;
    QScrollArea* _strip;
    std::function<void()> _resized;
};

QColor mindMapEngineColor(mindmap::Color c) {
    return QColor::fromRgba(c);
}

// An id that is neither "left" nor "right" means the two-sided layout, the same rule
// createDocument applies.
mindmap::LayoutDirection mindMapDirectionOf(const QString& id) {
    if (id == QStringLiteral("left"))
        return mindmap::LayoutDirection::left;
    if (id == QStringLiteral("right"))
        return mindmap::LayoutDirection::right;
    return mindmap::LayoutDirection::side;
}

QWidget* mindMapToolbarDivider(QWidget* parent) {
    auto* d = new QWidget(parent);
    d->setObjectName(QStringLiteral("mindMapToolbarDivider"));
    // Nine pixels wide because refreshToolbar's style sheet takes a margin of 4 on both sides,
    // which leaves exactly one pixel for the line.
    d->setFixedSize(9, 16);
    d->setAttribute(Qt::WA_TransparentForMouseEvents);
    return d;
}

} // namespace

// ---------------------------------------------------------------------------------------------

BookMindMapToolbarButton::BookMindMapToolbarButton(const QString& text, QWidget* parent)
    : QAbstractButton(parent), _color(ThemeUtil::titleColor()) {
    setText(text);
    setFont(mindMapToolbarFont());
    setCursor(Qt::PointingHandCursor);
    // Reachable with Tab, but a mouse click does not take the focus, so clicking an action leaves
    // it where it was, for instance on the canvas.
    setFocusPolicy(Qt::TabFocus);
}

// refreshToolbar calls this for its controls at every refresh; the early return avoids needless
// repaints.
void BookMindMapToolbarButton::setColor(QColor color) {
    if (color == _color)
        return;
    _color = color;
    update();
}

// The outline also widens the button, since sizeHint adds 18 instead of 12, so the layout has to
// be told as well as the painter.
void BookMindMapToolbarButton::setOutlined(bool outlined) {
    _outlined = outlined;
    updateGeometry();
    update();
}

QSize BookMindMapToolbarButton::sizeHint() const {
    // Tight enough that the whole row fits beside a cut title on a page about 1,100 wide.
    return {QFontMetrics(font()).horizontalAdvance(text()) + (_outlined ? 18 : 12), kMindMapButtonHeight};
}

// The rectangle is inset by half a pixel so that the one-pixel outline falls on whole pixels.
// Outline, hover tint and text are painted in that order, all derived from the one colour, so a
// new map style needs nothing but setColor. A disabled button keeps its outline, loses the tint
// and fades its text.
void BookMindMapToolbarButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor textColor = _color;
    if (!isEnabled())
        textColor.setAlphaF(0.38);
    if (_outlined) {
        QColor border = _color;
        border.setAlphaF(0.28);
        p.setPen(QPen(border, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, 6, 6);
    }
    if (isEnabled() && _hovering) {
        QColor tint = _color;
        tint.setAlphaF(0.10);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(r, 6, 6);
    }
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// The look depends on isEnabled, so a change of that state needs a repaint, and the cursor must
// stop promising a click.
void BookMindMapToolbarButton::changeEvent(QEvent* e) {
    QAbstractButton::changeEvent(e);
    if (e->type() == QEvent::EnabledChange) {
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
}

void BookMindMapToolbarButton::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    _hovering = true;
    update();
}

void BookMindMapToolbarButton::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    _hovering = false;
    update();
}

// Space is a button's own; Enter presses it as well.
static bool pressOnEnter(QAbstractButton* button, QKeyEvent* e) {
    // Enter combined with a modifier is left to the base class. The return value tells the caller
    // whether the key was used up.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && e->modifiers() == Qt::NoModifier) {
        button->click();
        e->accept();
        return true;
    }
    return false;
}

void BookMindMapToolbarButton::keyPressEvent(QKeyEvent* e) {
    if (!pressOnEnter(this, e))
        QAbstractButton::keyPressEvent(e);
}

void BookMindMapToolbarButton::focusInEvent(QFocusEvent* e) {
    QAbstractButton::focusInEvent(e);
    PressControl::focusIn(this, e);
}

void BookMindMapToolbarButton::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    PressControl::focusOut(this);
}

// ---------------------------------------------------------------------------------------------

BookMindMapSaveStatusPill::BookMindMapSaveStatusPill(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("mindMapSaveStatus"));
    QFont f;
    f.setPixelSize(12);
    setFont(f);
    // No Tab stop at first; setState makes it one when there is something to press.
    setFocusPolicy(Qt::NoFocus);
}

// The pill is enabled exactly while it is clickable, so in the other states it emits no clicked
// signal. Its size hint depends on the text alone, which is why the layout is asked again just
// when the text differs; the comparison must come before setText.
void BookMindMapSaveStatusPill::setState(const QString& text, QColor color, bool faded, bool clickable,
                                         const QString& accessibleLabel) {
    const bool resized = text != this->text();
    setText(text);
    _color = color;
    _faded = faded;
    _clickable = clickable;
    setEnabled(clickable);
    // A Tab stop while it offers the retry.
    setFocusPolicy(clickable ? Qt::TabFocus : Qt::NoFocus);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(accessibleLabel);
    if (resized)
        updateGeometry();
    update();
}

// Of the 30 added pixels, paintEvent uses 20 on the left for the dot and 6 on the right, leaving 4
// to spare for the text.
QSize BookMindMapSaveStatusPill::sizeHint() const {
    return {QFontMetrics(font()).horizontalAdvance(text()) + 30, 24};
}

void BookMindMapSaveStatusPill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (_clickable && _hovering) {
        QColor tint = _color;
        tint.setAlphaF(0.12);
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    }
    // Fading dims the dot alone; the text keeps its full colour and stays readable.
    QColor dot = _color;
    if (_faded)
        dot.setAlphaF(0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(QPointF(12, height() / 2.0), 3, 3);
    p.setPen(_color);
    p.setFont(font());
    p.drawText(rect().adjusted(20, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void BookMindMapSaveStatusPill::enterEvent(QEnterEvent* e) {
    QAbstractButton::enterEvent(e);
    _hovering = true;
    update();
}

void BookMindMapSaveStatusPill::leaveEvent(QEvent* e) {
    QAbstractButton::leaveEvent(e);
    _hovering = false;
    update();
}

void BookMindMapSaveStatusPill::keyPressEvent(QKeyEvent* e) {
    if (!pressOnEnter(this, e))
        QAbstractButton::keyPressEvent(e);
}

void BookMindMapSaveStatusPill::focusInEvent(QFocusEvent* e) {
    QAbstractButton::focusInEvent(e);
    PressControl::focusIn(this, e);
}

void BookMindMapSaveStatusPill::focusOutEvent(QFocusEvent* e) {
    QAbstractButton::focusOutEvent(e);
    PressControl::focusOut(this);
}

// ---------------------------------------------------------------------------------------------

// The colours of the map on screen: a reload keeps those of the map it holds.
const mindmap::MindMapController* BookMindMapEditorWidget::shownController() const {
    return _controller ? _controller.get() : _heldController.get();
}

QColor BookMindMapEditorWidget::toolbarBackground() const {
    const mindmap::MindMapController* shown = shownController();
    return shown ? mindMapEngineColor(shown->data().theme.variables.bgColor) : ThemeUtil::containerColor();
}

QColor BookMindMapEditorWidget::toolbarForeground() const {
    const mindmap::MindMapController* shown = shownController();
    return shown ? mindMapEngineColor(shown->data().theme.variables.color) : ThemeUtil::titleColor();
}

// Lays the bar out from left to right: title, save pill, selection count, the strip of actions, 更多
// and the shortcut button. State is not applied here: a control is registered with a test for
// being enabled and, where its text varies, a function for its label, and refreshToolbar evaluates
// both.
void BookMindMapEditorWidget::buildToolbar() {
    _toolbar = new QWidget(_editorPage);
    _toolbar->setObjectName(QStringLiteral("mindMapToolbar"));
    _toolbar->setFixedHeight(kMindMapToolbarHeight);
    _toolbar->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(_toolbar);
    row->setContentsMargins(14, 0, 10, 0);
    row->setSpacing(6);

    _title = new QLabel(_toolbar);
    _title->setObjectName(QStringLiteral("mindMapTitle"));
    QFont titleFont;
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::Medium);
    _title->setFont(titleFont);
    // Its width is set from what the actions leave (fitToolbarTitle).
    _title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(_title);

    _saveStatusWidget = new BookMindMapSaveStatusPill(_toolbar);
    QPointer<BookMindMapEditorWidget> self(this);
    // Clicking retries the save, and the state is checked again here, so a click that arrives
    // after the status has changed or a sync has begun does nothing.
    connect(_saveStatusWidget, &QAbstractButton::clicked, this, [this] {
        if (_saveStatus == _MindMapSaveStatus::failed && !_syncing)
            ErrorZone::spawn(_saveInBackground());
    });
    row->addWidget(_saveStatusWidget);

    _selectionCount = new QLabel(_toolbar);
    _selectionCount->setObjectName(QStringLiteral("mindMapSelectionCount"));
    _selectionCount->setFont(mindMapToolbarFont());
    row->addWidget(_selectionCount);

    auto* scroll = new QScrollArea(_toolbar);
    scroll->setObjectName(QStringLiteral("mindMapToolbarScroll"));
    // Its buttons are the Tab stops; the area scrolls to the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No toolkit scroll bar in the bar: the title gives way first, then the actions at the end
    // fold into 更多 (foldToolbarActions).
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    auto* strip = new QWidget;
    strip->setObjectName(QStringLiteral("mindMapToolbarStrip"));
    auto* controls = new QHBoxLayout(strip);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(2);
    // The stretch comes first, so spare room gathers on the left and the actions sit against the
    // right end of the strip.
    controls->addStretch(1);
    scroll->setWidget(strip);
    row->addWidget(scroll, 1);
    _toolbarStrip = scroll;
    new MindMapToolbarWatch(_toolbar, scroll, [this] { fitToolbarTitle(); });

    const auto single = [this] { return _selectedNodeId().has_value(); };
    // Holds for exactly one selected node that is not the root, which has no siblings and cannot
    // be deleted.
    const auto notRoot = [this] {
        const std::optional<QString> id = _selectedNodeId();
        return id && _controller && _controller->data().nodeData->id() != *id;
    };
    // Registers a button for refreshToolbar and, if it belongs to the strip, for folding. The text
    // given here is also kept in the "toolbarText" property, because a label function may replace
    // the visible text later and toolbarButton must still find the button by its first name.
    const auto add = [&](QHBoxLayout* layout, QWidget* parent, const QString& text, const QString& key,
                         const QString& accessible, std::function<bool()> enabled,
                         std::function<void()> action, std::function<QString()> label = {},
                         bool outlined = false) {
        auto* button = new BookMindMapToolbarButton(text, parent);
        button->setObjectName(key.isEmpty() ? QStringLiteral("mindMapToolbarButton") : key);
        button->setProperty("toolbarText", text);
        button->setAccessibleName(accessible.isEmpty() ? text : accessible);
        button->setOutlined(outlined);
        connect(button, &QAbstractButton::clicked, this, [self, action] {
            if (self)
                action();
        });
        layout->addWidget(button);
        if (layout == controls)
            _stripItems.append(button);
        _controls.push_back({button, std::move(enabled), std::move(label)});
        return button;
    };
    const auto always = [] { return true; };
    // A divider goes into two lists: one for recolouring with the map's style and one for folding
    // with the strip's buttons. The one before the shortcut button joins the first list alone, as
    // it does not fold.
    const auto divider = [&] {
        QWidget* d = mindMapToolbarDivider(strip);
        controls->addWidget(d);
        _dividers.append(d);
        _stripItems.append(d);
    };

    // The enabled test reads _exporting, which _exportImage sets before refreshing the bar, so the
    // button greys out and its label changes in the same refresh.
    add(
        controls, strip, QStringLiteral("导出图片"), QStringLiteral("mind-map-export-image"),
        QStringLiteral("导出脑图图片"), [this] { return !_exporting && !_syncing; },
        [this] { ErrorZone::spawn(_exportImage()); },
        [this] { return _exporting ? QStringLiteral("导出中") : QStringLiteral("导出图片"); });
    divider();
    BookMindMapToolbarButton* layoutButton = nullptr;
    BookMindMapToolbarButton* styleButton = nullptr;
    // The button is looked up by its object name when clicked, because it does not exist yet while
    // this action is being written. toolbarAnchor then swaps in 更多 if the button has been folded
    // away.
    layoutButton = add(
        controls, strip, QStringLiteral("布局"), QStringLiteral("mindMapLayoutButton"), QString(), always,
        [this] { _showLayoutMenu(toolbarAnchor(findChild<QWidget*>(QStringLiteral("mindMapLayoutButton")))); },
        [this] {
            // The engine's name for the direction serves as the layout id. A name that matches no
            // option shows as 双向, through the fallback in MindMapPresets::layout.
            const QString id = _controller
                                   ? QString::fromUtf8(mindmap::jsonName(_controller->data().direction))
                                   : MindMapPresets::defaultLayout;
            return QStringLiteral("布局 · ") + MindMapPresets::layout(id).label;
        },
        true);
    styleButton = add(
        controls, strip, QStringLiteral("样式"), QStringLiteral("mindMapStyleButton"), QString(), always,
        [this] { _showStyleMenu(toolbarAnchor(findChild<QWidget*>(QStringLiteral("mindMapStyleButton")))); },
        [this] { return QStringLiteral("样式 · ") + MindMapPresets::style(_style).label; }, true);
    add(
        controls, strip, QStringLiteral("筛选 · 全部"), QStringLiteral("mindMapFilterButton"), QStringLiteral("筛选"),
        always, [this] { _showMarkerFilterDialog(); }, [this] { return _filterButtonText(); },
        true);
    (void)layoutButton;
    (void)styleButton;
    divider();
    add(
        controls, strip, QStringLiteral("撤销"), QString(), QString(),
        [this] { return _controller && _controller->canUndo(); },
        [this] {
            if (_controller)
                _controller->undo();
        });
    add(
        controls, strip, QStringLiteral("重做"), QString(), QString(),
        [this] { return _controller && _controller->canRedo(); },
        [this] {
            if (_controller)
                _controller->redo();
        });
    divider();
    add(controls, strip, QStringLiteral("适应"), QString(), QString(), always, [this] {
        if (_controller)
            _controller->fitToView();
    });
    add(controls, strip, QStringLiteral("－"), QString(), QStringLiteral("缩小脑图"), always,
        [this] { _zoomBy(zoomOutFactor); });
    add(controls, strip, QStringLiteral("＋"), QString(), QStringLiteral("放大脑图"), always,
        [this] { _zoomBy(zoomInFactor); });
    divider();
    add(controls, strip, QStringLiteral("编辑"), QString(), QString(), single, [this] { _editSelected(); });
    add(controls, strip, QStringLiteral("子节点"), QString(), QString(), single, [this] { _addChild(); });
    add(controls, strip, QStringLiteral("同级节点"), QString(), QString(), notRoot,
        [this] { _addSibling(); });
    add(controls, strip, QStringLiteral("绑定"), QString(), QString(), single,
        [this] { _bindSelected(); });
    add(controls, strip, QStringLiteral("标记"), QString(), QString(), single,
        [this] { _showMarkerDialog(); });
    // notRoot runs first and establishes that there is a controller and a selected id, which the
    // rest of the test dereferences. The lookup then refuses a selected id that is not in the
    // tree.
    BookMindMapToolbarButton* remove = add(
        controls, strip, QStringLiteral("删除"), QString(), QString(),
        [this, notRoot] {
            const std::optional<QString> id = _selectedNodeId();
            return notRoot() && MindMapPresets::findNode(_controller->data().nodeData, *id) != nullptr;
        },
        [this] { _deleteSelected(); });
    // Read in two places: refreshToolbar paints the button in the error colour instead of the
    // map's, and the 更多 menu does the same for its entry.
    remove->setProperty("destructive", true);

    // Added to the outer row rather than to the strip, so it is not among the items that fold. It
    // stays hidden until foldToolbarActions has put something behind it.
    _moreButton = add(
        row, _toolbar, QStringLiteral("更多"), QStringLiteral("mindMapMoreButton"), QStringLiteral("更多操作"),
        always, [this] { _showMoreMenu(); }, {}, true);
    _moreButton->hide();

    QWidget* d = mindMapToolbarDivider(_toolbar);
    row->addWidget(d);
    _dividers.append(d);
    add(row, _toolbar, QStringLiteral("快捷键"), QStringLiteral("book-mind-map-shortcut-button"),
        QStringLiteral("查看脑图快捷键"), always, [this] { _showShortcutDialog(); });

    static_cast<QObject*>(_inputBlocker)->setParent(this);
    // The toolbar takes no pointer input during a sync either.
    _toolbar->installEventFilter(_inputBlocker);
    // Mouse events go to the child under the pointer first, so a filter on the bar alone would
    // miss them. This has to come after the last control is added, as a later one would stay
    // without the filter.
    for (QWidget* w : _toolbar->findChildren<QWidget*>())
        w->installEventFilter(_inputBlocker);
}

void BookMindMapEditorWidget::refreshTitle() {
    fitToolbarTitle();
    // A reader meets the canvas by the map's name.
    const QString title = _core->mindMap ? _core->mindMap->title : QString();
    const QString name = title.trimmed().isEmpty() ? QStringLiteral("脑图") : title;
    // During a reload the held view may be the one on screen, so both get the name; it is set only
    // when it differs.
    for (QWidget* view : {static_cast<QWidget*>(_view), static_cast<QWidget*>(_heldView)}) {
        if (view && view->accessibleName() != name)
            view->setAccessibleName(name);
    }
}

// The title takes what the actions leave of the bar, between a floor and its own width, and is
// cut with an ellipsis to it; below the floor the actions at the end of the row fold into 更多.
void BookMindMapEditorWidget::fitToolbarTitle() {
    if (!_title || !_toolbar || !_toolbarStrip)
        return;
    const QString title = _core->mindMap ? _core->mindMap->title : QString();
    auto* row = static_cast<QHBoxLayout*>(_toolbar->layout());
    const QMargins margins = row->contentsMargins();
    // Collects what is fixed: the margins, the hints of visible items other than the title and the
    // strip, then the gaps. The remainder is shared by those two.
    int used = margins.left() + margins.right();
    int items = 0;
    for (int i = 0; i < row->count(); ++i) {
        // isHidden tells a widget that is hidden itself from one whose page is merely not on
        // screen, so the sum also holds before the page is shown.
        QWidget* w = row->itemAt(i)->widget();
        if (!w || w->isHidden())
            continue;
        // Whether 更多 shows is decided by the fold further down, so its width must not be counted
        // yet; it is added after that decision.
        if (w == _moreButton)
            continue;
        ++items;
        if (w != _title && w != _toolbarStrip)
            used += row->itemAt(i)->sizeHint().width();
    }
    used += row->spacing() * std::max(0, items - 1);
    const QFontMetrics fm(_title->font());
    // A title 300 wide gets a full width of 220 and a floor of 56. One 30 wide gets 32 for both,
    // so a short title is not padded up to the floor. Taking the minimum keeps the floor at or
    // below the full width, as std::clamp requires.
    const int full = title.isEmpty() ? 0 : std::min(kMindMapTitleMaxWidth, fm.horizontalAdvance(title) + 2);
    const int floor = std::min(full, kMindMapTitleMinWidth);
    // The actions are offered the room that is left with the title at its floor, so the title
    // shrinks completely before the first action folds. In a bar of 1000 with 300 used and a floor
    // of 56, they may take 644.
    const int actions = foldToolbarActions(_toolbar->width() - used - floor);
    if (_moreButton && !_moreButton->isHidden())
        used += _moreButton->sizeHint().width() + row->spacing();
    // What the fold did not need goes back to the title. The value can be small or negative in a
    // very narrow bar, and the clamp then holds the title at its floor.
    const int room = _toolbar->width() - used - actions;
    const int width = std::clamp(room, floor, full);
    // Setting a fixed width triggers a new layout, so it is skipped when nothing changes.
    if (_title->width() != width || _title->minimumWidth() != width)
        _title->setFixedWidth(width);
    const QString shown = fm.elidedText(title, Qt::ElideRight, width);
    if (_title->text() != shown)
        _title->setText(shown);
    // The tooltip is there just for a title that was cut; an uncut one would only repeat itself.
    _title->setToolTip(shown == title ? QString() : title);
}

// Shows as many leading items as fit, hides the rest and returns the width of those shown. Take
// items of 40, 9 (a divider) and 50 with gaps of 2, a total of 103. With room for 102, and 更多
// taking 36 plus a row gap of 6, 60 remain: the first two fit at 51, the divider at the end is
// dropped, and 40 is returned.
int BookMindMapEditorWidget::foldToolbarActions(int room) {
    auto* strip = _toolbarStrip->widget();
    const int spacing = strip && strip->layout() ? strip->layout()->spacing() : 0;
    QList<int> widths;
    int total = 0;
    for (QWidget* w : std::as_const(_stripItems)) {
        // A divider has a fixed size and no hint.
        widths.append(std::max(w->sizeHint().width(), w->minimumWidth()));
        total += widths.last() + (widths.size() > 1 ? spacing : 0);
    }
    qsizetype shown = _stripItems.size();
    if (total > room && _moreButton) {
        // Once something must fold, 更多 itself needs a place. It stands in the outer row, so the
        // gap counted is the row's and not the strip's.
        const int available =
            room - _moreButton->sizeHint().width() - static_cast<QHBoxLayout*>(_toolbar->layout())->spacing();
        int width = 0;
        shown = 0;
        while (shown < _stripItems.size()) {
            const int next = width + widths[shown] + (shown > 0 ? spacing : 0);
            if (next > available)
                break;
            width = next;
            ++shown;
        }
        // No divider at the end of what shows.
        while (shown > 0 && !qobject_cast<BookMindMapToolbarButton*>(_stripItems[shown - 1]))
            --shown;
    }
    // Added up afresh from the final count, since the trimming of a trailing divider may have
    // shortened what the loop above measured.
    int width = 0;
    for (qsizetype i = 0; i < _stripItems.size(); ++i) {
        const bool show = i < shown;
        // True when the present state is the opposite of the wanted one, so visibility changes
        // only for items that cross the fold.
        if (_stripItems[i]->isHidden() == show)
            _stripItems[i]->setVisible(show);
        if (show)
            width += widths[i] + (i > 0 ? spacing : 0);
    }
    // 更多 has to be hidden exactly when all items are shown; a mismatch between the two is what
    // triggers the change.
    if (_moreButton && _moreButton->isHidden() != (shown == _stripItems.size()))
        _moreButton->setVisible(shown < _stripItems.size());
    return width;
}

// A folded button has no sensible position for a menu to hang from, so 更多 stands in. A null
// control is handed back as it is, and showMenu then uses the page as anchor.
QWidget* BookMindMapEditorWidget::toolbarAnchor(QWidget* control) const {
    if (control && control->isHidden() && _moreButton && !_moreButton->isHidden())
        return _moreButton;
    return control;
}

// Lists the folded buttons in the order of the bar, skipping dividers. Text, colour and enabled
// state are taken from the buttons when the menu is built, so they match the last refresh.
QList<CustomPopoverMenuItem> BookMindMapEditorWidget::_moreMenuItems() {
    QList<CustomPopoverMenuItem> items;
    for (QWidget* w : std::as_const(_stripItems)) {
        auto* button = qobject_cast<BookMindMapToolbarButton*>(w);
        if (!button || !button->isHidden())
            continue;
        CustomPopoverMenuItem item;
        // A control with a label of its own ("放大脑图" for "＋") goes by it; the others by
        // what they show now ("布局 · 双向").
        const bool ownLabel = !button->text().startsWith(button->accessibleName());
        item.title = ownLabel ? button->accessibleName() : button->text();
        if (button->property("destructive").toBool())
            item.color = ThemeUtil::errorColor();
        item.enabled = button->isEnabled();
        QPointer<BookMindMapToolbarButton> guard(button);
        // Goes through the button's click rather than its action, so the entry takes the same path
        // as a press in the bar, and a button disabled since the menu opened does nothing.
        item.action = [guard] {
            if (guard)
                guard->click();
        };
        items.append(std::move(item));
    }
    return items;
}

void BookMindMapEditorWidget::_showMoreMenu() {
    showMenu(_moreMenuItems(), _moreButton);
}

// Brings the whole bar in line with the page's state: colours, pill, selection count and controls.
// Call it after changing anything an enabled test or a label reads, such as _exporting, because
// the bar does not notice by itself. It does nothing until the toolbar has been built.
void BookMindMapEditorWidget::refreshToolbar() {
    if (!_toolbar)
        return;
    const QColor background = toolbarBackground();
    const QColor foreground = toolbarForeground();
    QPalette palette = _toolbar->palette();
    // The palette is replaced only when a colour differs, as setting one sends change events
    // through the bar's children.
    if (palette.color(QPalette::Window) != background || palette.color(QPalette::WindowText) != foreground) {
        palette.setColor(QPalette::Window, background);
        palette.setColor(QPalette::WindowText, foreground);
        _toolbar->setPalette(palette);
    }
    QColor dividerColor = foreground;
    dividerColor.setAlphaF(0.18);
    for (QWidget* d : _dividers) {
        d->setStyleSheet(QStringLiteral("background: transparent; border-left: 1px solid %1; margin: 0 4px;")
                             .arg(dividerColor.name(QColor::HexArgb)));
    }

    // The pill.
    QString text;
    QColor color;
    bool clickable = false;
    // A sync hides the save status, and the retry with it: clickable stays false even if the last
    // save failed.
    if (_syncing) {
        text = QStringLiteral("同步中");
        color = ThemeUtil::accentColor();
    } else {
        switch (_saveStatus) {
        case _MindMapSaveStatus::saved:
            text = QStringLiteral("已保存");
            color = ThemeUtil::mutedTextColor();
            break;
        case _MindMapSaveStatus::pending:
            text = QStringLiteral("待保存");
            color = ThemeUtil::mutedTextColor();
            break;
        case _MindMapSaveStatus::saving:
            text = QStringLiteral("保存中");
            color = ThemeUtil::accentColor();
            break;
        case _MindMapSaveStatus::failed:
            text = QStringLiteral("保存失败 · 重试");
            color = ThemeUtil::errorColor();
            clickable = true;
            break;
        }
    }
    // The dot is faded just for the settled state, saved and not syncing. A screen reader hears
    // _saveMessage when there is one, else the visible text.
    _saveStatusWidget->setState(text, color, !_syncing && _saveStatus == _MindMapSaveStatus::saved, clickable,
                                _saveMessage.value_or(text));

    // The count appears from two nodes up. Without a controller it is 0, which hides the label.
    const int selected = _controller ? static_cast<int>(_controller->getSelectedNodeIds().size()) : 0;
    _selectionCount->setVisible(selected >= 2);
    if (selected >= 2) {
        _selectionCount->setText(QStringLiteral("已选 %1 个节点").arg(selected));
        QPalette p = _selectionCount->palette();
        p.setColor(QPalette::WindowText, foreground);
        _selectionCount->setPalette(p);
    }
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, foreground);
    _title->setPalette(titlePalette);

    for (const ToolbarControl& c : _controls) {
        // Without a controller every control is disabled, including those registered with the
        // always test, and the tests themselves are not run.
        const bool on = _controller && c.enabled();
        if (c.button->isEnabled() != on)
            c.button->setEnabled(on);
        c.button->setColor(c.button->property("destructive").toBool() ? ThemeUtil::errorColor() : foreground);
        // A control without a label function keeps the text it was built with.
        if (c.text) {
            const QString label = c.text();
            if (label != c.button->text()) {
                c.button->setText(label);
                c.button->updateGeometry();
            }
            // A menu button is named by what it sets ("布局"); the reader hears the current
            // choice ("双向") after the name.
            const QString prefix = c.button->accessibleName() + QStringLiteral(" · ");
            // For the label "布局 · 双向" the prefix is "布局 · " and the description becomes "双向". A
            // label without that prefix, such as "导出中", leaves the description alone.
            if (label.startsWith(prefix) && c.button->accessibleDescription() != label.mid(prefix.size()))
                c.button->setAccessibleDescription(label.mid(prefix.size()));
        }
    }
    // Comes last because new labels change the buttons' widths, and with them what fits beside the
    // title.
    fitToolbarTitle();
}

QString BookMindMapEditorWidget::saveStatusText() const {
    return _saveStatusWidget ? _saveStatusWidget->text() : QString();
}

// Matches the object name, the text given at creation or the current text, in the order the
// controls were added. Buttons built without a key share the name "mindMapToolbarButton", so
// asking for that returns the first of them, 撤销.
BookMindMapToolbarButton* BookMindMapEditorWidget::toolbarButton(const QString& textOrKey) const {
    for (const ToolbarControl& c : _controls) {
        if (c.button->objectName() == textOrKey ||
            c.button->property("toolbarText").toString() == textOrKey || c.button->text() == textOrKey) {
            return c.button;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------

std::optional<QString> BookMindMapEditorWidget::_selectedNodeId() const {
    if (!_controller)
        return std::nullopt;
    const QStringList ids = _controller->getSelectedNodeIds();
    // None and several selected both give no id, so the node actions work on exactly one node. A
    // value also implies that _controller is set, and callers rely on that when they dereference
    // it without a check of their own.
    if (ids.size() != 1)
        return std::nullopt;
    return ids.first();
}

void BookMindMapEditorWidget::_editSelected() {
    const std::optional<QString> id = _selectedNodeId();
    if (!id)
        return;
    // An error from the engine ends in the log, not in the event loop; the map is left as the
    // engine leaves it.
    try {
        _controller->requestNodeEdit(*id);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("编辑脑图节点失败: ") + QString::fromUtf8(e.what()));
    }
}

void BookMindMapEditorWidget::_addChild() {
    addNode(false);
}

void BookMindMapEditorWidget::_addSibling() {
    addNode(true);
}

// Shared by the child and sibling actions. The root is refused as a starting point for a sibling,
// because a second node on its level would have no parent.
void BookMindMapEditorWidget::addNode(bool sibling) {
    const std::optional<QString> id = _selectedNodeId();
    if (!id || (sibling && *id == _controller->data().nodeData->id()))
        return;
    // Counts the whole tree, not the selected branch. The test runs before the add, so a map one
    // short of maxNodes can still take a node and one that has reached it cannot.
    if (MindMapPresets::nodeCount(_controller->data().nodeData) >= maxNodes) {
        mindMapActionToast(QStringLiteral("单张脑图最多支持 1000 个节点"));
        return;
    }
    try {
        if (sibling) {
            _controller->addSiblingNode(*id);
        } else {
            _controller->addChildNode(*id);
        }
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("添加脑图节点失败: ") + QString::fromUtf8(e.what()));
    }
}

// Removes a leaf at once and asks before removing a branch. The root is refused.
void BookMindMapEditorWidget::_deleteSelected() {
    const std::optional<QString> id = _selectedNodeId();
    if (!id || *id == _controller->data().nodeData->id())
        return;
    const mindmap::NodePtr node = MindMapPresets::findNode(_controller->data().nodeData, *id);
    if (!node)
        return;
    // The count includes the node itself: a node with three descendants gives 4, and the question
    // below names 3.
    const int n = MindMapPresets::nodeCount(node);
    if (n == 1) {
        _removeNode(*id);
        return;
    }
    QPointer<BookMindMapEditorWidget> self(this);
    CustomAlertDialog alert;
    alert.title = QStringLiteral("删除节点分支");
    alert.content = QStringLiteral("该节点下包含 %1 个子节点，删除后可通过撤销恢复，是否继续？").arg(n - 1);
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("删除");
    alert.dismissible = false;
    // The dialog's callback keeps the id, not the node, since the tree may be edited or replaced
    // before the answer; _removeNode looks the id up again.
    const QString nodeId = *id;
    alert.onConfirm = [self, nodeId] {
        if (self)
            self->_removeNode(nodeId);
    };
    alert.show();
}

// Also the confirm step of the dialog, so the controller and the node are checked anew. If the
// node has gone meanwhile, nothing happens and no toast appears.
void BookMindMapEditorWidget::_removeNode(const QString& nodeId) {
    if (!_controller || !MindMapPresets::findNode(_controller->data().nodeData, nodeId))
        return;
    // A failed removal returns early, so the success message below is not shown for it.
    try {
        _controller->removeNode(nodeId);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("删除脑图节点失败: ") + QString::fromUtf8(e.what()));
        return;
    }
    mindMapActionToast(QStringLiteral("已删除，可使用撤销恢复"));
}

// The factor applies to the current zoom, so repeated presses multiply.
void BookMindMapEditorWidget::_zoomBy(double factor) {
    if (_controller)
        _controller->setZoom(zoomAnimationMs, _controller->getZoom() * factor);
}

// Turns a preset list into menu entries and marks the current one with " · 当前". The choose
// function receives the page as an argument instead of capturing it, which leaves the one guard in
// here to cover both menus.
QList<CustomPopoverMenuItem> BookMindMapEditorWidget::optionMenuItems(
    const QList<MindMapPresetOption>& options, const QString& current,
    std::function<void(BookMindMapEditorWidget&, const QString&)> choose) {
    QList<CustomPopoverMenuItem> items;
    QPointer<BookMindMapEditorWidget> self(this);
    for (const MindMapPresetOption& option : options) {
        const QString id = option.id;
        items.append({option.label + (id == current ? QStringLiteral(" · 当前") : QString()), std::nullopt,
                      QString(),
                      [self, id, choose] {
                          // A menu entry can be pressed after the page has closed or while a
                          // reload has no controller, and choose dereferences both.
                          if (self && self->_controller)
                              choose(*self, id);
                      },
                      std::nullopt});
    }
    return items;
}

QList<CustomPopoverMenuItem> BookMindMapEditorWidget::_layoutMenuItems() {
    if (!_controller)
        return {};
    return optionMenuItems(MindMapPresets::layoutOptions(),
                           QString::fromUtf8(mindmap::jsonName(_controller->data().direction)),
                           [](BookMindMapEditorWidget& page, const QString& id) {
                               page._controller->setLayoutDirection(mindMapDirectionOf(id));
                           });
}

QList<CustomPopoverMenuItem> BookMindMapEditorWidget::_styleMenuItems() {
    return optionMenuItems(MindMapPresets::styleOptions(), _style,
                           [](BookMindMapEditorWidget& page, const QString& id) { page._applyStyle(id); });
}

// Common exit for the layout, style and 更多 menus. The items are taken by value and moved on, and
// without a controller nothing opens.
void BookMindMapEditorWidget::showMenu(QList<CustomPopoverMenuItem> items, QWidget* anchor) {
    if (!_controller)
        return;
    CustomPopoverMenu menu;
    menu.items = std::move(items);
    // Covers a caller that has no button to offer, such as a failed lookup by name.
    menu.anchorContext = anchor ? anchor : this;
    menu.width = menuWidth;
    // The menus wear the map's style, as the bar they open from does.
    menu.cardColor = toolbarBackground();
    menu.textColor = toolbarForeground();
    QColor hover = toolbarForeground();
    hover.setAlphaF(0.08);
    menu.hoverColor = hover;
    menu.show();
}

void BookMindMapEditorWidget::_showLayoutMenu(QWidget* anchor) {
    showMenu(_layoutMenuItems(), anchor);
}

void BookMindMapEditorWidget::_showStyleMenu(QWidget* anchor) {
    showMenu(_styleMenuItems(), anchor);
}

// The order counts: the theme must be in the controller before redecorateMarkers, which derives
// the marker styles from the controller's theme. After that the change is noted as one to the
// document, because the style id is part of what is stored.
void BookMindMapEditorWidget::_applyStyle(const QString& styleId) {
    if (!_controller)
        return;
    _style = styleId;
    // Remembers the appearance the theme is resolved for, read just before resolveTheme reads it
    // itself.
    _darkMode = MindMapPresets::_safeDarkMode();
    _controller->setTheme(MindMapPresets::resolveTheme(_style));
    redecorateMarkers();
    noteDocumentChange();
    render();
}

QSet<QString> BookMindMapEditorWidget::allMarkerFilterIds() const {
    const QStringList ids = MindMapNodeMarker::allFilterIds(_markerConfig);
    return QSet<QString>(ids.begin(), ids.end());
}

// Compares sizes alone, which is enough as long as the filter holds ids from the current
// configuration; _refreshMarkerConfig and _deleteCustomMarker drop removed ids to keep it so.
// Three of eight reads "筛选 · 3/8".
QString BookMindMapEditorWidget::_filterButtonText() const {
    const qsizetype total = MindMapNodeMarker::allFilterIds(_markerConfig).size();
    if (_markerFilter.size() == total)
        return QStringLiteral("筛选 · 全部");
    return QStringLiteral("筛选 · %1/%2").arg(_markerFilter.size()).arg(total);
}

void BookMindMapEditorWidget::_showMarkerFilterDialog() {
    if (!_controller)
        return;
    QPointer<BookMindMapEditorWidget> self(this);
    // The dialog works on the tree and filter as they are now and hands back a whole new set,
    // which replaces the old one.
    BookMindMapMarkerFilterDialog(_markerConfig, _controller->data().nodeData, _markerFilter,
                                  [self](QSet<QString> filter) {
                                      if (self)
                                          self->setMarkerFilter(std::move(filter));
                                  })
        .show();
}

// The filter affects what is drawn, not the document, so the change is rendered without being
// noted for saving.
void BookMindMapEditorWidget::setMarkerFilter(QSet<QString> filter) {
    _markerFilter = std::move(filter);
    render();
}

// Recomputes the markers' look for the whole tree after the configuration or the theme has
// changed.
void BookMindMapEditorWidget::redecorateMarkers() {
    if (!_controller)
        return;
    const mindmap::MindMapData& data = _controller->data();
    const mindmap::NodePtr decorated = MindMapNodeMarker::decorateTree(data.nodeData, _markerConfig, data.theme);
    // Nodes are compared by pointer: if decorateTree hands back the same root, the engine gets no
    // update. Otherwise the whole tree goes in through its root as one update.
    if (decorated != data.nodeData)
        _controller->updateNode(decorated->id(), decorated);
}

namespace {

// What the marker dialog's create callback answers once the page has gone.
QCoro::Task<MindMapNodeMarkerConfig> markerPageGone() {
    throw std::runtime_error("书籍不存在");
    // Not reached, but the keyword makes this function a coroutine. The error is therefore
    // delivered where the task is awaited, and not thrown out of the dialog's callback.
    co_return MindMapNodeMarkerConfig{};
}

} // namespace

namespace {

// Whether a chapter row can serve a binding of the kind: live, of the book, and a chapter
// text for a chapter binding or an outline item for an outline binding.
bool bindingTargetUsable(const std::optional<ChapterEntity>& row, const QString& bookId, bool outline) {
    // A row that was not found counts as unusable, so a true result also means that row may be
    // dereferenced.
    return row && row->bookId.value() == bookId && row->deletedAt == 0 && row->expunged != 1 &&
           (outline ? row->type != 0 : row->type == 0);
}

} // namespace

// Refreshes the label and availability of the tree's bindings from the book's chapter rows. It
// collects the target ids, reads the rows once, then rebuilds the tree. The arguments are held by
// value and no member is used, so the page may go while the read is running. The root must not be
// null.
QCoro::Task<mindmap::NodePtr> BookMindMapEditorWidget::_resolveBindings(mindmap::NodePtr root, QString bookId) {
    QSet<QString> targets;
    std::vector<const mindmap::NodeData*> pending{root.get()};
    while (!pending.empty()) {
        const mindmap::NodeData* node = pending.back();
        pending.pop_back();
        if (node->binding() && !node->binding()->targetId.isEmpty())
            targets.insert(node->binding()->targetId);
        for (const mindmap::NodePtr& child : node->children())
            pending.push_back(child.get());
    }
    // A map without bindings returns as it came and costs no database read.
    if (targets.isEmpty())
        co_return root;
    ChapterListFilter filter;
    filter.bookId = bookId;
    // Title, type and deletion state are enough to judge a binding, so the chapter texts are not
    // loaded.
    filter.containsContent = false;
    // A long book has ten thousand rows: made into records off the window's thread.
    filter.decodeOnWorker = true;
    TBChapter chapters;
    QCoro::Task<QList<ChapterEntity>> reading = chapters.findChapterList(filter);
    const QList<ChapterEntity> rows = co_await std::move(reading);
    QHash<QString, ChapterEntity> byId;
    // Keeps just the rows that some binding points to, so the table stays as small as the set of
    // targets.
    for (const ChapterEntity& row : rows) {
        if (targets.contains(row.id.value()))
            byId.insert(row.id.value(), row);
    }
    co_return MindMapPresets::mapNodes(root, [&](const mindmap::NodePtr& node) {
        if (!node->binding())
            return node;
        const mindmap::NodeBindingData& binding = *node->binding();
        const bool outline = binding.type == QStringLiteral("outline");
        // The rows come from this book, so a target in another book is not found and its binding
        // is marked unavailable, like one whose chapter has been deleted.
        const auto it = byId.constFind(binding.targetId);
        const std::optional<ChapterEntity> row = it == byId.constEnd() ? std::nullopt : std::optional(*it);
        const bool unavailable = !bindingTargetUsable(row, bookId, outline);
        const QString title = row ? row->title.value().trimmed() : QString();
        const QString label = (outline ? QStringLiteral("大纲") : QStringLiteral("章节")) + QStringLiteral(" · ") +
                              (title.isEmpty() ? QStringLiteral("未命名") : title);
        const mindmap::NodeBindingData next = binding.copyWith(unavailable, label);
        // A binding that is already up to date keeps its node as handed in, without another copy.
        if (next == binding)
            return node;
        mindmap::NodeData::Changes changes;
        changes.binding = next;
        return node->copyWith(changes);
    });
}

QCoro::Task<void> BookMindMapEditorWidget::_openBinding(mindmap::NodeBindingData binding) {
    // The flag stays set across the awaits below, so a second press while the first is still
    // reading or saving is ignored. Paths on which the page survives must clear it again, or no
    // binding could be opened any more.
    if (_openingBinding)
        co_return;
    _openingBinding = true;
    // The page may be destroyed at any of the awaits, so self has to be tested after one before a
    // member is touched. The binding and the chapter row live in the coroutine and remain usable.
    QPointer<BookMindMapEditorWidget> self(this);
    const QString bookId = _core->mindMap ? _core->mindMap->bookId : QString();
    bool failed = false;
    try {
        TBChapter chapters;
        QCoro::Task<std::optional<ChapterEntity>> reading = chapters.findChapter(binding.targetId);
        const std::optional<ChapterEntity> row = co_await std::move(reading);
        if (!self)
            co_return;
        // Read from the database at the moment of opening, because the availability stored in the
        // node may be out of date. Passing this test also means that row holds a value for the
        // steps below.
        if (!bindingTargetUsable(row, bookId, binding.type == QStringLiteral("outline"))) {
            mindMapActionToast(QStringLiteral("绑定内容已删除或不可用"));
            _openingBinding = false;
            co_return;
        }
        // A topic still being typed is taken into the map first, so that the flush after it
        // includes the text.
        if (_controller)
            _controller->commitActiveNodeTopicEdit();
        QCoro::Task<void> flushing = _flushSave();
        co_await std::move(flushing);
        // Opening the chapter leaves this page, so a failed save stops the jump while the unsaved
        // map is still here. The throw joins the common error path below.
        if (self && self->_saveStatus == _MindMapSaveStatus::failed)
            throw std::runtime_error("save failed");
        // Leaving the mind-map tab disposes this page: nothing below may touch it.
        if (BookMenuLogic* menu = ServiceLocator::instance().find<BookMenuLogic>())
            menu->selectTab(row->type == 0 ? 0 : 1);
        // The page may be gone from here on, so the services come from the locator and the chapter
        // from the local row.
        if (EditorBodyTabManagerLogic* tabs = ServiceLocator::instance().find<EditorBodyTabManagerLogic>()) {
            QCoro::Task<bool> opening = tabs->openChapterInActivePane(row->id.value());
            co_await std::move(opening);
        }
        // Looked up again instead of reusing the earlier pointer, which might not have outlived
        // the await above. Scrolling comes after the chapter has been opened.
        if (BookMenuLogic* menu = ServiceLocator::instance().find<BookMenuLogic>())
            menu->autoScrollToChapter(*row);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("打开绑定内容失败: ") + QString::fromUtf8(e.what()));
        failed = true;
    }
    // When the save is what failed, the pill already says so and a message about opening would
    // mislead; other errors get the toast, also when the page has gone.
    if (failed && !(self && self->_saveStatus == _MindMapSaveStatus::failed))
        mindMapActionToast(QStringLiteral("暂时无法打开绑定内容，请重试"));
    if (self)
        self->_openingBinding = false;
}

// Opens the binding dialog for the one selected node. Nothing changes until the dialog reports
// through onResult.
void BookMindMapEditorWidget::_bindSelected() {
    const std::optional<QString> id = _selectedNodeId();
    if (!_controller || !id) {
        mindMapActionToast(QStringLiteral("请先选择一个节点"));
        return;
    }
    const mindmap::NodePtr node = MindMapPresets::findNode(_controller->data().nodeData, *id);
    if (!node)
        return;
    QPointer<BookMindMapEditorWidget> self(this);
    const QString nodeId = *id;
    BookMindMapBindingDialog dialog;
    dialog.tag = QStringLiteral("mind-map-binding-") + nodeId;
    // The dialog lists its targets from the book the editor holds in memory; without an editor its
    // book stays at the default.
    if (BookEditorLogic* editor = ServiceLocator::instance().find<BookEditorLogic>())
        dialog.book = editor->book();
    dialog.nodeTopic = node->topic();
    dialog.currentBinding = node->binding();
    // An empty result is a request to unbind, not a cancelled dialog, as _applyBinding removes the
    // binding for it.
    dialog.onResult = [self, nodeId](std::optional<mindmap::NodeBindingData> binding) {
        if (self)
            self->_applyBinding(nodeId, binding);
    };
    dialog.show();
}

void BookMindMapEditorWidget::_applyBinding(const QString& nodeId,
                                            const std::optional<mindmap::NodeBindingData>& binding) {
    if (!_controller)
        return;
    // The node may have gone while the dialog was open.
    const mindmap::NodePtr node = MindMapPresets::findNode(_controller->data().nodeData, nodeId);
    if (!node)
        return;
    // Removal has a flag of its own, since an unset binding in the changes has to mean that the
    // field is left alone, as in mapNodes, which sets the children only.
    mindmap::NodeData::Changes changes;
    if (binding)
        changes.binding = *binding;
    else
        changes.clearBinding = true;
    _controller->updateNode(nodeId, node->copyWith(changes));
    mindMapActionToast(binding ? QStringLiteral("已绑定到“") + binding->label + QStringLiteral("”")
                               : QStringLiteral("已解除绑定"));
}

void BookMindMapEditorWidget::_showMarkerDialog() {
    const std::optional<QString> id = _selectedNodeId();
    if (!_controller || !id)
        return;
    const mindmap::NodePtr node = MindMapPresets::findNode(_controller->data().nodeData, *id);
    if (!node)
        return;
    QPointer<BookMindMapEditorWidget> self(this);
    const QString nodeId = *id;
    // The dialog acts on the page through three callbacks: choose or clear a marker, create one,
    // and ask for one to be deleted. All check that the page still exists. The create callback
    // must answer with a task in either case, so it returns one that fails when the page is gone.
    BookMindMapMarkerDialog(
        _markerConfig, MindMapNodeMarker::markerId(*node),
        [self, nodeId](std::optional<MindMapNodeMarkerDefinition> definition) {
            if (self)
                self->_applyMarker(nodeId, definition);
        },
        [self](QString name) {
            return self ? self->_createCustomMarker(std::move(name)) : markerPageGone();
        },
        [self](MindMapNodeMarkerDefinition definition) {
            if (self)
                ErrorZone::spawn(self->_requestDeleteCustomMarker(definition));
        })
        .show();
}

void BookMindMapEditorWidget::_applyMarker(const QString& nodeId,
                                           const std::optional<MindMapNodeMarkerDefinition>& definition) {
    if (!_controller)
        return;
    const mindmap::NodePtr node = MindMapPresets::findNode(_controller->data().nodeData, nodeId);
    if (!node)
        return;
    const std::optional<QString> current = MindMapNodeMarker::markerId(*node);
    // Both sides are optional, so this covers choosing the marker the node already has and
    // clearing a node that has none. Neither updates the map or shows a toast.
    if (current == (definition ? std::optional<QString>(definition->id) : std::nullopt))
        return;
    const mindmap::NodePtr marked = MindMapNodeMarker::apply(node, definition, _controller->data().theme);
    // Just the style and tags of the decorated copy are applied, through the engine's call that
    // records history, so the step can be undone.
    _controller->updateNodeDecorationWithHistory(nodeId, marked->style(), marked->tags());
    mindMapActionToast(definition ? QStringLiteral("已标记为“") + definition->name + QStringLiteral("”")
                                  : QStringLiteral("已清除节点标记"));
}

// Keeps the editor's in-memory book in step with the marker configuration in the database.
void BookMindMapEditorWidget::shareMarkerJson(const QString& bookId, const QString& markerJson) {
    if (BookEditorLogic* editor = ServiceLocator::instance().find<BookEditorLogic>()) {
        // The editor may have moved on to another book by the time an awaited write is done; that
        // book must not receive these markers.
        if (editor->book().id.has_value() && editor->book().id.value() == bookId)
            editor->book().mindMapMarkerJson = markerJson;
    }
}

QCoro::Task<MindMapNodeMarkerConfig> BookMindMapEditorWidget::_createCustomMarker(QString name) {
    QPointer<BookMindMapEditorWidget> self(this);
    // Noted before the marker exists. If all five ids were chosen, the sixth would otherwise turn
    // the filter into 5 of 6 and leave the new marker out.
    const bool complete = _markerFilter == allMarkerFilterIds();
    // The naming rules first, so that a refused name never touches the database.
    (void)_markerConfig.addCustom(name, MindMapNodeMarker::nextCustomColor(_markerConfig));
    if (!_core->mindMap || _core->mindMap->bookId.isEmpty())
        throw std::runtime_error("书籍不存在");
    // Copied before the first await, because the page may hold another map, or none, when the
    // coroutine resumes.
    const QString bookId = _core->mindMap->bookId;
    // The stored configuration is the base, not the one read at load: a sync may have brought
    // markers meanwhile, and they must not be dropped.
    auto result = std::make_shared<std::optional<MindMapNodeMarkerConfig>>();
    // Carries the naming rule's message out of the transaction. The action then ends without
    // writing, and the message is thrown once the transaction has returned.
    auto refused = std::make_shared<std::optional<QString>>();
    auto action = [bookId, name, result, refused](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBook books(&txn);
        QCoro::Task<std::optional<BookEntity>> reading = books.findBook(bookId);
        const std::optional<BookEntity> book = co_await std::move(reading);
        if (!book)
            throw std::runtime_error("书籍不存在");
        const MindMapNodeMarkerConfig stored = MindMapNodeMarkerConfig::decode(book->mindMapMarkerJson);
        // The name passed against the page's configuration, but the stored one may contain markers
        // the page has not seen, so it is checked again against those.
        if (const auto message = stored.validateNewName(name)) {
            *refused = *message;
            co_return;
        }
        MindMapNodeMarkerConfig next = stored.addCustom(name, MindMapNodeMarker::nextCustomColor(stored));
        QCoro::Task<int> writing = books.updateMindMapMarkerJson(bookId, next.encode());
        co_await std::move(writing);
        *result = std::move(next);
    };
    QCoro::Task<bool> committing = TBBase::runTransaction(action);
    const bool committed = co_await std::move(committing);
    // Tested before the commit result: a refused name leaves the result empty too and would
    // otherwise be reported as a general failure.
    if (*refused)
        throw std::invalid_argument(refused->value().toStdString());
    if (!committed || !*result)
        throw std::runtime_error("创建失败，请重试");
    MindMapNodeMarkerConfig config = **result;
    shareMarkerJson(bookId, config.encode());
    if (self && self->_core->mindMap && self->_core->mindMap->bookId == bookId) {
        // The configuration must be in place before the filter is extended, as allMarkerFilterIds
        // reads it.
        self->_markerConfig = config;
        if (complete)
            self->_markerFilter = self->allMarkerFilterIds();
        self->redecorateMarkers();
        self->render();
    }
    // Returned even when the page has gone or changed books, because the marker is stored by then
    // and the dialog is waiting for the answer.
    co_return config;
}

// First half of a deletion: save, count the nodes that use the marker, then ask. The deletion
// itself starts from the dialog's confirmation.
QCoro::Task<void> BookMindMapEditorWidget::_requestDeleteCustomMarker(MindMapNodeMarkerDefinition definition) {
    if (!_core->mindMap || _core->mindMap->bookId.isEmpty())
        co_return;
    QPointer<BookMindMapEditorWidget> self(this);
    const QString bookId = _core->mindMap->bookId;
    try {
        // The count below reads the database, so markers set but not yet saved have to be written
        // first. If that fails, the question is not asked.
        QCoro::Task<void> flushing = _flushForExternalAction();
        co_await std::move(flushing);
    } catch (const std::exception& e) {
        // The failed save has shown its own toast.
        LogUtil::w(QStringLiteral("删除标记前保存失败: ") + QString::fromUtf8(e.what()));
        co_return;
    }
    if (!self)
        co_return;
    TBBookMindMap maps;
    QCoro::Task<qint64> counting = maps.countMarkerReferences(bookId, QSet<QString>{definition.id});
    const qint64 count = co_await std::move(counting);
    // The count may take a while; if the user has gone to another tab meanwhile, the dialog is not
    // opened over it.
    if (!self || !self->isVisible())
        co_return;
    CustomAlertDialog alert;
    alert.tag = QStringLiteral("mind-map-delete-marker-") + definition.id;
    alert.title = QStringLiteral("删除自定义标记");
    alert.content =
        count != 0
            ? QStringLiteral("“%1”已用于 %2 个节点。删除后，这些节点上的标记和强调样式会自动清除，是否继续？")
                  .arg(definition.name)
                  .arg(count)
            : QStringLiteral("删除“%1”后无法恢复，是否继续？").arg(definition.name);
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("删除");
    alert.dismissible = false;
    alert.onConfirm = [self, definition] {
        if (self)
            ErrorZone::spawn(self->_deleteCustomMarker(definition));
    };
    alert.show();
}

// Removes the marker from the book's configuration and from its maps, then reloads the page. It
// does not save pending edits itself; _requestDeleteCustomMarker has flushed them before asking.
QCoro::Task<void> BookMindMapEditorWidget::_deleteCustomMarker(MindMapNodeMarkerDefinition definition) {
    if (!_core->mindMap || _core->mindMap->bookId.isEmpty())
        co_return;
    QPointer<BookMindMapEditorWidget> self(this);
    const QString bookId = _core->mindMap->bookId;
    const QString markerId = definition.id;
    auto result = std::make_shared<std::optional<MindMapNodeMarkerConfig>>();
    // Deleted from what is stored now, so that markers a sync brought since the load stay.
    auto action = [bookId, markerId, result](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBBook books(&txn);
        QCoro::Task<std::optional<BookEntity>> reading = books.findBook(bookId);
        const std::optional<BookEntity> book = co_await std::move(reading);
        if (!book)
            throw std::runtime_error("书籍不存在");
        MindMapNodeMarkerConfig next =
            MindMapNodeMarkerConfig::decode(book->mindMapMarkerJson).deleteCustom(markerId);
        QCoro::Task<int> writing = books.updateMindMapMarkerJson(bookId, next.encode());
        co_await std::move(writing);
        // Done in the same transaction as the configuration, so that the two changes are stored
        // together or not at all. Otherwise nodes could keep a marker the book no longer defines.
        TBBookMindMap maps(&txn);
        QCoro::Task<int> clearing = maps.clearMarkersByBookId(bookId, QSet<QString>{markerId});
        co_await std::move(clearing);
        *result = std::move(next);
    };
    QCoro::Task<bool> committing = TBBase::runTransaction(action);
    const bool committed = co_await std::move(committing);
    // The result is set as the action's last step, so an empty one means the work did not run
    // through, whatever the commit reports.
    if (!committed || !*result) {
        mindMapActionToast(QStringLiteral("删除标记失败，请重试"));
        co_return;
    }
    const MindMapNodeMarkerConfig config = **result;
    shareMarkerJson(bookId, config.encode());
    // The event and the toast go out before the page is checked, because the stored data has
    // changed whether or not this page still exists.
    eventBus().fire(MindMapDataChangedEvent(bookId));
    mindMapActionToast(QStringLiteral("已删除“%1”，并清除相关节点标记").arg(definition.name));
    if (!self)
        co_return;
    _markerConfig = config;
    // If the deleted marker was the only one chosen, the filter would be left empty; it then goes
    // back to all markers.
    _markerFilter.remove(markerId);
    if (_markerFilter.isEmpty())
        _markerFilter = allMarkerFilterIds();
    // The transaction changed the stored maps beneath the page, so the map is read again instead
    // of patching the copy in memory.
    QCoro::Task<void> loading = _load();
    co_await std::move(loading);
}

// Takes over marker changes that were stored elsewhere since the page read them, without reloading
// the map.
QCoro::Task<void> BookMindMapEditorWidget::_refreshMarkerConfig() {
    if (!_core->mindMap || _core->mindMap->bookId.isEmpty())
        co_return;
    QPointer<BookMindMapEditorWidget> self(this);
    const QString bookId = _core->mindMap->bookId;
    TBBook books;
    QCoro::Task<std::optional<BookEntity>> reading = books.findBook(bookId);
    const std::optional<BookEntity> book = co_await std::move(reading);
    // self is tested first, since the members after it may not be read once the page has been
    // destroyed. The book is compared as well, in case another map was opened during the read.
    if (!self || !isVisible() || !_core->mindMap || _core->mindMap->bookId != bookId || !book)
        co_return;
    MindMapNodeMarkerConfig next = MindMapNodeMarkerConfig::decode(book->mindMapMarkerJson);
    // The encoded forms are compared, so an unchanged configuration causes no redecoration or
    // render.
    if (next.encode() == _markerConfig.encode())
        co_return;
    shareMarkerJson(bookId, book->mindMapMarkerJson);
    // Must be read before the configuration is replaced, to find out whether the filter covered
    // all of the old ids.
    const QSet<QString> oldAll = allMarkerFilterIds();
    const bool complete = _markerFilter == oldAll;
    _markerConfig = std::move(next);
    const QSet<QString> all = allMarkerFilterIds();
    // A complete filter grows with the new ids; a partial one just loses those that are gone. With
    // ids a, b, c becoming b, c, d, the choice {a, b} becomes {b}, while {a} would become empty
    // and is reset to all.
    QSet<QString> filter = complete ? all : (_markerFilter & all);
    _markerFilter = filter.isEmpty() ? all : filter;
    redecorateMarkers();
    render();
}

void BookMindMapEditorWidget::_showShortcutDialog() {
    BookMindMapShortcutDialog::show();
}

// Exports the map on screen, one export at a time. A user who is not signed in gets the login
// dialog instead and has to start the export again afterwards, since the dialog is spawned and not
// waited for.
QCoro::Task<void> BookMindMapEditorWidget::_exportImage() {
    if (!_controller || !_core->mindMap || _exporting || _syncing)
        co_return;
    QPointer<BookMindMapEditorWidget> self(this);
    // The raw pointer also identifies the map: isCurrent compares it with the page's controller,
    // so a reload that replaces the controller makes the running export out of date.
    mindmap::MindMapController* controller = _controller.get();
    const QString mapId = _core->mindMap->id.value();
    const QString title = _core->mindMap->title;
    // The same map in the same controller: an autosave meanwhile re-reads the row, which
    // changes nothing the image depends on.
    const auto isCurrent = [self, controller, mapId] {
        return self && self->_controller.get() == controller && self->_core->mindMap &&
               self->_core->mindMap->id.value() == mapId && !self->_syncing;
    };
    // Set before the refresh, which reads it to disable the button and show 导出中. The guard at the
    // top reads it too and turns away a second call.
    _exporting = true;
    refreshToolbar();
    // An error is held here until the flag has been reset; letting it escape directly would leave
    // the export button disabled.
    std::exception_ptr failure;
    try {
        if (isCurrent()) {
            if (!Account::instance().isLogin()) {
                mindMapActionToast(QStringLiteral("请先登录后导出脑图图片"));
                // The login dialog is a function supplied from elsewhere and may be unset, in
                // which case the toast is all that appears.
                if (BookMindMapImageExportUtil::loginDialog()) {
                    ErrorZone::spawn(
                        BookMindMapImageExportUtil::loginDialog()(BookMindMapImageExportUtil::loginTag));
                }
            } else {
                // The session number is read before the save begins and passed along, so it stands
                // for the session in which the export was started.
                const int generation = Account::instance().sessionGeneration();
                if (isCurrent()) {
                    // Text still being typed into a node is committed first, so that the image
                    // shows it.
                    controller->commitActiveNodeTopicEdit();
                    QCoro::Task<void> saving =
                        BookMindMapImageExportUtil::save(controller, isCurrent, generation, title);
                    co_await std::move(saving);
                }
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The page may have closed during the save; then there is no flag or toolbar left to reset.
    if (self) {
        self->_exporting = false;
        self->refreshToolbar();
    }
    if (failure)
        std::rethrow_exception(failure);
}
