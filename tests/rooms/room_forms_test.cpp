// The room forms and the confirmations around joining, against the room server on 127.0.0.1:
// the running race's preview with its clocks and reloads, the creation form's checks and
// request, the friend picker's paging and searches.
#include "room_views_fixture.h"

#include "pages/spelling/dialogs/spelling_create_room_dialog.h"
#include "pages/spelling/dialogs/spelling_friend_picker_dialog.h"
#include "pages/spelling/logics/room_join_preview_controller.h"
#include "pages/spelling/spelling_mid_join_dialog.h"
#include "platform/clock/completion_signal.h"
#include "support/shown_toast.h"
#include "utils/error_zone.h"

#include <QLineEdit>
#include <QUrlQuery>

using namespace rooms_test;

namespace {

// Start, end and server time of a preview are offsets from this one instant, so the expected texts
// follow from the offsets alone and not from the date of the machine.
constexpr qint64 kServerNow = 1'800'000'000'000;

// Goes through fromJson, so the tests also depend on the parsing. The race began 61 s before the
// server's time, which makes the first elapsed text "1 分 1 秒"; endsInMs is the time left at the
// moment of loading.
RoomJoinPreviewEntity timedRace(qint64 endsInMs, bool canJoin = true) {
    return RoomJoinPreviewEntity::fromJson(Json{{"roomId", kRoom},
                                                {"roomName", "夜读"},
                                                {"mode", "2"},
                                                {"status", "2"},
                                                {"target", 60},
                                                {"currentUserCount", 3},
                                                {"maxUserCount", 8},
                                                {"serverTimeEpochMillis", kServerNow},
                                                {"startedAtEpochMillis", kServerNow - 61'000},
                                                {"endsAtEpochMillis", kServerNow + endsInMs},
                                                {"canJoin", canJoin},
                                                {"notices", Json::array({"中途加入从 0 字起算"})}});
}

// A reloader the test answers by hand.
struct ScriptedReload {
    // Replaced on each call: completing it releases the latest reload, so a test must know that a
    // new call has arrived before it touches this.
    std::shared_ptr<CompletionSignal> pending;
    // Run after the signal completes, so it has to be set before complete(). Throwing from it
    // makes the reload fail.
    std::function<RoomJoinPreviewEntity()> answer;
    // Raised before the coroutine suspends, so a reload counts as soon as it begins, not when it
    // is answered.
    int calls = 0;
    // The lambda holds this, and the coroutine reads it again after its wait. The struct must
    // therefore outlive the controller that was given the reloader; the tests declare it first for
    // that reason.
    RoomJoinReload reloader() {
        return [this]() -> QCoro::Task<RoomJoinPreviewEntity> {
            ++calls;
            pending = std::make_shared<CompletionSignal>();
            co_await CompletionSignal::wait(pending);
            co_return answer();
        };
    }
};

Json friendJson(qint64 id, const char* availability, const char* nick = "书友") {
    return Json{{"user", {{"id", id}, {"nick", nick}}}, {"availability", availability}};
}

// totalCount is the length of this one page even when total announces more pages, so a test of
// paging should go by currentPage and totalPage.
Json friendPage(const std::vector<Json>& friends, qint64 page = 1, qint64 total = 1) {
    Json list = Json::array();
    for (const Json& f : friends) {
        list.push_back(f);
    }
    return Json{{"currentPage", page}, {"totalPage", total}, {"pageSize", 20}, {"totalCount", list.size()}, {"list", list}};
}

CircleAuthorEntity author(qint64 id) {
    CircleAuthorEntity a;
    a.id = id;
    a.nick = QStringLiteral("书友%1").arg(id);
    return a;
}

} // namespace

// Rounding down turns 59'999 ms into 59 s; rounding up makes it 60 s, which carries over to "1 分 0
// 秒". Negative times count as zero either way. Once a larger unit is shown the smaller ones stay,
// even at 0: 7'384 s is 2 × 3600 + 3 × 60 + 4.
TEST(RoomJoinPreviewClock, DurationsAreWrittenInHoursMinutesAndSeconds) {
    const struct {
        qint64 ms;
        bool roundUp;
        const char* text;
    } cases[] = {
        {61'000, false, "1 分 1 秒"},   {3'600'000, false, "1 小时 0 分 0 秒"}, {59'999, false, "59 秒"},
        {59'999, true, "1 分 0 秒"},    {-5, false, "0 秒"},                  {-5, true, "0 秒"},
        {0, true, "0 秒"},             {7'384'000, false, "2 小时 3 分 4 秒"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoomJoinPreviewController::formatDuration(c.ms, c.roundUp), QString::fromUtf8(c.text))
            << c.ms << " " << c.roundUp;
    }
}

// Adds a signed-in user to the room views fixture. The nickname matters to the creation form,
// which builds its default room name from it.
class RoomFormsTest : public RoomViewsTest {
protected:
    void SetUp() override {
        RoomViewsTest::SetUp();
        UserEntity me;
        me.userId = kUser;
        me.nick = QStringLiteral("青柠");
        Account::instance().setSignedIn(me, QString::fromLatin1(token));
    }
};

// Time left is rounded up and time elapsed down. 90'200 ms left reads as 91 s, "1 分 31 秒", while
// the 61'000 ms since the start read as "1 分 1 秒".
TEST_F(RoomFormsTest, ThePreviewsClocksRunOnTheServersTimeUntilTheEnd) {
    bool relevant = true;
    int invalidated = 0;
    // The empty reloader leaves the clocks alone at work, so the 91 s that pass below bring no new
    // preview. Both lambdas read locals by reference, which lets the test change the answer while
    // the controller lives.
    RoomJoinPreviewController c(timedRace(90'200), {}, [&] { return relevant; }, [&] { ++invalidated; });
    int redraws = 0;
    QObject::connect(&c, &RoomJoinPreviewController::changed, [&] { ++redraws; });
    EXPECT_EQ(c.remainingText(), "1 分 31 秒");
    EXPECT_EQ(c.elapsedText(), "1 分 1 秒");
    EXPECT_TRUE(c.canConfirm());
    clock.advance(1000);
    // One second brings one tick, and one tick one changed signal.
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(c.remainingText(), "1 分 30 秒");
    // 90 s have now passed and 200 ms are left. Rounding up shows "1 秒" instead of zero for as
    // long as joining is still possible.
    clock.advance(89'000);
    EXPECT_EQ(c.remainingText(), "1 秒");
    EXPECT_TRUE(c.canConfirm());
    // Now 800 ms past the end: the reason appears and confirming goes off without any word from
    // the server.
    clock.advance(1000);
    EXPECT_EQ(c.unavailableReason(), "本场拼字已到结束时间，请选择其他房间");
    EXPECT_FALSE(c.canConfirm());

    // Signing out ends it at the next tick, once.
    relevant = false;
    EXPECT_FALSE(c.canConfirm());
    // Asking canConfirm() does not fire the callback; that is left to the next tick.
    EXPECT_EQ(invalidated, 0);
    clock.advance(1000);
    EXPECT_EQ(invalidated, 1);
    EXPECT_TRUE(c.isInvalidated());
    // Five more ticks would bring the count to 6 if the controller did not remember that it has
    // already reported.
    clock.advance(5000);
    EXPECT_EQ(invalidated, 1);

    // A refusal without a reason from the server gets the general text, though ten minutes are
    // left.
    RoomJoinPreviewController refused(timedRace(600'000, false), {}, [] { return true; }, {});
    EXPECT_EQ(refused.unavailableReason(), "当前无法加入该房间");
    EXPECT_FALSE(refused.canConfirm());
    RoomJoinPreviewEntity withReason = timedRace(600'000, false);
    withReason.unavailableReason = QStringLiteral("房间已满");
    // The server's own reason goes before the general text. The reloader and both callbacks are
    // empty here, so reading the reason must not depend on them.
    EXPECT_EQ(RoomJoinPreviewController(withReason, {}, {}, {}).unavailableReason(), "房间已满");
}

// The reloads are held open by hand, so the state during a reload can be checked as well as the
// state after it. The four calls go in turn: a malformed reply, a refusal with a reason, a good
// preview, and a reply that arrives after disposal.
TEST_F(RoomFormsTest, AReloadEveryTenSecondsReplacesThePreviewOrKeepsItWithTheReason) {
    ScriptedReload reload;
    RoomJoinPreviewController c(timedRace(600'000), reload.reloader(), [] { return true; }, {});
    // Nine ticks are one short of a reload; the tenth second starts it.
    clock.advance(9000);
    EXPECT_EQ(reload.calls, 0);
    clock.advance(1000);
    ASSERT_EQ(reload.calls, 1);
    EXPECT_TRUE(c.isRefreshing());
    EXPECT_FALSE(c.canConfirm()) << "no confirming during a reload";
    // The first reload is still held by its signal, so this call can come back only by leaving at
    // once instead of waiting for it.
    tvlo::test::runSync(c.refresh()); // a second one while the first runs does nothing
    EXPECT_EQ(reload.calls, 1);

    // A reply of the wrong shape: the last preview stays, with the reason.
    reload.answer = []() -> RoomJoinPreviewEntity { throw std::runtime_error("bad shape"); };
    reload.pending->complete();
    ASSERT_TRUE(waitUntil([&] { return !c.isRefreshing(); }, 0));
    // An exception of an unknown kind gets this general text, since its own words, "bad shape",
    // are not meant for the user. A RoomJoinPreviewException is shown with its message, as the
    // next reload proves.
    EXPECT_EQ(c.unavailableReason(), "房间信息更新失败，请刷新后再加入");
    EXPECT_EQ(c.preview().roomName, "夜读");
    // The race has minutes left, but a preview that could not be renewed is not good enough to
    // join on.
    EXPECT_FALSE(c.canConfirm());

    // The server's own reason, then a good reload clears it and restarts the clock.
    ErrorZone::spawn(c.refresh());
    // Waiting for the call count makes sure pending is the new signal. Completing the old one
    // again would leave this reload hanging.
    ASSERT_TRUE(waitUntil([&] { return reload.calls == 2; }, 0));
    reload.answer = []() -> RoomJoinPreviewEntity { throw RoomJoinPreviewException(QStringLiteral("房间已解散")); };
    reload.pending->complete();
    ASSERT_TRUE(waitUntil([&] { return !c.isRefreshing(); }, 0));
    EXPECT_EQ(c.unavailableReason(), "房间已解散");
    ErrorZone::spawn(c.refresh());
    ASSERT_TRUE(waitUntil([&] { return reload.calls == 3; }, 0));
    // The new preview carries the same server time as the first, although 10 s have passed here.
    // "2 分 0 秒" below shows that the countdown starts afresh from the reply; counted from the
    // first load it would read "1 分 50 秒".
    reload.answer = [] { return timedRace(120'000); };
    reload.pending->complete();
    ASSERT_TRUE(waitUntil([&] { return !c.isRefreshing(); }, 0));
    EXPECT_EQ(c.unavailableReason(), std::nullopt);
    EXPECT_EQ(c.remainingText(), "2 分 0 秒");
    EXPECT_TRUE(c.canConfirm());

    // Disposed while a reload runs: its reply changes nothing.
    ErrorZone::spawn(c.refresh());
    ASSERT_TRUE(waitUntil([&] { return reload.calls == 4; }, 0));
    // The reload is suspended at this point and still resumes afterwards, so the controller has to
    // look again after its wait before it stores anything.
    c.dispose();
    reload.answer = [] { return timedRace(5'000); };
    reload.pending->complete();
    settle();
    // The end is that of the third reload, 120 s, and not the 5 s of the late reply.
    EXPECT_EQ(c.preview().endsAtEpochMillis, kServerNow + 120'000);
}

TEST_F(RoomFormsTest, TheDialogShowsTheRaceAndAnswersOnce) {
    // 3'000'000 ms are 50 minutes, shown below as the time left to the 24-hour limit. With mode
    // "1" the target is a number of words and the leader's count gets a row of its own.
    RoomJoinPreviewEntity word = timedRace(3'000'000);
    word.mode = QStringLiteral("1");
    word.target = 5000;
    word.leadingWordCount = 1200;
    std::optional<bool> answer;
    auto ask = [&answer](RoomJoinPreviewEntity p) {
        // The coroutine takes its values as parameters and captures nothing: parameters are kept
        // in its frame, while the captures of this temporary lambda would be gone once it first
        // suspends. The optional it writes to must outlive the dialog.
        ErrorZone::spawn([](RoomJoinPreviewEntity pv, std::optional<bool>* out) -> QCoro::Task<void> {
            QCoro::Task<bool> asking = SpellingMidJoinDialog::show(std::move(pv), {}, [] { return true; });
            *out = co_await asking;
        }(std::move(p), &answer));
    };
    ask(word);
    settle();
    auto* dialog = findAnywhere<SpellingMidJoinDialog>(QString::fromLatin1(SpellingMidJoinDialog::tag));
    ASSERT_NE(dialog, nullptr);
    // The rows are compared as a list, so their order counts as well as their text.
    EXPECT_EQ(dialog->infoRows(), (QStringList{"已开始: 1 分 1 秒", "当前领先: 1200 / 5000 字",
                                              "距 24 小时上限: 50 分 0 秒", "当前人数: 3 / 8 人"}));
    EXPECT_TRUE(dialog->findChild<QWidget*>("midJoinNote")->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>("midJoinRaceLine")->text(), "字数赛 · 目标 5000 字");
    EXPECT_EQ(dialog->findChild<QLabel*>("midJoinStatus")->text(), "房间信息每 10 秒更新");
    click("joinButton");
    // The coroutine behind ask() goes on after the dialog has answered, so the value may come a
    // little later than the click.
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, true);

    // Emptied so that has_value() speaks of the second dialog and not of the answer already given.
    answer.reset();
    // Back to mode "2", where the second row is the time to the end of the race: 90'200 ms rounded
    // up to 91 s. The note seen on the word race is hidden.
    ask(timedRace(90'200, false));
    settle();
    dialog = findAnywhere<SpellingMidJoinDialog>(QString::fromLatin1(SpellingMidJoinDialog::tag));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->infoRows()[1], "距离结束: 1 分 31 秒");
    EXPECT_FALSE(dialog->findChild<QWidget*>("midJoinNote")->isVisible());
    EXPECT_EQ(dialog->findChild<QLabel*>("midJoinError")->text(), "当前无法加入该房间");
    click("joinButton");
    settle();
    // The refused click must leave the question open. An answer of false here would mean that the
    // button had closed the dialog.
    EXPECT_FALSE(answer.has_value()) << "confirming is off";
    click("cancelButton");
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, false);
    captureBoth("room_mid_join_preview", [&] { ask(word); });
}

// ---- the creation form ----

class RoomCreateTest : public RoomFormsTest {
protected:
    // Opens the form through its real entry point and returns the widget found by its tag, or
    // null. The pointer is good only while that form is open: a reset of the overlay closes it,
    // and open() has to be called again.
    SpellingCreateRoomDialog* open() {
        ErrorZone::spawn(SpellingCreateRoomDialog::show([this](RoomEntity r) { created.push_back(r); }));
        settle();
        return findAnywhere<SpellingCreateRoomDialog>(QString::fromLatin1(SpellingCreateRoomDialog::tag));
    }
    // Filled by the form's callback; a test that creates several rooms clears it between them.
    std::vector<RoomEntity> created;
};

// Each row changes a form that would pass, and names the one message expected. Ranges are tried on
// their limits and just outside: 1000 and 20000 words pass, 999 and 20001 do not. The first row
// clears three fields and still gets the target's message, so the target is checked first. The
// owner takes one of three places, which leaves two for friends.
TEST_F(RoomCreateTest, TheChecksReportOnlyTheFirstFailure) {
    const struct {
        const char* name;
        std::function<void(SpellingCreateRoomDialog&)> edit;
        const char* error; // "" passes
    } cases[] = {
        {"empty target and name", [](auto& d) { d.draft.wordTargetText.clear(); d.nameText.clear(); d.memberCountText.clear(); }, "请输入拼字目标"},
        {"no member count", [](auto& d) { d.draft.wordTargetText = "5000"; d.memberCountText.clear(); }, "请输入最大人数"},
        {"blank name", [](auto& d) { d.draft.wordTargetText = "5000"; d.nameText = " "; }, "房间名称不能为空"},
        {"999 words", [](auto& d) { d.draft.wordTargetText = "999"; }, "拼字目标1000-20000字"},
        {"20001 words", [](auto& d) { d.draft.wordTargetText = "20001"; }, "拼字目标1000-20000字"},
        {"1000 words", [](auto& d) { d.draft.wordTargetText = "1000"; }, ""},
        {"20000 words", [](auto& d) { d.draft.wordTargetText = "20000"; }, ""},
        {"29 minutes", [](auto& d) { d.mode = 2; d.draft.minutesTargetText = "29"; }, "拼字目标30-1440分钟"},
        {"1441 minutes", [](auto& d) { d.mode = 2; d.draft.minutesTargetText = "1441"; }, "拼字目标30-1440分钟"},
        {"30 minutes", [](auto& d) { d.mode = 2; d.draft.minutesTargetText = "30"; }, ""},
        {"one member", [](auto& d) { d.memberCountText = "1"; }, "最大人数2-100人"},
        {"101 members", [](auto& d) { d.memberCountText = "101"; }, "最大人数2-100人"},
        {"100 members", [](auto& d) { d.memberCountText = "100"; }, ""},
        {"three friends for three places",
         [](auto& d) { d.memberCountText = "3"; d.selectedFriends = {author(1), author(2), author(3)}; },
         "当前人数上限最多可邀请2位好友"},
        {"auto start 4", [](auto& d) { d.autoStartText = "4"; }, "自动开始5-60分钟"},
        {"auto start 61", [](auto& d) { d.autoStartText = "61"; }, "自动开始5-60分钟"},
        {"auto start 05", [](auto& d) { d.autoStartText = "05"; }, ""},
        {"five-digit password", [](auto& d) { d.passwordText = "12345"; }, "房间密码为6位数字"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each row, never shown, so no edit carries over to the next. The callback
        // can be empty because submission() only checks the fields and builds the body; nothing is
        // sent.
        SpellingCreateRoomDialog d(SpellingCreateRoomDialog::Created{});
        // With this target and six members the form passes, so an error comes from the row's own
        // edit.
        d.draft.wordTargetText = QStringLiteral("3000");
        d.memberCountText = QStringLiteral("6");
        c.edit(d);
        const SpellingCreateRoomDialog::Submission s = d.submission();
        EXPECT_EQ(s.error.value_or(QString()), QString::fromUtf8(c.error));
    }
}

// The body is compared as text, so a change in the order of its keys fails the test even where the
// values are right.
TEST_F(RoomCreateTest, TheBodyKeepsItsKeyOrderAndEachModeItsTarget) {
    SpellingCreateRoomDialog d(SpellingCreateRoomDialog::Created{});
    EXPECT_EQ(d.nameText, "青柠的房间");
    // The remark is one of several slogans, so the test asks for membership. It is replaced just
    // below because the body needs a fixed text.
    EXPECT_TRUE(SpellingCreateRoomDialog::remarkSlogans().contains(d.remarkText));
    d.remarkText = QStringLiteral("早起");
    d.draft.wordTargetText = QStringLiteral("5000");
    // Each mode has a target text of its own: writing 60 minutes here must not touch the 5000
    // words, which are back with mode 1. Mode 3 still holds its default of 3000.
    d.changeMode(2);
    d.draft.minutesTargetText = QStringLiteral("60");
    d.changeMode(1);
    EXPECT_EQ(d.draft.textForMode(1), "5000");
    EXPECT_EQ(d.draft.textForMode(3), "3000");
    d.memberCountText = QStringLiteral("4");
    d.switchAllowMidJoin(true);
    // The author without an id in the middle is left out of the body, which lists 7 and 9 in the
    // order chosen. Four members leave three places, so the three entries pass the limit.
    d.selectedFriends = {author(7), CircleAuthorEntity(), author(9)};
    // The password stays text and keeps its leading zero. The start time is sent as a number, so
    // "05" becomes 5.
    d.passwordText = QStringLiteral("012345");
    d.autoStartText = QStringLiteral("05");
    EXPECT_EQ(d.submission().body.dump(),
              R"({"name":"青柠的房间","remark":"早起","maxUserCount":4,"mode":1,"target":5000,"allowMidJoin":true,)"
              R"("deviceUuid":"device-here","inviteUserIds":[7,9],"password":"012345","autoStart":5})");

    // The challenge: its own target and difficulty, never joined midway.
    d.changeMode(3);
    d.setChallengeDifficulty(4);
    // Empty fields are not sent as empty values: password, autoStart and inviteUserIds disappear
    // from the next body altogether.
    d.passwordText.clear();
    d.autoStartText.clear();
    d.selectedFriends.clear();
    // allowMidJoin is sent as false although the switch is still on, and challengeDifficulty
    // appears for this mode where the word race had none.
    EXPECT_EQ(d.submission().body.dump(),
              R"({"name":"青柠的房间","remark":"早起","maxUserCount":4,"mode":3,"target":3000,"allowMidJoin":false,)"
              R"("deviceUuid":"device-here","challengeDifficulty":4})");
    d.changeMode(1);
    EXPECT_TRUE(d.allowMidJoin) << "the switch is kept for the other modes";

    // A single room: one member, friends dropped.
    d.selectedFriends = {author(7)};
    d.changeRoomType(1);
    EXPECT_EQ(d.memberCountText, "1");
    EXPECT_TRUE(d.selectedFriends.isEmpty());
    const Json single = d.submission().body;
    // One member is right for a single room, although a room for several refuses anything below 2.
    EXPECT_EQ(single["maxUserCount"], 1);
    EXPECT_FALSE(single.contains("inviteUserIds"));
    // Going back empties the count. The 1 left from the single room would be out of range, so the
    // user has to enter a new one.
    d.changeRoomType(2);
    EXPECT_EQ(d.memberCountText, "");
}

// The server's invitationResult sets the toast: 3 requested and 1 invited gives one sent and 3 - 1
// = 2 who could not be invited. A result of another type must not spoil the creation; the room
// still arrives and nothing is said.
TEST_F(RoomCreateTest, ACreatedRoomReachesTheCallbackAndTheInvitationsAreToldLater) {
    const struct {
        const char* name;
        Json invitation;
        const char* toast; // "" none
    } cases[] = {
        {"all invited", Json{{"requestedCount", 3}, {"invitedCount", 3}}, "已向3位好友发送邀请"},
        {"some invited", Json{{"requestedCount", 3}, {"invitedCount", 1}}, "已发送1个邀请，2位好友当前不可邀请"},
        {"none asked", Json{{"requestedCount", 0}, {"invitedCount", 0}}, ""},
        {"not a map", Json("3/3"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        created.clear();
        // Clears the form and toast of the case before, so that the waits below cannot be met by
        // something left over.
        overlay().reset();
        SpellingCreateRoomDialog* d = open();
        ASSERT_NE(d, nullptr);
        d->draft.wordTargetText = QStringLiteral("3000");
        d->memberCountText = QStringLiteral("6");
        Json reply = roomReply(55, "1");
        reply["invitationResult"] = c.invitation;
        queueReply("/app/room/create", PeerResponse::json(envelope(reply)));
        ErrorZone::spawn(d->createRoom());
        ASSERT_TRUE(waitUntil([&] { return !created.empty(); }, 10));
        EXPECT_EQ(created[0].id, 55);
        // By the time the caller has the room, the form is already closed.
        EXPECT_FALSE(isOpen(QString::fromLatin1(SpellingCreateRoomDialog::tag)));
        const qint64 at = clock.nowMs();
        if (*c.toast) {
            ASSERT_TRUE(waitUntil([&] { return tvlo::test::shownToastText() == QString::fromUtf8(c.toast); }, 10));
            // The start was read after the wait had noticed the callback, perhaps slightly late,
            // so the measured gap can fall a little short of the real delay. The 20 ms allow for
            // that.
            EXPECT_GE(clock.nowMs() - at, SpellingCreateRoomDialog::invitationToastDelayMs - 20);
        } else {
            settle();
            EXPECT_EQ(tvlo::test::shownToastText(), "");
        }
    }

    // A refusal keeps the form as it was, ready to send again.
    SpellingCreateRoomDialog* d = open();
    d->draft.wordTargetText = QStringLiteral("3000");
    d->memberCountText = QStringLiteral("6");
    queueReply("/app/room/create", PeerResponse::json(Json{{"status", 500}, {"message", "今日创建次数已用完"}}));
    ErrorZone::spawn(d->createRoom());
    // True as soon as spawn returns: the flag is set before the request first suspends, and that
    // is what stops the second press below.
    EXPECT_TRUE(d->isCreating());
    ErrorZone::spawn(d->createRoom());
    ASSERT_TRUE(waitForToast("今日创建次数已用完"));
    EXPECT_FALSE(d->isCreating());
    EXPECT_TRUE(isOpen(QString::fromLatin1(SpellingCreateRoomDialog::tag)));
    EXPECT_EQ(d->draft.wordTargetText, "3000");
    // The count runs over the whole test: four cases and this refusal make 5 requests. A second
    // press that got through would make it 6.
    EXPECT_EQ(requestsTo("/app/room/create").size(), (int)std::size(cases) + 1) << "a second press sent nothing";
    captureBoth("room_create", [&] { open(); });
}

TEST_F(RoomCreateTest, TheStagePlanListsEightStagesAndThePickerNeedsAMemberCount) {
    SpellingCreateRoomDialog* d = open();
    ASSERT_NE(d, nullptr);
    d->changeMode(3);
    d->setChallengeTarget(5000);
    Json stages = Json::array();
    // Stage i has i × 400 words and i × 10 minutes, so a line can be checked by its number: stage
    // 8 has 3200 words and 80 minutes. The minutes add up to the 780 in the reply.
    for (int i = 1; i <= 12; ++i) {
        stages.push_back(Json{{"stageNo", i}, {"targetWords", i * 400}, {"limitMinutes", i * 10}});
    }
    queueReply("/app/room/challenge/preview",
               PeerResponse::json(envelope(Json{{"stageCount", 12}, {"target", 5000}, {"totalMinutes", 780}, {"stages", stages}})));
    tvlo::test::runSync(d->previewChallengeConfig());
    // The difficulty was not set in this test, so 2 is the form's own starting value.
    ASSERT_EQ(requestsTo("/app/room/challenge/preview").last().json().dump(), R"({"target":5000,"challengeDifficulty":2})");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "关卡配置");
    EXPECT_EQ(alerts[0].confirmText, "知道了");
    const QStringList lines = alerts[0].content.split('\n');
    // Twelve stages come in, but the text holds the heading and the first eight, which makes 9
    // lines.
    ASSERT_EQ(lines.size(), 9);
    EXPECT_EQ(lines[0], "共12关，5000字，限时780分钟");
    EXPECT_EQ(lines[8], "第8关：3200字 / 80分钟");
    // Without a stages key the heading remains, with its line break. Passing true joins its parts
    // with dots instead of commas.
    EXPECT_EQ(SpellingChallengeOptions::stagePlanText(Json{{"stageCount", 12}, {"target", 5000}, {"totalMinutes", 780}}, true),
              "共12关 · 5000字 · 限时780分钟\n");

    // Neither value leaves a place for a friend: an empty count is unknown, and 1 is taken by the
    // owner. The picker must stay closed, since it needs a limit to work with.
    for (const char* count : {"", "1"}) {
        // A reset closes the form too: each case opens a fresh one.
        overlay().reset();
        d = open();
        ASSERT_NE(d, nullptr);
        d->changeMode(3);
        d->memberCountText = QString::fromLatin1(count);
        tvlo::test::runSync(d->selectInviteFriends());
        EXPECT_TRUE(waitForToast("请先设置多人房间的最大人数"));
        EXPECT_FALSE(isOpen(QString::fromLatin1(SpellingFriendPickerDialog::tag)));
    }
}

// ---- the friend picker ----

TEST_F(RoomFormsTest, ThePickerDropsFriendsWhoCannotComeAndKeepsTheOrderChosen) {
    queueReply("/app/room/invitation/friends",
               PeerResponse::json(envelope(friendPage({friendJson(1, "AVAILABLE"), friendJson(2, "IN_ROOM"),
                                                       friendJson(3, "AVAILABLE"), friendJson(4, "OFFLINE")}, 1, 2))));
    // The outer optional tells whether the picker has answered at all; the inner one is its
    // answer, which may hold no list.
    std::optional<std::optional<QList<CircleAuthorEntity>>> result;
    ErrorZone::spawn([](std::optional<std::optional<QList<CircleAuthorEntity>>>* out) -> QCoro::Task<void> {
        QCoro::Task<std::optional<QList<CircleAuthorEntity>>> picking =
            SpellingFriendPickerDialog::show({author(2), author(99)}, 2);
        *out = co_await picking;
    }(&result));
    // Looked up anew each time, so it gives null before the picker opens instead of keeping a
    // pointer that may go stale.
    auto picker = [&] { return findAnywhere<SpellingFriendPickerDialog>(QString::fromLatin1(SpellingFriendPickerDialog::tag)); };
    // The friends who cannot come are listed too; being unavailable affects choosing them, not
    // seeing them.
    ASSERT_TRUE(waitUntil([&] { return picker() && picker()->friends().size() == 4; }));
    const RecordedRequest first = requestsTo("/app/room/invitation/friends")[0];
    const QUrlQuery q(QString::fromUtf8(first.query));
    EXPECT_EQ(q.queryItemValue("page"), "1");
    EXPECT_EQ(q.queryItemValue("pageSize"), "20");
    EXPECT_EQ(q.queryItemValue("keyword"), "");
    // 2 is in another room: dropped; 99 was never listed: kept.
    ASSERT_EQ(picker()->selection().size(), 1);
    EXPECT_EQ(picker()->selection()[0].id, 99);
    EXPECT_EQ(SpellingFriendPickerDialog::availabilityText(QStringLiteral("IN_ROOM")), "正在其他拼字房间");
    EXPECT_EQ(SpellingFriendPickerDialog::availabilityText(QStringLiteral("OFFLINE")), "当前不在线");
    EXPECT_EQ(SpellingFriendPickerDialog::availabilityText(QStringLiteral("AVAILABLE")), "在线，可邀请");

    const QList<QWidget*> rows = picker()->findChildren<QWidget*>("friendRow");
    ASSERT_EQ(rows.size(), 4);
    clickWidget(rows[1]); // in another room: no reaction
    EXPECT_EQ(picker()->selection().size(), 1);
    // The rows are found again after each click, because a change of the selection may rebuild
    // them and leave old pointers dangling.
    clickWidget(picker()->findChildren<QWidget*>("friendRow")[2]);
    ASSERT_EQ(picker()->selection().size(), 2);
    // 99 and 3 already fill the limit of 2, so friend 1 is refused with a toast and the selection
    // stays as it was.
    clickWidget(picker()->findChildren<QWidget*>("friendRow")[0]);
    EXPECT_TRUE(waitForToast("最多可邀请2位好友"));
    EXPECT_EQ(picker()->selection().size(), 2);
    // Taking 3 off frees a place, and friend 1 can now have it.
    clickWidget(picker()->findChildren<QWidget*>("friendRow")[2]); // off again
    clickWidget(picker()->findChildren<QWidget*>("friendRow")[0]);
    EXPECT_EQ(picker()->findChild<QLabel*>("selectedCount")->text(), "已选 2/2");
    picker()->confirm();
    ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
    ASSERT_TRUE(result->has_value());
    ASSERT_EQ((*result)->size(), 2);
    // The result follows the order of choosing and not that of the list: 99 was there from the
    // start and 1 came last.
    EXPECT_EQ((**result)[0].id, 99);
    EXPECT_EQ((**result)[1].id, 1);
    settle();
    EXPECT_FALSE(isOpen(QString::fromLatin1(SpellingFriendPickerDialog::tag)));
}

TEST_F(RoomFormsTest, ThePickerSearchesOncePerPauseIgnoresStaleRepliesAndStopsAtTheLastPage) {
    // Built directly and owned by the test instead of the overlay, so that load() and the search
    // field can be driven by hand. The limit of 5 plays no part here.
    auto* picker = new SpellingFriendPickerDialog({}, 5, {});
    std::unique_ptr<SpellingFriendPickerDialog> owner(picker);
    picker->resize(510, 460);
    // The class has a static show() of its own that hides the widget's, so the base has to be
    // named.
    picker->QWidget::show();
    ASSERT_TRUE(waitUntil([&] { return !picker->isLoading(); }));
    EXPECT_EQ(picker->findChild<QLabel*>("emptyText")->text(), "暂无可邀请的互关好友") << "the server refused: nothing listed";
    // The first load has already made requests; the later counts are taken relative to this.
    const int before = static_cast<int>(requestsTo("/app/room/invitation/friends").size());

    // Edits within 320 ms: one request, with the trimmed text.
    for (const char* text : {"阿", "阿青", " 阿青 "}) {
        picker->searchEdit()->setText(QString::fromUtf8(text));
        // setText() does not emit textEdited, which Qt keeps for typing by the user, so the signal
        // is sent by hand.
        Q_EMIT picker->searchEdit()->textEdited(picker->searchEdit()->text());
        // 200 ms is shorter than the 320 ms pause, so each edit starts the wait again. 600 ms pass
        // in the loop without one request.
        clock.advance(200);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(requestsTo("/app/room/invitation/friends").size(), before);
    queueReply("/app/room/invitation/friends",
               PeerResponse::json(envelope(friendPage({friendJson(5, "AVAILABLE", "阿青")}, 1, 1))));
    // 200 ms had passed since the last edit, and 130 more make 330, just beyond the pause.
    clock.advance(130);
    ASSERT_TRUE(waitUntil([&] { return !picker->isLoading() && picker->friends().size() == 1; }, 0));
    ASSERT_EQ(requestsTo("/app/room/invitation/friends").size(), before + 1);
    EXPECT_EQ(QUrlQuery(QString::fromUtf8(requestsTo("/app/room/invitation/friends").last().query)).queryItemValue("keyword"),
              "阿青");

    // The last page is loaded: scrolling to the end asks for nothing.
    picker->loadMoreIfNeeded();
    settle();
    // The reply was page 1 of 1, so there is no next page to ask for.
    EXPECT_EQ(requestsTo("/app/room/invitation/friends").size(), before + 1);

    // An older search answered last is ignored.
    queueReply("/app/room/invitation/friends", PeerResponse::json(envelope(friendPage({friendJson(6, "AVAILABLE", "旧")}))));
    queueReply("/app/room/invitation/friends", PeerResponse::json(envelope(friendPage({friendJson(7, "AVAILABLE", "新")}))));
    ErrorZone::spawn(picker->load(true));
    // The second load does not wait for the first or give way to it: both requests go out, which
    // makes before + 3 with the search above.
    ErrorZone::spawn(picker->load(true));
    ASSERT_TRUE(waitUntil([&] { return requestsTo("/app/room/invitation/friends").size() == before + 3 && !picker->isLoading(); }, 0));
    settle();
    // One entry shows that a load from the start replaces the list; adding to it would leave
    // friend 5 in front.
    ASSERT_EQ(picker->friends().size(), 1);
    EXPECT_EQ(picker->friends()[0].user->id, 7);
}
