/*
 * Gives each view test a shown window, the shared overlay manager attached to it, and time that
 * moves only on request. A test triggers something, calls advance() and looks at overlay().
 * Palette, theme flag and overlay manager outlive a test, so TearDown puts them back.
 */
#pragma once
#include "platform/overlay/overlay_manager.h"
#include "support/manual_clock.h"
#include "support/theme_window.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

// A 1000 x 700 window with the overlay installed and a manual clock.
class ViewKitTest : public ::testing::Test {
protected:
    void SetUp() override {
        _appPalette = QApplication::palette();
        ThemeUtil::setDarkModeForTesting(false);
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(1000, 700);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        // Entries are cleared and the manager detached while the window still exists; the palette
        // comes last, after the theme flag has been reset.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        ThemeUtil::setDarkModeForTesting(false);
        QApplication::setPalette(_appPalette);
    }
    void useTheme(bool dark) { tvlo::test::useTheme(window.get(), dark); }
    void advance(qint64 ms) {
        clock.advance(ms);
        // The second pass delivers what handlers posted during the first.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    OverlayManager& overlay() { return OverlayManager::instance(); }
    QWidget* topContent() {
        auto d = overlay().dialogs();
        return d.isEmpty() ? nullptr : d.last()->content();
    }
    template <class T = QWidget> T* find(const QString& name) {
        // Searches the last opened dialog only; null means no dialog or no such child.
        auto d = overlay().dialogs();
        return d.isEmpty() ? nullptr : d.last()->findChild<T*>(name);
    }
    ManualClock clock;
    std::unique_ptr<QWidget> window;

private:
    QPalette _appPalette;
};
