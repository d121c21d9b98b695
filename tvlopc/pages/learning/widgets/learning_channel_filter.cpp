/*
 * Shows channels as a horizontal strip of chips, headed by one for all channels, and scrolls the
 * selected chip into view. When the chips need more room than the strip has, arrow buttons appear
 * at both ends. Inputs go through setInputs(), which rebuilds or repaints the chips; a tap only
 * reports the id and asks for a reveal, so the selection changes when the owner passes it back.
 * Arrow updates and reveals are posted to the event loop and merged, since widths and scroll range
 * settle only after layout. Chip index 0 stands for no selected id and index n for channel n - 1.
 */
#include "pages/learning/widgets/learning_channel_filter.h"

#include "pages/learning/widgets/learning_style.h"
#include "utils/motion_preferences.h"
#include "utils/theme_util.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace {
QFont lcfFont(const QWidget* w, bool selected) {
    QFont f = w->font();
    f.setPixelSize(13);
    f.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    return f;
}

// Compares id and name pairwise, so a new order counts as a difference. A change in other fields
// keeps the existing chips.
bool lcfChannelsDiffer(const QList<LearningChannelEntity>& a, const QList<LearningChannelEntity>& b) {
    if (a.size() != b.size()) return true;
    for (int i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].channelName != b[i].channelName) return true;
    }
    return false;
}
} // namespace

// The motion's callback uses _scroll, which is created only in the body, so nothing may start a
// scroll before that.
LearningChannelFilter::LearningChannelFilter(const QList<LearningChannelEntity>& channels,
                                             std::optional<qint64> selectedId, OnChanged onChanged, QWidget* parent)
    : QWidget(parent), _channels(channels), _selected(selectedId), _onChanged(std::move(onChanged)),
      _motion([this](double v) { _scroll->horizontalScrollBar()->setValue(int(std::lround(v))); }) {
    setObjectName(QStringLiteral("learningChannelFilter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    _previous = new LearningArrowButton(false, QStringLiteral("向左滚动栏目"), [] { return ThemeUtil::disabledTextColor(); },
                                        [this] { scrollByArrow(false); }, this);
    _previous->setObjectName(QStringLiteral("learning-channel-filter-previous"));
    _next = new LearningArrowButton(true, QStringLiteral("向右滚动栏目"), [] { return ThemeUtil::disabledTextColor(); },
                                    [this] { scrollByArrow(true); }, this);
    _next->setObjectName(QStringLiteral("learning-channel-filter-next"));
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("learning-channel-filter-scroll-view"));
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps its own width instead of being fitted to the viewport; that width decides
    // whether arrows are needed.
    _scroll->setWidgetResizable(false);
    _scroll->setAutoFillBackground(false);
    _scroll->viewport()->setAutoFillBackground(false);
    row->addWidget(_previous);
    row->addWidget(_scroll, 1);
    row->addWidget(_next);
    _previous->hide();
    _next->hide();
    // The range changes in the middle of layout, so this update is deferred, while a plain scroll
    // refreshes the arrows at once.
    connect(_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this, [this] { scheduleUpdate(); });
    connect(_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateScrollState(); });
    // The chips have to exist before the reveal is requested, because scheduleReveal() drops an
    // index outside _items.
    buildItems();
    scheduleUpdate();
    scheduleReveal(selectedIndex(), false);
}

// Both comparisons have to come before the members are overwritten. A changed selection alone only
// needs a repaint, as each chip's painter asks isSelected(). The reveal is animated when the
// selection changed and jumps when only the channels did. _onChanged is not called from here.
void LearningChannelFilter::setInputs(const QList<LearningChannelEntity>& channels, std::optional<qint64> selectedId) {
    const bool channelsChanged = lcfChannelsDiffer(_channels, channels);
    const bool selectionChanged = selectedId != _selected;
    _channels = channels;
    _selected = selectedId;
    if (channelsChanged) {
        buildItems();
    } else if (selectionChanged) {
        for (MouseHover* item : _items) item->update();
    }
    scheduleUpdate();
    if (channelsChanged || selectionChanged) {
        scheduleReveal(selectedIndex(), selectionChanged);
    }
}

