#pragma once
// The room controller's kit with a shown window behind the overlay, for the room views:
// waiting steps the manual clock while no reply is out, and the top dialog is looked into by
// object names. Captures go to the build's test_png folder in both themes.
#include "support/overlay_clock_kit.h"
#include "rooms_fixture.h"

#include "data/http/network_client_factory.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/timing_util.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>

class RoomViewsTest : public RoomsTest {
protected:
    void SetUp() override {
        RoomsTest::SetUp();
        TimingUtil::resetForTesting();
        ThemeUtil::setDarkModeForTesting(false);
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(1100, 760);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        tvlo::test::useTheme(window.get(), false);
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(&host);
        window.reset();
        ThemeUtil::setDarkModeForTesting(false);
        RoomsTest::TearDown();
    }

    // Runs events and steps the clock (only while no reply is out) until the condition holds.
    bool waitUntil(const std::function<bool()>& done, qint64 stepMs = 20) {
        return tvlo::test::waitStepping(clock, done, stepMs);
    }
    // Lets animations and queued deliveries finish.
    void settle() { tvlo::test::settleStepping(clock); }
    OverlayManager& overlay() { return OverlayManager::instance(); }
    QWidget* topContent() { return tvlo::test::topOverlayContent(); }
    QString topName() {
        QWidget* top = topContent();
        return top ? top->objectName() : QString();
    }
    bool isOpen(const QString& tag) {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing) {
                return true;
            }
        }
        return false;
    }
    // The named child of any open dialog, the top-most first.
    template <class T = QWidget> T* findAnywhere(const QString& name) {
        const auto d = overlay().dialogs();
        for (auto it = d.crbegin(); it != d.crend(); ++it) {
            if ((*it)->state() != OverlayEntry::State::closing && (*it)->content()) {
                if (T* w = (*it)->content()->findChild<T*>(name)) {
                    return w;
                }
            }
        }
        return nullptr;
    }
    template <class T = QWidget> T* find(const QString& name) {
        QWidget* top = topContent();
        return top ? top->findChild<T*>(name) : nullptr;
    }
    void clickWidget(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        clock.advance(TimingUtil::debounceWindowMs + 1);
        QCoreApplication::processEvents();
    }
    void click(const QString& name) { clickWidget(find(name)); }
    bool waitForToast(const QString& text) {
        return waitUntil([&] { return tvlo::test::shownToastText() == text; });
    }
    bool waitForRequests(const QByteArray& path, int count = 1) {
        return waitUntil([&] { return requestsTo(path).size() >= count; });
    }
    QStringList texts(const QString& name) {
        QStringList out;
        QWidget* top = topContent();
        if (top) {
            for (QLabel* l : top->findChildren<QLabel*>(name)) {
                out << l->text();
            }
        }
        return out;
    }
    // The dialog in both themes, opened afresh in each.
    void captureBoth(const QString& name, const std::function<void()>& open) {
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            overlay().reset();
            tvlo::test::useTheme(window.get(), dark);
            open();
            settle();
            QWidget* top = topContent();
            ASSERT_NE(top, nullptr);
            const QImage img = tvlo::test::capturePng(window.get(), name + (dark ? "_dark" : "_light"));
            EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), top), dark, 300));
        }
        overlay().reset();
        tvlo::test::useTheme(window.get(), false);
    }

    std::unique_ptr<QWidget> window;
};
