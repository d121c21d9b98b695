#pragma once
// The anchored menu beside a view or at the pointer; an item's action runs after it closed.
#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QWidget>
#include <functional>
#include <optional>

struct CustomPopoverMenuItem {
    QString title;
    std::optional<QColor> color;
    QString icon;
    std::function<void()> action;
    std::optional<bool> toggled;
    // A disabled item is shown faded and takes no tap or focus.
    bool enabled = true;
};

class CustomPopoverMenu {
public:
    QList<CustomPopoverMenuItem> items;
    QPointer<QWidget> anchorContext;
    QPointer<QWidget> measuringContext;
    std::function<QPointF(QPointF anchorOffset, QSizeF anchorSize)> positionFunction;
    int itemHeight = 34;
    double width = 85;
    bool autoWidth = false;
    // A menu over a surface with its own colours (a mind map's style) takes them; unset, the
    // theme's.
    std::optional<QColor> cardColor;
    std::optional<QColor> textColor;
    std::optional<QColor> hoverColor;

    void show() const;
    // A pointer menu: the menu's top-left corner goes to a point of the screen, mapped into the
    // overlay's host when the menu is placed (the host may sit right of a sidebar).
    void placeAtGlobalPoint(QPoint globalPos);
    double resolvedWidth() const;
    // The attach point handed to the overlay (the menu is centred on its x).
    QPointF attachPoint(QPointF anchorOffset, QSizeF anchorSize, double menuWidth) const;
    int menuHeight() const { return static_cast<int>(items.size()) * itemHeight + 17; }
    static constexpr int margin = 20;
};
