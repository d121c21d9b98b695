#pragma once
// The desktop's animation setting, where one is readable: the GTK settings file of the user
// ("gtk-enable-animations"), then the desktop portal's "org.gnome.desktop.interface
// enable-animations", asked without waiting. Either answer reaches the caller.
#include <QString>
#include <functional>
#include <optional>

class DesktopMotion {
public:
    // Calls apply(reduceMotion) with every answer that comes; nothing when none is readable.
    static void follow(std::function<void(bool reduceMotion)> apply);
    // "gtk-enable-animations" of a GTK settings.ini text: true/1/yes enable, false/0/no disable.
    static std::optional<bool> animationsEnabledInGtkSettings(const QString& text);
};