// Testing _selected first keeps a channel without an id from counting as selected when there is no
// selection.
bool LearningChannelFilter::isSelected(int index) const {
    if (index == 0) return !_selected;
    return _selected && index - 1 < _channels.size() && _channels[index - 1].id == _selected;
}

// With channel ids 5 and 8 and 8 selected the result is 2. An id that is not in the list gives -1,
// which scheduleReveal() ignores.
int LearningChannelFilter::selectedIndex() const {
    if (!_selected) return 0;
    for (int i = 0; i < _channels.size(); ++i) {
        if (_channels[i].id == _selected) return i + 1;
    }
    return -1;
}

void LearningChannelFilter::buildItems() {
    // Without channels the strip takes no height and is hidden, although the chip for all channels
    // is still built.
    setFixedHeight(_channels.isEmpty() ? 0 : 32);
    setVisible(!_channels.isEmpty());
    // The chips belong to the old row and are deleted with it on the next line, so the list must
    // not keep their pointers. takeWidget() hands over ownership of the row, and on the first call
    // it returns null, which delete accepts.
    _items.clear();
    delete _scroll->takeWidget();
    _row = new QWidget();
    _row->setAutoFillBackground(false);
    _rowLayout = new QHBoxLayout(_row);
    _rowLayout->setContentsMargins(0, 0, 0, 0);
    _rowLayout->setSpacing(6);
    for (int i = 0; i <= _channels.size(); ++i) {
        const QString text = i == 0 ? QStringLiteral("全部栏目") : _channels[i - 1].channelName.value_or(QString());
        const std::optional<qint64> id = i == 0 ? std::nullopt : _channels[i - 1].id;
        auto* item = new MouseHover(_row);
        item->setObjectName(QStringLiteral("learning-channel-filter-item-%1-%2")
                                .arg(i)
                                .arg(id ? QString::number(*id) : QStringLiteral("all")));
        item->setAccessibleName(text);
        // Measured in the heavier weight of the selected state, so that a chip keeps its width
        // when the selection moves. A text of 30 px gets the minimum of 54, one of 52 px gets 72.
        const int textWidth = QFontMetrics(lcfFont(item, true)).horizontalAdvance(text);
        item->setFixedSize(std::max(54, textWidth + 20), 32);
        item->setPainter([this, i, text, item](QPainter& p, const QRect& r, bool hovering) {
            const bool selected = isSelected(i);
            item->setProperty("selected", selected);
            const QColor bg = selected ? ThemeUtil::titleColor()
                                       : (hovering ? LearningStyle::hoverColor() : ThemeUtil::pageBgColor());
            p.setPen(Qt::NoPen);
            p.setBrush(bg);
            p.drawRoundedRect(QRectF(r), 16, 16);
            p.setFont(lcfFont(item, selected));
            p.setPen(selected ? ThemeUtil::containerColor() : ThemeUtil::titleColor());
            p.drawText(r, Qt::AlignCenter, text);
        });
        // The painter sets this property again whenever it runs; this covers the time before the
        // first paint.
        item->setProperty("selected", isSelected(i));
        item->setOnTap([this, i, id](QWidget*, QPoint) {
            if (_onChanged) _onChanged(id);
            scheduleReveal(i, true);
        });
        _rowLayout->addWidget(item);
        _items << item;
    }
    // Gives the row the width of its chips and gaps: chips of 54, 72 and 60 px with two gaps of 6
    // make 198.
    _row->adjustSize();
    _scroll->setWidget(_row);
}

int LearningChannelFilter::scrollOffset() const { return _scroll->horizontalScrollBar()->value(); }

// Just under half the visible width within fixed limits: 200 px gives 140, 400 gives 180 and 600
// gives 240.
double LearningChannelFilter::arrowStep(double visibleWidth) { return std::clamp(0.45 * visibleWidth, 140.0, 240.0); }

void LearningChannelFilter::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    scheduleUpdate();
}

// Several requests before the event loop runs end in one update. The flag is cleared before the
// work, so a request made during the update is queued anew and not lost.
void LearningChannelFilter::scheduleUpdate() {
    if (_updateScheduled) return;
    _updateScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _updateScheduled = false;
            updateScrollState();
        },
        Qt::QueuedConnection);
}

