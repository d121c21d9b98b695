/*
 * Paints the catalogue's rows in a scroll area without a widget per row, and finds rows for
 * painting, pointer, keyboard and accessibility by searching the layout's row offsets. The scroll
 * position lives in a state object supplied by the caller: the first paint attaches to it, and
 * hiding, collapsing to no height or switching state stores the offset and detaches. Requests to
 * reveal a row wait for a paint and then run from the event loop, by jump or by animation. The
 * user's own scrolling or pressing cancels them.
 */
#include "pages/book/menu/book_menu_list_widget.h"

#include <QRegion>

#include "pages/book/menu/book_menu_row_painter.h"
#include "platform/clock/clock.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"

#include <QEasingCurve>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {
constexpr qint64 kFrameMs = 16;

// Both rows show the very same record copies: a layout refreshed for one chapter shares every
// other row, which then needs no comparison of its content.
bool menuListSameRecords(const BookMenuRow& a, const BookMenuRow& b) {
    return a.type() == b.type() && a.chapter() == b.chapter() && a.volume() == b.volume() && a.id() == b.id();
}
} // namespace

// Exists only while a reveal is moving; animationTarget() and stepAnimation() take its absence to
// mean that nothing is running.
struct BookMenuListWidget::Animation {
    double from = 0;
    double to = 0;
    qint64 startMs = 0;
    std::unique_ptr<ClockTimer> timer;
};

