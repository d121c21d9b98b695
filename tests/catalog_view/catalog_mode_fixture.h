#pragma once
// The catalogue's working modes and dialogs over a real writing database: the controllers of
// CatalogTest, plus a shown window carrying the overlay, so toasts, alerts and dialogs open as
// in the app. Overlay animations run on the pinned clock; pump() plays them out.
#include "catalog/catalog_fixture.h"
#include "platform/overlay/overlay_manager.h"
#include "support/png_capture.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/app_hud.h"

#include <QApplication>
#include <QMouseEvent>
#include <QThreadPool>
#include <QWidget>

class CatalogModeTest : public CatalogTest {
protected:
    std::unique_ptr<QWidget> window;
    QStringList seenToasts;

    void SetUp() override {
        CatalogTest::SetUp();
        ThemeUtil::setDarkModeForTesting(false);
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        ThemeUtil::setDarkModeForTesting(false);
        CatalogTest::TearDown();
    }

    // Plays overlay animations out and lets awaited database work finish.
    void pump(int rounds = 6) {
        for (int i = 0; i < rounds; ++i) {
            clock.advance(120);
            QCoreApplication::processEvents();
            QThread::msleep(2);
            QCoreApplication::processEvents();
            // Read at every step: a toast shown early in a long pump is gone by its end.
            const QString t = tvlo::test::shownToastText();
            if (!t.isEmpty() && (seenToasts.isEmpty() || seenToasts.last() != t)) seenToasts << t;
        }
    }
    bool waitFor(const std::function<bool()>& pred) {
        return tvlo::test::waitUntil([&] {
            pump(1);
            return pred();
        });
    }
    bool waitForToast(const QString& text) {
        return waitFor([&] { return seenToasts.contains(text); });
    }
    // The topmost open dialog entry.
    OverlayEntry* topDialog() {
        const auto all = OverlayManager::instance().dialogs();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if ((*it)->state() == OverlayEntry::State::open || (*it)->state() == OverlayEntry::State::opening) return *it;
        }
        return nullptr;
    }
    // Presses the alert's confirm button (its text) in the topmost dialog.
    bool pressInTopDialog(const QString& label) {
        OverlayEntry* e = topDialog();
        if (!e) return false;
        for (QWidget* w : e->findChildren<QWidget*>()) {
            if (w->property("buttonLabel").toString() == label || w->objectName() == label) {
                QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QMouseEvent release(QEvent::MouseButtonRelease, QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)),
                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
                QApplication::sendEvent(w, &press);
                QApplication::sendEvent(w, &release);
                pump();
                return true;
            }
        }
        return false;
    }
};
