/*
 * Shows the memo's visible tools as numbered rows and lets the user reorder them by dragging a
 * handle or pressing the up and down actions. Both ways end in _move, which works out the new full
 * order and passes it to _save; the reset button calls _save directly. _save shows the new order
 * first, stores it, and puts the old one back if storing fails. The saving and dragging flags
 * decide what can be pressed, and _rebuild turns them and _order into fresh widgets, so state has
 * to be set before _rebuild is called.
 */
#include "pages/memo/widgets/memo_toolbar_order_settings.h"

#include "pages/memo/models/memo_toolbar_config.h"
#include "pages/memo/widgets/memo_settings_rows.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
QFont memoOrderFont(const QFont& base, int px) {
    QFont f = base;
    f.setPixelSize(px);
    return f;
}

class MemoToolbarOrderHandle : public QWidget {
public:
    MemoToolbarOrderHandle(const QString& toolLabel, bool canDrag) : _canDrag(canDrag) {
        setObjectName(QStringLiteral("memoToolbarOrderHandle"));
        setFixedSize(44, 44);
        setAccessibleName(QStringLiteral("拖动调整") + toolLabel + QStringLiteral("顺序"));
        setCursor(canDrag ? Qt::OpenHandCursor : Qt::ArrowCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Rendered at the widget's pixel ratio so the icon stays sharp on scaled screens. An 18 px
        // icon in the 44 px handle is drawn at offset (44 - 18) / 2 = 13.
        const QImage icon =
            SvgAssetWidget::render(QStringLiteral("assets/svgs/toolbar_drag.svg"), QSizeF(18, 18),
                                   _canDrag ? ThemeUtil::subtitleColor() : ThemeUtil::placeholderColor(), devicePixelRatioF());
        p.drawImage(QPointF((width() - 18) / 2.0, (height() - 18) / 2.0), icon);
    }

private:
    bool _canDrag;
};

class MemoToolbarOrderRow : public QWidget {
public:
    // Whoever changes this on a row already on screen must also call update(), because paintEvent
    // reads it only when the row is repainted.
    bool dragged = false;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!dragged) return;
        QPainter p(this);
        p.fillRect(rect(), ThemeUtil::pageBgColor());
    }
};

// Looks the id up by a linear search. For an id outside the catalogue it returns nullptr, and
// _rebuild then shows the raw id as the row's label.
const MemoToolbarItem* memoOrderItem(const QString& id) {
    for (const MemoToolbarItem& item : MemoToolbarItem::all()) {
        if (item.id == id) return &item;
    }
    return nullptr;
}
} // namespace

// An empty onTap is the disabled state: it settles the cursor, focus policy and text colour here,
// so enabling a button means building a new one. The semantic label gives each row's action its
// own accessible name, such as "上移" followed by the tool's label; without one the visible text is
// used.
_TextAction::_TextAction(const QString& label, std::optional<QString> semanticLabel, std::function<void()> onTap,
                         QWidget* parent)
    : PressableWidget(parent), _label(label), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("memoTextAction"));
    setFixedSize(44, 44);
    setAccessibleName(semanticLabel.value_or(label));
    if (_onTap) setCursor(Qt::PointingHandCursor);
    setActionDisabled(!_onTap);
    PressControl::updateFocusPolicy(this, static_cast<bool>(_onTap));
}

void _TextAction::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(memoOrderFont(font(), 12));
    p.setPen(_onTap ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
    p.drawText(rect(), Qt::AlignCenter, _label);
}

void _TextAction::mouseReleaseEvent(QMouseEvent* e) {
    // A release outside the button does nothing, so a press can be abandoned by sliding off before
    // letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) press();
}

void _TextAction::press() {
    if (_onTap) {
        auto tap = _onTap; // the tap may rebuild the view that holds this button
        tap();
    }
}

