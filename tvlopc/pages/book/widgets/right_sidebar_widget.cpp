/*
 * Hosts one tool panel at a time, built by a factory looked up under the panel type. A change
 * signal from the sidebar logic leads to refresh, which compares the wanted type and speech
 * session with what is shown, swaps the view if they differ and lays everything out again.
 * Dragging the strip only writes a new width to the logic; the widget never resizes itself.
 * Registering a factory triggers no refresh, so a late one is picked up at the next change.
 */
#include "pages/book/widgets/right_sidebar_widget.h"

#include "pages/book/logics/editor_config_logic.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QHash>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace {
// A function-local static is built on first use, so registration works even from static
// initialisers that run in any order.
QHash<int, RightSidebarWidget::PanelFactory>& factories() {
    static QHash<int, RightSidebarWidget::PanelFactory> map;
    return map;
}

// Dragging to the left widens the panel; the end of a drag stores the width.
class ResizeStrip : public QWidget {
public:
    QPointer<RightSidebarLogic> sidebar;
    explicit ResizeStrip(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("rightSidebarResizeStrip"));
        setCursor(Qt::SizeHorCursor);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton) {
            _dragX = e->globalPosition().x();
            _dragging = true;
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!_dragging || !sidebar) {
            return;
        }
        // Global coordinates are needed because the strip sits on the edge being dragged, so local
        // ones would shift as the width changes.
        const double x = e->globalPosition().x();
        const double delta = x - _dragX;
        _dragX = x;
        const FeaturePanelType type = sidebar->currentPanel();
        // Moving from x 500 to 480 gives a delta of -20, so a width of 300 becomes 320 before the
        // clamp to the type's limits.
        const double width =
            std::clamp(sidebar->getCurrentWidth() - delta, RightSidebarLogic::minPanelWidth(type),
                       RightSidebarLogic::maxPanelWidth(type));
        sidebar->setPanelWidth(type, width);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (_dragging && e->button() == Qt::LeftButton && sidebar) {
            sidebar->persistPanelWidth(sidebar->currentPanel());
        }
        _dragging = false;
    }

private:
    double _dragX = 0;
    bool _dragging = false;
};
} // namespace

void RightSidebarWidget::registerPanel(FeaturePanelType type, PanelFactory factory) {
    if (factory) {
        // Inserting under a type that is already present replaces its factory, so the last
        // registration wins.
        factories().insert(int(type), std::move(factory));
    } else {
        factories().remove(int(type));
    }
}

bool RightSidebarWidget::hasPanel(FeaturePanelType type) {
    return factories().contains(int(type));
}

RightSidebarWidget::RightSidebarWidget(RightSidebarLogic* sidebar, EditorConfigLogic* config, QWidget* parent)
    : QWidget(parent), _sidebar(sidebar), _config(config) {
    setObjectName(QStringLiteral("RightSidebarWidget"));
    auto* strip = new ResizeStrip(this);
    strip->sidebar = sidebar;
    _strip = strip;
    if (_sidebar) {
        connect(_sidebar, &RightSidebarLogic::changed, this, &RightSidebarWidget::refresh);
    }
    if (_config) {
        connect(_config, &EditorConfigLogic::changed, this, qOverload<>(&QWidget::update));
    }
    ThemeUtil::follow(this, [this] { update(); });
    refresh();
}

void RightSidebarWidget::refresh() {
    const FeaturePanelType type = _sidebar ? _sidebar->currentPanel() : FeaturePanelType::none;
    // Kept as an untyped address that is only compared, never dereferenced, so a stale value does
    // no harm.
    const void* session = _sidebar ? static_cast<const void*>(_sidebar->speechSession()) : nullptr;
    const bool sameView =
        type == _shownType && (type != FeaturePanelType::speech || session == _shownSession);
    // The second condition tries again when a panel is wanted but no view exists, as when its
    // factory came late or the view was deleted elsewhere.
    if (!sameView || (!_panel && type != FeaturePanelType::none)) {
        if (_panel) {
            // The focus in the panel goes back to where the writer was, not to the next view
            // in the chain (or the page below).
            QWidget* focused = QApplication::focusWidget();
            if (focused && _panel->isAncestorOf(focused) && _opener && _opener->isVisible() && _opener->isEnabled())
                _opener->setFocus(Qt::OtherFocusReason);
            _panel->hide();
            _panel->deleteLater();
        }
        // Focus inside the sidebar is not recorded, so moving from one panel to another keeps the
        // original opener.
        if (QWidget* focused = QApplication::focusWidget(); focused && !isAncestorOf(focused)) _opener = focused;
        _panel = nullptr;
        _shownType = type;
        _shownSession = session;
        auto it = factories().constFind(int(type));
        const bool speechWithoutSession = type == FeaturePanelType::speech && !session;
        if (type != FeaturePanelType::none && it != factories().constEnd() && !speechWithoutSession) {
            _panel = (*it)(RightSidebarPanelContext{type, _sidebar, _config, this});
            if (_panel) {
                _panel->setParent(this);
                _panel->show();
            }
        }
    }
    const bool resizable = type != FeaturePanelType::none &&
                           RightSidebarLogic::minPanelWidth(type) != RightSidebarLogic::maxPanelWidth(type);
    _strip->setVisible(resizable);
    // A new panel needs its geometry although the sidebar's size has not changed; the handler
    // ignores its event, so null will do.
    resizeEvent(nullptr);
    update();
}

void RightSidebarWidget::resizeEvent(QResizeEvent*) {
    if (_panel) {
        _panel->setGeometry(1, 0, std::max(0, width() - 1), height());
    }
    _strip->setGeometry(0, 0, resizeStripWidth, height());
    // A newly built panel is stacked above the strip and would take its mouse events.
    _strip->raise();
}

void RightSidebarWidget::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), _config ? _config->chromeSurfaceColor() : ThemeUtil::containerColor());
    p.fillRect(QRect(0, 0, 1, height()),
               _config ? _config->chromeDividerColor() : ThemeUtil::containerSeparatorColor());
}
