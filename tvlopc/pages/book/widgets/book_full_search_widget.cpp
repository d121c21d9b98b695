/*
 * Builds and paints the full-text search panel of a book: a header with a close icon, a search
 * field, a line with a reload icon, and a scrolling list of chapters with a highlighted snippet
 * and a hit count. Typing goes to the search logic; the logic's change signal comes back through
 * refresh(), which syncs the field, resizes the list and repaints. The list keeps no copy of the
 * results: it reads them from the logic while painting, answering accessibility queries and
 * handling clicks.
 */
#include "pages/book/widgets/book_full_search_widget.h"

#include "pages/book/logics/book_full_search_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"
#include "widget/painted_list_accessibility.h"
#include "widget/svg_asset_widget.h"
#include "widget/text_fields.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kPadding = 14;
// The bands stack downwards: the label line starts at headerHeight + 38 + 10, the list at
// headerHeight + 48 + 20 + 6 = headerHeight + 74. Painting, hit tests and child geometry share
// these values, so a change here moves them together.
constexpr int kFieldTop = BookFullSearchWidget::headerHeight;
constexpr int kFieldHeight = 38;
constexpr int kLineTop = kFieldTop + kFieldHeight + 10;
constexpr int kLineHeight = 20;
constexpr int kListTop = kLineTop + kLineHeight + 6;

QColor accent() {
    return QColor::fromRgba(0xFF0099FF);
}

// The rows, painted as one view of all their height; only the visible ones are drawn.
// The keyboard's row (Up / Down) starts on the picked result; Enter opens it.
class ResultList : public QWidget, public PaintedListSource {
public:
    // The pointers turn null when their object is destroyed. count() then gives 0, which keeps the
    // code behind a row check from reading a dead logic.
    QPointer<BookFullSearchLogic> logic;
    QPointer<EditorConfigLogic> config;
    QPointer<QScrollArea> scroll;
    int hovered = -1;
    // The keyboard row is separate from the chapter the logic marks as selected; -1 means none
    // yet.
    int current = -1;

    ResultList(BookFullSearchLogic* l, EditorConfigLogic* c, QWidget* parent)
        : QWidget(parent), logic(l), config(c) {
        setObjectName(QStringLiteral("fullSearchResultList"));
        setAccessibleName(QStringLiteral("搜索结果"));
        setMouseTracking(true);
        // Focus comes by Tab, not by click, so clicking a result does not itself pull the focus
        // out of the search field.
        setFocusPolicy(Qt::TabFocus);
        _accessibility = std::make_unique<PaintedListAccessibility>(this, this);
    }
    int count() const { return logic ? int(logic->searchResults().size()) : 0; }
    // The sign is tested on p.y() because integer division rounds towards zero: a point just above
    // the list would otherwise count as row 0.
    int rowAt(QPoint p) const {
        const int i = p.y() / BookFullSearchWidget::rowHeight;
        return p.y() >= 0 && i < count() ? i : -1;
    }
    QRect rowRect(int i) const {
        return QRect(0, i * BookFullSearchWidget::rowHeight, width(), BookFullSearchWidget::rowHeight);
    }
    // Run this after the results change. A keyboard row past the new end is dropped, so the next
    // key press or focus picks a start again; a row still in range keeps its number, even if
    // another chapter now stands there.
    void resultsChanged() {
        if (current >= count()) current = -1;
        _accessibility->rowsChanged();
    }

