/*
 * Draws a small round entry that floats over the window, can be dragged, glides to a side when let
 * go and opens the quick actions on a tap. The singleton holds the position as a share of the
 * window size, so it outlives the view and follows a resize, while the view turns it into pixels
 * for painting, hit tests and the mask. The overlay entry takes mouse events only inside that
 * mask, so a move of the panel must be followed by _updatePointerArea. A press stores the origins,
 * moves compute the position from them, and the release either starts the glide or counts as a
 * tap.
 */
#include "pages/spelling/spelling_global_entry.h"

#include "pages/spelling/dialogs/spelling_global_action_dialog.h"
#include "pages/spelling/dialogs/spelling_quick_message_dialog.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "event/events.h"
#include "services/rooms/spelling_logic.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

SpellingGlobalEntry& SpellingGlobalEntry::instance() {
    static SpellingGlobalEntry entry;
    return entry;
}

// Assigns a freshly built object, which puts the position, the origins and the shown flag back to
// their defaults. An overlay that is still open is not closed by this.
void SpellingGlobalEntry::resetForTesting() {
    *this = SpellingGlobalEntry();
}

void SpellingGlobalEntry::show() {
    // The flag alone is not enough: the tag is also looked up in the overlay's stack, and when it
    // is not there the entry is built again.
    if (_shown) {
        // Still on screen, unless the overlay was cleared under it (a new window).
        for (const OverlayDialogInfo& d : OverlayManager::instance().dialogStack()) {
            if (d.tag == tag) {
                return;
            }
        }
    }
    OverlayOptions o;
    o.tag = tag;
    o.maskColor = Qt::transparent;
    o.maskClickCloses = false;
    o.backCloses = false;
    o.permanent = true;
    o.maskPassesClicks = true;
    OverlayEntry* entry = OverlayManager::instance().show([] { return new SpellingGlobalEntryContent; }, o);
    // The flag stays as it was, so a later call can try again.
    if (!entry) {
        return;
    }
    _shown = true;
    // The overlay lets the pointer through everywhere; the panel alone takes it back: the entry
    // takes mouse events again, cut to the panel by a mask the view keeps in step.
    entry->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // On a first show _shown was still false while the view was being laid out, and
    // _updatePointerArea leaves the mask alone then, so the first mask is cut here.
    if (auto* view = qobject_cast<SpellingGlobalEntryContent*>(entry->content())) {
        entry->setMask(view->panelRect());
    }
}

void SpellingGlobalEntry::dismiss() {
    // Both dialogs are dismissed even when the entry itself is not shown.
    SpellingGlobalActionDialog::dismiss();
    SpellingQuickMessageDialog::dismiss();
    if (_shown) {
        // Lowered before the close, so the view stops changing the mask of an overlay that is
        // going away.
        _shown = false;
        OverlayManager::instance().close(tag);
    }
}

// ---- the view ----

QPointF _OffSetDelegate::childPosition(QSizeF area, QSizeF child) const {
    // The offset is measured inward from the named corner. For topRight in an area 1000 wide, a
    // child 50 wide with an offset of 10 starts at 1000 - 50 - 10 = 940.
    switch (direction) {
    case Direction::topLeft:
        return offset;
    case Direction::topRight:
        return {area.width() - child.width() - offset.x(), offset.y()};
    case Direction::bottomLeft:
        return {offset.x(), area.height() - child.height() - offset.y()};
    case Direction::bottomRight:
        return {area.width() - child.width() - offset.x(), area.height() - child.height() - offset.y()};
    }
    return offset;
}

SpellingGlobalEntryContent::SpellingGlobalEntryContent(QWidget* parent) : PressableWidget(parent) {
    setAttribute(Qt::WA_NoSystemBackground);
    setCursor(Qt::PointingHandCursor);
    PressControl::updateFocusPolicy(this, true);
    setAccessibleName(label());
    // "等待" turns into "拼字" with the room.
    _roomEvents = eventBus().on<RoomEvent>([this](const RoomEvent&) {
        // The accessible name is set only when the text differs, so other room events do not
        // announce it again; the repaint follows in either case.
        if (accessibleName() != label()) setAccessibleName(label());
        update();
    });
}

