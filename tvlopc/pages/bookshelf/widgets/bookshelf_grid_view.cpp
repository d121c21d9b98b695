/*
 * Builds the cells of the grid, places them, and runs the drag that reorders them. setItems and
 * appendItems fill _cells through addCell, then relayout computes _metrics from the viewport's
 * width and positions every widget; slotPosition and slotAt do the same grid arithmetic in
 * opposite directions. The event filter on each card turns press, move and release into the state
 * in _pressedIndex, _dragFrom and _dropIndex. A drag leaves _cells in its old order until
 * finishDrag, so meanwhile relayout works with a temporary order. The owner hears about the result
 * through the std::function members, each tested before it is called.
 */
#include "pages/bookshelf/widgets/bookshelf_grid_view.h"

#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "utils/theme_util.h"
#include "widget/press_control.h"

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>
#include <utility>
#include <QPainter>
#include <QScrollBar>

namespace {

// The text under a card, one line with an ellipsis.
class NameLabel : public QWidget {
public:
    NameLabel(QString text, bool subtitle, int pixelSize, Qt::Alignment alignment, QWidget* parent)
        : QWidget(parent), _text(std::move(text)), _subtitle(subtitle), _pixelSize(pixelSize), _alignment(alignment) {
        setObjectName(QStringLiteral("cellCaption"));
        setAccessibleName(_text);
        // Mouse events over the caption go to the cell beneath, so a press there never starts a
        // drag: only cards carry the event filter.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont font;
        // A size of 0 means "no pixel size given"; addCell passes it when no caption text function
        // is set.
        if (_pixelSize > 0) {
            font.setPixelSize(_pixelSize);
        } else {
            font.setPointSizeF(12);
        }
        p.setFont(font);
        p.setPen(_subtitle ? ThemeUtil::subtitleColor() : ThemeUtil::titleColor());
        // Elided at paint time with the font just set and the current width, so a resized cell
        // needs no extra step to shorten the text again.
        p.drawText(rect(), _alignment | Qt::AlignTop, QFontMetrics(font).elidedText(_text, Qt::ElideRight, width()));
    }

private:
    QString _text;
    bool _subtitle;
    int _pixelSize;
    Qt::Alignment _alignment;
};

// The add sign of the create tile, read once and by the PNG reader alone: an auto-detected
// read loads every installed image plugin and its libraries, which the first window does not
// otherwise need.
const QImage& createTileSign() {
    static const QImage sign = [] {
        QImageReader reader(QStringLiteral(":/assets/images/bookshelf/bookshelf_list_add.png"), "png");
        reader.setAutoDetectImageFormat(false);
        return reader.read();
    }();
    return sign;
}

// A dashed, rounded frame with the add sign in its middle. A left release inside it and press()
// both end in onClick, which setItems connects to the grid's onCreateClicked.
class CreateTile : public PressableWidget {
public:
    std::function<void()> onClick;
    explicit CreateTile(QWidget* parent) : PressableWidget(parent) {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("createBookTile"));
        // Named as the page menu names the same action.
        setAccessibleName(QStringLiteral("新建书籍"));
        PressControl::updateFocusPolicy(this, true);
    }
    bool canPress() const override { return static_cast<bool>(onClick); }
    void press() override {
        if (onClick) onClick();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A shared copy: painting on it detaches it, so the cached sign keeps its own colours for
        // the next paint in light mode.
        QImage add = createTileSign();
        if (ThemeUtil::isDarkMode()) {
            QPainter tint(&add);
            // SourceIn keeps the sign's alpha and replaces its colour, so the fill takes the shape
            // of the sign instead of covering the whole rectangle.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(add.rect(), ThemeUtil::disabledTextColor());
        }
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1, Qt::DashLine));
        // Inset by a pixel, since the pen is centred on the path and its outer half would be cut
        // off at the widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        // The sign fits a square of half the tile's width: a tile 120 wide gives it at most 60 by
        // 60, centred both ways.
        const QSize s = add.size().scaled(width() / 2, width() / 2, Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), add);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Sliding off the tile before letting go cancels the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) {
            onClick();
        }
    }
};

// Book and group both have a name with value(), so one generic visitor serves both alternatives.
QString nameOf(const BookshelfItem& item) {
    return std::visit([](const auto& v) { return v.name.value(); }, item);
}

} // namespace