    // Without results the list reads its one line, "没有找到结果~".
    int paintedRowCount() const override { return std::max(1, count()); }
    PaintedListRow paintedRow(int i) const override {
        PaintedListRow out;
        if (count() == 0) {
            out.name = QString::fromUtf8(BookFullSearchWidget::emptyText);
            out.role = QAccessible::StaticText;
            out.pressable = false;
            // The same rectangle as the empty text in paintEvent; the two must move together.
            out.rect = QRect(0, 100, width(), 20);
            return out;
        }
        // An index left over from a longer result list gets a default row instead of reading past
        // the end.
        if (i < 0 || i >= count()) return out;
        const SearchResult& r = logic->searchResults()[i];
        QStringList parts{r.chapter.title.value(), r.snippet, QStringLiteral("%1处").arg(r.occurrences.size())};
        // A null QString equals an empty one, so a missing title or snippet leaves no stray comma
        // in the spoken name.
        parts.removeAll(QString());
        out.name = parts.join(QStringLiteral("，"));
        out.rect = rowRect(i);
        const std::optional<QString>& selected = logic->selectedChapterId();
        out.selected = selected && *selected == r.chapter.id.value();
        return out;
    }
    int paintedRowAt(QPoint p) const override { return rowAt(p); }
    int paintedCurrentRow() const override { return current; }
    void pressPaintedRow(int i) override {
        if (i >= 0 && i < count() && logic) ErrorZone::spawn(logic->onClickResultItem(logic->searchResults()[i].chapter));
    }

protected:
    // Moves the keyboard row by step, stopping at the ends. With no valid row it first looks for
    // the selected chapter and lands on it, whatever the step. Failing that, with 5 results, step
    // 1 starts from -1 and gives row 0, step -1 starts from 5 and gives row 4, and step 0 gives
    // row 0.
    void moveCurrent(int step) {
        const int n = count();
        if (n == 0) return;
        int at = current;
        if (at < 0 || at >= n) {
            const std::optional<QString>& selected = logic->selectedChapterId();
            for (int i = 0; i < n && at < 0 && selected; ++i)
                if (*selected == logic->searchResults()[i].chapter.id.value()) at = i;
            if (at >= 0) step = 0;
            else if (step == 0) at = 0;
            else at = step > 0 ? -1 : n;
        }
        const int next = std::clamp(at + step, 0, n - 1);
        // At either end the clamped row is the current one, so there is nothing to scroll, repaint
        // or announce.
        if (next == current) return;
        current = next;
        // The row's centre with a margin of half a row brings the whole row into view, not just
        // its middle.
        if (scroll) scroll->ensureVisible(0, rowRect(current).center().y(), 0, BookFullSearchWidget::rowHeight / 2);
        update();
        _accessibility->currentChanged();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Keys the helper does not handle go on to QWidget, so the default handling still sees
        // them.
        if (!PaintedListKeys::keyPress(e, *this, [this](int step) { moveCurrent(step); })) QWidget::keyPressEvent(e);
    }
    void focusInEvent(QFocusEvent* e) override {
        QWidget::focusInEvent(e);
        // The first focus picks a starting row, and moveCurrent announces it. On a later focus the
        // row is unchanged, and moveCurrent would return early, so it is announced here.
        if (current < 0) moveCurrent(0);
        else _accessibility->currentChanged();
        update();
    }
    void focusOutEvent(QFocusEvent* e) override {
        QWidget::focusOutEvent(e);
        // The focus ring depends on hasFocus(), so it needs a repaint to disappear.
        update();
    }

    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = config ? config->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
        if (count() == 0) {
            QFont f = font();
            f.setPixelSize(12);
            p.setFont(f);
            p.setPen(secondary);
            p.drawText(QRect(0, 100, width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                       QString::fromUtf8(BookFullSearchWidget::emptyText));
            return;
        }
        const QList<SearchResult>& results = logic->searchResults();
        // Only rows touching the dirty rectangle are drawn. QRect::bottom() is the last pixel
        // inside, so with row height h a rectangle from 2h to 5h - 1 gives rows 2 to 4. The clamps
        // cover a list stretched below its last row.
        const int first = std::max(0, e->rect().top() / BookFullSearchWidget::rowHeight);
        const int last = std::min(count() - 1, e->rect().bottom() / BookFullSearchWidget::rowHeight);
        const std::optional<QString>& selected = logic->selectedChapterId();
        QFont titleFont = font();
        titleFont.setPixelSize(12);
        titleFont.setWeight(QFont::Medium);
        QFont small = font();
        small.setPixelSize(10);
        for (int i = first; i <= last; ++i) {
            const SearchResult& r = results[i];
            const QRect row(0, i * BookFullSearchWidget::rowHeight, width(), BookFullSearchWidget::rowHeight);
            const bool isSelected = selected && *selected == r.chapter.id.value();
            // Selection wins over hover when both apply to the row.
            if (isSelected || hovered == i) {
                p.setPen(Qt::NoPen);
                p.setBrush(
                    isSelected
                        ? (config ? config->chromeSelectedColor() : ThemeUtil::containerSeparatorColor())
                        : (config ? config->chromeHoverColor() : ThemeUtil::containerSeparatorColor()));
                p.drawRoundedRect(QRectF(row.adjusted(6, 2, -6, -2)), 6, 6);
            }
            // This local hides the count() method until the end of the loop body; the ring check
            // below the loop calls the method again.
            const QString count = QStringLiteral("%1处").arg(r.occurrences.size());
            const int countWidth = QFontMetrics(small).horizontalAdvance(count);
            const QRect text = row.adjusted(kPadding, 8, -kPadding, -8);
            p.setFont(titleFont);
            p.setPen(ThemeUtil::titleColor());
            p.drawText(
                QRect(text.left(), text.top(), text.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(titleFont).elidedText(r.chapter.title.value(), Qt::ElideRight, text.width()));
            // The snippet gives up the width of the hit count plus a gap, so a long snippet is cut
            // before it reaches the number.
            const QRectF snippet(text.left(), text.top() + 22, text.width() - countWidth - 8, 16);
            HighlightedTextWidget::paint(p, snippet, r.snippet, r.mark, small, secondary, accent());
            p.setFont(small);
            p.setPen(secondary);
            p.drawText(QRect(text.right() - countWidth, text.top() + 22, countWidth, 16),
                       Qt::AlignRight | Qt::AlignVCenter, count);
        }
        // Drawn after the rows so that no row background covers it, with the same inset as the
        // selection shape.
        if (hasFocus() && current >= 0 && current < count())
            PaintedListKeys::paintRing(p, QRectF(rowRect(current).adjusted(6, 2, -6, -2)), 6);
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        const int at = rowAt(e->position().toPoint());
        // Moves within one row change nothing, so a repaint happens only on crossing into another
        // row or out of them.
        if (at != hovered) {
            hovered = at;
            setCursor(at >= 0 ? Qt::PointingHandCursor : Qt::ArrowCursor);
            update();
        }
    }
    void leaveEvent(QEvent*) override {
        hovered = -1;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // The row under the pointer at release is the one opened; the place of the press is not
        // compared.
        const int at = rowAt(e->position().toPoint());
        if (e->button() == Qt::LeftButton && at >= 0 && logic) {
            ErrorZone::spawn(logic->onClickResultItem(logic->searchResults()[at].chapter));
        }
    }

private:
    // Declared last, so it is destroyed before the pointers above and before the QWidget base it
    // was given.
    std::unique_ptr<PaintedListAccessibility> _accessibility;
};
} // namespace

