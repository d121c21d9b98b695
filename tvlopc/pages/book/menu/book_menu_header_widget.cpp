/*
 * Draws a strip of scrollable tabs and two icon buttons above a divider. The bar paints the labels
 * itself and lays a button over each one; painting, hit testing and button placement all take
 * their positions from the same tab rectangles. Scroll changes pass through one method that limits
 * the offset and moves the buttons along. Taps are reported through callbacks, and the owner sets
 * the current tab.
 */
#include "pages/book/menu/book_menu_header_widget.h"

#include "pages/book/logics/editor_config_logic.h"
#include "utils/theme_util.h"
#include "widget/choice_group.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"
#include "widget/svg_asset_widget.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

BookMenuTabBar::BookMenuTabBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("bookMenuTabBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The hand shows over the tabs' own press areas, not between them where a press does nothing.
}

void BookMenuTabBar::setTitles(const QStringList& titles) {
    if (_titles == titles) return;
    _titles = titles;
    // The old buttons are deleted at once, so pointers obtained earlier from tabButton() end here.
    // Equal titles return above and keep them.
    delete _group;
    qDeleteAll(_buttons);
    _buttons.clear();
    _group = new ChoiceGroup(this, ChoiceGroup::Kind::tabs);
    for (int i = 0; i < _titles.size(); ++i) {
        auto* b = new MouseHover(this);
        b->setObjectName(QStringLiteral("bookMenuTab%1").arg(i));
        b->setAccessibleName(_titles.at(i));
        b->setOnTap([this, i](QWidget*, QPoint) {
            if (_onSelect) _onSelect(i);
        });
        b->installEventFilter(this);
        // _current outlives a change of titles and may have been set before there were any
        // buttons.
        _group->add(b, i == _current);
        b->show();
        _buttons << b;
    }
    // Not a no-op: it limits the old offset to the new content width and gives the new buttons
    // their geometry.
    setScroll(_scroll);
    update();
}

// Does not call _onSelect, so a select callback may call this without looping.
void BookMenuTabBar::setCurrentIndex(int index) {
    if (_current == index) return;
    _current = index;
    if (_group) _group->setCurrent(index);
    ensureVisible(index);
    update();
}

void BookMenuTabBar::placeButtons() {
    for (int i = 0; i < _buttons.size(); ++i) _buttons[i]->setGeometry(tabRect(i).toAlignedRect());
}

bool BookMenuTabBar::eventFilter(QObject* watched, QEvent* event) {
    // A tab reached by the keyboard scrolls into view.
    if (event->type() == QEvent::FocusIn) {
        // Matched by pointer only; an object that is not one of the tabs gives -1 and is left
        // alone.
        const int i = int(_buttons.indexOf(static_cast<MouseHover*>(watched)));
        if (i >= 0) ensureVisible(i);
    }
    return QWidget::eventFilter(watched, event);
}

QFont BookMenuTabBar::labelFont(bool selected) const {
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    return f;
}

double BookMenuTabBar::labelWidth(int index) const {
    // Measured bold so that a tab does not change width when it is selected.
    return QFontMetricsF(labelFont(true)).horizontalAdvance(_titles.at(index)) + 2 * labelPadding;
}

double BookMenuTabBar::contentWidth() const {
    double w = startInset;
    for (int i = 0; i < _titles.size(); ++i) w += labelWidth(i);
    return w;
}

// With labels 40 and 50 wide and a scroll of 10, tab 1 starts at 4 - 10 + 40 = 34 and ends at 84.
// An index out of range gives an empty rectangle, which ensureVisible() relies on.
QRectF BookMenuTabBar::tabRect(int index) const {
    double x = startInset - _scroll;
    for (int i = 0; i < index && i < _titles.size(); ++i) x += labelWidth(i);
    if (index < 0 || index >= _titles.size()) return {};
    return {x, 0, labelWidth(index), double(height())};
}

int BookMenuTabBar::tabAt(QPointF pos) const {
    for (int i = 0; i < _titles.size(); ++i) {
        if (tabRect(i).contains(pos)) return i;
    }
    return -1;
}

// Content 300 wide in a bar of 200 can scroll by at most 100; content that fits stays at 0. The
// buttons must move with the offset, or presses would land on the wrong tab.
void BookMenuTabBar::setScroll(double value) {
    const double maxScroll = std::max(0.0, contentWidth() - width());
    _scroll = std::clamp(value, 0.0, maxScroll);
    placeButtons();
    update();
}