BookMenuListWidget::BookMenuListWidget(EditorConfigLogic* config, QWidget* parent)
    : QAbstractScrollArea(parent), _config(config) {
    setObjectName(QStringLiteral("bookMenuList"));
    // Tab reaches the rows; a click leaves the focus where it was (the chapter body).
    setFocusPolicy(Qt::TabFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAttribute(Qt::WA_TranslucentBackground);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    verticalScrollBar()->setSingleStep(20);
    // A press on the scroll bar is the writer's own scrolling too.
    verticalScrollBar()->installEventFilter(this);
    ThemeUtil::follow(this, [this] {
        const QColor handle = ThemeUtil::withAlpha(ThemeUtil::titleColor().rgb(), 0.22);
        verticalScrollBar()->setStyleSheet(
            QStringLiteral("QScrollBar:vertical{background:transparent;width:6px;margin:0;}"
                           "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:30px;}"
                           "QScrollBar::add-line:vertical,QScrollBar::sub-line:vertical{height:0;}"
                           "QScrollBar::add-page:vertical,QScrollBar::sub-page:vertical{background:transparent;}")
                .arg(handle.name(QColor::HexArgb)));
    });
    _accessibility = std::make_unique<PaintedListAccessibility>(this, this);
}

// Stores the last offset in the caller's state, so a later list can start from it.
BookMenuListWidget::~BookMenuListWidget() { detach(); }

void BookMenuListWidget::setModel(BookMenuLayout layout, BookMenuScrollState* state, QObject* stateOwner) {
    // The keyboard stays on its row (a volume just opened, a chapter just saved).
    const QString currentId = _current >= 0 && _current < _layout.size() ? _layout.row(_current).id() : QString();
    std::optional<bool> currentExpanded;
    if (!currentId.isEmpty() && _layout.row(_current).type() == BookMenuRowType::volume)
        currentExpanded = BookMenuRowContent::of(_layout.row(_current), _activeChapterId, false, _looseChapterCount).expanded;
    if (state != _state || stateOwner != _stateOwner.data()) {
        // Must run before _state changes, so that the offset goes into the old state. The next
        // paint attaches to the new one.
        detach();
        _state = state;
        _stateOwner = stateOwner;
        _scheduled.reset();
        _revealAfterFrame = false;
    }
    // A save hands over a new layout with the same rows: only rows that look different repaint
    // (the saved chapter's count and time), not the whole list.
    const bool sameGeometry = _attached && _layout.size() == layout.size() && _layout.offsets() == layout.offsets();

    QRegion changed;
    bool hoveredRowKept = false;
    if (sameGeometry) {
        // With no hovered row, there is nothing to look up as long as the pointer is outside the
        // viewport.
        hoveredRowKept = _hovered >= 0 ? menuListSameRecords(_layout.row(_hovered), layout.row(_hovered))
                                       : !viewport()->underMouse();
        const auto [begin, end] = visibleRange();
        for (int i = begin; i < end; ++i) {
            if (menuListSameRecords(_layout.row(i), layout.row(i))) continue;
            // Both sides use the same hover and active chapter, so only a difference in the
            // records themselves can mark the row. New records that look the same repaint nothing.
            const BookMenuRowContent before = BookMenuRowContent::of(_layout.row(i), _activeChapterId, i == _hovered, _looseChapterCount);
            const BookMenuRowContent after = BookMenuRowContent::of(layout.row(i), _activeChapterId, i == _hovered, _looseChapterCount);
            if (!(before == after)) changed += rowRect(i);
        }
    }
    _layout = std::move(layout);
    // Becomes -1 when the row no longer exists.
    _current = currentId.isEmpty() ? -1 : _layout.indexOf(currentId).value_or(-1);
    _accessibility->rowsChanged();
    // The keyboard's volume opened or shut: a reader hears its new state.
    if (currentExpanded && _current >= 0 && _layout.row(_current).type() == BookMenuRowType::volume &&
        BookMenuRowContent::of(_layout.row(_current), _activeChapterId, false, _looseChapterCount).expanded !=
            *currentExpanded) {
        // Both flags are set to mark what changed, not as values: a volume is never expanded and
        // collapsed at once.
        QAccessible::State opened;
        opened.expanded = true;
        opened.collapsed = true;
        _accessibility->stateChanged(_current, opened);
    }
    // Needs the new layout in place. A shorter list lowers the maximum, and the scroll bar then
    // pulls its value back into range.
    if (_attached) updateRange();
    // Rows in the same places under a pointer that has not moved keep their hover (asking for
    // the pointer is a round trip to the display server).
    if (!hoveredRowKept) updateHover(viewport()->mapFromGlobal(QCursor::pos()));
    scheduleReveal();
    if (!sameGeometry) {
        viewport()->update();
    } else if (!changed.isEmpty()) {
        viewport()->update(changed);
    }
}

void BookMenuListWidget::setActiveChapterId(std::optional<QString> id) {
    if (_activeChapterId == id) return;
    _activeChapterId = std::move(id);
    // Repaints the whole viewport, since the mark leaves one row and appears on another. It does
    // not scroll to the chapter.
    viewport()->update();
}

void BookMenuListWidget::setLooseChapterCount(qsizetype count) {
    if (_looseChapterCount == count) return;
    _looseChapterCount = count;
    viewport()->update();
}

// The scroll bar is the authority while attached; before that, the stored offset stands in.
double BookMenuListWidget::offset() const {
    if (_attached) return verticalScrollBar()->value();
    return stateAlive() ? _state->offset : 0;
}

double BookMenuListWidget::animationTarget() const { return _animation ? _animation->to : offset(); }

void BookMenuListWidget::updateRange() {
    const double h = viewportHeight();
    // Rounded up so that the last fraction of a pixel can be reached: content of 1000.4 in a
    // height of 600 gives 401.
    const int maxValue = std::max(0, int(std::ceil(_layout.contentExtent() - h)));
    verticalScrollBar()->setPageStep(std::max(1, int(h)));
    verticalScrollBar()->setRange(0, maxValue);
}

void BookMenuListWidget::attach() {
    if (_attached || !stateAlive()) return;
    const double h = viewportHeight();
    // Without a usable height no start offset can be worked out, so the list stays detached and a
    // later paint tries again.
    if (!std::isfinite(h) || h <= 0) return;
    // Takes a pending reveal as the start offset (and consumes it).
    const double start = _state->initialOffset(_layout, h);
    _attached = true;
    updateRange();
    verticalScrollBar()->setValue(qRound(start));
    // Needed even after setValue(): when the bar already had that value, no scroll follows and
    // nothing would be stored.
    rememberOffset();
}

void BookMenuListWidget::detach() {
    if (!_attached) return;
    stopAnimation();
    // Has to come before the flag is cleared, as offsets are stored only while attached.
    rememberOffset();
    _attached = false;
}

void BookMenuListWidget::rememberOffset() {
    if (_attached && stateAlive()) _state->offset = verticalScrollBar()->value();
}

void BookMenuListWidget::jumpTo(double target) { verticalScrollBar()->setValue(qRound(target)); }

void BookMenuListWidget::scheduleReveal() {
    if (!stateAlive()) return;
    BookMenuScrollState::Request request = _state->pending();
    // A request already scheduled is not queued again when setModel() runs several times before
    // the next paint.
    if (!request || request == _scheduled) return;
    _scheduled = request;
    _revealAfterFrame = true;
    viewport()->update();
}

void BookMenuListWidget::performReveal(BookMenuScrollState::Request request) {
    // A newer request may have replaced this one between the paint and this call; only the latest
    // is carried out.
    if (!isVisible() || _scheduled != request) return;
    _scheduled.reset();
    if (!_attached || !stateAlive() || viewportHeight() <= 0) return;
    // Reading pending first drops a request whose isCurrent has turned false meanwhile.
    if (_state->pending() != request || !_state->consume(request)) return;
    const double current = offset();
    const double h = viewportHeight();
    const double maxValue = verticalScrollBar()->maximum();
    // Limited to the scroll range, so the distance below is the one really travelled.
    const double target = std::clamp(_layout.revealOffset(request->alignTop, request->rowId, current, h), 0.0, maxValue);
    const double distance = std::abs(target - current);
    // The scroll bar holds whole pixels, so a smaller move would not show.
    if (distance < 0.5) return;
    // Only moves of up to two viewport heights are animated: with a height of 600, a distance of
    // 1200 glides and 1300 jumps.
    if (request->animated && !MotionPreferences::animationsDisabled() && distance <= 2 * h) {
        animateTo(target);
    } else {
        stopAnimation();
        jumpTo(target);
    }
}

void BookMenuListWidget::animateTo(double target) {
    stopAnimation();
    _animation = std::make_unique<Animation>();
    // Starts from where the list is now, so a reveal that interrupts another continues from the
    // point reached.
    _animation->from = offset();
    _animation->to = target;
    _animation->startMs = Clock::instance().monotonicMs();
    _animation->timer = Clock::instance().singleShot(kFrameMs, [this] { stepAnimation(); });
}

void BookMenuListWidget::stepAnimation() {
    if (!_animation) return;
    // Progress follows elapsed time, not the number of frames, so late frames do not lengthen the
    // movement. Halfway, the easing gives 0.875: from 100 to 300 the list is then at 275.
    const double t = std::clamp(double(Clock::instance().monotonicMs() - _animation->startMs) / revealAnimationMs, 0.0, 1.0);
    const double eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(t);
    const double value = _animation->from + (_animation->to - _animation->from) * eased;
    if (t >= 1) {
        // Copied out because the animation is gone before the final jump; anything that jump
        // triggers already sees the list at rest.
        const double to = _animation->to;
        _animation.reset();
        jumpTo(to);
        return;
    }
    jumpTo(value);
    _animation->timer = Clock::instance().singleShot(kFrameMs, [this] { stepAnimation(); });
}

void BookMenuListWidget::stopAnimation() { _animation.reset(); }

void BookMenuListWidget::cancelPending() {
    stopAnimation();
    if (stateAlive()) _state->cancel();
}

// Returns a half-open range and needs ascending offsets. With rows starting at 0, 30, 60 and 90, a
// top of 45 and a bottom of 85 give {1, 3}, that is rows 1 and 2.
std::pair<int, int> BookMenuListWidget::visibleRange() const {
    const auto& offsets = _layout.offsets();
    if (offsets.isEmpty()) return {0, 0};
    const double top = offset();
    const double bottom = top + viewport()->height();
    // The last row starting at or above the top edge, then every row starting above the bottom.
    auto first = std::upper_bound(offsets.begin(), offsets.end(), top);
    const int begin = std::max(0, int(first - offsets.begin()) - 1);
    auto last = std::lower_bound(offsets.begin(), offsets.end(), bottom);
    const int end = int(last - offsets.begin());
    return {begin, std::max(begin, end)};
}

int BookMenuListWidget::rowAt(QPoint pos) const {
    if (!viewport()->rect().contains(pos)) return -1;
    const auto& offsets = _layout.offsets();
    const double y = offset() + pos.y();
    if (offsets.isEmpty() || y < 0 || y >= _layout.contentExtent()) return -1;
    // A position exactly on a boundary belongs to the lower row: with starts at 0, 30 and 60, y =
    // 30 finds row 1.
    auto it = std::upper_bound(offsets.begin(), offsets.end(), y);
    return int(it - offsets.begin()) - 1;
}

// An index out of range gives an empty rectangle, so updateHover() may pass -1 for no row.
QRect BookMenuListWidget::rowRect(int index) const {
    if (index < 0 || index >= _layout.size()) return {};
    const int top = qRound(_layout.offsetOf(index) - offset());
    return {0, top, viewport()->width(), int(_layout.row(index).height())};
}

void BookMenuListWidget::paintEvent(QPaintEvent* e) {
    // Attaching waits for the first paint, when the viewport has its size.
    if (!_attached) attach();
    if (!_attached) return;
    QPainter p(viewport());
    p.setRenderHint(QPainter::TextAntialiasing);
    const BookMenuRowColors colors = BookMenuRowColors::from(_config);
    const auto [begin, end] = visibleRange();
    for (int i = begin; i < end; ++i) {
        // A save repaints one or two rows; shaping the texts of the others would be thrown away.
        if (!e->region().intersects(rowRect(i))) continue;
        const BookMenuRow& row = _layout.row(i);
        const BookMenuRowContent content =
            BookMenuRowContent::of(row, _activeChapterId, i == _hovered, _looseChapterCount);
        BookMenuRowPainter::paint(p, rowRect(i), content, colors, font());
    }
    if (hasFocus() && _current >= 0 && _current < _layout.size())
        PaintedListKeys::paintRing(p, QRectF(rowRect(_current)).adjusted(2, 1, -2, -1), 4);
    if (_revealAfterFrame) {
        _revealAfterFrame = false;
        BookMenuScrollState::Request request = _scheduled;
        // Queued rather than run here, because a reveal moves the scroll bar and asks for a
        // repaint, which does not belong inside a paint. Qt drops the call if the widget is
        // destroyed first.
        QMetaObject::invokeMethod(this, [this, request] { performReveal(request); }, Qt::QueuedConnection);
    }
}

void BookMenuListWidget::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    if (!_attached) return;
    // Detaching keeps the offset from before the collapse, which a range computed for no height
    // could otherwise overwrite.
    if (viewportHeight() <= 0) {
        detach();
        return;
    }
    updateRange();
}