// Paints one line in three runs, before, inside and after the mark, advancing x by the width of
// each run. The first run that does not fit is elided and ends the line.
void HighlightedTextWidget::paint(QPainter& painter, const QRectF& rect, const QString& text, TextRange mark,
                                  const QFont& font, const QColor& normal, const QColor& highlight) {
    const int n = int(text.size());
    // The start is clamped first because it is the lower bound for the end. In a text of 10
    // characters, a mark of 4 to 20 becomes 4 to 10, and a mark whose end lies before its start
    // becomes empty, so nothing is highlighted.
    const int a = std::clamp(mark.start, 0, n);
    const int b = std::clamp(mark.end, a, n);
    const QFontMetricsF m(font);
    const QString ellipsis = QStringLiteral("…");
    painter.save();
    painter.setFont(font);
    painter.setClipRect(rect);
    double x = rect.left();
    const double right = rect.right();
    // Centres the font's ascent and descent in the rectangle: height 16, ascent 10 and descent 2
    // put the baseline 12 below the top, leaving 2 pixels above and below.
    const double baseline = rect.top() + (rect.height() + m.ascent() - m.descent()) / 2;
    struct Span {
        QString text;
        QColor color;
    };
    const Span spans[] = {{text.left(a), normal}, {text.mid(a, b - a), highlight}, {text.mid(b), normal}};
    for (const Span& span : spans) {
        if (span.text.isEmpty()) {
            continue;
        }
        painter.setPen(span.color);
        const double w = m.horizontalAdvance(span.text);
        if (x + w <= right) {
            painter.drawText(QPointF(x, baseline), span.text);
            x += w;
            continue;
        }
        const QString cut = m.elidedText(span.text + ellipsis, Qt::ElideRight, right - x);
        // With too little room for elided text the bare ellipsis is drawn, and the clip cuts
        // whatever passes the edge. The runs after it are skipped, as no space is left.
        painter.drawText(QPointF(x, baseline), cut.isEmpty() ? ellipsis : cut);
        break;
    }
    painter.restore();
}

