/*
 * Picks a colour for each named role from a dark and a light constant, according to one flag held
 * behind modeStore(). A getter either calls pick, branches itself through isDarkMode when one side
 * needs a computed alpha, or returns the same value for both modes. themeData builds the
 * application palette from these getters, and applyTheme installs it. A switch runs in a fixed
 * order: store the flag, install the palette, signal the notifier, repaint. Whatever reads a
 * colour after the first step therefore sees the new mode.
 */
#include "utils/theme_util.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {
// Bind both functions or neither: isDarkMode looks only at read and switchThemeMode only at write,
// so with one of them missing a switch would store the flag where the next read does not look.
struct ModeStore {
    std::function<bool()> read;
    std::function<QCoro::Task<void>(bool)> write;
    bool memory = false; // used while no store is bound
};

ModeStore& modeStore() {
    static ModeStore store;
    return store;
}

// Both arguments are 0xAARRGGBB. fromRgba keeps the top byte, so an entry such as 0x78C0C0C0 stays
// translucent.
QColor pick(QRgb dark, QRgb light) {
    return QColor::fromRgba(ThemeUtil::isDarkMode() ? dark : light);
}
} // namespace

bool ThemeUtil::isDarkMode() {
    auto& store = modeStore();
    return store.read ? store.read() : store.memory;
}

void ThemeUtil::setModeStore(std::function<bool()> read, std::function<QCoro::Task<void>(bool)> write) {
    modeStore().read = std::move(read);
    modeStore().write = std::move(write);
}

void ThemeUtil::setDarkModeForTesting(bool dark) {
    // Assigning a fresh ModeStore drops both functions as well as the old flag; otherwise a bound
    // read would hide the value set next.
    modeStore() = ModeStore{};
    modeStore().memory = dark;
}

QColor ThemeUtil::withAlpha(QRgb rgb, double alpha) {
    // Clamping keeps fractions outside 0 to 1 in one byte. For example 0.25 gives 63.75 + 0.5,
    // floored to 64, and 0.5 gives 128.
    const int a = std::clamp(static_cast<int>(std::floor(alpha * 255.0 + 0.5)), 0, 255);
    // The mask discards the alpha rgb came with, so 0xFF000000 at 0.25 becomes 0x40000000.
    return QColor::fromRgba((rgb & 0x00FFFFFFu) | (static_cast<QRgb>(a) << 24));
}

QColor ThemeUtil::titleColor() {
    return pick(0xE6E9E9E9, 0xFF323232);
}
QColor ThemeUtil::subtitleColor() {
    return pick(0xFF808080, 0xFFBDBEC2);
}
QColor ThemeUtil::mutedTextColor() {
    return isDarkMode() ? withAlpha(0xFFCED6E0, 0.62) : QColor::fromRgba(0xFF697386);
}
QColor ThemeUtil::placeholderColor() {
    return isDarkMode() ? withAlpha(0xFFCED6E0, 0.5) : QColor::fromRgba(0xFFC8CFD6);
}
QColor ThemeUtil::disabledTextColor() {
    return pick(0xFF808080, 0xFFB8BDCC);
}
QColor ThemeUtil::pageBgColor() {
    return pick(0xFF22252B, 0xFFF6F6F6);
}
QColor ThemeUtil::containerColor() {
    return pick(0xFF292C33, 0xFFFFFFFF);
}
QColor ThemeUtil::containerSeparatorColor() {
    return isDarkMode() ? withAlpha(0xFFAAAAAA, 0.2) : QColor::fromRgba(0xFFF2F4F8);
}
QColor ThemeUtil::containerShadowColor() {
    return pick(0xFF1E1F21, 0x78C0C0C0);
}
QColor ThemeUtil::imagePlaceholderColor() {
    return pick(0xFF20242A, 0xFFF2F4F7);
}
QColor ThemeUtil::hudBackgroundColor() {
    return pick(0xFF606060, 0xFF000000);
}
QColor ThemeUtil::errorColor() {
    return pick(0xFFF08A8A, 0xFFB63A3A);
}
QColor ThemeUtil::warningColor() {
    return pick(0xFFE7B86A, 0xFFA86412);
}
QColor ThemeUtil::successColor() {
    return pick(0xFF73C991, 0xFF26864A);
}
QColor ThemeUtil::featuredColor() {
    return pick(0xFFFFAA72, 0xFFA14F1B);
}
QColor ThemeUtil::editorDialogueHighlightColor() {
    return pick(0xFFFFB56B, 0xFFC56A18);
}
QColor ThemeUtil::nestedDialogMaskColor() {
    return withAlpha(0xFF000000, isDarkMode() ? 0.34 : 0.38);
}

QColor ThemeUtil::dialogMaskColor() {
    return withAlpha(0xFF000000, 0.25);
}
QColor ThemeUtil::diffDeletedBackgroundColor() {
    return withAlpha(0xFFF44336, 0.4);
}
QColor ThemeUtil::diffAddedBackgroundColor() {
    return withAlpha(0xFF0099FF, 0.4);
}

QPalette ThemeUtil::themeData() {
    const bool dark = isDarkMode();
    const QColor primary = titleColor();
    const QColor surface = dark ? QColor::fromRgba(0xFF121212) : QColor(Qt::white);
    const QColor onSurface = dark ? QColor(Qt::white) : QColor(Qt::black);
    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::BrightText, dark ? QColor(Qt::black) : QColor(Qt::white));
    p.setColor(QPalette::Highlight, placeholderColor());
    p.setColor(QPalette::HighlightedText, primary);
    p.setColor(QPalette::PlaceholderText, placeholderColor());
    p.setColor(QPalette::Link, QColor::fromRgba(0xFF0099FF));
    p.setColor(QPalette::ToolTipBase, containerColor());
    p.setColor(QPalette::ToolTipText, primary);
    return p;
}

void ThemeUtil::applyTheme() {
    // qApp is null until the application object exists; then nothing is installed.
    if (qApp) {
        QApplication::setPalette(themeData());
    }
}

ThemeNotifier& ThemeUtil::notifier() {
    static ThemeNotifier n;
    return n;
}

void ThemeUtil::follow(QObject* context, std::function<void()> restyle) {
    // The direct call must come before the connect, which moves restyle away and would leave it
    // empty. Passing context as the receiver ends the connection when context is destroyed.
    restyle();
    QObject::connect(&notifier(), &ThemeNotifier::themeChanged, context, std::move(restyle));
}

QCoro::Task<void> ThemeUtil::switchThemeMode() {
    const bool next = !isDarkMode();
    auto& store = modeStore();
    if (store.write) {
        // The write must finish before the palette is built, because themeData reads the flag
        // again. If it throws, neither the palette nor the signal follows.
        co_await store.write(next);
    } else {
        store.memory = next;
    }
    applyTheme();
    Q_EMIT notifier().themeChanged();
    // Widgets that fetch colours while painting keep no state to restyle, so they need only this
    // repaint request.
    for (QWidget* w : QApplication::allWidgets()) {
        w->update();
    }
}
