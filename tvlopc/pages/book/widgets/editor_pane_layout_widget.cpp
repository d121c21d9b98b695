/*
 * Lays the editor's panes side by side in a strip, with a resize handle between neighbours, and
 * scrolls the strip sideways when the panes don't fit. The manager owns the pane list and width
 * fractions: its changed signal runs sync, which matches views and handles to the list, then
 * relayout turns fractions into pixels, then a newly active pane is scrolled into view. Dragging a
 * handle goes the other way, passing the current pixel widths to the manager. _order and _widths
 * describe the last layout and are shared by all these steps.
 */
#include "pages/book/widgets/editor_pane_layout_widget.h"

#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/widgets/editor_body_widget.h"
#include "pages/book/widgets/editor_pane_resize_handle.h"

#include <QEasingCurve>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <algorithm>
#include <cmath>

// Shares width out in proportion to the fractions while holding small panes at minPaneWidth. Each
// pass pins the panes that fall short and the next shares the rest among those still free. With a
// minimum of 200, a minFraction below 0.1 and fractions 0.1, 0.2, 0.7 in 1000: the first would get
// 100 and is pinned, leaving 800; the second would get 160 and is pinned, leaving 600; the next
// pass gives the third 600.
QList<double> EditorPaneLayoutWidget::resolvePaneWidths(const QList<double>& fractions, double width) {
    const qsizetype n = fractions.size();
    if (n == 0) return {};
    // Too narrow for all: every pane gets the minimum, even if their sum exceeds width.
    if (width <= minPaneWidth * double(n)) return QList<double>(n, minPaneWidth);
    QList<double> out(n, 0.0);
    QList<bool> pinned(n, false);
    double x = width;
    double s = 0;
    // Ends after at most one pass per pane and one more, since a pass that pins nothing leaves the
    // loop.
    for (;;) {
        s = 0;
        bool anyFree = false;
        for (qsizetype i = 0; i < n; ++i) {
            if (!pinned[i]) {
                // The floor gives a zero or negative fraction a share as well; the same floor must
                // be used in all three places or the shares would not match s.
                s += std::max(fractions[i], minFraction);
                anyFree = true;
            }
        }
        if (!anyFree) return out;
        bool pinnedNow = false;
        // X shrinks as soon as a pane is pinned: the later panes of this pass see the rest.
        for (qsizetype i = 0; i < n; ++i) {
            if (pinned[i]) continue;
            if (std::max(fractions[i], minFraction) * x / s < minPaneWidth) {
                out[i] = minPaneWidth;
                pinned[i] = true;
                x -= minPaneWidth;
                pinnedNow = true;
            }
        }
        if (!pinnedNow) break;
    }
    for (qsizetype i = 0; i < n; ++i) {
        if (!pinned[i]) out[i] = std::max(fractions[i], minFraction) * x / s;
    }
    return out;
}

// The content is never narrower than all panes at minimum plus their dividers. Were the minimum
// 200 and a handle 8 wide, three panes in 500 would need 616: the strip overflows and 600 is left
// for the panes, 200 each. Without panes it just takes the available width.
EditorPaneStripLayout EditorPaneLayoutWidget::stripLayout(const QList<double>& fractions, double availableWidth) {
    const qsizetype n = fractions.size();
    const double dividers = n >= 2 ? double(EditorPaneResizeHandle::handleWidth) * double(n - 1) : 0.0;
    EditorPaneStripLayout layout;
    layout.contentWidth = std::max(availableWidth, minPaneWidth * double(n) + dividers);
    layout.paneWidths = resolvePaneWidths(fractions, layout.contentWidth - dividers);
    layout.overflows = availableWidth < layout.contentWidth;
    return layout;
}

