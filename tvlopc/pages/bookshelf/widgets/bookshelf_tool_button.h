#pragma once
// A top-bar button of the bookshelf's sub-pages: an icon and a title on a box that takes the
// page background while hovered. While inactive it draws in the subtitle colour, shows the
// plain cursor and takes no taps.
#include <QColor>
#include <QString>
#include <functional>

class MouseHover;

class BookshelfToolButton {
public:
    struct Style {
        int pixelSize = 14;
        bool bold = false;
        int iconSize = 16;
    };
    // Colours are read at every paint, so the button follows the theme.
    static MouseHover* create(const QString& title, const QString& icon, std::function<QColor()> color,
                              std::function<bool()> isActive, std::function<void()> onTap, Style style);
    static MouseHover* create(const QString& title, const QString& icon, std::function<QColor()> color,
                              std::function<bool()> isActive, std::function<void()> onTap) {
        return create(title, icon, std::move(color), std::move(isActive), std::move(onTap), Style{});
    }
    // The cursor follows the active state (after a selection change).
    static void refresh(MouseHover* button, bool active);
};