MemoToolbarOrderSettings::MemoToolbarOrderSettings(std::function<void()> onDone, QWidget* parent)
    : QWidget(parent), _onDone(std::move(onDone)), _order(MemoToolbarConfig::orderedIds()) {
    setObjectName(QStringLiteral("MemoToolbarOrderSettings"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget();
    auto* hr = new QHBoxLayout(header);
    hr->setContentsMargins(20, 4, 8, 4);
    auto* title = new QLabel(QStringLiteral("调整顺序"));
    title->setFont(memoOrderFont(title->font(), 15));
    ThemeUtil::follow(title, [title] {
        QPalette pal = title->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        title->setPalette(pal);
    });
    hr->addWidget(title, 1);
    _done = nullptr;
    column->addWidget(header);
    // The empty widget is a placeholder that _rebuild swaps for the real rows. _rebuild needs both
    // _scroll and the header to be in place, so it is called last.
    _scroll = DialogFrame::transparentScroll(new QWidget());
    _scroll->setObjectName(QStringLiteral("memo-toolbar-order"));
    column->addWidget(_scroll, 1);
    _rebuild();
}

// A drag needs at least two visible rows, and none may start while a save or another drag is under
// way.
bool MemoToolbarOrderSettings::_canDrag() const {
    return !_saving && !_dragging && visibleIds().size() >= 2;
}

QStringList MemoToolbarOrderSettings::visibleIds() const {
    QStringList out;
    for (const QString& id : _order) {
        if (MemoToolbarConfig::isVisible(id)) out.append(id);
    }
    return out;
}

QWidget* MemoToolbarOrderSettings::rowAt(int i) const { return _rows.value(i); }
_TextAction* MemoToolbarOrderSettings::upAction(int i) const { return _ups.value(i); }
_TextAction* MemoToolbarOrderSettings::downAction(int i) const { return _downs.value(i); }
QWidget* MemoToolbarOrderSettings::handleAt(int i) const { return _handles.value(i); }

// Replaces the "完成" action and the whole scroll content from the current order and flags.
// Callbacks hold a QPointer to the view, so a tap that outlives it does nothing.
void MemoToolbarOrderSettings::_rebuild() {
    QPointer<MemoToolbarOrderSettings> self(this);
    const bool idle = !_saving && !_dragging;
    // The header's "完成" follows the flags too.
    if (_done) {
        // Hidden at once because deleteLater keeps the old action alive until control returns to
        // the event loop, and both would otherwise show in the header.
        _done->hide();
        _done->deleteLater();
    }
    _done = new _TextAction(QStringLiteral("完成"), std::nullopt, idle ? std::function<void()>([self] {
        if (self && self->_onDone) self->_onDone();
    }) : std::function<void()>());
    _done->setObjectName(QStringLiteral("memoToolbarOrderDone"));
    // Relies on the header being the first item of the view's layout, as the constructor adds it.
    static_cast<QHBoxLayout*>(layout()->itemAt(0)->widget()->layout())->addWidget(_done);

    const QStringList visible = visibleIds();
    const bool canDrag = _canDrag();
    auto* content = new QWidget();
    auto* col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 24);
    col->setSpacing(0);
    col->addWidget(new MemoSettingsNote(QStringLiteral("拖动右侧手柄或使用上移、下移。修改会自动保存，隐藏的工具保留位置。")));
    _rowsBox = new QWidget();
    auto* rowsCol = new QVBoxLayout(_rowsBox);
    rowsCol->setContentsMargins(0, 0, 0, 0);
    rowsCol->setSpacing(0);
    _rows.clear();
    _handles.clear();
    _ups.clear();
    _downs.clear();
    const int n = int(visible.size());
    for (int i = 0; i < n; ++i) {
        const MemoToolbarItem* item = memoOrderItem(visible[i]);
        const QString label = item ? item->label : visible[i];
        auto* row = new MemoToolbarOrderRow();
        row->setObjectName(visible[i]);
        row->dragged = _dragging && _dragIndex == i;
        row->setFixedHeight(rowHeight);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(20, 0, 8, 0);
        rl->setSpacing(4);
        auto* number = new QLabel(QString::number(i + 1));
        number->setObjectName(QStringLiteral("memoToolbarOrderNumber"));
        number->setFixedWidth(24);
        auto* name = new QLabel(label);
        name->setObjectName(QStringLiteral("memoToolbarOrderLabel"));
        name->setMinimumWidth(0);
        // Ignoring the label's size hint lets a long tool name shrink instead of pushing the
        // actions and the handle out of the row.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        for (QLabel* l : {number, name}) {
            l->setFont(memoOrderFont(l->font(), 14));
            ThemeUtil::follow(l, [l, number] {
                QPalette pal = l->palette();
                pal.setColor(QPalette::WindowText, l == number ? ThemeUtil::subtitleColor() : ThemeUtil::titleColor());
                l->setPalette(pal);
            });
        }
        rl->addWidget(number);
        rl->addWidget(name, 1);
        // The first row gets no up action and the last no down action. With three rows, row 0 can
        // only go down, row 2 can only go up (2 + 1 < 3 is false), and row 1 can do both.
        auto* up = new _TextAction(QStringLiteral("上移"), QStringLiteral("上移") + label,
                                   idle && i > 0 ? std::function<void()>([self, i] {
                                       if (self) ErrorZone::spawn(self->_move(i, i - 1));
                                   })
                                                 : std::function<void()>());
        auto* down = new _TextAction(QStringLiteral("下移"), QStringLiteral("下移") + label,
                                     idle && i + 1 < n ? std::function<void()>([self, i] {
                                         if (self) ErrorZone::spawn(self->_move(i, i + 1));
                                     })
                                                       : std::function<void()>());
        auto* handle = new MemoToolbarOrderHandle(label, canDrag);
        // The index counts visible rows, not places in _order, and holds until the next _rebuild.
        // eventFilter reads it to learn which row is being dragged.
        handle->setProperty("memoOrderRow", i);
        handle->installEventFilter(this);
        rl->addWidget(up);
        rl->addWidget(down);
        rl->addWidget(handle);
        rowsCol->addWidget(row);
        _rows.append(row);
        _ups.append(up);
        _downs.append(down);
        _handles.append(handle);
    }
    col->addWidget(_rowsBox);
    if (n == 0) col->addWidget(new MemoSettingsNote(QStringLiteral("请先在工具栏设置中开启需要的工具。")));
    // Compares the full order, hidden tools included, so reset can be available even when the
    // visible rows already look like the default.
    const bool canReset = idle && _order != MemoToolbarOrder::defaultOrder();
    auto* reset = new MemoSettingsReset(QStringLiteral("恢复默认顺序"), canReset ? std::function<void()>([self] {
        if (self) ErrorZone::spawn(self->_save(MemoToolbarOrder::defaultOrder(), true));
    }) : std::function<void()>());
    _reset = reset;
    col->addWidget(reset);
    col->addStretch(1);
    // The old rows may be running the click that led here: they go after it.
    const int position = _scroll->verticalScrollBar()->value();
    // The old content is taken out first because QScrollArea deletes its current widget
    // immediately when it is given another.
    if (QWidget* old = _scroll->takeWidget()) old->deleteLater();
    _content = content;
    DialogFrame::setScrollContent(_scroll, content);
    _scroll->verticalScrollBar()->setValue(position);
}