EditorPaneLayoutWidget::EditorPaneLayoutWidget(EditorBodyTabManagerLogic* manager, EditorConfigLogic* config,
                                               QWidget* parent)
    : QWidget(parent), _manager(manager), _config(config) {
    setObjectName(QStringLiteral("EditorPaneLayoutWidget"));
    _scroll = new QScrollArea(this);
    _scroll->setObjectName(QStringLiteral("editorPaneScroll"));
    // The panes' fields are the Tab stops, not the strip around them.
    _scroll->setFocusPolicy(Qt::NoFocus);
    _scroll->setFrameShape(QFrame::NoFrame);
    // The strip's size is set by relayout alone; a resizable one would be fitted to the viewport
    // by the scroll area.
    _scroll->setWidgetResizable(false);
    _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    _strip = new QWidget;
    _strip->setObjectName(QStringLiteral("editorPaneStrip"));
    _scroll->setWidget(_strip);
    // After setWidget, which turns the fill on: the editor's chosen background shows through.
    _strip->setAutoFillBackground(false);
    _scroll->viewport()->installEventFilter(this);

    _scrollAnimation = new QVariantAnimation(this);
    _scrollAnimation->setDuration(scrollIntoViewMs);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(_scrollAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _scroll->horizontalScrollBar()->setValue(int(std::lround(v.toDouble())));
    });

    if (_manager) connect(_manager, &EditorBodyTabManagerLogic::changed, this, &EditorPaneLayoutWidget::sync);
    sync();
}

EditorPaneLayoutWidget::~EditorPaneLayoutWidget() = default;

// Null for an unknown pane and for the last one, which has no right neighbour. Handles are kept
// under the ids of both panes, left then right.
EditorPaneResizeHandle* EditorPaneLayoutWidget::handleAfter(const QString& leftPaneId) const {
    const int i = paneIndex(leftPaneId);
    if (i < 0 || i + 1 >= _order.size()) return nullptr;
    return _handles.value(leftPaneId + QLatin1Char('-') + _order[i + 1]);
}

QList<EditorPaneResizeHandle*> EditorPaneLayoutWidget::handles() const {
    QList<EditorPaneResizeHandle*> out;
    for (int i = 0; i + 1 < _order.size(); ++i) out << handleAfter(_order[i]);
    return out;
}

bool EditorPaneLayoutWidget::isScrollAnimating() const {
    return _scrollAnimation->state() == QAbstractAnimation::Running;
}

int EditorPaneLayoutWidget::paneIndex(const QString& paneId) const { return int(_order.indexOf(paneId)); }

// Brings views and handles in line with the manager's panes, keeping those that still apply so
// that their state survives. It can be called at any time; with nothing changed it only lays out
// again.
void EditorPaneLayoutWidget::sync() {
    QStringList ids;
    if (_manager) {
        for (const auto& p : _manager->panes()) ids << p.id;
    }
    // Views of panes that are gone go; the others stay as they are.
    for (auto it = _bodies.begin(); it != _bodies.end();) {
        if (!ids.contains(it.key())) {
            // Hidden at once, but deleted later, so that code of this view still on the call stack
            // can finish.
            it.value()->hide();
            it.value()->deleteLater();
            it = _bodies.erase(it);
        } else {
            ++it;
        }
    }
    for (const QString& id : ids) {
        if (_bodies.contains(id)) continue;
        auto* body = new EditorBodyWidget(id, _manager, _config, _strip);
        _bodies.insert(id, body);
        body->show();
    }
    // A handle belongs to a pair of neighbours, not to a position. When b closes in a, b, c, the
    // handles a-b and b-c go and a-c is made.
    QSet<QString> handleKeys;
    for (int i = 0; i + 1 < ids.size(); ++i) {
        const QString left = ids[i];
        const QString key = left + QLatin1Char('-') + ids[i + 1];
        handleKeys.insert(key);
        if (_handles.contains(key)) continue;
        auto* h = new EditorPaneResizeHandle(_config, _strip);
        h->setObjectName(QStringLiteral("EditorPaneResizeHandle"));
        // The index is looked up when the handle is used: panes may have moved since.
        h->onResize = [this, left](double delta) {
            // If the left pane has gone meanwhile, the index is -1 and the drag is dropped.
            const int index = paneIndex(left);
            if (_manager && index >= 0) _manager->resizeDivider(index, _widths, delta);
        };
        h->onEqualize = [this, left] {
            const int index = paneIndex(left);
            if (_manager && index >= 0) _manager->equalizeAdjacentPanes(index, _widths);
        };
        _handles.insert(key, h);
        h->show();
    }
    for (auto it = _handles.begin(); it != _handles.end();) {
        if (!handleKeys.contains(it.key())) {
            it.value()->hide();
            it.value()->deleteLater();
            it = _handles.erase(it);
        } else {
            ++it;
        }
    }
    // Set before relayout, which finds the bodies and handles through _order and pairs them with
    // the widths by index.
    _order = ids;
    relayout();
    ensureActiveVisible();
}