QString SpellingGlobalEntryContent::label() {
    SpellingLogic* logic = ServiceLocator::instance().find<SpellingLogic>();
    // Only a joined room with status "2" counts as running. No service, no room or another status
    // gives "等待".
    const bool running = logic && logic->joinedRoom() && logic->joinedRoom()->status == QLatin1String("2");
    return running ? QStringLiteral("拼字") : QStringLiteral("等待");
}

SpellingGlobalEntryContent::~SpellingGlobalEntryContent() = default;

// A ratio of (0.5, 0.25) in a view of 1000 by 800 becomes the point (500, 200).
QPointF SpellingGlobalEntryContent::_ratioToSize(QPointF ratio) const {
    return {ratio.x() * width(), ratio.y() * height()};
}

QPointF SpellingGlobalEntryContent::_sizeToRatio(QPointF pixels) const {
    // A view that has no size yet gives 0 instead of a division by zero.
    return {width() > 0 ? pixels.x() / width() : 0, height() > 0 ? pixels.y() / height() : 0};
}

QRect SpellingGlobalEntryContent::panelRect() const {
    const QSizeF panel(SpellingGlobalEntry::side, SpellingGlobalEntry::side);
    const _OffSetDelegate place(_ratioToSize(SpellingGlobalEntry::instance().position()));
    return QRectF(place.childPosition(QSizeF(size()), panel), panel).toRect();
}

void SpellingGlobalEntryContent::_updatePointerArea() {
    if (QWidget* entry = parentWidget(); entry && SpellingGlobalEntry::instance().isShown()) {
        // The mask belongs to the parent and uses its coordinates, hence the shift by the view's
        // own position.
        entry->setMask(panelRect().translated(pos()));
    }
    _placeFocusRing();
    update();
}

void SpellingGlobalEntryContent::focusInEvent(QFocusEvent* e) {
    // The base class goes first, so a ring it creates on focus is there to be placed.
    PressableWidget::focusInEvent(e);
    _placeFocusRing();
}

void SpellingGlobalEntryContent::_placeFocusRing() {
    // The ring surrounds the panel, not the whole view, which fills the overlay. Without a ring
    // nothing happens.
    if (auto* ring = findChild<QWidget*>(QStringLiteral("focusRing"), Qt::FindDirectChildrenOnly)) {
        ring->setGeometry(panelRect());
    }
}

void SpellingGlobalEntryContent::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    _updatePointerArea();
    // The first layout has no valid old size and is not taken for a resize of the window.
    if (e->oldSize().isValid() && e->oldSize() != e->size()) {
        onWindowResized();
    }
}

void SpellingGlobalEntryContent::_onPanEnd() {
    SpellingGlobalEntry& entry = SpellingGlobalEntry::instance();
    entry.setDragOrigin(entry.position());
    _cancelGlide();
    // The glide divides by the width, so it must not start without one.
    if (width() <= 0) {
        return;
    }
    // The panel's left edge decides the side: 0.5 or more goes right, 0.49 goes left.
    _glideStep(entry.position().x() >= 0.5);
}

void SpellingGlobalEntryContent::_glideStep(bool toRight) {
    SpellingGlobalEntry& entry = SpellingGlobalEntry::instance();
    // The largest ratio at which the panel still fits. With a width of 1000 and a panel of 50 it
    // would be 950 / 1000 = 0.95.
    const double limit = toRight ? (width() - SpellingGlobalEntry::side) / width() : 0.0;
    QPointF p = entry.position();
    if (toRight ? p.x() >= limit : p.x() <= limit) {
        _snapTimer.reset();
        return;
    }
    QPointer<SpellingGlobalEntryContent> self(this);
    // One step per timer, and each step arms the next. Replacing or resetting _snapTimer therefore
    // stops the whole glide.
    _snapTimer = Clock::instance().singleShot(glideStepMs, [self, toRight, limit] {
        if (!self) {
            return;
        }
        SpellingGlobalEntry& e = SpellingGlobalEntry::instance();
        QPointF q = e.position();
        // Clamped so that the last step lands exactly on the limit. This ends the glide at the
        // next call and lets paintEvent recognise a panel flush with the side.
        q.setX(toRight ? std::min(limit, q.x() + glideStep) : std::max(limit, q.x() - glideStep));
        e.setPosition(q);
        e.setDragOrigin(q);
        if (e.isShown()) {
            self->_updatePointerArea();
        }
        self->_glideStep(toRight);
    });
}

