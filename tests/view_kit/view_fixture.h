#pragma once
#include "platform/overlay/overlay_manager.h"
#include "support/manual_clock.h"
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
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        ThemeUtil::setDarkModeForTesting(false);
        QApplication::setPalette(_appPalette);
    }
    // Turns a theme on as the app does at start-up: the palette installed and the page behind
    // the overlay in the page background, so that captures show what a writer sees.
    void useTheme(bool dark) {
        ThemeUtil::setDarkModeForTesting(dark);
        ThemeUtil::applyTheme();
        QPalette pal = window->palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        window->setPalette(pal);
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    OverlayManager& overlay() { return OverlayManager::instance(); }
    QWidget* topContent() {
        auto d = overlay().dialogs();
        return d.isEmpty() ? nullptr : d.last()->content();
    }
    template <class T = QWidget> T* find(const QString& name) {
        auto d = overlay().dialogs();
        return d.isEmpty() ? nullptr : d.last()->findChild<T*>(name);
    }
    ManualClock clock;
    std::unique_ptr<QWidget> window;

private:
    QPalette _appPalette;
};
