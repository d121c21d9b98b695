#pragma once
// Turns a theme on as the app does at start-up: the palette installed and the window behind
// the overlay in the page background, so that captures show what a writer sees.
#include "utils/theme_util.h"

#include <QPalette>
#include <QWidget>

namespace tvlo::test {

inline void useTheme(QWidget* window, bool dark) {
    ThemeUtil::setDarkModeForTesting(dark);
    ThemeUtil::applyTheme();
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
    window->setPalette(pal);
}

} // namespace tvlo::test