// Turns a y inside the rows box into a row index, limited to existing rows. With five rows of 48
// px, y = 100 gives 2, y = 300 gives 6 and is cut to 4, and a negative y gives 0.
int MemoToolbarOrderSettings::_slotAt(int rowsY) const {
    const int n = int(_rows.size());
    if (n == 0) return 0;
    return std::clamp(rowsY / rowHeight, 0, n - 1);
}

bool MemoToolbarOrderSettings::eventFilter(QObject* watched, QEvent* event) {
    auto* handle = qobject_cast<QWidget*>(watched);
    // _rebuild empties _handles before it removes the old rows, so late events from a replaced
    // handle no longer match and cannot disturb the new state.
    if (!handle || !_handles.contains(handle)) return QWidget::eventFilter(watched, event);
    const int row = handle->property("memoOrderRow").toInt();
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton && _canDrag()) {
            // The later checks ask only whether a pointer is set, so an id of 0 still counts as a
            // press in progress.
            _dragPointer = int(me->pointingDevice() ? me->pointingDevice()->uniqueId().numericId() : 0);
            _pressPoint = me->globalPosition().toPoint();
        }
        return true;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        // Small jitters do not start a drag: a move of (2, 1) has length 3 and is ignored, while
        // (3, 1) reaches 4 and starts it.
        if (_dragPointer && !_dragging && _canDrag() &&
            (me->globalPosition().toPoint() - _pressPoint).manhattanLength() >= 4) {
            // Drag start: every button and handle turns disabled until the drop.
            _dragIndex = row;
            _dragging = true;
            for (int i = 0; i < _rows.size(); ++i) {
                auto* r = static_cast<MemoToolbarOrderRow*>(_rows[i]);
                r->dragged = i == row;
                r->update();
            }
            for (QWidget* h : std::as_const(_handles)) h->setCursor(Qt::ClosedHandCursor);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (_dragging && _dragIndex) {
            // Mapping from global coordinates accounts for the scroll offset and the note above
            // the rows. Dropping row 1 at y = 150 gives 150 / 48 = 3, hence _move(1, 3).
            const QPoint inRows = _rowsBox->mapFromGlobal(me->globalPosition().toPoint());
            const int to = _slotAt(inRows.y());
            const int from = *_dragIndex;
            if (to != from) ErrorZone::spawn(_move(from, to));
            else _onDragEnd(from);
        } else {
            _dragPointer.reset();
        }
        return true;
    }
    case QEvent::TouchCancel:
    case QEvent::UngrabMouse:
        // An interrupted drag is dropped without storing anything. The guard avoids a needless
        // rebuild when nothing is in progress.
        if (_dragPointer || _dragging) _finishDrag();
        return false;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// Ends the drag only for a position that leaves the row where it was: for row 2 that is 2 or 3,
