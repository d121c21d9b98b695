/*
 * Supplies the parts of a sortable character list: a row with its handle, a list area that shows
 * one of three pages, a driver for dragging and a queue for saving. The driver gives
 * DragReorderList numeric keys for string ids and holds two orders, the one last set and the one
 * on screen; a drag changes the second, and the drop reports the change as two indices. The queue
 * does not depend on the driver and runs saves one after the other.
 */
#include "pages/book/characters/widgets/character_reorder_kit.h"

#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"
#include "widget/dialog_frame.h"
#include "widget/svg_asset_widget.h"

#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

CharacterReorderRow::CharacterReorderRow(bool separator, QWidget* parent)
    : QWidget(parent), _separator(separator) {
    setFixedHeight(rowHeight);
}

void CharacterReorderRow::paintEvent(QPaintEvent*) {
    // The slot of a row being dragged stays empty.
    if (!_separator || property("dragSlot").toBool()) {
        return;
    }
    QPainter p(this);
    p.fillRect(QRect(0, height() - 1, width(), 1), ThemeUtil::containerSeparatorColor());
}

namespace {

// The handle paints its icon itself: a list of thousands of rows stays light.
class CrkDragHandle : public QWidget {
public:
    CrkDragHandle(int width, QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("characterDragHandle"));
        setFixedSize(width, CharacterReorderRow::rowHeight);
        setAccessibleName(QStringLiteral("拖动排序"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        static const QString asset = QStringLiteral("assets/svgs/reorder.svg");
        const double w = 18;
        const QSizeF size(w, SvgAssetWidget::heightFor(asset, w));
        const QImage icon = SvgAssetWidget::render(asset, size, ThemeUtil::mutedTextColor(), devicePixelRatioF());
        QPainter p(this);
        p.drawImage(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), icon);
    }
};

} // namespace

QWidget* characterDragHandle(int width, QWidget* parent) {
    return new CrkDragHandle(width, parent);
}

namespace {

class CrkBorderedBox : public QWidget {
public:
    explicit CrkBorderedBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1));
        p.setBrush(Qt::NoBrush);
        // A 1 px pen is centred on its path; inset by half a pixel, the straight sides fill
        // exactly the outermost pixels instead of being half cut off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    }
};

} // namespace

QLabel* characterDialogHint(const QString& text, QWidget* parent) {
    auto* hint = DialogFrame::themedLabel(text, 12, parent, [] { return ThemeUtil::mutedTextColor(); });
    hint->setObjectName(QStringLiteral("characterDialogHint"));
    hint->setWordWrap(true);
    return hint;
}

