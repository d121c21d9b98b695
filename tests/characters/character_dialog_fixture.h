/*
 * Puts a shown window under the overlay manager on top of the database fixture, and gives tests
 * the helpers to find, click and read what is open. SetUp attaches the window before it sets the
 * overlay timings, and TearDown detaches it before the window is destroyed. A test opens a dialog,
 * calls settle() so that posted events run, and then looks the entry up by its tag.
 */
#pragma once
// A window with the overlay layer, a real signed-out writing database and settings store, a
// pinned clock, instant dialog animations and a reader of the toasts shown.
#include "platform/overlay/overlay_manager.h"
#include "support/coro.h"
#include "support/shown_toast.h"
#include "support/theme_window.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/pc_screen_util.h"
#include "writer_mappers/writer_mapper_fixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <memory>

class CharacterDialogTest : public WriterMapperTest {
protected:
    std::unique_ptr<QWidget> window;

    void SetUp() override {
        WriterMapperTest::SetUp();
        tvlo::test::runSync(HiveUtil::init());
        window = std::make_unique<QWidget>();
        window->resize(1150, 800);
        tvlo::test::useTheme(window.get(), false);
        window->show();
        PcScreenUtil::instance().setWindowSize(window->size());
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        // The defaults are copied, changed and written back, so the display and gap times that
        // takeToasts() steps through keep their values.
        OverlayDefaults d = OverlayManager::instance().defaults();
        d.dialogAnimationMs = 0;
        d.attachedAnimationMs = 0;
        d.toastAnimationMs = 0;
        OverlayManager::instance().setDefaults(d);
    }
    void TearDown() override {
        // The manager outlives the test, so its entries and its pointer to the window must go
        // before the window does.
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(nullptr);
        window.reset();
        // The dark flag is global too; a test that ends in the dark theme would pass it on to the
        // next one.
        ThemeUtil::setDarkModeForTesting(false);
        ThemeUtil::applyTheme();
        HiveUtil::closeForTesting();
        WriterMapperTest::TearDown();
    }

    // Handling one event can post another, hence several passes. The count is fixed, so slower
    // work needs waitUntil().
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Every toast shown since the last call, in order; the clock is stepped through them.
    QStringList takeToasts() {
        QStringList out;
        for (int i = 0; i < 30; ++i) {
            settle();
            const QString text = tvlo::test::shownToastText();
            // No text alone is not the end: between two toasts nothing is shown while the next one
            // still waits in the queue.
            if (text.isEmpty() && OverlayManager::instance().queuedToasts() == 0) {
                break;
            }
            if (!text.isEmpty()) {
                out.append(text);
            }
            clock.advance(OverlayManager::instance().defaults().toastDisplayMs + 1);
            settle();
            clock.advance(OverlayManager::instance().defaults().toastGapMs + 1);
        }
        return out;
    }
    // Closing entries count as gone, even while the manager still lists them.
    OverlayEntry* dialog(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closed &&
                e->state() != OverlayEntry::State::closing) {
                return e;
            }
        }
        return nullptr;
    }
    QStringList openTags() {
        QStringList tags;
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->state() == OverlayEntry::State::open || e->state() == OverlayEntry::State::opening) {
                tags.append(e->tag());
            }
        }
        return tags;
    }
    // Types text as one key press (QTest's key clicks take Latin-1 only).
    static void typeText(QWidget* field, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, text);
        QApplication::sendEvent(field, &press);
    }
    static void click(QWidget* w) {
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    }
    // The texts of the labels shown under root.
    static QStringList shownLabelTexts(QWidget* root) {
        QStringList out;
        for (QLabel* l : root->findChildren<QLabel*>()) {
            if (l->isVisibleTo(root)) {
                out << l->text();
            }
        }
        return out;
    }
    // The widget of the class with the accessible name (button labels, link titles).
    template <class W = QWidget> static W* named(QWidget* root, const QString& accessibleName) {
        // A null root gives null, so a missing dialog ends in the check of click().
        if (!root) {
            return nullptr;
        }
        for (W* w : root->findChildren<W*>()) {
            if (w->accessibleName() == accessibleName && w->isVisibleTo(root)) {
                return w;
            }
        }
        return nullptr;
    }
};
