/*
 * Builds a node's context menu and shows it, and asks for one line of text in a dialog. The item
 * list is derived from the node's state, then the popup places it as two widgets: a layer over the
 * view that catches presses outside the menu, and a panel in the window that holds the rows. Layer
 * and rows share one dismiss callback, and the popup's destructor takes both widgets down. The
 * panel's height is computed before the rows exist, so row height, dividers and layout spacing
 * must agree with that sum. The dialog is a coroutine that gives back the text, or nothing when
 * cancelled.
 */
#include "mindmap_engine/src/widgets/mind_map_widget_context_menu.h"

#include "mindmap_engine/src/layout/text_measure.h"

#include <QCoro/QCoroSignal>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace mindmap {

namespace {

// The icons are text glyphs in UTF-8 literals, decoded here. The divider flag asks for a line
// below the row, not above it.
void menuAppend(std::vector<ContextMenuItem>& items, const QString& label, const char* icon,
                const std::function<void()>& action, bool divider) {
    items.push_back({label, QString::fromUtf8(icon), action, divider});
}

// Works on its own copy and discards any transparency of the colour, so icons and labels are drawn
// solid.
QColor menuOpaque(QColor color) {
    color.setAlpha(255);
    return color;
}

class ContextMenuRow final : public QWidget {
public:
    // The fixed height is the one placePanel counts with; a row of another height would no longer
    // fit the panel's geometry. The label is painted by hand, so the accessible name is what gives
    // it to a screen reader.
    ContextMenuRow(const ContextMenuItem& item, const ContextMenuColors& colors, std::function<void()> onDismiss,
                   QWidget* parent)
        : QWidget(parent), _item(item), _colors(colors), _onDismiss(std::move(onDismiss)) {
        setObjectName(QStringLiteral("mind-map-context-menu-item"));
        setAccessibleName(item.label);
        setFixedHeight(ContextMenuPopup::rowHeight);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
    }
    const ContextMenuItem& item() const { return _item; }
    bool hovered() const { return _hovered; }

protected:
    void enterEvent(QEnterEvent*) override {
        _hovered = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        _hovered = false;
        update();
    }
    // Accepted so that the press stays with the row and is not passed to its parents. The action
    // waits for the release.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    // A release of another button, or one after dragging out of the row, does nothing and leaves
    // the menu open.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
            return;
        // The action first, then the menu closes; both may end this row.
        const auto action = _item.action;
        // Both callbacks are copied to locals because the action may destroy the row, and the
        // dismissal must not be read from a member after that.
        const auto dismiss = _onDismiss;
        if (action)
            action();
        if (dismiss)
            dismiss();
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (_hovered)
            painter.fillRect(rect(), _colors.hover);
        const auto icon = preparedText(_item.icon, TextSpec{.fontSize = 20}, std::nullopt);
        const auto label = preparedText(_item.label, TextSpec{.fontSize = 14}, std::nullopt);
        const double middle = height() / 2.0;
        icon->draw(painter, QPointF(16, middle - icon->height() / 2), menuOpaque(_colors.icon));
        // The label starts at 16 + 20 + 12 = 48: left margin, icon column and gap. The column is
        // fixed instead of measured from the glyph, so labels line up under icons of different
        // widths.
        label->draw(painter, QPointF(16 + 20 + 12, middle - label->height() / 2), menuOpaque(_colors.text));
    }

private:
    ContextMenuItem _item;
    ContextMenuColors _colors;
    std::function<void()> _onDismiss;
    bool _hovered = false;
};

class ContextMenuPanel final : public QWidget {
public:
    ContextMenuPanel(const ContextMenuColors& colors, QWidget* parent) : QWidget(parent), _colors(colors) {
        setObjectName(QStringLiteral("mind-map-context-menu"));
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 4);
        shadow->setColor(QColor(0, 0, 0, 60));
        setGraphicsEffect(shadow);
    }

protected:
    // Takes presses that no row handles, such as one on a divider, so they don't reach the window
    // behind the menu.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A 1-pixel pen is centred on its path. Inset by half a pixel, the left border covers
        // exactly pixel 0 to 1; without the inset half of it would fall outside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter.fillPath(path, _colors.background);
        painter.setPen(QPen(_colors.border, 1));
        painter.drawPath(path);
    }

private:
    ContextMenuColors _colors;
};