// while 5 returns early. Without a drag index it finishes in any case.
void MemoToolbarOrderSettings::_onDragEnd(int position) {
    if (_dragIndex && position != *_dragIndex && position != *_dragIndex + 1) return;
    _finishDrag();
}

void MemoToolbarOrderSettings::_finishDrag() {
    _dragging = false;
    _dragIndex.reset();
    _dragPointer.reset();
    _rebuild();
}

// Both indices count visible rows. The full order goes to moveVisible with the set of visible ids,
// so the result still covers the hidden tools. No member is touched after the await, since the
// view may be gone by then.
QCoro::Task<void> MemoToolbarOrderSettings::_move(int from, int to) {
    if (_saving) co_return;
    QSet<QString> visible;
    for (const QString& id : _order) {
        if (MemoToolbarConfig::isVisible(id)) visible.insert(id);
    }
    const QStringList moved = MemoToolbarOrder::moveVisible(_order, visible, from, to);
    // Nothing is stored for an unchanged order, but the drag state still has to be cleared or the
    // rows would stay locked.
    if (moved == _order) {
        _finishDrag();
        co_return;
    }
    QCoro::Task<void> saving = _save(moved);
    co_await saving;
}

// The order is taken by value so that the coroutine keeps its own copy while suspended.
QCoro::Task<void> MemoToolbarOrderSettings::_save(QStringList order, bool reset) {
    if (_saving) co_return;
    QPointer<MemoToolbarOrderSettings> self(this);
    // Kept for the rollback. As a second save is refused while one runs, this is the order from
    // just before this change.
    const QStringList previous = _order;
    _saving = true;
    _order = order;
    _rebuild();
    bool failed = false;
    try {
        if (reset) {
            QCoro::Task<void> storing = MemoToolbarConfig::resetOrder();
            co_await storing;
        } else {
            QCoro::Task<void> storing = MemoToolbarConfig::setOrder(order);
            co_await storing;
        }
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("保存备忘录工具栏顺序失败：") + QString::fromUtf8(e.what()));
        failed = true;
    }
    if (failed) {
        // The view can be closed during the await, so members are touched only while self is set.
        // The toast appears either way.
        if (self) _order = previous;
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("保存顺序失败，请重试")));
    }
    if (!self) co_return;
    _saving = false;
    _dragging = false;
    _dragIndex.reset();
    _dragPointer.reset();
    _rebuild();
}