void BookMenuListWidget::hideEvent(QHideEvent* e) {
    // The next paint after showing attaches again, from the stored offset or a reveal requested
    // meanwhile.
    detach();
    _hovered = -1;
    QAbstractScrollArea::hideEvent(e);
}

void BookMenuListWidget::scrollContentsBy(int, int) {
    rememberOffset();
    // Rows move under a pointer that stands still, so the hovered row is looked up again.
    updateHover(viewport()->mapFromGlobal(QCursor::pos()));
    viewport()->update();
}

bool BookMenuListWidget::viewportEvent(QEvent* e) {
    switch (e->type()) {
        case QEvent::Leave:
            if (_hovered != -1) {
                _hovered = -1;
                viewport()->update();
            }
            break;
        // Touches and gestures count as the user's own scrolling; the event still goes on to the
        // base class.
        case QEvent::NativeGesture:
        case QEvent::Gesture:
        case QEvent::TouchBegin:
            cancelPending();
            break;
        default:
            break;
    }
    return QAbstractScrollArea::viewportEvent(e);
}

void BookMenuListWidget::mousePressEvent(QMouseEvent* e) {
    cancelPending();
    _pressedRow = rowAt(e->position().toPoint());
    _pressedButton = e->button();
    e->accept();
}

void BookMenuListWidget::mouseReleaseEvent(QMouseEvent* e) {
    const int row = rowAt(e->position().toPoint());
    // A tap needs press and release on the same row with the same button; dragging to another row
    // does nothing.
    const bool tap = row >= 0 && row == _pressedRow && e->button() == _pressedButton;
    _pressedRow = -1;
    _pressedButton = Qt::NoButton;
    if (!tap) return;
    const BookMenuRow& r = _layout.row(row);
    const QPoint globalPos = viewport()->mapToGlobal(e->position().toPoint());
    // Copied: the action may rebuild the catalogue and replace this layout.
    const BookMenuRow copy = r;
    if (e->button() == Qt::LeftButton) {
        if (copy.type() != BookMenuRowType::ungroupedHeader && _onLeftClick) _onLeftClick(copy, this, globalPos);
    } else if (e->button() == Qt::RightButton) {
        // Only volumes and chapters have a menu.
        if ((copy.type() == BookMenuRowType::volume || copy.type() == BookMenuRowType::chapter) && _onRightClick) {
            _onRightClick(copy, this, globalPos);
        }
    }
}

