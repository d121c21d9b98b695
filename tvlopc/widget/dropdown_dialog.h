#pragma once
// The anchored option list under a selector field; keyboard navigable.
#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class DropdownDialog {
public:
    QString tag;
    QPointer<QWidget> anchor;
    int selectedIndex = 0;
    int itemHeight = 40;
    int width = 300;
    int maxVisibleItems = 6;
    QStringList items;
    std::function<void(int)> onSelected;

    static constexpr int scrollAnimationMs = 120;

    void show() const;
    // The list's width: `width`, or what the widest option needs, within a window that wide
    // (0: no window).
    int listWidth(int windowWidth) const;
    // The list height for a number of items.
    int listHeight() const;
    // Keeps the list inside the window: y moves up so that y + h + 50 fits, never above 0.
    static QPointF correctAttachPoint(QPointF point, int listHeight, int windowHeight);
};