void BookMenuTabBar::ensureVisible(int index) {
    const QRectF r = tabRect(index);
    if (r.isEmpty()) return;
    // Scrolls just far enough: a tab ending at 230 in a bar of 200 adds 30. A tab cut off on the
    // left is handled first.
    if (r.left() < 0) setScroll(_scroll + r.left());
    else if (r.right() > width()) setScroll(_scroll + r.right() - width());
}

void BookMenuTabBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    CustomUnderlineTabIndicator indicator;
    indicator.width = 12;
    indicator.thickness = 2;
    indicator.color = ThemeUtil::accentColor();
    indicator.insets = QMarginsF(0, 0, 0, 8);
    for (int i = 0; i < _titles.size(); ++i) {
        const QRectF r = tabRect(i);
        if (r.right() < 0 || r.left() > width()) continue;
        const bool selected = i == _current;
        p.setFont(labelFont(selected));
        p.setPen(selected ? ThemeUtil::titleColor() : ThemeUtil::placeholderColor());
        p.drawText(r, Qt::AlignCenter, _titles.at(i));
        if (selected) indicator.paint(p, r);
    }
}

void BookMenuTabBar::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    const int i = tabAt(e->position());
    if (i >= 0 && _onSelect) _onSelect(i);
}

void BookMenuTabBar::wheelEvent(QWheelEvent* e) {
    // Without pixel deltas, a usual wheel notch of 120 units becomes 30 pixels.
    const QPoint d = e->pixelDelta().isNull() ? e->angleDelta() / 4 : e->pixelDelta();
    // A vertical wheel scrolls the tabs sideways too; horizontal movement wins when both are
    // present.
    const int delta = d.x() != 0 ? d.x() : d.y();
    // Ignored when there is nothing to scroll, so the event can go on to the parent.
    if (contentWidth() <= width() || delta == 0) return e->ignore();
    setScroll(_scroll - delta);
    e->accept();
}

// A wider bar lowers the largest allowed offset, and the buttons take their height from the bar.
void BookMenuTabBar::resizeEvent(QResizeEvent*) { setScroll(_scroll); }

BookMenuHeaderWidget::BookMenuHeaderWidget(EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _config(config) {
    setObjectName(QStringLiteral("bookMenuHeader"));
    setFixedHeight(headerHeight);
    auto* row = new QHBoxLayout(this);
    // The bottom pixel is left free for the divider drawn in paintEvent(); the icon buttons are
    // one pixel lower than the header for the same reason.
    row->setContentsMargins(0, 0, 0, 1);
    row->setSpacing(0);
    _tabs = new BookMenuTabBar(this);
    row->addWidget(_tabs, 1);
    // Passes the address of the callback member, so a callback set later through setOnMore() still
    // takes effect.
    _more = iconButton(QStringLiteral("assets/svgs/more.svg"), 30, &_onMore);
    _more->setObjectName(QStringLiteral("bookMenuMoreButton"));
    _more->setAccessibleName(QStringLiteral("更多"));
    row->addWidget(_more);
    _add = iconButton(QStringLiteral("assets/svgs/add_circle_stroke.svg"), 35, &_onAdd);
    _add->setObjectName(QStringLiteral("bookMenuAddButton"));
    _add->setAccessibleName(QStringLiteral("新建"));
    row->addWidget(_add);
}

MouseHover* BookMenuHeaderWidget::iconButton(const QString& asset, int cellWidth, std::function<void(QWidget*)>* action) {
    auto* button = new MouseHover(this);
    button->setFixedContentSize(QSize(cellWidth, headerHeight - 1));
    button->setCursor(Qt::PointingHandCursor);
    // Held as a plain pointer and used at each paint, so a non-null config must outlive the
    // button. Null falls back to the theme colour.
    EditorConfigLogic* config = _config;
    button->setPainter([asset, config](QPainter& p, const QRect& r, bool hovering) {
        if (hovering) p.fillRect(r, config ? config->chromeHoverColor() : ThemeUtil::containerSeparatorColor());
        const double size = 15;
        // Rendered at the device's pixel ratio to stay sharp. Centring puts the 15 pixel icon 7.5
        // from the left in a cell 30 wide.
        const QImage img = SvgAssetWidget::render(asset, QSizeF(size, size), ThemeUtil::titleColor(),
                                                  p.device()->devicePixelRatioF());
        p.drawImage(QPointF(r.left() + (r.width() - size) / 2, r.top() + (r.height() - size) / 2), img);
    });
    button->setOnTap([action](QWidget* context, QPoint) {
        if (*action) (*action)(context);
    });
    return button;
}

void BookMenuHeaderWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor divider = _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor();
    p.fillRect(QRect(0, height() - 1, width(), 1), divider);
}