BookFullSearchWidget::BookFullSearchWidget(BookFullSearchLogic* logic, EditorConfigLogic* config,
                                           QWidget* parent)
    : QWidget(parent), _logic(logic), _config(config) {
    setObjectName(QStringLiteral("BookFullSearchWidget"));
    setMouseTracking(true);
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("fullSearchResultScroll"));
    // The list inside takes the focus and scrolls to its keyboard row.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setWidgetResizable(false);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    auto* list = new ResultList(logic, config, nullptr);
    list->scroll = _scroll;
    _list = list;
    _list->setAutoFillBackground(false);
    // The scroll area takes ownership of the list, which was created without a parent.
    _scroll->setWidget(_list);
    setAccessibleName(QStringLiteral("全文搜索"));
    // Both buttons and the list must exist before buildField(), because it ends in orderTabs(),
    // which uses them. The panel paints the icons itself, at the rectangles the buttons get in
    // resizeEvent.
    _closeButton = new PaintedControlButton(QStringLiteral("关闭"), [this] { closePanel(); }, {}, this);
    _reloadButton = new PaintedControlButton(
        QStringLiteral("刷新搜索结果"),
        [this] {
            if (_logic) _logic->startLoadData();
        },
        {}, this);
    buildField();
    if (_logic) {
        connect(_logic, &BookFullSearchLogic::changed, this, &BookFullSearchWidget::refresh);
        connect(_logic, &BookFullSearchLogic::reloadAnimationChanged, this,
                [this] { update(reloadButtonRect()); });
        connect(_logic, &BookFullSearchLogic::searchFieldFocusRequested, this, [this] {
            if (_field) {
                _field->edit()->setFocus(Qt::OtherFocusReason);
            }
        });
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, [this] {
            // The border colours are handed over in the field's options, so new colours need a new
            // field. refresh() then repaints the rest.
            buildField();
            refresh();
        });
    }
    ThemeUtil::follow(this, [this] {
        buildField();
        refresh();
    });
    refresh();
}

// Replaces the search field with one in the current colours, carrying over the search word, the
// keyboard focus and the place in the tab order.
void BookFullSearchWidget::buildField() {
    // Must be read before the delete, as the focus goes away with the old field.
    const bool focused = _field && _field->edit()->hasFocus();
    delete _field;
    CenteredSingleLineTextField::Options o;
    o.hintText = QStringLiteral("要查找的内容");
    o.height = kFieldHeight;
    o.fontSize = 13;
    o.horizontalPadding = 10;
    o.cornerRadius = 6;
    o.background = Qt::transparent;
    o.border = TextFieldBorder{
        _config ? _config->chromeControlOutlineColor() : ThemeUtil::containerSeparatorColor(), 0.5};
    o.focusedBorder = TextFieldBorder{accent(), 0.5};
    _field = new CenteredSingleLineTextField(o, this);
    _field->setObjectName(QStringLiteral("fullSearchField"));
    // A rebuild comes without a resize event, so the geometry is set here as well as in
    // resizeEvent.
    _field->setGeometry(kPadding, kFieldTop, std::max(0, width() - 2 * kPadding), kFieldHeight);
    // A child added to a parent that is already visible stays hidden until it is shown.
    _field->show();
    ++_syncing;
    _field->edit()->setText(_logic ? _logic->searchWord() : QString());
    --_syncing;
    connect(_field->edit(), &QLineEdit::textChanged, this, [this](const QString& text) {
        // Text set by refresh() also fires textChanged. The counter is above zero then, so the
        // word is not sent back to the logic as if it had been typed.
        if (_logic && !_syncing) {
            _logic->setSearchWord(text);
        }
    });
    if (focused) {
        _field->edit()->setFocus();
    }
    // The new line edit is a different widget, so the tab chain has to be linked again.
    orderTabs();
}

// Reading order: the header's close button, the field, the reload button, the results.
void BookFullSearchWidget::orderTabs() {
    if (!_closeButton || !_field) return;
    QWidget::setTabOrder(_closeButton, _field->edit());
    QWidget::setTabOrder(_field->edit(), _reloadButton);
    QWidget::setTabOrder(_reloadButton, _list);
}

void BookFullSearchWidget::closePanel() {
    if (!_logic) return;
    // The search is reset even when no sidebar logic is registered; in that case the panel is not
    // toggled.
    _logic->resetFullSearchPanel();
    if (auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>()) {
        sidebar->togglePanel(FeaturePanelType::fullSearch);
    }
}