void LearningChannelFilter::updateScrollState() {
    const double available = width();
    if (!_row || available <= 0 || _channels.isEmpty()) return;
    const QScrollBar* bar = _scroll->horizontalScrollBar();
    const double visible = _scroll->viewport()->width();
    // Whether the chips need more room than the whole strip (arrows included) offers.
    const double content = _row->width();
    // Comparing with the whole strip and not with the viewport keeps the result independent of the
    // arrows, which narrow the viewport when shown. Otherwise a row that just fits could switch
    // them on and off in turn. The half pixel is tolerance.
    const bool arrows = content > available + 0.5;
    const double offset = bar->value();
    const bool previous = arrows && offset > bar->minimum() + 0.5;
    const bool next = arrows && offset < bar->maximum() - 0.5;
    const double widthChange = std::abs(_lastVisibleWidth - visible);
    _lastVisibleWidth = visible;
    // This runs on every scroll step, so the buttons are touched only when one of the three states
    // has changed.
    if (arrows != _arrowsShown || previous != _previousEnabled || next != _nextEnabled) {
        _arrowsShown = arrows;
        _previousEnabled = previous;
        _nextEnabled = next;
        _previous->setVisible(arrows);
        _next->setVisible(arrows);
        _previous->setUsable(previous);
        _next->setUsable(next);
    }
    // A narrower viewport, for example after the arrows appeared, can hide the selected chip.
    // Scrolling alone leaves the width unchanged, so it does not pull the strip back to the
    // selection.
    if (widthChange > 0.5) scheduleReveal(selectedIndex(), false);
}

// Of several requests before the event loop runs the last index wins, and one animated request is
// enough to animate. A selection change followed by a width change therefore still glides.
void LearningChannelFilter::scheduleReveal(int index, bool animate) {
    if (index < 0 || index >= _items.size()) return;
    _pendingReveal = index;
    _pendingAnimate = _pendingAnimate || animate;
    if (_revealScheduled) return;
    _revealScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            _revealScheduled = false;
            // The pending values are copied and reset before reveal(), so a request made while it
            // runs starts from a fresh state.
            const int index = _pendingReveal;
            const bool animate = _pendingAnimate;
            _pendingReveal = -1;
            _pendingAnimate = false;
            reveal(index, animate);
        },
        Qt::QueuedConnection);
}

// The index is checked again because the chips may have been rebuilt since the request. A chip
// that already shows with 6 px to spare on both sides does not move the strip.
void LearningChannelFilter::reveal(int index, bool animate) {
    if (index < 0 || index >= _items.size() || _scroll->viewport()->width() <= 0) return;
    const QWidget* item = _items[index];
    const double offset = scrollOffset();
    const double visible = _scroll->viewport()->width();
    const double leading = item->x();
    // The smallest offset at which the chip's right edge is visible. With a viewport of 300,
    // offset 0 and a chip at x 280 that is 72 wide this is 52, and the target becomes 58 with the
    // 6 px margin.
    const double trailing = item->x() + item->width() - visible;
    double target = offset;
    // The left edge is tested first, so a chip wider than the viewport shows its beginning. For
    // the first chip the target is -6, which scrollTo() limits to the start of the range.
    if (leading < offset + 6) {
        target = leading - 6;
    } else if (trailing > offset - 6) {
        target = trailing + 6;
    }
    scrollTo(target, animate);
}

// The target is limited before the comparison, so a request beyond an end that is already reached
// starts no motion. The motion begins at the current offset, which lets a new scroll take over
// from wherever a running one has come to.
void LearningChannelFilter::scrollTo(double target, bool animate) {
    const QScrollBar* bar = _scroll->horizontalScrollBar();
    target = std::clamp(target, double(bar->minimum()), double(bar->maximum()));
    const double offset = scrollOffset();
    if (std::abs(target - offset) <= 0.5) return;
    _motion.animate(offset, target, animate && !MotionPreferences::animationsDisabled() ? scrollAnimationMs : 0);
}

// The step may lead past the end, as scrollTo() limits it: with a viewport of 400 and offset 100,
// going back by 180 asks for -80 and ends at 0.
void LearningChannelFilter::scrollByArrow(bool forward) {
    const double step = arrowStep(_scroll->viewport()->width());
    scrollTo(scrollOffset() + (forward ? step : -step), true);
}
