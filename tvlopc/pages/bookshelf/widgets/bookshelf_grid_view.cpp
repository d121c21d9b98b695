#include "pages/bookshelf/widgets/bookshelf_grid_view.h"

#include "pages/bookshelf/widgets/book_list_item_widget.h"
#include "utils/theme_util.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace {

// The name under a card, one line with an ellipsis.
class NameLabel : public QWidget {
public:
    NameLabel(QString text, QWidget* parent) : QWidget(parent), _text(std::move(text)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont font;
        font.setPointSizeF(12);
        p.setFont(font);
        p.setPen(ThemeUtil::titleColor());
        p.drawText(rect(), Qt::AlignHCenter | Qt::AlignTop,
                   QFontMetrics(font).elidedText(_text, Qt::ElideRight, width()));
    }

private:
    QString _text;
};

class CreateTile : public QWidget {
public:
    std::function<void()> onClick;
    explicit CreateTile(QWidget* parent) : QWidget(parent) {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("createBookTile"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QImage add(QStringLiteral(":/assets/images/bookshelf/bookshelf_list_add.png"));
        if (ThemeUtil::isDarkMode()) {
            QPainter tint(&add);
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(add.rect(), ThemeUtil::disabledTextColor());
        }
        p.setPen(QPen(ThemeUtil::containerSeparatorColor(), 1, Qt::DashLine));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 9, 9);
        const QSize s = add.size().scaled(width() / 2, width() / 2, Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s), add);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick) {
            onClick();
        }
    }
};

QString nameOf(const BookshelfItem& item) {
    return std::visit([](const auto& v) { return v.name.value(); }, item);
}

} // namespace

BookshelfGridView::BookshelfGridView(QWidget* parent) : QScrollArea(parent), _content(new QWidget) {
    setObjectName(QStringLiteral("bookshelfGrid"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidget(_content);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    _content->setAutoFillBackground(false);
}

void BookshelfGridView::setItems(QList<BookshelfItem> items, bool createTile) {
    qDeleteAll(_cells);
    _cells.clear();
    delete _createTile;
    _createTile = nullptr;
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
        auto* cell = new QWidget(_content);
        auto* card = new BookListItemWidget(item, cell);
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
        new NameLabel(nameOf(item), cell);
        _cells.append(cell);
        cell->show(); // children added after the grid was shown stay hidden otherwise
    }
    relayout();
}

QList<BookListItemWidget*> BookshelfGridView::cards() const {
    QList<BookListItemWidget*> out;
    for (auto* cell : _cells) {
        out.append(cell->findChild<BookListItemWidget*>());
    }
    return out;
}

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
    const int rows = (static_cast<int>(all.size()) + m.columns - 1) / m.columns;
    for (int i = 0; i < all.size(); ++i) {
        const int column = i % m.columns;
        const int row = i / m.columns;
        const double x = m.spacing + column * (m.cardWidth + m.spacing);
        const double y = BookshelfGridMetrics::verticalInset + row * (m.cellHeight + BookshelfGridMetrics::rowSpacing);
        QWidget* w = all[i];
        if (w == _createTile) {
            w->setGeometry(QRectF(x, y, m.cardWidth, m.coverHeight).toRect());
            continue;
        }
        w->setGeometry(QRectF(x, y, m.cardWidth, m.cellHeight).toRect());
        const auto children = w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
        children[0]->setGeometry(QRectF(0, 0, m.cardWidth, m.coverHeight).toRect());
        children[1]->setGeometry(QRectF(0, m.coverHeight + 6, m.cardWidth, m.cellHeight - m.coverHeight - 6).toRect());
    }
    const double height = 2 * BookshelfGridMetrics::verticalInset + rows * m.cellHeight +
                          std::max(0, rows - 1) * BookshelfGridMetrics::rowSpacing;
    _content->resize(width, static_cast<int>(std::ceil(height)));
}