void BookFullSearchWidget::refresh() {
    // setText moves the cursor to the end and clears the undo history, so it runs only when the
    // texts differ and a refresh during typing leaves the cursor alone.
    if (_logic && _field->edit()->text() != _logic->searchWord()) {
        ++_syncing;
        _field->edit()->setText(_logic->searchWord());
        --_syncing;
    }
    const int rows = _logic ? int(_logic->searchResults().size()) : 0;
    // The cast holds because the constructor creates the list as a ResultList. This comes before
    // the repaint so that an outdated keyboard row is gone by then.
    static_cast<ResultList*>(_list)->resultsChanged();
    // The scroll area does not resize its widget, so the height is set here. Three rows in a
    // viewport five rows tall give a list five rows tall; with no rows it fills the viewport,
    // which leaves room for the empty text.
    _list->resize(_scroll->viewport()->width(), std::max(rows * rowHeight, _scroll->viewport()->height()));
    _list->update();
    update();
}

void BookFullSearchWidget::resizeEvent(QResizeEvent*) {
    _closeButton->setGeometry(closeButtonRect());
    _reloadButton->setGeometry(reloadButtonRect());
    _field->setGeometry(kPadding, kFieldTop, std::max(0, width() - 2 * kPadding), kFieldHeight);
    // Must come before refresh(), which sizes the list from the viewport. The lower limit of 0
    // covers a panel shorter than the bands above the list.
    _scroll->setGeometry(0, kListTop, width(), std::max(0, height() - kListTop));
    refresh();
}

// In a panel 300 wide this starts at x = 300 - 14 - 24 = 262. Painting, hover, clicks and the
// button's geometry use this one rectangle.
QRect BookFullSearchWidget::closeButtonRect() const {
    return QRect(width() - kPadding - 24, (headerHeight - 24) / 2, 24, 24);
}

// The four characters of the label, at 12 pixels each, end near x = 14 + 48 = 62, so the icon's
// square at 66 follows closely.
QRect BookFullSearchWidget::reloadButtonRect() const {
    return QRect(kPadding + 52, kLineTop, 20, 20);
}

// In the list's own coordinates: neither the scroll offset nor the list's place in the panel is
// included.
QRect BookFullSearchWidget::rowRect(int index) const {
    return QRect(0, index * rowHeight, _list->width(), rowHeight);
}

void BookFullSearchWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor secondary = _config ? _config->chromeSecondaryTextColor() : ThemeUtil::subtitleColor();
    const QColor title = ThemeUtil::titleColor();
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(title);
    p.drawText(QRect(kPadding, 0, width() - 2 * kPadding, headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("全文搜索"));
    const double dpr = devicePixelRatioF();
    const QRect close = closeButtonRect();
    if (_closeHovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(_config ? _config->chromeHoverColor() : ThemeUtil::containerSeparatorColor());
        p.drawRoundedRect(QRectF(close), 4, 4);
    }
    // The centre of a 24 pixel QRect rounds down to left + 11, so the image starts at left + 5.5,
    // within half a pixel of the exact middle.
    p.drawImage(QRectF(close.center().x() - 5.5, close.center().y() - 5.5, 12, 12),
                SvgAssetWidget::render(QStringLiteral("assets/svgs/close.svg"), QSizeF(12, 12), title, dpr));

    QFont small = font();
    small.setPixelSize(12);
    p.setFont(small);
    p.setPen(secondary);
    p.drawText(QRect(kPadding, kLineTop, 60, kLineHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("搜索结果"));
    const QRect reload = reloadButtonRect();
    p.save();
    // With the origin at the icon's centre, the image from -6 to 6 turns in place instead of
    // swinging around the panel's corner.
    p.translate(QRectF(reload).center());
    // The angle is in radians and rotate() takes degrees: a quarter turn of pi / 2 becomes 90.
    p.rotate((_logic ? _logic->reloadAngle() : 0) * 180.0 / M_PI);
    p.drawImage(QRectF(-6, -6, 12, 12),
                SvgAssetWidget::render(QStringLiteral("assets/svgs/arrow_circle_double.svg"), QSizeF(12, 12),
                                       secondary, dpr));
    p.restore();
}

void BookFullSearchWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const bool over = closeButtonRect().contains(at);
    // Only the close button has a painted hover background, so just its square is repainted, and
    // only when the pointer enters or leaves it.
    if (over != _closeHovered) {
        _closeHovered = over;
        update(closeButtonRect());
    }
    setCursor(over || reloadButtonRect().contains(at) ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void BookFullSearchWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !_logic) {
        return;
    }
    const QPoint at = event->position().toPoint();
    if (closeButtonRect().contains(at)) {
        closePanel();
    } else if (reloadButtonRect().contains(at)) {
        _logic->startLoadData();
    }
}