BookshelfGridView::BookshelfGridView(QWidget* parent) : QScrollArea(parent), _content(new QWidget) {
    setObjectName(QStringLiteral("bookshelfGrid"));
    // The cards are the Tab stops; the area scrolls to the one that takes the focus.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // setWidget hands _content to the scroll area, which then owns it and also filters its events;
    // eventFilter relies on that to paint the drop gap.
    setWidget(_content);
    // The content's size is set by relayout alone; a resizable widget would be stretched by the
    // scroll area instead.
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    // Must follow setWidget, which switches the content's background filling on.
    _content->setAutoFillBackground(false);
}

// The prefix keeps a book and a group with equal ids apart. The key doubles as the cell's object
// name, which lets cellOf and the focus handover find the same item again after a rebuild.
QString BookshelfGridView::keyOf(const BookshelfItem& item) {
    if (const auto* book = std::get_if<BookEntity>(&item)) {
        return QStringLiteral("book:") + book->id.value();
    }
    return QStringLiteral("group:") + std::get<GroupEntity>(item).id.value();
}

QWidget* BookshelfGridView::cellOf(const QString& key) const {
    for (QWidget* cell : _cells) {
        if (cell->objectName() == key) {
            return cell;
        }
    }
    return nullptr;
}

void BookshelfGridView::setItems(QList<BookshelfItem> items, bool createTile) {
    // Ends a running drag without a drop: neither onReorder nor onDragEnded is called, and
    // _dragFrom no longer points into the list about to be replaced.
    if (isDragging()) {
        finishDrag(false);
    }
    _pressedIndex = -1;
    // The old views go only once the new ones stand: a focused card or tile hands the keyboard
    // to its new self (the same book or group, the new tile), never to nothing.
    const QList<QWidget*> oldCells = std::exchange(_cells, {});
    // Both members are emptied before the new widgets are made, so relayout and cellOf below see
    // only new ones while the old are still children of _content.
    QWidget* oldTile = std::exchange(_createTile, nullptr);
    QWidget* focused = QApplication::focusWidget();
    QString focusedKey;
    if (focused && oldTile && (focused == oldTile || oldTile->isAncestorOf(focused))) {
        focusedKey = QStringLiteral("createTile");
    } else if (focused) {
        for (QWidget* cell : oldCells) {
            if (cell->isAncestorOf(focused)) focusedKey = cell->objectName();
        }
    }
    if (createTile) {
        auto* tile = new CreateTile(_content);
        tile->onClick = [this] {
            if (onCreateClicked) {
                onCreateClicked();
            }
        };
        _createTile = tile;
        tile->show();
    }
    for (const auto& item : items) {
        addCell(item);
    }
    relayout();
    if (!focusedKey.isEmpty()) {
        QWidget* next = focusedKey == QLatin1String("createTile") ? _createTile : nullptr;
        if (QWidget* cell = next ? nullptr : cellOf(focusedKey)) next = cell->findChild<BookListItemWidget*>();
        // The item that had the focus may be gone from the new list. The tile is next in line,
        // then the first card; an empty grid without a tile leaves next null.
        if (!next) next = _createTile ? _createTile : !_cells.isEmpty() ? _cells.first()->findChild<BookListItemWidget*>() : nullptr;
        if (next) next->setFocus(Qt::OtherFocusReason);
    }
    qDeleteAll(oldCells);
    delete oldTile;
}

// New cells go behind the last one, so the indexes held by a press or a running drag stay valid.
void BookshelfGridView::appendItems(const QList<BookshelfItem>& items) {
    for (const auto& item : items) {
        addCell(item);
    }
    relayout();
}

void BookshelfGridView::addCell(const BookshelfItem& item) {
    auto* cell = new QWidget(_content);
    // Created before the caption on purpose: relayout tells the two apart by child order, the card
    // as children[0] and the caption as children[1].
    auto* card = new BookListItemWidget(item, cell);
    // The item is captured by value, while onItemClicked is looked up at click time, so the
    // handler may be set or replaced after the cells exist.
    card->onClick = [this, item] {
        if (onItemClicked) {
            onItemClicked(item);
        }
    };
    card->onContextMenu = [this, item](QPoint pos) {
        if (onItemMenu) {
            onItemMenu(item, pos);
        }
    };
    cell->setObjectName(keyOf(item));
    // The grid sees the card's mouse events before the card does and can keep a drag's release
    // from it.
    card->installEventFilter(this);
    const QString caption = _caption.text ? _caption.text(item) : nameOf(item);
    // The default keeps the shelf's point size; set captions give a pixel size.
    new NameLabel(caption, _caption.subtitle, _caption.text ? _caption.pixelSize : 0, _caption.alignment, cell);
    _cells.append(cell);
    cell->show(); // children added after the grid was shown stay hidden otherwise
}

