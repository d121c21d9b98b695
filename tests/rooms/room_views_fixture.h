#pragma once
<<<<<<< HEAD
// The room views over the controller: the controller registered in the service locator, the
// flying-comment manager reading a scripted window and application state, the controller's
// view hooks bound to the real manager and floating entry, and the overlay on the fixture's
// 800 x 600 window.
#include "pages/book/utils/editor_dialog_blocker.h"
#include "pages/spelling/spelling_danmaku_manager.h"
#include "pages/spelling/spelling_global_entry.h"
#include "pages/spelling/widgets/spelling_danmaku_item.h"
#include "platform/router/service_locator.h"
#include "rooms_fixture.h"

namespace rooms_test {

// A window whose focus the test moves.
class ScriptedRoomWindow : public EditorWindowStateSource {
public:
    QCoro::Task<EditorWindowState> read() override { co_return EditorWindowState{true, true, false}; }
    void listen(bool on) override { listening = on; }
    void send(Change c) { Q_EMIT changed(c); }
    bool listening = false;
};

inline Json memberJson(qint64 userId, const QString& status, const QString& nick = QStringLiteral("书友")) {
    return Json{{"userId", userId},
                {"userNick", nick.toStdString()},
                {"deviceUuid", userId == kUser ? kDevice.toStdString() : "elsewhere"},
                {"status", status.toStdString()},
                {"joinIndex", userId}};
}

// The joined room with the user and further members.
inline Json roomWith(const std::vector<Json>& others) {
    Json reply = roomReply();
    for (const Json& m : others) {
        reply["roomUserList"].push_back(m);
    }
    return reply;
}

} // namespace rooms_test
=======
// The room controller's kit with a shown window behind the overlay, for the room views:
// waiting steps the manual clock while no reply is out, and the top dialog is looked into by
// object names. Captures go to the build's test_png folder in both themes.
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
>>>>>>> roomjoin

class RoomViewsTest : public RoomsTest {
protected:
    void SetUp() override {
        RoomsTest::SetUp();
<<<<<<< HEAD
        ServiceLocator::instance().put(std::unique_ptr<SpellingLogic>(logic.get()));
        SpellingGlobalEntry::instance().resetForTesting();
        manager().resetForTesting();
        auto w = std::make_unique<rooms_test::ScriptedRoomWindow>();
        window = w.get();
        manager().setEnvironmentForTesting(std::move(w), [this] { return appState; });
        SpellingLogic::ViewHooks& hooks = SpellingLogic::viewHooks();
        hooks.setGlobalEntryVisible = [](bool visible) {
            visible ? SpellingGlobalEntry::instance().show() : SpellingGlobalEntry::instance().dismiss();
        };
        hooks.clearDanmaku = [] { SpellingDanmakuManager::instance().clear(); };
        hooks.syncDanmakuRoomState = [] { SpellingDanmakuManager::instance().syncRoomState(); };
        hooks.handleEntryNotice = [](const RoomEntryNoticeEntity& n) {
            SpellingDanmakuManager::instance().handleEntryNotice(n);
        };
        manager().start();
    }
    void TearDown() override {
        OverlayManager::instance().reset();
        manager().resetForTesting();
        SpellingGlobalEntry::instance().resetForTesting();
        // The controller is registered and held by the fixture: the locator's share deletes it.
        std::shared_ptr<SpellingLogic> registered = ServiceLocator::instance().take<SpellingLogic>();
        (void)logic.release();
        registered.reset();
        RoomsTest::TearDown();
    }

    static SpellingDanmakuManager& manager() { return SpellingDanmakuManager::instance(); }

    // Signed in, in the running room on this device, with the given other members.
    void enterRoom(const std::vector<Json>& others = {}) {
        signIn();
        drain();
        joinRoom(rooms_test::roomWith(others));
        drain();
    }
    void sendChat(const QString& content, const QString& type = QStringLiteral("1"),
                  std::optional<qint64> sender = 7, const QString& nick = QStringLiteral("阿青")) {
        RoomMessageEntity m;
        m.content = content;
        m.type = type;
        m.time = QStringLiteral("2026-12-17 09:00:00");
        if (sender) {
            UserEntity u;
            u.userId = *sender;
            u.nick = nick;
            m.fromUser = u;
        }
        eventBus().fire(RoomMessageReceivedEvent(std::make_shared<const RoomMessageEntity>(m)));
        drain();
    }
    RoomEntryNoticeEntity notice(const QString& eventId, qint64 sender = 7,
                                 std::optional<qint64> atMs = {}) const {
        RoomEntryNoticeEntity n;
        n.eventId = eventId;
        n.roomId = rooms_test::kRoom;
        n.occurredAtEpochMillis = atMs.value_or(clock.nowMs());
        UserEntity u;
        u.userId = sender;
        u.nick = QStringLiteral("阿青");
        n.fromUser = u;
        return n;
    }
    // The open room overlays' tags, bottom to top.
    static QStringList roomTags() {
        QStringList out;
        for (const OverlayDialogInfo& d : OverlayManager::instance().dialogStack()) {
            if (d.tag.startsWith(QLatin1String("spellingDanmaku")) ||
                d.tag.startsWith(QLatin1String("spellingEntry"))) {
                if (d.shown) {
                    out << d.tag;
                }
            }
        }
        return out;
    }
    static SpellingDanmakuItem* itemOf(const QString& tag) {
        for (OverlayEntry* e : OverlayManager::instance().dialogs()) {
            if (e->tag() == tag && e->state() != OverlayEntry::State::closing) {
                return qobject_cast<SpellingDanmakuItem*>(e->content());
=======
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
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 30'000) {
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
    // Lets animations and queued deliveries finish.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            clock.advance(20);
            QCoreApplication::processEvents();
        }
    }
    OverlayManager& overlay() { return OverlayManager::instance(); }
    QWidget* topContent() {
        const auto d = overlay().dialogs();
        for (auto it = d.crbegin(); it != d.crend(); ++it) {
            if ((*it)->state() != OverlayEntry::State::closing) {
                return (*it)->content();
>>>>>>> roomjoin
            }
        }
        return nullptr;
    }
<<<<<<< HEAD
    // Lets the overlay's open and close animations end.
    void settleOverlay() {
        clock.advance(250);
        drain();
    }

    rooms_test::ScriptedRoomWindow* window = nullptr;
    Qt::ApplicationState appState = Qt::ApplicationActive;
=======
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
>>>>>>> roomjoin
};
