#pragma once
// The card of every bookshelf grid: a book as its cover, a group as a mosaic of its first
// four covers. Hovering a book card lays the statistics veil over it.
#include "pages/bookshelf/logics/bookshelf_logic.h"
#include "widget/press_control.h"

#include <QList>
#include <QRectF>

#include <QWidget>
#include <functional>

class QPainter;

namespace BookCoverPainter {
// The cover picture (an image file under tvlo_images/ or the preset), filling rect; the
// vertical title and author only for a preset cover when withTitles is set.
void paintCover(QPainter& p, const QRectF& rect, const BookEntity& book, bool withTitles);
struct VerticalCell {
    QString text;
    QRectF rect;
};
// Where vertical text goes: one character per row, a space as a short gap, a new column when
// the next character would pass columnHeight; columns advance left to right, or right to left.
QList<VerticalCell> verticalTextCells(const QString& text, QPointF start, double columnHeight, const QFont& font,
                                      bool rightToLeft);
// Vertical text laid out as above, in the preset's colour and shadows.
void paintVerticalText(QPainter& p, const QString& text, QPointF start, double columnHeight, const QFont& font,
                       const QString& preset, bool rightToLeft);
void paintStatistics(QPainter& p, const QRectF& rect, const BookEntity& book, QColor veil);

// The edit dialog's preview texts on a preset cover of `size`: the author's columns from the
// right, the whole title's from the left. Texts whose 120-high columns would run into each
// other take the cover's height, then the title (last the author) a smaller size, until the
// title's columns end before the author's.
struct PreviewTexts {
    QFont titleFont;
    double titleColumnHeight = 0;
    QList<VerticalCell> title;
    QFont authorFont;
    double authorColumnHeight = 0;
    QList<VerticalCell> author;
};
PreviewTexts previewTexts(const QString& title, const QString& author, QSizeF size);
} // namespace BookCoverPainter

class BookListItemWidget : public PressableWidget {
    Q_OBJECT
public:
    explicit BookListItemWidget(BookshelfItem item, QWidget* parent = nullptr);
    const BookshelfItem& item() const { return _item; }
    bool isBook() const { return _item.index() == 0; }
    bool isHovering() const { return _hovering; }

    std::function<void()> onClick;
    std::function<void(QPoint globalPos)> onContextMenu;
    // The black veil under the hover statistics (the trash page darkens more).
    void setVeilOpacity(double opacity) { _veilOpacity = opacity; }
    double veilOpacity() const { return _veilOpacity; }
    // Painted over the card, inside its rounded clip (the batch page's selection mark).
    std::function<void(QPainter& painter, const QRectF& cardRect)> overlayPainter;

    // A card is a control: Enter or Space opens it, the Menu key opens its menu.
    bool canPress() const override { return static_cast<bool>(onClick); }
    void press() override;
    bool canShowMenu() const override { return static_cast<bool>(onContextMenu); }
    void showMenu() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    BookshelfItem _item;
    bool _hovering = false;
    double _veilOpacity = 0.25;
};
