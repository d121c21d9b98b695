// Joining a room through the server's preview, the confirmation of a running race, the one
// retry after 40901, and friends' invitations queued until the user is free.
#include "room_views_fixture.h"

#include "pages/spelling/room_invitation_logic.h"
#include "pages/spelling/spelling_invitation_dialog.h"
#include "pages/spelling/spelling_mid_join_dialog.h"
#include "utils/error_zone.h"

using namespace rooms_test;

namespace {

// Plays room joins and friends' invitations against queued server replies, with a clock the tests
// move by hand. A test queues its replies first, starts the join as a spawned coroutine, then
// waits for the slot that coroutine fills and compares the recorded requests, toasts and dialogs.
// The first fixture wires the join logic to the real confirmation dialog. The second builds on it,
// adds the invitation logic and feeds it through the event bus, so an accepted invitation ends in
// the same room state as a plain join. Race and expiry times are offsets from kNow, which the
// fixture also sets on its clock.
constexpr qint64 kNow = 1'700'000'000'000;

// The defaults describe a waiting room that can be joined without a question. With status "2" the
// same reply is a race begun 10 minutes ago with 30 minutes left, complete enough to open the
// confirmation dialog. Tests for bad previews remove or change a single field of it.
Json preview(const QString& status = QStringLiteral("1"), bool alreadyJoined = false, qint64 roomId = kRoom) {
    return Json{{"roomId", roomId},
                {"roomName", "晨写"},
                {"mode", "1"},
                {"status", JsonUtil::s(status)},
                {"target", 5000},
                {"currentUserCount", 2},
                {"maxUserCount", 6},
                {"leadingWordCount", 1200},
                {"serverTimeEpochMillis", kNow},
                {"startedAtEpochMillis", kNow - 600'000},
                {"endsAtEpochMillis", kNow + 1'800'000},
                {"alreadyJoined", alreadyJoined},
                {"canJoin", true},
                {"notices", Json::array({"中途加入从当前字数起算"})}};
}

// Coroutine parameters live in its frame, so options arrive by value and are moved on from there.
// The slot behind out stays empty until the join ends and must outlive the coroutine.
QCoro::Task<void> joinInto(SpellingLogic* logic, qint64 roomId, JoinRoomOptions options, std::optional<bool>* out) {
    QCoro::Task<bool> joining = logic->joinRoom(roomId, std::move(options));
    *out = co_await joining;
}

// Opens the dialog for its looks alone: there is no reload callback, the check answers true, and
// the user's answer is dropped.
QCoro::Task<void> showMidJoin(RoomJoinPreviewEntity p) {
    QCoro::Task<bool> asking = SpellingMidJoinDialog::show(std::move(p), {}, [] { return true; });
    co_await asking;
}

// The token is made from the number ("N1" gives "tok-N1"), so a recorded request shows which
// invitation was answered. Passing 0 for expiresAt stands for an invitation without a usable time
// in that field.
Json invitation(const QString& number, qint64 expiresAt = kNow + 60'000) {
    return Json{{"inviteToken", JsonUtil::s("tok-" + number)},
                {"inviteNo", JsonUtil::s(number)},
                {"roomId", kRoom},
                {"inviterUserId", 7},
                {"inviterNick", "小林"},
                {"roomName", "晨写"},
                {"roomMode", "1"},
                {"roomTarget", 5000},
                {"currentUserCount", 2},
                {"maxUserCount", 6},
                {"expiresAtEpochMillis", expiresAt}};
}

} // namespace

class RoomJoinTest : public RoomViewsTest {
protected:
    void SetUp() override {
        RoomViewsTest::SetUp();
        // Without this the canned times would not lie around the present: an invitation lasts
        // until kNow plus one minute unless a test says otherwise.
        clock.setNowMs(kNow);
        // joinRoom asks through this hook. Pointing it at the real dialog lets the tests click its
        // buttons and lets a refresh run the logic's own reload.
        SpellingLogic::viewHooks().confirmMidJoin = [](RoomJoinPreviewEntity p, RoomJoinReload r, std::function<bool()> c) {
            return SpellingMidJoinDialog::show(std::move(p), std::move(r), std::move(c));
        };
        // Opening the room view is counted instead of done, so a test can tell that it was asked
        // for, and how often.
        SpellingLogic::viewHooks().showRoomDialog = [this] { ++roomDialogs; };
        signIn();
    }
    // Replies are queued per path and used in order, so calling this twice scripts two passes.
    // Tests that expect no join queue a good join reply as well; a join sent by mistake would then
    // succeed and be noticed.
    void serveJoin(const Json& previewData, PeerResponse join = PeerResponse::json(envelope(roomReply()))) {
        queueReply("/app/room/join-preview", PeerResponse::json(envelope(previewData)));
        queueReply("/app/room/join", std::move(join));
    }
    std::optional<bool> startJoin(qint64 roomId = kRoom, JoinRoomOptions options = {}) {
        // The coroutine keeps a raw pointer to its slot. Each slot is allocated on its own so that
        // its address holds when the vector grows with the next startJoin.
        results.push_back(std::make_unique<std::optional<bool>>());
        ErrorZone::spawn(joinInto(logic.get(), roomId, std::move(options), results.back().get()));
        // A copy of what is known on return: still empty if the join is waiting for the server,
        // filled if it was decided without waiting.
        return *results.back();
    }
    // Tells that join i has ended, not that it succeeded; the slot's value has to be checked
    // separately. The size test comes first to keep the index in range.
    bool joined(size_t i = 0) {
        return waitUntil([&] { return results.size() > i && results[i]->has_value(); });
    }
    // Comparing the whole list pins the number of requests as well as each field, so an extra
    // request or an extra key fails the test.
    QList<Json> bodies(const QByteArray& path) {
        QList<Json> out;
        for (const RecordedRequest& r : requestsTo(path)) {
            out << r.json();
        }
        return out;
    }
    int roomDialogs = 0;
    // One slot per startJoin, in call order. Clear it only after joined() has returned true,
    // because a running join would otherwise write into a freed slot.
    std::vector<std::unique_ptr<std::optional<bool>>> results;
};

TEST_F(RoomJoinTest, AWaitingOrAlreadyJoinedRoomJoinsWithoutAsking) {
    for (const auto& [status, already] : {std::pair{"1", false}, std::pair{"2", true}}) {
        SCOPED_TRACE(status);
        // The second pass compares complete request lists too, so requests of the first must be
        // gone. The handler is set again after the reset to keep the fixture's answers coming.
        http().reset();
        http().setHandler([this](const RecordedRequest& r) { return serve(r); });
        // The first pass leaves the logic inside the room; the second has to start from outside.
        logic->clearJoinedRoomAll();
        results.clear();
        serveJoin(preview(QString::fromLatin1(status), already));
        JoinRoomOptions withPassword;
        withPassword.password = QStringLiteral("123456");
        startJoin(kRoom, withPassword);
        // The spawned coroutine runs at once up to its first wait, so the flag is already up
        // before any reply is handled.
        EXPECT_TRUE(logic->isJoinInFlight());
        ASSERT_TRUE(joined());
        EXPECT_EQ(*results[0], true);
        EXPECT_FALSE(isOpen("spellingMidJoinDialog"));
        // The password is not part of the preview request; it goes out with the join alone.
        EXPECT_EQ(bodies("/app/room/join-preview"), (QList<Json>{Json{{"roomId", kRoom}}}));
        // midJoinConfirmed stays false in both passes: for status "2" the user is already a
        // member, so nothing was asked and nothing confirmed.
        EXPECT_EQ(bodies("/app/room/join"), (QList<Json>{Json{{"roomId", kRoom},
                                                              {"password", "123456"},
                                                              {"deviceUuid", "device-here"},
                                                              {"midJoinConfirmed", false}}}));
        EXPECT_TRUE(logic->isInRoom());
        EXPECT_TRUE(logic->isRoomViewOpen());
        EXPECT_FALSE(logic->isJoinInFlight());
    }
    // One per pass; this counter is not cleared between the two.
    EXPECT_EQ(roomDialogs, 2);
}

TEST_F(RoomJoinTest, UnusablePreviewsAndRefusalsAreToastedBeforeAnyDialog) {
    Json challenge = preview("2");
    // Changes the mode alone. The same running preview in its default mode would have opened the
    // dialog.
    challenge["mode"] = "3";
    Json sameTimes = preview("2");
    // The default start is kNow - 600'000 too, which makes a race of zero length; the times are
    // both present and still refused.
    sameTimes["endsAtEpochMillis"] = kNow - 600'000;
    Json noNotices = preview("2");
    noNotices.erase("notices");
    Json noTarget = preview("2");
    noTarget.erase("target");
    // Taken from a waiting room, unlike the cases above: the server's time is required even when
    // no race has to be confirmed.
    Json noClock = preview();
    noClock.erase("serverTimeEpochMillis");
    Json closed = preview();
    closed["canJoin"] = false;
    // Copied from closed, so canJoin is false here as well. The server's reason then replaces the
    // general text.
    Json full = closed;
    full["unavailableReason"] = "房间人数已满";
    const struct {
        const char* name;
        PeerResponse reply;
        const char* toast;
    } cases[] = {
        {"refused", PeerResponse::json(Json{{"status", 404}, {"message", "房间不存在"}}), "房间不存在"},
        {"refused silently", PeerResponse::json(Json{{"status", 500}, {"message", ""}}), "暂时无法读取房间信息，请稍后重试"},
        {"not a map", PeerResponse::json(envelope("room")), "暂时无法读取房间信息，请检查网络后重试"},
        {"another room", PeerResponse::json(envelope(preview("1", false, 13))), "房间信息不完整，请刷新后重试"},
        {"no server time", PeerResponse::json(envelope(noClock)), "房间信息不完整，请刷新后重试"},
        {"running challenge", PeerResponse::json(envelope(challenge)), "暂时无法确认比赛进度和规则，请稍后重试"},
        {"start equals end", PeerResponse::json(envelope(sameTimes)), "暂时无法确认比赛进度和规则，请稍后重试"},
        {"no notices", PeerResponse::json(envelope(noNotices)), "暂时无法确认比赛进度和规则，请稍后重试"},
        {"no target", PeerResponse::json(envelope(noTarget)), "暂时无法确认比赛进度和规则，请稍后重试"},
        {"cannot join", PeerResponse::json(envelope(closed)), "当前无法加入该房间"},
        {"cannot join, with reason", PeerResponse::json(envelope(full)), "房间人数已满"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases in a row expect the same text. Without clearing the overlay, a toast left
        // from the case before could satisfy the wait.
        overlay().reset();
        results.clear();
        queueReply("/app/room/join-preview", c.reply);
        startJoin();
        ASSERT_TRUE(joined());
        EXPECT_EQ(*results[0], false);
        EXPECT_TRUE(waitForToast(QString::fromUtf8(c.toast))) << tvlo::test::shownToastText().toStdString();
        EXPECT_FALSE(isOpen("spellingMidJoinDialog"));
    }
    // Requests are not cleared inside the loop, so this one check covers all the cases.
    EXPECT_TRUE(requestsTo("/app/room/join").isEmpty());
    EXPECT_FALSE(logic->isInRoom());
}

TEST_F(RoomJoinTest, ARoomThatChangedIsPreviewedAndJoinedOnceMore) {
    const PeerResponse changed = PeerResponse::json(Json{{"status", 40901}, {"message", "房间状态已变化"}});
    const PeerResponse changedAgain = PeerResponse::json(Json{{"status", 40901}, {"message", "房间又变了，请刷新"}});
    // The first 40901 sends the logic back to the preview, not straight to the join. The second
    // one ends the attempt, and its own message is what the user reads.
    serveJoin(preview(), changed);
    serveJoin(preview(), changedAgain);
    startJoin();
    ASSERT_TRUE(joined());
    EXPECT_EQ(*results[0], false);
    EXPECT_EQ(requestsTo("/app/room/join-preview").size(), 2);
    EXPECT_EQ(requestsTo("/app/room/join").size(), 2);
    EXPECT_TRUE(waitForToast(QStringLiteral("房间又变了，请刷新")));

    // After one change the second pass lands.
    serveJoin(preview(), changed);
    serveJoin(preview());
    startJoin();
    ASSERT_TRUE(joined(1));
    EXPECT_EQ(*results[1], true);
    // Two joins from the first attempt and two from this one; a success after the retry sends
    // nothing further.
    EXPECT_EQ(requestsTo("/app/room/join").size(), 4);
}

TEST_F(RoomJoinTest, ARunningRaceIsJoinedMidwayOnlyAfterConfirming) {
    serveJoin(preview("2"));
    startJoin();
    ASSERT_TRUE(waitUntil([&] { return isOpen("spellingMidJoinDialog"); }));
    settle();
    // The event loop has had time to run, so a join that did not wait for the answer would be
    // recorded by now.
    EXPECT_TRUE(requestsTo("/app/room/join").isEmpty());
    // Looks the dialog up on each call and gives an empty string when it is gone, so it can be
    // polled without holding a pointer to a closed dialog.
    auto rows = [this] {
        auto* d = find<SpellingMidJoinDialog>(QString::fromLatin1(SpellingMidJoinDialog::tag));
        return d ? d->infoRows().join("|") : QString();
    };
    // Built from leadingWordCount and target of the preview.
    EXPECT_TRUE(rows().contains("当前领先: 1200 / 5000 字"));

    // A refresh shows the new preview; a failing one shows its text in the dialog.
    Json later = preview("2");
    later["leadingWordCount"] = 2400;
    queueReply("/app/room/join-preview", PeerResponse::json(envelope(later)));
    click("refreshButton");
    ASSERT_TRUE(waitUntil([&] { return rows().contains("2400"); }));
    // A reply about room 99 does not answer a question about this room. The refresh fails on it,
    // and the dialog stays open with the text.
    queueReply("/app/room/join-preview", PeerResponse::json(envelope(preview("2", false, 99))));
    click("refreshButton");
    ASSERT_TRUE(waitUntil([&] { return texts("midJoinError") == QStringList{"房间信息不完整，请刷新后重试"}; }));
    captureBoth("room_mid_join", [] { ErrorZone::spawn(showMidJoin(RoomJoinPreviewEntity::fromJson(preview("2")))); });

    // captureBoth tore the first dialog down: that answered false.
    ASSERT_TRUE(joined());
    EXPECT_EQ(*results[0], false);
    EXPECT_TRUE(requestsTo("/app/room/join").isEmpty());

    serveJoin(preview("2"));
    startJoin();
    ASSERT_TRUE(waitUntil([&] { return isOpen("spellingMidJoinDialog"); }));
    settle();
    click("joinButton");
    ASSERT_TRUE(joined(1));
    EXPECT_EQ(*results[1], true);
    // Counts the joins of both attempts: the first one, ended without a confirmation, must have
    // sent none. The one sent after the button carries the confirmed flag.
    ASSERT_EQ(requestsTo("/app/room/join").size(), 1);
    EXPECT_EQ(requestsTo("/app/room/join")[0].json()["midJoinConfirmed"], true);
    settle();
    EXPECT_FALSE(isOpen("spellingMidJoinDialog"));
}

TEST_F(RoomJoinTest, CancellingOrSigningOutWhileAskedSendsNoJoin) {
    serveJoin(preview("2"));
    startJoin();
    ASSERT_TRUE(waitUntil([&] { return isOpen("spellingMidJoinDialog"); }));
    settle();
    click("cancelButton");
    ASSERT_TRUE(joined());
    EXPECT_EQ(*results[0], false);

    serveJoin(preview("2"));
    startJoin();
    ASSERT_TRUE(waitUntil([&] { return isOpen("spellingMidJoinDialog"); }));
    // No button is clicked here. Losing the account must by itself end the question with false and
    // take the dialog down.
    tvlo::test::runSync(Account::instance().clear());
    ASSERT_TRUE(joined(1));
    EXPECT_EQ(*results[1], false);
    settle();
    EXPECT_FALSE(isOpen("spellingMidJoinDialog"));
    // Covers both ways out, as the requests of the first are still recorded.
    EXPECT_TRUE(requestsTo("/app/room/join").isEmpty());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RoomJoinTest, QuickJoinsShareTheRunningOneOrGiveFalse) {
    serveJoin(preview());
    startJoin();
    // The same room while the first join runs: this call gets the running one's result and sends
    // nothing of its own.
    startJoin();
    // The slot is filled before startJoin returns, so the refusal is visible in the returned copy
    // without any waiting.
    const std::optional<bool> other = startJoin(13);
    EXPECT_EQ(other, false) << "another room gives false at once";
    ASSERT_TRUE(joined(0) && joined(1));
    EXPECT_EQ(*results[0], true);
    EXPECT_EQ(*results[1], true);
    EXPECT_EQ(requestsTo("/app/room/join-preview").size(), 1);
    EXPECT_EQ(requestsTo("/app/room/join").size(), 1);
}

// ---- invitations ----

class RoomInvitationTest : public RoomJoinTest {
protected:
    void SetUp() override {
        RoomJoinTest::SetUp();
        // Reads the flag each time it is asked, so a test can lock and unlock by setting the
        // member.
        RoomInvitationLogic::appLockPending() = [this] { return locked; };
        invitations = std::make_unique<RoomInvitationLogic>(*logic);
        invitations->onInit();
    }
    void TearDown() override {
        // The invitation logic holds a reference to the room logic, so it goes before the base
        // teardown. The hook outlives the fixture and captures it, hence the reset to null
        // afterwards.
        invitations.reset();
        RoomInvitationLogic::appLockPending() = nullptr;
        RoomJoinTest::TearDown();
    }
    // Delivers an invitation as the socket would. Events are processed before returning, so a test
    // may check for a dialog straight away.
    void invite(const Json& fields) {
        eventBus().fire(WebSocketReceivedDataEvent(2007, fields));
        QCoreApplication::processEvents();
    }
    // A withdrawal names the invitation by number alone; the token is not part of it.
    void withdraw(const QString& number) {
        eventBus().fire(WebSocketReceivedDataEvent(2008, Json{{"inviteNo", JsonUtil::s(number)}}));
        QCoreApplication::processEvents();
    }
    int invitationDialogs() {
        int n = 0;
        for (OverlayEntry* e : overlay().dialogs()) {
            // A dialog on its way out is still in the overlay's list, so closing ones are left out
            // of the count.
            n += e->tag() == "globalRoomInvitationDialog" && e->state() != OverlayEntry::State::closing ? 1 : 0;
        }
        return n;
    }
    void signOut() {
        // The account is cleared before the event is fired, so listeners already find nobody
        // signed in.
        tvlo::test::runSync(Account::instance().clear());
        eventBus().fire(LogoutSuccessEvent{});
        QCoreApplication::processEvents();
    }
    // Empty when no invitation is shown, which lets a wait compare numbers without a null check.
    QString shownNumber() {
        return invitations->currentInvitation() ? invitations->currentInvitation()->inviteNo.value_or("") : QString();
    }
    bool locked = false;
    std::unique_ptr<RoomInvitationLogic> invitations;
};

TEST_F(RoomInvitationTest, OneDialogPerNumberAndAWithdrawalComesFirstOrLast) {
    // The withdrawal of a number not seen so far has to be remembered, or the late invitation
    // would open a dialog nobody can accept.
    withdraw("N0");
    invite(invitation("N0"));
    EXPECT_EQ(invitationDialogs(), 0) << "withdrawn before it came";

    invite(invitation("N1"));
    invite(invitation("N1"));
    invite(invitation("N2"));
    settle();
    EXPECT_EQ(invitationDialogs(), 1);
    EXPECT_EQ(shownNumber(), "N1");
    // The repeated N1 is dropped, N1 itself is on screen and does not count, so N2 alone is
    // waiting.
    EXPECT_EQ(invitations->pendingCount(), 1);
    const OverlayEntry* entry = overlay().dialogs().back();
    // The dialog may not vanish through a click beside it; it ends by an answer, a withdrawal, its
    // expiry or a sign-out.
    EXPECT_TRUE(entry->options().permanent);
    EXPECT_FALSE(entry->options().maskClickCloses);

    // Withdrawn while shown: closed, and 120 ms later the next one.
    withdraw("N1");
    settle();
    EXPECT_EQ(shownNumber(), "N2");
    EXPECT_EQ(invitationDialogs(), 1);
    captureBoth("room_invitation", [this] {
        invite(invitation(QStringLiteral("C%1").arg(clock.nowMs())));
    });

    // Signing out forgets the numbers: the same one shows again after signing in.
    signOut();
    settle();
    EXPECT_EQ(invitationDialogs(), 0);
    invite(invitation("N9"));
    EXPECT_EQ(invitationDialogs(), 0) << "signed out";
    signIn();
    // N1 was shown and withdrawn above. It can appear now only because signing out emptied the
    // list of known numbers.
    invite(invitation("N1"));
    settle();
    EXPECT_EQ(shownNumber(), "N1");
}

TEST_F(RoomInvitationTest, InvitationsWaitWhileTheUserIsBusy) {
    // In an active room on this device.
    joinRoom();
    invite(invitation("A1"));
    settle();
    EXPECT_EQ(invitationDialogs(), 0);
    EXPECT_TRUE(invitations->isDeferredCheckActive());
    // Leaving the room shows nothing by itself. The deferred check, due within the 1000 ms the
    // clock is moved, finds the user free.
    logic->clearJoinedRoomAll();
    clock.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNumber(), "A1");
    invitations->clear();

    // Behind the start-up app lock.
    locked = true;
    invite(invitation("A2"));
    // Checks that fall due behind the lock must keep the invitation and go on checking, or A2
    // would be lost here.
    clock.advance(3000);
    EXPECT_EQ(invitationDialogs(), 0);
    locked = false;
    clock.advance(1000);
    QCoreApplication::processEvents();
    EXPECT_EQ(shownNumber(), "A2");
    invitations->clear();

    // One that expires while waiting is dropped.
    locked = true;
    // Expires at 1500 ms while the lock opens at 2000 ms. Once the queue is empty the repeated
    // check has to stop as well.
    invite(invitation("A3", clock.nowMs() + 1500));
    clock.advance(2000);
    locked = false;
    clock.advance(1000);
    EXPECT_EQ(invitationDialogs(), 0);
    EXPECT_EQ(invitations->pendingCount(), 0);
    EXPECT_FALSE(invitations->isDeferredCheckActive());

    // Coming back to the application shows a waiting one at once.
    locked = true;
    invite(invitation("A4"));
    locked = false;
    // The clock stands still in this part, so the deferred check cannot be what shows A4; the
    // change to the active state does it, and the inactive one does not.
    invitations->didChangeAppLifecycleState(Qt::ApplicationInactive);
    EXPECT_EQ(invitationDialogs(), 0);
    invitations->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(shownNumber(), "A4");
}

TEST_F(RoomInvitationTest, TheExpirationComesFromEitherFieldAndBadOnesAreIgnored) {
    const QString later = QDateTime::fromMSecsSinceEpoch(kNow + 90'000).toString(Qt::ISODate);
    // With 0 in the millisecond field the text field decides. It has whole seconds and no offset,
    // so it must be read as local time; kNow + 90 s then gives the 01:30 checked below.
    Json byText = invitation("T1", 0);
    byText["expiresAt"] = JsonUtil::s(later);
    Json neither = invitation("T2", 0);
    // Past by a single millisecond, which is enough to be ignored.
    Json expired = invitation("T3", kNow - 1);
    Json noToken = invitation("T4");
    noToken.erase("inviteToken");
    Json noNumber = invitation("T5");
    noNumber["inviteNo"] = "";
    for (const Json& bad : {neither, expired, noToken, noNumber}) {
        invite(bad);
    }
    // An array where a map is expected: it has no fields to read and must be dropped like the
    // others without disturbing later invitations.
    eventBus().fire(WebSocketReceivedDataEvent(2007, Json::array({1, 2})));
    QCoreApplication::processEvents();
    EXPECT_EQ(invitationDialogs(), 0);
    EXPECT_EQ(invitations->pendingCount(), 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("解析拼字好友邀请失败: ")));
    invite(byText);
    settle();
    EXPECT_EQ(shownNumber(), "T1");
    EXPECT_EQ(texts("invitationCountdown"), QStringList{"邀请将在 01:30 后失效"});
    clock.advance(30'000);
    EXPECT_EQ(texts("invitationCountdown"), QStringList{"邀请将在 01:00 后失效"});
    // At zero the dialog closes itself.
    clock.advance(60'000);
    settle();
    EXPECT_EQ(invitationDialogs(), 0);
    EXPECT_FALSE(invitations->isShowing());
}

TEST_F(RoomInvitationTest, AcceptAndDeclineShowTheirFailuresInsideTheDialog) {
    invite(invitation("D1"));
    invite(invitation("D2"));
    settle();
    queueReply("/app/room/invitation/decline", PeerResponse::json(Json{{"status", 500}, {"message", "邀请已失效"}}));
    click("declineButton");
    ASSERT_TRUE(waitUntil([&] { return texts("invitationError") == QStringList{"邀请已失效"}; }));
    // A failed decline does not move on to D2, so the user can try again with D1.
    EXPECT_EQ(shownNumber(), "D1");
    queueReply("/app/room/invitation/decline", PeerResponse::json(envelope(true)));
    click("declineButton");
    ASSERT_TRUE(waitUntil([&] { return shownNumber() == "D2"; }));
    EXPECT_EQ(bodies("/app/room/invitation/decline").last(), (Json{{"inviteToken", "tok-D1"}}));
    settle();

    // A refused acceptance stays; an accepted one lands in the room.
    queueReply("/app/room/join-preview", PeerResponse::json(envelope(preview())));
    queueReply("/app/room/invitation/accept", PeerResponse::json(Json{{"status", 403}, {"message", "房间已满"}}));
    click("acceptButton");
    ASSERT_TRUE(waitUntil([&] { return texts("invitationError") == QStringList{"房间已满"}; }));
    // Each try reads the preview afresh, so the second acceptance needs a preview reply of its
    // own.
    queueReply("/app/room/join-preview", PeerResponse::json(envelope(preview())));
    queueReply("/app/room/invitation/accept", PeerResponse::json(envelope(roomReply())));
    click("acceptButton");
    ASSERT_TRUE(waitUntil([&] { return logic->isInRoom(); }));
    // The token takes the place of room id and password, and this path is used instead of the
    // plain join.
    EXPECT_EQ(bodies("/app/room/invitation/accept").last(),
              (Json{{"inviteToken", "tok-D2"}, {"deviceUuid", "device-here"}, {"midJoinConfirmed", false}}));
    settle();
    EXPECT_EQ(invitationDialogs(), 0);
    // The refused try did not ask for the room view; the accepted one did so once.
    EXPECT_EQ(roomDialogs, 1);
    EXPECT_TRUE(logic->isRoomViewOpen());
}