QList<BookListItemWidget*> BookshelfGridView::cards() const {
    QList<BookListItemWidget*> out;
    for (auto* cell : _cells) {
        out.append(cell->findChild<BookListItemWidget*>());
    }
    return out;
}

// Also runs when the vertical scroll bar appears or goes, because that changes the viewport's
// width and with it the metrics.
void BookshelfGridView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    relayout();
}

void BookshelfGridView::relayout() {
    const int width = viewport()->width();
    _metrics = BookshelfGridLayout::compute(width);
    const auto& m = _metrics;
    QList<QWidget*> all;
    if (_createTile) {
        all.append(_createTile);
    }
    all.append(_cells);
    // Division rounded up: 9 widgets in 4 columns give (9 + 3) / 4 = 3 rows.
    const int rows = (static_cast<int>(all.size()) + m.columns - 1) / m.columns;
    // While dragging, the other cards stand in the order the drop would give, leaving the
    // landing slot empty; the dragged cell follows the pointer.
    if (isDragging()) {
        // With a tile T and cells A B C D, dragging A (_dragFrom 0) to _dropIndex 2 removes A and
        // inserts it at 1 + 2, giving T B C A D. Only this local list changes.
        QWidget* dragged = _cells[_dragFrom];
        all.removeOne(dragged);
        all.insert((_createTile ? 1 : 0) + _dropIndex, dragged);
    }
    for (int i = 0; i < all.size(); ++i) {
        const QPointF at = slotPosition(i);
        QWidget* w = all[i];
        if (w == _createTile) {
            // The tile has no caption, so it is as high as a cover and not as a whole cell.
            w->setGeometry(QRectF(at.x(), at.y(), m.cardWidth, m.coverHeight).toRect());
            continue;
        }
        const bool isDragged = isDragging() && w == _cells[_dragFrom];
        if (!isDragged) {
            w->setGeometry(QRectF(at.x(), at.y(), m.cardWidth, m.cellHeight).toRect());
        } else {
            // Only the size is set here; its position belongs to the mouse move handling.
            w->resize(QSizeF(m.cardWidth, m.cellHeight).toSize());
        }
        const auto children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        children[0]->setGeometry(QRectF(0, 0, m.cardWidth, m.coverHeight).toRect());
        children[1]->setGeometry(QRectF(0, m.coverHeight + 6, m.cardWidth, m.cellHeight - m.coverHeight - 6).toRect());
    }
    // Three rows take three cell heights and two gaps between them. The max keeps an empty grid,
    // with 0 rows, from subtracting a gap.
    const double height = 2 * BookshelfGridMetrics::verticalInset + rows * m.cellHeight +
                          std::max(0, rows - 1) * BookshelfGridMetrics::rowSpacing;
    _content->resize(width, static_cast<int>(std::ceil(height)));
}

// Takes a visual index in which the create tile, if present, is 0. In 4 columns index 6 is column
// 2 of row 1. The spacing also stands before the first column.
QPointF BookshelfGridView::slotPosition(int index) const {
    const auto& m = _metrics;
    const int column = index % m.columns;
    const int row = index / m.columns;
    return {m.spacing + column * (m.cardWidth + m.spacing),
            BookshelfGridMetrics::verticalInset + row * (m.cellHeight + BookshelfGridMetrics::rowSpacing)};
}

// The reverse of slotPosition, but the result is an index into _cells, without the tile. With 4
// columns and a tile, row 1 and column 2 give 1 * 4 + 2 - 1 = 5; a point over the tile gives -1,
// which is clamped to 0.
int BookshelfGridView::slotAt(QPointF contentPos) const {
    const auto& m = _metrics;
    const int offset = _createTile ? 1 : 0;
    const double columnWidth = m.cardWidth + m.spacing;
    // Shifting by half a spacing puts the border between two columns in the middle of their gap.
    const int column = std::clamp(static_cast<int>(std::floor((contentPos.x() - m.spacing / 2) / columnWidth)), 0,
                                  m.columns - 1);
    const int row = std::max(0, static_cast<int>(std::floor((contentPos.y() - BookshelfGridMetrics::verticalInset) /
                                                            (m.cellHeight + BookshelfGridMetrics::rowSpacing))));
    const int slot = row * m.columns + column - offset;
    // The inner max keeps the upper bound from falling below 0 when there are no cells; std::clamp
    // is undefined for crossed bounds.
    return std::clamp(slot, 0, std::max(0, static_cast<int>(_cells.size()) - 1));
}

