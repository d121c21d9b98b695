/*
 * Lays out, draws and hit-tests a wrapping set of filter chips and puts them above the row list of
 * the chosen outline filter. One rectangle computation serves height, painting and clicks, so the
 * three agree for a given width. A click does not alter the chips' own selection: it passes the
 * index to the menu logic, and refresh() is what brings the selection, the open chapter, the rows
 * and the scroll state back into the two child widgets.
 */
#include "pages/book/menu/book_menu_outline_list_widget.h"

#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/menu/book_menu_list_widget.h"
#include "utils/theme_util.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

BookMenuOutlineFilterChips::BookMenuOutlineFilterChips(EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _config(config) {
    setObjectName(QStringLiteral("bookMenuOutlineChips"));
    // Without tracking, move events arrive only while a button is held, so the hand cursor would
    // not appear on plain hovering.
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void BookMenuOutlineFilterChips::setTitles(const QStringList& titles) {
    if (_titles == titles) return;
    _titles = titles;
    // New titles can wrap into another number of rows, so the layout must ask for the height
    // again; a changed selection needs only a repaint.
    updateGeometry();
    update();
}

void BookMenuOutlineFilterChips::setSelectedIndex(int index) {
    if (_selected == index) return;
    _selected = index;
    update();
}

QFont BookMenuOutlineFilterChips::chipFont() const {
    QFont f = font();
    f.setPixelSize(11);
    return f;
}

// Starts a new row when the next chip would pass the width. In a width of 100, two chips 50 wide
// both land at x 0, the second at y 30, because 58 + 50 is over 100. The x > 0 test keeps a chip
// wider than the whole row from leaving an empty row above it.
QList<QRect> BookMenuOutlineFilterChips::chipRects(int width) const {
    const QFontMetrics fm(chipFont());
    QList<QRect> rects;
    int x = 0;
    int y = 0;
    for (const QString& title : _titles) {
        const int w = fm.horizontalAdvance(title) + 2 * chipPadding;
        if (x > 0 && x + w > width) {
            x = 0;
            y += chipHeight + spacing;
        }
        rects << QRect(x, y, w, chipHeight);
        x += w + spacing;
    }
    return rects;
}

int BookMenuOutlineFilterChips::chipAt(QPoint pos) const {
    const QList<QRect> rects = chipRects(width());
    for (int i = 0; i < rects.size(); ++i) {
        if (rects[i].contains(pos)) return i;
    }
    return -1;
}

// QRect::bottom() is top + height - 1, hence the + 1: two rows give 30 + 22 = 52. Without titles
// the height is 0.
int BookMenuOutlineFilterChips::heightForWidth(int width) const {
    const QList<QRect> rects = chipRects(width);
    return rects.isEmpty() ? 0 : rects.last().bottom() + 1;
}

QSize BookMenuOutlineFilterChips::sizeHint() const { return {220, heightForWidth(220)}; }
QSize BookMenuOutlineFilterChips::minimumSizeHint() const { return {0, chipHeight}; }

void BookMenuOutlineFilterChips::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(chipFont());
    const QColor hover = _config ? _config->chromeHoverColor() : ThemeUtil::containerSeparatorColor();
    const QColor secondary = _config ? _config->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
    const QList<QRect> rects = chipRects(width());
    for (int i = 0; i < rects.size(); ++i) {
        const bool selected = i == _selected;
        QPainterPath path;
        path.addRoundedRect(QRectF(rects[i]), 4, 4);
        p.fillPath(path, selected ? ThemeUtil::titleColor() : hover);
        p.setPen(selected ? ThemeUtil::containerColor() : secondary);
        p.drawText(rects[i], Qt::AlignCenter, _titles[i]);
    }
}

void BookMenuOutlineFilterChips::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int i = chipAt(e->position().toPoint());
    if (i >= 0 && _onSelect) _onSelect(i);
}

void BookMenuOutlineFilterChips::mouseMoveEvent(QMouseEvent* e) {
    setCursor(chipAt(e->position().toPoint()) >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void BookMenuOutlineFilterChips::leaveEvent(QEvent*) { unsetCursor(); }

BookMenuOutlineListWidget::BookMenuOutlineListWidget(BookMenuLogic* menu, EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _menu(menu) {
    setObjectName(QStringLiteral("bookMenuOutlineList"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* chipBox = new QWidget(this);
    auto* chipLayout = new QVBoxLayout(chipBox);
    chipLayout->setContentsMargins(15, 12, 15, 8);
    _chips = new BookMenuOutlineFilterChips(config, chipBox);
    chipLayout->addWidget(_chips);
    column->addWidget(chipBox);
    _list = new BookMenuListWidget(config, this);
    _list->setAccessibleName(QStringLiteral("大纲"));
    column->addWidget(_list, 1);
    _chips->setTitles(BookMenuLogic::outlineFilterTitles());
    _chips->setOnSelect([menu](int index) { menu->setOutlineSelectedIndex(index); });
}

void BookMenuOutlineListWidget::refresh() {
    _chips->setSelectedIndex(_menu->outlineSelectedIndex());
    _list->setActiveChapterId(_menu->activeChapterId());
    // The layout pointer is dereferenced unchecked, so the menu logic must have a layout by now.
    // The menu is also passed as owner of the scroll state, which lets the list stop writing to
    // that state once the menu is gone.
    _list->setModel(*_menu->outlineLayout(), &_menu->outlineScrollState(), _menu);
}