// Moves the keyboard row by step; 0 means settle on a row without moving. With no current row the
// open chapter is taken as it is. Without one, a step of 1 goes from -1 to row 0 and a step of -1
// from n to the last row, while 0 ends at n and selects nothing.
void BookMenuListWidget::moveCurrent(int step) {
    const int n = _layout.size();
    if (n == 0) return;
    int at = _current;
    if (at < 0 || at >= n) {
        // From the open chapter, else from the edge the key points away from.
        for (int i = 0; i < n && at < 0; ++i)
            if (BookMenuRowContent::of(_layout.row(i), _activeChapterId, false, _looseChapterCount).active) at = i;
        if (at >= 0) step = 0;
        else at = step > 0 ? -1 : n;
    }
    int next = at + step;
    // Headings are skipped in the direction of travel. A step of 0 is excluded, as the loop would
    // never end. If only headings remain, the current row stays.
    while (next >= 0 && next < n && step != 0 && _layout.row(next).type() == BookMenuRowType::ungroupedHeader)
        next += step;
    if (next < 0 || next >= n) return;
    _current = next;
    const QRect r = rowRect(_current);
    if (r.top() < 0) jumpTo(offset() + r.top());
    else if (r.bottom() > viewport()->height()) jumpTo(offset() + r.bottom() - viewport()->height() + 1);
    viewport()->update();
    _accessibility->currentChanged();
}

