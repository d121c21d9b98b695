#pragma once
// The live room's views on the room controller's kit: a shown window behind the overlay, the
// controller registered in the service locator, every toast recorded in order, and captures
// of a view in both themes (copied to /tmp/liveroom for a look).
#include "rooms_fixture.h"

#include "data/http/network_client_factory.h"
#include "platform/router/service_locator.h"
#include "support/picture_checks.h"
#include "support/png_capture.h"
#include "support/theme_window.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "utils/timing_util.h"
#include "widget/app_hud.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include <QThread>

namespace live_room_test {

inline QStringList& toasts() {
    static QStringList shown;
    return shown;
}

inline Json member(qint64 userId, const QString& status, qint64 joinIndex, qint64 words = 0) {
    return Json{{"userId", userId},
                {"userNick", ("书友" + std::to_string(userId))},
                {"deviceUuid", userId == rooms_test::kUser ? rooms_test::kDevice.toStdString() : "elsewhere"},
                {"status", status.toStdString()},
                {"wordCount", words},
                {"joinIndex", joinIndex}};
}

// A room response: the room's own fields over a waiting room owned by `owner`, and the members.
inline Json room(const Json& fields, const std::vector<Json>& members, qint64 owner = rooms_test::kUser) {
    Json room{{"id", rooms_test::kRoom}, {"name", "晨写"}, {"mode", "1"}, {"status", "1"}, {"target", 3000},
              {"maxUserCount", 5}, {"ownerUserId", owner}};
    for (const auto& [k, v] : fields.items()) {
        room[k] = v;
    }
    Json list = Json::array();
    for (const Json& m : members) {
        list.push_back(m);
    }
    return Json{{"room", room}, {"roomUserList", list}, {"settlementRuleVersion", 2}};
}

// The answer, sent only after ms of real time.
inline PeerResponse held(PeerResponse response, int ms) {
    response.delayMs = ms;
    return response;
}

} // namespace live_room_test

class LiveRoomTest : public RoomsTest {
protected:
    void SetUp() override {
        RoomsTest::SetUp();
        TimingUtil::resetForTesting();
        ThemeUtil::setDarkModeForTesting(false);
        window = std::make_unique<QWidget>();
        window->setAutoFillBackground(true);
        window->resize(1000, 760);
        window->show();
        OverlayManager::instance().attach(window.get());
        HUDUtil::init();
        live_room_test::toasts().clear();
        HUDUtil::setViews(
            [](const QString& m) {
                live_room_test::toasts() << m;
                return static_cast<QWidget*>(new AppHudToast(m));
            },
            [](const QString& m) { return static_cast<QWidget*>(new AppHudLoading(m)); });
        tvlo::test::useTheme(window.get(), false);
        ServiceLocator::instance().put(std::unique_ptr<SpellingLogic>(logic.get()));
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        OverlayManager::instance().attach(&host);
        window.reset();
        ThemeUtil::setDarkModeForTesting(false);
        // The locator holds the fixture's controller: take it back without deleting it twice.
        std::shared_ptr<SpellingLogic> registered = ServiceLocator::instance().take<SpellingLogic>();
        (void)logic.release();
        registered.reset();
        RoomsTest::TearDown();
    }

    // Runs events and steps the clock (only while no reply is out) until the condition holds.
    bool waitUntil(const std::function<bool()>& done, qint64 stepMs = 20) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20'000) {
            QCoreApplication::processEvents();
            if (done()) {
                return true;
            }
            if (NetworkClient::repliesInFlight() == 0) {
                clock.advance(stepMs);
            }
            QThread::msleep(1);
        }
        return done();
    }
    // Runs events without moving the clock until no reply is out.
    void quiesce() {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        } while (NetworkClient::repliesInFlight() > 0 && timer.elapsed() < 10'000);
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // Steps the clock through the overlay's animations.
    void idle() {
        for (int i = 0; i < 15; ++i) {
            clock.advance(20);
            QCoreApplication::processEvents();
        }
    }
    bool toasted(const QString& text) {
        return waitUntil([&] { return live_room_test::toasts().contains(text); });
    }
    bool isOpen(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing) {
                return true;
            }
        }
        return false;
    }
    // The named shown child of any open overlay, the top-most first.
    template <class T = QWidget> T* find(const QString& name) {
        const auto d = OverlayManager::instance().dialogs();
        for (auto it = d.crbegin(); it != d.crend(); ++it) {
            if ((*it)->state() != OverlayEntry::State::closing && (*it)->content()) {
                if ((*it)->content()->objectName() == name) {
                    if (T* w = qobject_cast<T*>((*it)->content())) {
                        return w;
                    }
                }
                // Views rebuilt in place leave their old widgets hidden until deleted.
                for (T* w : (*it)->content()->findChildren<T*>(name)) {
                    if (w->isVisibleTo((*it)->content())) {
                        return w;
                    }
                }
            }
        }
        return nullptr;
    }
    template <class T = QWidget> QList<T*> findAll(const QString& name) {
        QList<T*> out;
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->state() != OverlayEntry::State::closing && e->content()) {
                for (T* w : e->content()->findChildren<T*>(name)) {
                    if (w->isVisibleTo(e->content())) {
                        out << w;
                    }
                }
            }
        }
        return out;
    }
    void clickWidget(QWidget* w) {
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
        clock.advance(TimingUtil::debounceWindowMs + 1);
        QCoreApplication::processEvents();
    }
    void click(const QString& name) { clickWidget(find(name)); }
    QStringList labelTexts(const QString& name) {
        QStringList out;
        for (QLabel* l : findAll<QLabel>(name)) {
            out << l->text();
        }
        return out;
    }
    // The top overlay in both themes, opened afresh in each; the captures go to the build's
    // test_png folder and /tmp/liveroom.
    void captureBoth(const QString& name, const std::function<void()>& open) {
        QDir().mkpath(QStringLiteral("/tmp/liveroom"));
        for (const bool dark : {false, true}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            OverlayManager::instance().reset();
            tvlo::test::useTheme(window.get(), dark);
            open();
            idle();
            const QString file = name + (dark ? "_dark" : "_light");
            const QImage img = tvlo::test::capturePng(window.get(), file);
            img.save(QStringLiteral("/tmp/liveroom/") + file + QStringLiteral(".png"));
            EXPECT_FALSE(img.isNull());
        }
        OverlayManager::instance().reset();
        tvlo::test::useTheme(window.get(), false);
    }

    std::unique_ptr<QWidget> window;
};