// The first page added to a QStackedLayout becomes current, so the area starts on the spinner
// until another page is asked for. content must not be null; it becomes a child of the box and is
// deleted with it.
CharacterListArea::CharacterListArea(const QString& emptyText, QWidget* content, QWidget* parent)
    : QWidget(parent), _stack(new QStackedLayout(this)) {
    _spinner = new QWidget(this);
    auto* spinnerColumn = new QVBoxLayout(_spinner);
    HudSpinnerStyle style;
    const QColor muted = ThemeUtil::mutedTextColor();
    style.stroke = 2;
    style.size = 22;
    style.arc = [muted] { return muted; };
    style.track = [muted] {
        QColor faint = muted;
        faint.setAlpha(70);
        return faint;
    };
    auto* spinner = new HudSpinner(_spinner, std::move(style));
    spinner->setObjectName(QStringLiteral("characterLoadingSpinner"));
    spinner->setFixedSize(22, 22);
    spinnerColumn->addWidget(spinner, 0, Qt::AlignCenter);
    _stack->addWidget(_spinner);

    auto* empty = DialogFrame::themedLabel(emptyText, 13, this, [] { return ThemeUtil::mutedTextColor(); });
    empty->setObjectName(QStringLiteral("characterEmptyText"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setWordWrap(true);
    _empty = empty;
    _stack->addWidget(_empty);

    _box = new CrkBorderedBox(this);
    _box->setObjectName(QStringLiteral("characterBorderedBox"));
    auto* boxColumn = new QVBoxLayout(_box);
    // The border stays clear of the rows' hover fill.
    boxColumn->setContentsMargins(1, 1, 1, 1);
    boxColumn->setSpacing(0);
    content->setParent(_box);
    boxColumn->addWidget(content);
    _stack->addWidget(_box);
}

void CharacterListArea::showLoading() {
    _stack->setCurrentWidget(_spinner);
}

void CharacterListArea::showEmpty() {
    _stack->setCurrentWidget(_empty);
}

void CharacterListArea::showContent() {
    _stack->setCurrentWidget(_box);
}

// ---- CharacterReorderDriver ------------------------------------------------------------------

CharacterReorderDriver::CharacterReorderDriver(DragReorderList* list, BuildRow buildRow, Reorder onReorder)
    : _list(list), _buildRow(std::move(buildRow)), _onReorder(std::move(onReorder)) {
    // The dragged row is drawn as it is, on nothing: no lifted shadow or tint.
    _list->setDragFill(Qt::transparent);
    // Only _shown changes during a drag: with a, b, c shown, moving a onto c gives b, c, a. False
    // tells the list that nothing moved, as when an id is no longer shown.
    _list->setOnMove([this](quint64 dragged, quint64 target) {
        const QString draggedId = _keys.key(dragged);
        const QString targetId = _keys.key(target);
        const qsizetype from = _shown.indexOf(draggedId);
        const qsizetype to = _shown.indexOf(targetId);
        if (from < 0 || to < 0 || from == to) {
            return false;
        }
        QStringList order = _shown;
        order.move(from, to);
        showOrder(order);
        return true;
    });
    // from is the row's place in _ids, to its place in _shown, so taking a to the end of a, b, c
    // reports 0 and 2 however many moves lay between. A row dropped where it began reports equal
    // indices. _ids stays as it was until setIds is called.
    _list->setOnDrop([this](quint64 dragged) {
        const QString id = _keys.key(dragged);
        const qsizetype from = _ids.indexOf(id);
        const qsizetype to = _shown.indexOf(id);
        if (from < 0 || to < 0) {
            return;
        }
        // A copy: the callback may replace this driver's lists.
        const Reorder reorder = _onReorder;
        reorder(static_cast<int>(from), static_cast<int>(to));
    });
}

CharacterReorderDriver::~CharacterReorderDriver() {
    // The handlers capture this driver, and the list may outlive it; left in place, they would let
    // a later drag call into a deleted object.
    if (_list) {
        _list->setOnMove({});
        _list->setOnDrop({});
    }
}

// One id keeps one key for the driver's lifetime, so a rebuilt row can be matched with the one
// before it. Ids have to be unique: two equal ones would share a key.
quint64 CharacterReorderDriver::keyOf(const QString& id) {
    auto it = _keys.constFind(id);
    if (it != _keys.constEnd()) {
        return *it;
    }
    const quint64 key = _nextKey++;
    _keys.insert(id, key);
    return key;
}

void CharacterReorderDriver::setIds(const QStringList& ids) {
    _ids = ids;
    showOrder(ids);
}

void CharacterReorderDriver::showOrder(const QStringList& order) {
    _shown = order;
    if (!_list) {
        return;
    }
    QList<DragReorderRow> rows;
    rows.reserve(order.size());
    for (qsizetype i = 0; i < order.size(); ++i) {
        // The builder runs again for every row on each move, and any key it sets is overwritten
        // below.
        DragReorderRow row = _buildRow(order[i], static_cast<int>(i), i + 1 == order.size());
        row.key = keyOf(order[i]);
        rows.append(row);
    }
    _list->setRows(rows);
}

// ---- CharacterSaveQueue --------------------------------------------------------------------

CharacterSaveQueue::CharacterSaveQueue() : _state(std::make_shared<State>()) {}

bool CharacterSaveQueue::isBusy() const {
    return _state->running || !_state->waiting.empty();
}

// Starts drain only if none is running; a running one picks the new save up in its loop. A QCoro
// task runs at once up to its first suspension, so running is already set when a second enqueue
// follows.
void CharacterSaveQueue::enqueue(Save save) {
    _state->waiting.push_back(std::move(save));
    if (!_state->running) {
        ErrorZone::spawn(drain(_state));
    }
}

// Holds its own reference to the state, so saves already queued can still run after the queue
// object is destroyed.
QCoro::Task<void> CharacterSaveQueue::drain(std::shared_ptr<State> state) {
    state->running = true;
    while (!state->waiting.empty()) {
        // The local copy keeps the callable, and whatever it captured, alive while its task is
        // suspended.
        const Save save = state->waiting.front();
        state->waiting.pop_front();
        bool committed = false;
        try {
            QCoro::Task<bool> running = save();
            committed = co_await std::move(running);
        } catch (...) {
            // Has to be reset before the rethrow, or no later enqueue would start a drain. The
            // waiting saves are dropped.
            state->running = false;
            state->waiting.clear();
            throw;
        }
        if (!committed) {
            // A save that reports false cancels the ones waiting behind it: of A, B and C, with B
            // not committed, C does not run. Saves added later run as usual.
            state->waiting.clear();
        }
    }
    state->running = false;
}