// Paints nothing, so the map stays visible beneath it. A press with any mouse button closes the
// menu and is accepted, so the same press doesn't also act on the view, which is its parent.
class ContextMenuLayer final : public QWidget {
public:
    ContextMenuLayer(std::function<void()> onDismiss, QWidget* parent)
        : QWidget(parent), _onDismiss(std::move(onDismiss)) {
        setObjectName(QStringLiteral("mind-map-context-menu-layer"));
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        // The callback is copied before the call, since dismissing ends the popup this layer
        // belongs to.
        if (const auto dismiss = _onDismiss)
            dismiss();
    }

private:
    std::function<void()> _onDismiss;
};

} // namespace

// The order of the calls is the order of the rows. For a root without children, images or link it
// gives 9 rows with 2 dividers; any other node in that state gets 3 more rows and 2 more dividers.
// Callbacks are stored as given, and an empty one makes a row that just closes the menu.
std::vector<ContextMenuItem> DefaultContextMenuItems::build(bool hasChildren, bool hasHyperlink, bool hasImages,
                                                            bool isExpanded, bool isRoot,
                                                            const MindMapStrings& strings,
                                                            const ContextMenuActions& actions) {
    std::vector<ContextMenuItem> items;
    menuAppend(items, strings.menuAddChild, "↳", actions.addChild, false);
    // The root has no parent, so it gets no sibling, parent or delete entry.
    if (!isRoot) {
        menuAppend(items, strings.menuAddSibling, "+", actions.addSibling, false);
        menuAppend(items, strings.menuAddParent, "↑", actions.addParent, true);
        menuAppend(items, strings.menuDeleteNode, "✕", actions.deleteNode, true);
    }
    menuAppend(items, strings.menuEditProperties, "✎", actions.editTopic, false);
    menuAppend(items, strings.menuInsertImage, "▣", actions.insertImage, false);
    if (hasImages)
        menuAppend(items, strings.menuRemoveImage, "⊠", actions.removeImage, false);
    menuAppend(items, strings.menuSetHyperlink, "∞", actions.setLink, false);
    if (hasHyperlink)
        menuAppend(items, strings.menuRemoveHyperlink, "✂", actions.removeLink, false);
    menuAppend(items, strings.menuAddTag, "#", actions.addTag, false);
    menuAppend(items, strings.menuAddIcon, "☺", actions.addIcon, true);
    menuAppend(items, strings.menuCreateArrow, "→", actions.createArrow, false);
    menuAppend(items, strings.menuCreateSummary, "☰", actions.createSummary, true);
    // Both labels run the same toggle; the current state only picks the text and icon.
    if (hasChildren) {
        if (isExpanded)
            menuAppend(items, strings.menuCollapseNode, "⇲", actions.toggleExpanded, true);
        else
            menuAppend(items, strings.menuExpandNode, "⇱", actions.toggleExpanded, true);
    }
    menuAppend(items, strings.menuFocusMode, "◎", actions.focus, false);
    return items;
}

// Position and result are in window coordinates. The panel opens with its top left corner at the
// position and is pushed back from the right or bottom edge when it would cross it.
QRect ContextMenuPopup::placePanel(QPointF position, QSize window, const std::vector<ContextMenuItem>& items) {
    const int dividers = static_cast<int>(std::count_if(items.begin(), items.end(),
                                                        [](const ContextMenuItem& i) { return i.dividerAfter; }));
    // Every flagged row adds one pixel: 9 rows with 2 dividers need 9 * rowHeight + 2.
    const int expected = rowHeight * static_cast<int>(items.size()) + dividers;
    const int w = window.width();
    const int h = window.height();
    double x = position.x();
    double y = position.y();
    if (x + panelWidth > w)
        x = w - panelWidth - edgeMargin;
    if (y + expected > h)
        y = h - expected - edgeMargin;
    // When the window is too small, the near edge wins.
    x = std::max<double>(edgeMargin, std::min<double>(x, w - panelWidth - edgeMargin));
    // This also restores the margin where the checks above did nothing: a menu ending exactly at
    // the window's bottom passes them and is moved up by edgeMargin here.
    y = std::max<double>(edgeMargin, std::min<double>(y, h - expected - edgeMargin));
    // The divider after the last row is counted above but not drawn.
    const int drawn = expected - (items.empty() || !items.back().dividerAfter ? 0 : 1);
    // With three rows all flagged, 3 * rowHeight + 3 was reserved for placing, but the panel is 3
    // * rowHeight + 2 high.
    return {qRound(x), qRound(y), panelWidth, drawn};
}

