#pragma once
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

class RoomFlyingTest : public RoomsTest {
protected:
    void SetUp() override {
        RoomsTest::SetUp();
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
            }
        }
        return nullptr;
    }
    // Lets the overlay's open and close animations end.
    void settleOverlay() {
        clock.advance(250);
        drain();
    }

    rooms_test::ScriptedRoomWindow* window = nullptr;
    Qt::ApplicationState appState = Qt::ApplicationActive;
};