void SpellingGlobalEntryContent::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !panelRect().contains(e->position().toPoint())) {
        // Presses outside the panel, or with another button, are left for other widgets to handle.
        e->ignore();
        return;
    }
    // A glide still under way would pull the panel away from under the pointer.
    _cancelGlide();
    _pressed = true;
    _dragging = false;
    _pressPoint = e->position();
    SpellingGlobalEntry& entry = SpellingGlobalEntry::instance();
    // Both origins are kept as ratios, in the same unit as the position.
    entry.setPointerOrigin(_sizeToRatio(e->position()));
    entry.setDragOrigin(entry.position());
    e->accept();
}

void SpellingGlobalEntryContent::mouseMoveEvent(QMouseEvent* e) {
    if (!_pressed) {
        return;
    }
    // Small jitter stays a tap: a move of (2, 1) adds up to 3 and is ignored, (2, 2) reaches 4 and
    // starts the drag. Once dragging, the distance no longer matters.
    if (!_dragging && (e->position() - _pressPoint).manhattanLength() < 4) {
        return;
    }
    _dragging = true;
    SpellingGlobalEntry& entry = SpellingGlobalEntry::instance();
    // Keeps the grip point under the pointer. Pressed at x 110 with the panel at 100, a pointer at
    // 160 puts the panel at 160 - 110 + 100 = 150.
    QPointF topLeft = e->position() - _ratioToSize(entry.pointerOrigin()) + _ratioToSize(entry.dragOrigin());
    const double maxX = width() - SpellingGlobalEntry::side;
    const double maxY = height() - SpellingGlobalEntry::side;
    topLeft.setX(std::min(std::max(0.0, topLeft.x()), maxX));
    topLeft.setY(std::min(std::max(0.0, topLeft.y()), maxY));
    entry.setPosition(_sizeToRatio(topLeft));
    _updatePointerArea();
}

void SpellingGlobalEntryContent::mouseReleaseEvent(QMouseEvent* e) {
    if (!_pressed || e->button() != Qt::LeftButton) {
        return;
    }
    _pressed = false;
    // A finished drag ends in the glide and never counts as a tap.
    if (_dragging) {
        _dragging = false;
        _onPanEnd();
        return;
    }
    _onTap();
}

void SpellingGlobalEntryContent::_onTap() {
    SpellingLogic* logic = ServiceLocator::instance().find<SpellingLogic>();
    if (!logic) {
        return;
    }
    // Outside an active room there are no quick actions to open; the logic is asked to bring the
    // entry up to date instead.
    if (!logic->isJoinedCurrentDeviceActiveRoom()) {
        logic->updateSpellingGlobalEntry();
        return;
    }
    // Typing into the editor stops while the quick actions are open.
    if (QWidget* focus = QApplication::focusWidget()) {
        focus->clearFocus();
    }
    SpellingGlobalActionDialog::show();
}

void SpellingGlobalEntryContent::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = panelRect();
    const double x = SpellingGlobalEntry::instance().position().x();
    const double right = width() > 0 ? (width() - SpellingGlobalEntry::side) / width() : 0;
    // Rounded, except the corners flush with a side of the window.
    QPainterPath path;
    path.addRoundedRect(panel, 25, 25);
    // A strip as wide as the corner radius covers the rounded corners on the side that touches the
    // window's edge.
    if (x <= 0) {
        path.addRect(QRectF(panel.topLeft(), QSizeF(25, panel.height())));
    }
    if (x >= right) {
        path.addRect(QRectF(panel.center().x(), panel.top(), 25, panel.height()));
    }
    // The strips overlap the rounded shape; under the default odd-even rule the shared area would
    // become a hole.
    path.setFillRule(Qt::WindingFill);
    p.setPen(Qt::NoPen);
    p.setBrush(ThemeUtil::containerShadowColor());
    // The shadow is the same shape one pixel lower and is painted first, so only its lower rim
    // remains visible.
    p.drawPath(path.translated(0, 1));
    p.setBrush(ThemeUtil::containerColor());
    p.drawPath(path.simplified());
    // Half of 35 is 17.5, which centres the dot on the panel.
    const QRectF dot(panel.center() - QPointF(17.5, 17.5), QSizeF(35, 35));
    p.setBrush(ThemeUtil::accentColor());
    p.drawEllipse(dot);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(QFont::Medium);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(dot, Qt::AlignCenter, label());
}
