#pragma once
// The anchored menu beside a view or at the pointer; an item's action runs after it closed.
#include <QColor>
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

    void show() const;
    double resolvedWidth() const;
    // The attach point handed to the overlay (the menu is centred on its x).
    QPointF attachPoint(QPointF anchorOffset, QSizeF anchorSize, double menuWidth) const;
    int menuHeight() const { return static_cast<int>(items.size()) * itemHeight + 17; }
    static constexpr int margin = 20;
};