// Returning false lets the card handle the event too; returning true keeps it from the card.
// Presses and plain clicks therefore reach the card, a drag's moves and release do not.
bool BookshelfGridView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _content && event->type() == QEvent::Paint && isDragging()) {
        // The gap where the dragged card would land.
        QPainter p(_content);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1.5, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        const QPointF at = slotPosition((_createTile ? 1 : 0) + _dropIndex);
        p.drawRoundedRect(QRectF(at, QSizeF(_metrics.cardWidth, _metrics.coverHeight)).adjusted(1, 1, -2, -2), 9, 9);
        return true;
    }
    // Only the cards' own events: the scroll area also watches its content widget.
    auto* card = qobject_cast<BookListItemWidget*>(watched);
    // Looking the parent up in _cells leaves out cards of a replaced list and guarantees that
    // indexOf below finds an index.
    if (!_reorderable || !card || !_cells.contains(card->parentWidget())) {
        return QScrollArea::eventFilter(watched, event);
    }
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
        return QScrollArea::eventFilter(watched, event);
    }
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress) {
        if (mouse->button() == Qt::LeftButton) {
            _pressedIndex = static_cast<int>(_cells.indexOf(card->parentWidget()));
            // Kept in global coordinates, because the card itself moves under the pointer during
            // the drag.
            _pressGlobal = global;
        }
        return false;
    }
    if (type == QEvent::MouseMove) {
        if (!isDragging()) {
            // A drag needs a recorded left press, the button still down, drags enabled and enough
            // distance. Until then the move stays with the card.
            if (_pressedIndex < 0 || !(mouse->buttons() & Qt::LeftButton) || !_dragEnabled ||
                (global - _pressGlobal).manhattanLength() < QApplication::startDragDistance()) {
                return false;
            }
            QWidget* cell = _cells[_pressedIndex];
            // Set before onDragStarted, so that the handler sees isDragging() as true, and a
            // setItems call inside it clears the state again, which the check after the call
            // notices.
            _dragFrom = _pressedIndex;
            _dropIndex = _pressedIndex;
            // Distance from the cell's corner to the point of the press, not to the present
            // pointer, so the card stays held where it was grabbed.
            _grabOffset = QPointF(_content->mapFromGlobal(_pressGlobal)) - QPointF(cell->pos());
            cell->raise();
            if (onDragStarted) {
                onDragStarted();
            }
            if (!isDragging()) {
                return true; // the grid was rebuilt meanwhile
            }
        }
        const QPointF pointer = _content->mapFromGlobal(global);
        QWidget* cell = _cells[_dragFrom];
        cell->move((pointer - _grabOffset).toPoint());
        // The middle of the dragged cover decides the slot, so the result does not depend on where
        // the card was grabbed.
        const QPointF centre = pointer - _grabOffset + QPointF(_metrics.cardWidth / 2, _metrics.coverHeight / 2);
        const int target = slotAt(centre);
        if (target != _dropIndex) {
            _dropIndex = target;
            relayout();
        }
        _content->update();
        return true;
    }
    // Release.
    if (mouse->button() != Qt::LeftButton) {
        return false;
    }
    _pressedIndex = -1;
    if (!isDragging()) {
        return false; // a plain click
    }
    finishDrag(true);
    return true;
}

// Shared end of a drag, for a drop and for a rebuild. The move gives the order relayout was
// already showing: A B C D with 0 to 2 becomes B C A D.
void BookshelfGridView::finishDrag(bool drop) {
    const int from = _dragFrom;
    const int to = _dropIndex;
    if (from >= 0 && from < _cells.size() && to != from) {
        _cells.move(from, to);
    }
    // Cleared before relayout, so that the dragged cell is put into its slot like any other.
    _dragFrom = -1;
    _dropIndex = -1;
    relayout();
    _content->update();
    if (!drop) {
        return;
    }
    // After the release has been handled (the handlers may rebuild the grid, deleting the
    // card that got it); the new order first, then the end of the drag, so that a refresh the
    // end releases sees the save the drop started.
    QMetaObject::invokeMethod(
        this,
        [this, from, to] {
            if (to != from && onReorder) {
                onReorder(from, to);
            }
            if (onDragEnded) {
                onDragEnded();
            }
        },
        Qt::QueuedConnection);
}
