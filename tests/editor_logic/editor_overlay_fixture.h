/*
 * Shows a 1000 by 700 window, attaches the overlay layer to it and lets a test move time by hand.
 * advance() steps the manual clock and then runs the event loop, so that what fell due can appear.
 * The helpers find a dialog by its tag and turn an alert into plain strings for comparison.
 */
#pragma once
// A shown window with the overlay layer, toasts, a manual clock and the log lines: the stage
// for the editor's controllers that talk to the writer through dialogs and toasts.
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "support/log_catcher.h"
#include "support/manual_clock.h"
#include "support/shown_toast.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/elided_text_view.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

class EditorOverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ThemeUtil::setDarkModeForTesting(false);
        window = std::make_unique<QWidget>();
        window->resize(1000, 700);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
    }
    void TearDown() override {
        // Services go first, while the overlay layer and the window still stand. The manager lets
        // go of the window before it is destroyed, so no dangling pointer stays behind.
        ServiceLocator::instance().resetForTesting();
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void pump() {
        // Handling one event can post another, hence several rounds.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void advance(qint64 ms) {
        clock.advance(ms);
        pump();
    }
    QList<OverlayEntry*> dialogs() const { return OverlayManager::instance().dialogs(); }
    OverlayEntry* dialogTagged(const QString& tag) const {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            // A dialog that has begun to close counts as gone, even while it is still listed.
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing) {
                return e;
            }
        }
        return nullptr;
    }
    // Title, message and button labels of an alert.
    static QStringList alertTexts(OverlayEntry* e) {
        QStringList out;
        QWidget* c = e->content();
        // Title and message must exist, since both are used unchecked. Buttons are optional, so an
        // alert with only a confirm button gives three strings.
        out << c->findChild<QLabel*>("dialogTitle")->text();
        out << c->findChild<ElidedTextView*>("alertMessage")->visibleLines().join("");
        for (const char* name : {"cancelButton", "confirmButton"}) {
            if (QWidget* b = c->findChild<QWidget*>(name)) {
                out << b->accessibleName();
            }
        }
        return out;
    }
    static void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

    // As members, the clock and the log catcher are in place before SetUp and last until after
    // TearDown.
    ManualClock clock;
    LogCatcher logs;
    std::unique_ptr<QWidget> window;
};