// The position is in the view's coordinates. Widgets added to a parent that is already visible
// stay hidden until shown, hence the explicit show calls.
ContextMenuPopup::ContextMenuPopup(QWidget* view, QPointF position, std::vector<ContextMenuItem> items,
                                   ContextMenuColors colors, std::function<void()> onDismiss) {
    _layer = new ContextMenuLayer(onDismiss, view);
    _layer->setGeometry(view->rect());
    _layer->show();
    _layer->raise();

    QWidget* window = view->window();
    const QPointF inWindow = QPointF(view->mapTo(window, QPoint(0, 0))) + position;
    const QRect place = placePanel(inWindow, window->size(), items);
    // The panel is a child of the window, not of the view, so it may reach beyond a small view
    // without being clipped.
    _panel = new ContextMenuPanel(colors, window);
    _panel->setGeometry(place);
    auto* column = new QVBoxLayout(_panel);
    // Zero margins and spacing keep the rows and dividers equal to the height from placePanel.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (std::size_t i = 0; i < items.size(); ++i) {
        column->addWidget(new ContextMenuRow(items[i], colors, onDismiss, _panel));
        // The divider after the last row is skipped, matching the pixel placePanel takes off.
        if (items[i].dividerAfter && i + 1 < items.size()) {
            auto* divider = new QWidget(_panel);
            divider->setFixedHeight(1);
            // A plain child widget fills no background by itself; with this flag the palette's
            // window colour becomes the line.
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, colors.border);
            divider->setPalette(palette);
            column->addWidget(divider);
        }
    }
    _panel->show();
    // If the view is itself the window, layer and panel are siblings, and raising the panel last
    // keeps it above the layer.
    _panel->raise();
}

ContextMenuPopup::~ContextMenuPopup() {
    // Closed from inside a row's own click: the widgets go after the event.
    for (QWidget* widget : {_layer.data(), _panel.data()}) {
        // Null when the view or window, as the parent, has already deleted the widget. Hiding
        // takes effect at once, while the deletion waits for the event loop.
        if (widget) {
            widget->hide();
            widget->deleteLater();
        }
    }
}

MindMapInputDialog::MindMapInputDialog(const QString& title, const QString& label, const QString& initialValue,
                                       const MindMapStrings& strings, QWidget* parent)
    : QDialog(parent), _field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("mind-map-input-dialog"));
    setWindowTitle(title);
    setModal(true);
    auto* column = new QVBoxLayout(this);
    auto* heading = new QLabel(title, this);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto* caption = new QLabel(label, this);
    caption->setBuddy(_field);
    column->addWidget(caption);
    _field->setText(initialValue);
    _field->setMinimumWidth(280);
    column->addWidget(_field);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new QPushButton(strings.cancel, this);
    auto* confirm = new QPushButton(strings.confirm, this);
    cancel->setObjectName(QStringLiteral("mind-map-input-dialog-cancel"));
    confirm->setObjectName(QStringLiteral("mind-map-input-dialog-confirm"));
    // A dialog clicks its default button on Enter, and an auto-default Cancel could be that
    // button. With this off on both, Enter in the field accepts through returnPressed.
    cancel->setAutoDefault(false);
    confirm->setAutoDefault(false);
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    _field->setFocus(Qt::OtherFocusReason);
}

// The text as typed, spaces included; trimming is left to the caller.
QString MindMapInputDialog::result_text() const { return _field->text(); }

// The texts are taken by value so that they live in the coroutine. The strings are a reference and
// must not be used after the co_await, when the caller's object may be gone; only the constructor
// reads them.
QCoro::Task<std::optional<QString>> MindMapInputDialog::ask(QWidget* parent, QString title, QString label,
                                                            QString initialValue, const MindMapStrings& strings) {
    QPointer<MindMapInputDialog> dialog = new MindMapInputDialog(title, label, initialValue, strings, parent);
    // Opens the modal dialog and returns at once, without a nested event loop; the coroutine waits
    // for the finished signal instead.
    dialog->open();
    dialog->field()->setFocus(Qt::OtherFocusReason);
    auto finished = qCoro(dialog.data(), &QDialog::finished);
    const int code = co_await std::move(finished);
    // The dialog can be destroyed together with its parent during the wait. The guarded pointer is
    // then null, and this counts as a cancel.
    if (!dialog)
        co_return std::nullopt;
    const QString text = dialog->result_text();
    dialog->deleteLater();
    if (code != QDialog::Accepted)
        co_return std::nullopt;
    // An accepted empty field gives an empty string, not nullopt, so a caller can tell a cleared
    // text from a cancelled dialog.
    co_return text;
}

} // namespace mindmap
