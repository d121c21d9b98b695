/*
 * Turns mouse drags, arrow keys, double clicks and accessibility actions into two outputs: a
 * signed pixel delta through nudge and a request for equal widths through equalize. No pane width
 * changes here; both outputs go to callbacks set by the owner and do nothing while those are
 * empty. A drag runs from the press, through moves that each send the distance since the previous
 * one, to endDrag, which release, double click, a lost grab and window deactivation share. Hover,
 * drag and focus decide how the line is painted, so a change to one of them requests a repaint.
 */
#include "pages/book/widgets/editor_pane_resize_handle.h"

#include "pages/book/logics/editor_config_logic.h"
#include "utils/theme_util.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Screen readers see a focusable separator with increase and decrease actions.
class HandleAccessible : public QAccessibleWidget {
public:
    explicit HandleAccessible(EditorPaneResizeHandle* w) : QAccessibleWidget(w, QAccessible::Separator) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QString::fromUtf8(EditorPaneResizeHandle::accessibleLabel);
        if (t == QAccessible::Help || t == QAccessible::Description)
            return QString::fromUtf8(EditorPaneResizeHandle::accessibleHint);
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return {increaseAction(), decreaseAction(), setFocusAction()};
    }
    void doAction(const QString& name) override {
        auto* h = static_cast<EditorPaneResizeHandle*>(widget());
        if (name == increaseAction()) {
            h->nudge(EditorPaneResizeHandle::accessibleStep);
        } else if (name == decreaseAction()) {
            h->nudge(-EditorPaneResizeHandle::accessibleStep);
        } else {
            QAccessibleWidget::doAction(name);
        }
    }
};

// Qt passes the class name as a string, so it has to match the name of the Q_OBJECT class.
// Returning nullptr for other objects lets Qt go on to its other factories.
QAccessibleInterface* handleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("EditorPaneResizeHandle") && object && object->isWidgetType())
        return new HandleAccessible(static_cast<EditorPaneResizeHandle*>(object));
    return nullptr;
}

}  // namespace

EditorPaneResizeHandle::EditorPaneResizeHandle(EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _config(config) {
    // A function-local static runs its initialiser once, so the first handle installs the factory
    // and later ones do not add it again.
    static const bool installed = [] {
        QAccessible::installFactory(handleFactory);
        return true;
    }();
    (void)installed;
    setObjectName(QStringLiteral("EditorPaneResizeHandle"));
    setFixedWidth(handleWidth);
    setCursor(Qt::SizeHorCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(QString::fromUtf8(accessibleLabel));
    setAccessibleDescription(QString::fromUtf8(accessibleHint));
    if (_config) connect(_config, &EditorConfigLogic::changed, this, qOverload<>(&QWidget::update));
}

QColor EditorPaneResizeHandle::lineColor() const {
    if (!_config) return isHighlighted() ? ThemeUtil::accentColor() : ThemeUtil::containerSeparatorColor();
    return isHighlighted() ? _config->chromeBrandTextColor() : _config->chromeDividerColor();
}

void EditorPaneResizeHandle::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const int w = lineWidth();
    // Integer division centres the line in the 8 pixel handle: both the 1 pixel and the 2 pixel
    // line start at x = 3, so highlighting thickens it to the right without a jump.
    p.fillRect(QRect((width() - w) / 2, 0, w, height()), lineColor());
}

void EditorPaneResizeHandle::enterEvent(QEnterEvent*) {
    _hovered = true;
    update();
}

void EditorPaneResizeHandle::leaveEvent(QEvent*) {
    _hovered = false;
    update();
}

void EditorPaneResizeHandle::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    _pressed = true;
    // Global coordinates: the handle itself moves while the panes follow the drag.
    _lastX = e->globalPosition().x();
    e->accept();
}

void EditorPaneResizeHandle::mouseMoveEvent(QMouseEvent* e) {
    // After endDrag, moves are ignored even if the button is still down; a new press is needed to
    // resume.
    if (!_pressed) return;
    const double x = e->globalPosition().x();
    const double delta = x - _lastX;
    if (delta == 0) return;
    if (!_dragging) {
        _dragging = true;
        update();
    }
    // Stored before the callback runs, so each delta counts from the previous event: a press at
    // 100 with moves to 110 and 105 sends +10, then -5.
    _lastX = x;
    nudge(delta);
}

void EditorPaneResizeHandle::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) endDrag();
}

void EditorPaneResizeHandle::endDrag() {
    _pressed = false;
    if (_dragging) {
        _dragging = false;
        update();
    }
}

// Qt delivers this event in place of the second press, so _pressed stays false and moving the
// mouse before the release does not resize.
void EditorPaneResizeHandle::mouseDoubleClickEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return;
    setFocus(Qt::MouseFocusReason);
    endDrag();
    equalize();
}

void EditorPaneResizeHandle::keyPressEvent(QKeyEvent* e) {
    const double step = (e->modifiers() & Qt::ShiftModifier) ? shiftKeyStep : keyStep;
    switch (e->key()) {
    case Qt::Key_Left: nudge(-step); break;
    case Qt::Key_Right: nudge(step); break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: equalize(); break;
    // Returns before accept, leaving it to the base class whether the key travels on to the
    // parent.
    default: QWidget::keyPressEvent(e); return;
    }
    e->accept();
}

void EditorPaneResizeHandle::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    update();
}

void EditorPaneResizeHandle::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    update();
}

bool EditorPaneResizeHandle::event(QEvent* e) {
    // A grab taken away mid-drag (a dialog, the window losing the mouse) ends the drag.
    if (e->type() == QEvent::UngrabMouse || e->type() == QEvent::WindowDeactivate) endDrag();
    return QWidget::event(e);
}
