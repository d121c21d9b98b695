#pragma once
// The live room's views on the room views' kit: the controller registered in the service
// locator, every toast recorded in order, lookups of shown widgets across the open overlays,
// and captures copied to /tmp/liveroom for a look.
#include "room_views_fixture.h"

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
#include <QFile>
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

// The answer, sent only once the test releases the hold.
inline PeerResponse held(PeerResponse response, const ReplyHold& hold) {
    response.heldBy(hold);
    return response;
}

} // namespace live_room_test

class LiveRoomTest : public RoomViewsTest {
protected:
    void SetUp() override {
        RoomViewsTest::SetUp();
        live_room_test::toasts().clear();
        HUDUtil::setViews(
            [](const QString& m) {
                live_room_test::toasts() << m;
                return static_cast<QWidget*>(new AppHudToast(m));
            },
            [](const QString& m) { return static_cast<QWidget*>(new AppHudLoading(m)); });
        ServiceLocator::instance().put(std::unique_ptr<SpellingLogic>(logic.get()));
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        // The locator holds the fixture's controller: take it back without deleting it twice.
        std::shared_ptr<SpellingLogic> registered = ServiceLocator::instance().take<SpellingLogic>();
        (void)logic.release();
        registered.reset();
        RoomViewsTest::TearDown();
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
    // Some toast since the test began (or the list was cleared) said exactly this.
    bool toasted(const QString& text) {
        return waitUntil([&] { return live_room_test::toasts().contains(text); });
    }
    // The named shown child of any open overlay, the top-most first: views rebuilt in place
    // leave their old widgets hidden until deleted.
    template <class T = QWidget> T* shown(const QString& name) {
        const auto d = OverlayManager::instance().dialogs();
        for (auto it = d.crbegin(); it != d.crend(); ++it) {
            QWidget* content = (*it)->content();
            if ((*it)->state() == OverlayEntry::State::closing || !content) {
                continue;
            }
            if (content->objectName() == name) {
                if (T* w = qobject_cast<T*>(content)) {
                    return w;
                }
            }
            for (T* w : content->findChildren<T*>(name)) {
                if (w->isVisibleTo(content)) {
                    return w;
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
    void tap(const QString& name) { clickWidget(shown(name)); }
    QStringList labelTexts(const QString& name) {
        QStringList out;
        for (QLabel* l : findAll<QLabel>(name)) {
            out << l->text();
        }
        return out;
    }
    // captureBoth, with copies in /tmp/liveroom to look at.
    void captureToTmp(const QString& name, const std::function<void()>& open) {
        captureBoth(name, open);
        QDir().mkpath(QStringLiteral("/tmp/liveroom"));
        for (const char* theme : {"_light.png", "_dark.png"}) {
            const QString file = name + QString::fromLatin1(theme);
            QFile::remove(QStringLiteral("/tmp/liveroom/") + file);
            QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/test_png/") + file,
                        QStringLiteral("/tmp/liveroom/") + file);
        }
    }
};