void BookMenuListWidget::keyPressEvent(QKeyEvent* e) {
    if (!PaintedListKeys::keyPress(e, *this, [this](int step) { moveCurrent(step); }))
        QAbstractScrollArea::keyPressEvent(e);
}

PaintedListRow BookMenuListWidget::paintedRow(int index) const {
    PaintedListRow out;
    if (index < 0 || index >= _layout.size()) return out;
    const BookMenuRow& row = _layout.row(index);
    const BookMenuRowContent c = BookMenuRowContent::of(row, _activeChapterId, false, _looseChapterCount);
    QStringList parts{c.title};
    if (!c.label.isEmpty()) parts << c.label;
    parts << c.details;
    // Empty parts are removed so that the spoken name has no stray separators.
    parts.removeAll(QString());
    out.name = parts.join(QStringLiteral("，"));
    // Rows are measured in the viewport, while the accessibility side works in the widget's
    // coordinates; paintedRowAt() converts the other way.
    out.rect = rowRect(index).translated(viewport()->pos());
    out.selected = c.active;
    if (row.type() == BookMenuRowType::ungroupedHeader) {
        out.role = QAccessible::StaticText;
        out.pressable = false;
    }
    if (row.type() == BookMenuRowType::volume) out.expanded = c.expanded;
    out.hasMenu = (row.type() == BookMenuRowType::volume || row.type() == BookMenuRowType::chapter) && _onRightClick;
    return out;
}

int BookMenuListWidget::paintedRowAt(QPoint viewPos) const { return rowAt(viewPos - viewport()->pos()); }

// Does the work of a left click for a press without a pointer, with the row's centre as the
// position.
void BookMenuListWidget::pressPaintedRow(int index) {
    if (index < 0 || index >= _layout.size()) return;
    // Copied: the action may rebuild the catalogue and replace this layout.
    const BookMenuRow copy = _layout.row(index);
    if (copy.type() != BookMenuRowType::ungroupedHeader && _onLeftClick)
        _onLeftClick(copy, this, viewport()->mapToGlobal(rowRect(index).center()));
}

void BookMenuListWidget::showPaintedRowMenu(int index) {
    if (index < 0 || index >= _layout.size()) return;
    const BookMenuRow copy = _layout.row(index);
    if ((copy.type() == BookMenuRowType::volume || copy.type() == BookMenuRowType::chapter) && _onRightClick)
        _onRightClick(copy, this, viewport()->mapToGlobal(rowRect(index).center()));
}

void BookMenuListWidget::focusInEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusInEvent(e);
    // The first focus settles on the open chapter, if there is one; later ones return to the
    // remembered row and announce it.
    if (_current < 0) moveCurrent(0);
    else _accessibility->currentChanged();
    viewport()->update();
}

void BookMenuListWidget::focusOutEvent(QFocusEvent* e) {
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

// The event itself shows that the pointer is inside, so underMouse() is not asked.
void BookMenuListWidget::mouseMoveEvent(QMouseEvent* e) { updateHover(e->position().toPoint(), true); }

bool BookMenuListWidget::eventFilter(QObject* watched, QEvent* e) {
    if (watched == verticalScrollBar() && e->type() == QEvent::MouseButtonPress) cancelPending();
    return QAbstractScrollArea::eventFilter(watched, e);
}

void BookMenuListWidget::wheelEvent(QWheelEvent* e) {
    // Cancelled before the base class scrolls, or a running animation would pull the list back at
    // its next frame.
    cancelPending();
    QAbstractScrollArea::wheelEvent(e);
}

void BookMenuListWidget::updateHover(QPoint pos, bool pointerInside) {
    // Outside the viewport the row is -1, which also clears the old hover and restores the arrow
    // cursor.
    const int row = pointerInside || viewport()->underMouse() ? rowAt(pos) : -1;
    const bool clickable = row >= 0 && _layout.row(row).type() != BookMenuRowType::ungroupedHeader;
    viewport()->setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (row != _hovered) {
        // Only the rows that gain or lose the hover fill.
        viewport()->update(rowRect(_hovered));
        viewport()->update(rowRect(row));
        _hovered = row;
    }
}