void EditorPaneLayoutWidget::relayout() {
    // Geometry and scroll bar changes below can set off resize events; a call arriving during a
    // layout returns here.
    if (_laying) return;
    _laying = true;
    _scroll->setGeometry(rect());
    QList<double> fractions;
    if (_manager) {
        for (const auto& p : _manager->panes()) fractions << p.widthFraction;
    }
    const EditorPaneStripLayout layout = stripLayout(fractions, width());
    // The policy comes before the height is read, because a visible scroll bar takes its height
    // from the viewport.
    _scroll->setHorizontalScrollBarPolicy(layout.overflows ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const int h = _scroll->viewport()->height();
    _strip->resize(int(std::lround(layout.contentWidth)), h);
    _widths = layout.paneWidths;
    // Edges are rounded from the running sum so the panes tile without gaps.
    double x = 0;
    // Both bounds are checked because the widths come from the manager's current panes and _order
    // from the last sync, and their counts may differ. For a first width of 333.4 and a handle of
    // 6, the pane ends at 333, the handle covers 333 to 339 and the next pane starts at 339,
    // rounded from 339.4.
    for (int i = 0; i < _order.size() && i < _widths.size(); ++i) {
        const int left = int(std::lround(x));
        x += _widths[i];
        const int right = int(std::lround(x));
        if (auto* body = _bodies.value(_order[i])) body->setGeometry(left, 0, right - left, h);
        if (i + 1 < _order.size()) {
            if (auto* handle = _handles.value(_order[i] + QLatin1Char('-') + _order[i + 1])) {
                handle->setGeometry(right, 0, EditorPaneResizeHandle::handleWidth, h);
            }
            x += EditorPaneResizeHandle::handleWidth;
        }
    }
    _laying = false;
}

// Acts once per change of active pane. Other changes, such as a divider drag, leave the strip
// where the user scrolled it.
void EditorPaneLayoutWidget::ensureActiveVisible() {
    if (!_manager) return;
    const QString active = _manager->activePaneId();
    if (active.isEmpty() || active == _lastEnsuredPaneId) return;
    _lastEnsuredPaneId = active;
    // After the current frame: the new pane has its geometry by then.
    QTimer::singleShot(0, this, [this, active] { scrollPaneIntoView(active); });
}

void EditorPaneLayoutWidget::scrollPaneIntoView(const QString& paneId) {
    // Looked up again, since the pane may have closed between the request and this deferred call.
    EditorBodyWidget* body = _bodies.value(paneId);
    if (!body || !isVisible()) return;
    QScrollBar* bar = _scroll->horizontalScrollBar();
    const int viewportWidth = _scroll->viewport()->width();
    const int paneRight = body->geometry().right() + 1;
    // During an animation the position it is heading for counts, so a pane that will be in view on
    // arrival does not restart it.
    const int current = _scrollAnimation->state() == QAbstractAnimation::Running
                            ? _scrollAnimation->endValue().toInt()
                            : bar->value();
    // Only forward: a pane already inside or left of the viewport does not move the strip.
    if (paneRight <= current + viewportWidth) return;
    // Brings the pane's right edge to the viewport's: with a viewport of 800 at 0 and a pane
    // ending at 1100, the target is 300.
    const int target = std::min(paneRight - viewportWidth, bar->maximum());
    if (target <= bar->value()) return;
    _scrollAnimation->stop();
    _scrollAnimation->setStartValue(double(bar->value()));
    _scrollAnimation->setEndValue(double(target));
    _scrollAnimation->start();
}

void EditorPaneLayoutWidget::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    relayout();
}

bool EditorPaneLayoutWidget::eventFilter(QObject* watched, QEvent* event) {
    // The scroll bar coming or going changes the height left for the panes.
    if (watched == _scroll->viewport() && event->type() == QEvent::Resize) {
        // Deferred until the scroll area has settled. Comparing heights skips the layout when only
        // the width changed or a relayout has already fitted the strip, which also keeps this from
        // repeating itself.
        QTimer::singleShot(0, this, [this] {
            if (_strip->height() != _scroll->viewport()->height()) relayout();
        });
    }
    return QWidget::eventFilter(watched, event);
}
