// The live room view's menu and actions, the organizer level, the settings form, the report
// and the page's room cards with their join path, against the room server on 127.0.0.1.
#include "room_views_fixture.h"

#include "pages/spelling/spelling_organizer_info_dialog.h"
#include "pages/spelling/spelling_page_content.h"
#include "pages/spelling/spelling_room_dialog.h"
#include "pages/spelling/spelling_room_report_dialog.h"
#include "pages/spelling/spelling_update_room_dialog.h"
#include "services/rooms/room_result_presentation.h"
#include "pages/circle/widgets/circle_action_dialogs.h"
#include "support/deployment_override.h"
#include "support/file_picker_driver.h"
#include "utils/error_zone.h"
#include "widget/custom_popover_menu.h"
#include "support/scoped_environment.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QUrlQuery>

using namespace rooms_test;

namespace {

// A room response with the room fields merged over the fixture's room.
Json roomWith(const Json& fields, const QString& status = QStringLiteral("1")) {
    // The merge reaches into the inner "room" object only and replaces whole values, so an array
    // or object passed here is not combined with the old one. Fields that sit beside "room" in a
    // reply, such as ownerOrganizerLevel or roomUserList, have to be set by the caller on the
    // returned Json.
    Json reply = roomReply(kRoom, status);
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        reply["room"][it.key()] = it.value();
    }
    return reply;
}

// Takes the full reply rather than its inner room object, because the owner's level and the member
// list lie outside that object. Going through fromResponseData also puts the response parsing
// under test along with the views.
RoomEntity entity(const Json& reply) {
    return RoomEntity::fromResponseData(reply);
}

} // namespace

// Signs a user in and shows the real room dialog over the fixture's window. Menu entries are run
// through the dialog's own item list, so most tests here check what an entry does without opening
// the popover.
class RoomDialogTest : public RoomViewsTest {
protected:
    void SetUp() override {
        RoomViewsTest::SetUp();
        // kUser is the id the cases set as ownerUserId to make this user the owner, and the nick
        // is the name the invitation text has to carry.
        UserEntity me;
        me.userId = kUser;
        me.nick = QStringLiteral("青柠");
        Account::instance().setSignedIn(me, QString::fromLatin1(token));
        // The hook lets the logic bring up the room view by itself. It captures the fixture, so it
        // must not be called once the fixture is gone.
        SpellingLogic::viewHooks().showRoomDialog = [this] { SpellingRoomDialog::show(*logic); };
    }
    // The join has to come first, because show is given the logic and no room of its own. Settling
    // afterwards matters too: the helpers look widgets up in the top dialog, which must have
    // finished opening.
    void openRoom(const Json& reply) {
        joinRoom(reply);
        SpellingRoomDialog::show(*logic);
        settle();
    }
    // Searches the top dialog alone, so the result is null while a menu, form or report covers the
    // room view. menuTitles and chooseMenu use the pointer unchecked and therefore need the room
    // dialog on top.
    SpellingRoomDialog* room() { return find<SpellingRoomDialog>(QStringLiteral("roomDialog")); }
    QStringList menuTitles() {
        QStringList out;
        for (const CustomPopoverMenuItem& item : room()->menuItems()) {
            out << item.title;
        }
        return out;
    }
    // Runs the action of the first entry with this title and then handles the pending events once.
    // Replies from the server may still be out on return, so callers wait for their own condition.
    // An absent title is a test failure, but FAIL leaves just this helper and the calling test
    // goes on.
    void chooseMenu(const QString& title) {
        for (const CustomPopoverMenuItem& item : room()->menuItems()) {
            if (item.title == title) {
                item.action();
                QCoreApplication::processEvents();
                return;
            }
        }
        FAIL() << title.toStdString();
    }
};

// The table crosses ownership, room status and mid-join. Editing shows up for the owner of a
// waiting room; the invitation stays while the room waits or, once it runs, when mid-join is
// allowed. The comparison covers the order of the entries as well as their presence.
TEST_F(RoomDialogTest, TheMenuFollowsTheRoomAndTheUsersPart) {
    const struct {
        const char* name;
        Json reply;
        QStringList titles;
    } cases[] = {
        {"owner, waiting", roomWith({{"ownerUserId", kUser}}),
         {"房间信息", "修改房间", "邀请好友", "举报房间", "退出房间"}},
        {"owner, running", roomWith({{"ownerUserId", kUser}}, "2"), {"房间信息", "举报房间", "退出房间"}},
        {"member, running with mid-join", roomWith({{"ownerUserId", 5}, {"allowMidJoin", true}}, "2"),
         {"房间信息", "邀请好友", "举报房间", "退出房间"}},
        {"member, waiting", roomWith({{"ownerUserId", 5}}), {"房间信息", "邀请好友", "举报房间", "退出房间"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's dialog, so that room() cannot find a view that was opened for
        // another room.
        overlay().reset();
        openRoom(c.reply);
        ASSERT_NE(room(), nullptr);
        EXPECT_EQ(menuTitles(), c.titles);
    }
    // The last case, a member in a waiting room, is still open here, and the checks down to the
    // menu build on it.
    EXPECT_EQ(texts("roomNumber"), QStringList{"房间号:12"});
    EXPECT_TRUE(logic->isRoomViewOpen());

    // The more control opens the menu; the last entry is red.
    click("moreButton");
    settle();
    ASSERT_EQ(topName(), "customPopoverMenu");
    QWidget* menu = topContent();
    // Item names count from zero: the member's menu has four entries, so the exit entry is
    // popoverItem3.
    EXPECT_EQ(menu->findChild<QWidget*>("popoverItem3")->accessibleName(), "退出房间");
    tvlo::test::capturePng(window.get(), "room_dialog_menu");
    // The opener needs no new join, since the logic still holds the room after the overlays are
    // reset. captureBoth ends with no dialog open, which is why the view is shown once more before
    // it is closed by its button.
    captureBoth("room_dialog", [this] { SpellingRoomDialog::show(*logic); });

    // Closing the view keeps the membership.
    SpellingRoomDialog::show(*logic);
    settle();
    click("closeButton");
    settle();
    EXPECT_FALSE(isOpen("roomDialog"));
    EXPECT_FALSE(logic->isRoomViewOpen());
    EXPECT_TRUE(logic->isInRoom());
}

TEST_F(RoomDialogTest, TheInvitationTextIsCopiedWithTheRoomLink) {
    tvlo::test::DeploymentOverride deployment(QStringLiteral("https://www.tavlio.test"));
    openRoom(roomWith({{"target", 5000}}));
    chooseMenu("邀请好友");
    // The expected base address is asked from http() instead of being written out, so the check
    // follows whatever address is in force; the path ends in the room number. The first name is
    // the signed-in user's nick.
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("【青柠】邀请您来【Tavlio】拼字，参与【字数赛】，目标【5000字】，房间号【12】 ") + http().baseUrl() +
                  QStringLiteral("/s/12"));
    EXPECT_TRUE(waitForToast("已拷贝邀请链接"));
    // The same target field is read by mode: 5000 came out as a number of words above, while 90
    // with mode 2 is a length in minutes.
    Json timed = roomWith({{"target", 90}, {"mode", "2"}});
    EXPECT_TRUE(SpellingRoomDialog::shareText("青柠", entity(timed)).contains("参与【时间赛】，目标【90分钟】"));
}

TEST_F(RoomDialogTest, RoomInformationRows) {
    // The config mixes in values that a strict reader would reject: the total minutes are text and
    // the second stage is a plain string. The stage count is taken from stageCount, so the text
    // says three stages although just one stage line can be written.
    const Json config{{"difficultyName", "地狱"},
                      {"stageCount", 3},
                      {"totalMinutes", "60"},
                      {"stages", Json::array({{{"stageNo", 1}, {"targetWords", 500}, {"limitMinutes", 20}}, "skip"})}};
    // Several values here test a conversion: the name is trimmed, one seat makes a single-player
    // room, an auto start of 0 counts as not set, and the password is reported as set without
    // being shown. The config travels as JSON text inside a string field, hence the dump.
    Json challenge = roomWith({{"mode", "3"},
                               {"name", "  夜战  "},
                               {"target", 2000},
                               {"maxUserCount", 1},
                               {"autoStart", 0},
                               {"password", " 123456 "},
                               {"challengeDifficulty", 3},
                               {"challengeConfig", config.dump()},
                               {"createdAt", "2026-12-17 08:00:00"},
                               {"startedAt", "2026-12-17 08:10:00"}});
    // The level belongs to the reply and not to the room, so it cannot go through roomWith.
    challenge["ownerOrganizerLevel"] = "3";
    challenge["ownerOrganizerLevelName"] = "金牌主理";
    using Rows = QList<QPair<QString, QString>>;
    // Lists compare by position, so this pins the order of the rows together with their texts.
    EXPECT_EQ(SpellingRoomDialog::roomInfoRows(entity(challenge)),
              (Rows{{"房间号", "12"},
                    {"房间名称", "夜战"},
                    {"房主等级", "Lv.3 金牌主理"},
                    {"拼字模式", "闯关模式"},
                    {"房间类型", "单人房间"},
                    {"拼字目标", "2000字"},
                    {"最大人数", "1人"},
                    {"中途加入", "不支持"},
                    {"自动开始", "未设置"},
                    {"房间密码", "已设置"},
                    {"房间备注", "-"},
                    {"闯关难度", "地狱"},
                    {"关卡配置", "共3关 · 限时60分钟\n第1关：500字 / 20分钟"},
                    {"创建时间", "2026-12-17 08:00:00"},
                    {"开赛时间", "2026-12-17 08:10:00"}}));

    // With unreadable config text the stage row falls back to a fixed line, and the difficulty
    // name has to come from the number, 4, since no difficultyName can be read.
    Json broken = roomWith({{"mode", "3"}, {"challengeConfig", "{not json"}, {"challengeDifficulty", 4}});
    EXPECT_EQ(SpellingRoomDialog::challengeStageText(entity(broken)), "暂无关卡配置");
    EXPECT_EQ(SpellingRoomDialog::challengeDifficultyName(entity(broken)), "极限");
    // This text is valid JSON but an array instead of an object, and it ends in the same fallback.
    EXPECT_EQ(SpellingRoomDialog::challengeStageText(entity(roomWith({{"challengeConfig", "[1]"}}))), "暂无关卡配置");

    Json plain = roomWith({{"mode", "2"}, {"target", 45}, {"maxUserCount", 6}, {"autoStart", 10}, {"allowMidJoin", true}});
    // Without an id the number row stays in place and shows a dash, so the positions of the later
    // rows do not shift.
    plain["room"].erase("id");
    const Rows rows = SpellingRoomDialog::roomInfoRows(entity(plain));
    EXPECT_EQ(rows[0], (QPair<QString, QString>{"房间号", "-"}));
    EXPECT_TRUE(rows.contains({"中途加入", "允许"}));
    EXPECT_TRUE(rows.contains({"自动开始", "10分钟后"}));
    EXPECT_TRUE(rows.contains({"拼字目标", "45分钟"}));
    // The full challenge room above gives 15 rows. Taking away the level, the two challenge rows
    // and the start time leaves 11; the creation time is still among them.
    EXPECT_EQ(rows.size(), 11) << "no level, no challenge rows, no start time";

    openRoom(challenge);
    // The information is reached through the room view's menu, so the opener must let the view
    // settle before choosing the entry.
    captureBoth("room_info", [this] {
        SpellingRoomDialog::show(*logic);
        settle();
        chooseMenu("房间信息");
    });
}

TEST_F(RoomDialogTest, ExitMessagesFollowTheFreshRoom) {
    const QString finished = "本场拼字已结束，离开不会扣除积分，是否离开？";
    const QString waiting = "退出房间后，您可以选择重新加入房间，是否确定退出当前拼字房间？";
    const QString passed = "本场已通关，成绩已固定。离开不会扣除弃权积分，仍保留房间结束后的排名奖励资格。是否离开？";
    const QString failed = "本场挑战已失败，成绩和处罚已结算。离开不会再次扣分，是否离开？";
    const QString single = "退出后本次单人拼字将结束，单人房不会扣除积分，是否退出？";
    const QString forfeit = "当前仍在比赛中，主动弃权将扣除 10 积分。是否确定退出？";
    // Builds a room from the four values the message depends on. For a missing rule version the
    // key is removed and the parsed field is cleared as well, so the case does not rest on what
    // the parser puts in for an absent key.
    auto room = [](const char* status, const char* mode, qint64 max, std::optional<int> version) {
        Json reply = roomWith({{"mode", mode}, {"maxUserCount", max}}, QString::fromLatin1(status));
        if (version) {
            reply["settlementRuleVersion"] = *version;
        } else {
            reply.erase("settlementRuleVersion");
        }
        RoomEntity e = entity(reply);
        if (!version) {
            e.settlementRuleVersion.reset();
        }
        return e;
    };
    // The rows show which condition wins. An ended room gives the finished text even for a single
    // player with a personal status of 2. In a running challenge with rule version 2, personal
    // status 2 or 3 gives the passed or failed text; the same room with version 1 falls back to
    // the forfeit warning. With no version and one seat, status 3 is passed over and the
    // single-player text is used.
    const struct {
        RoomEntity room;
        std::optional<QString> personal;
        QString message;
    } cases[] = {
        {room("3", "3", 1, 2), QStringLiteral("2"), finished},
        {room("1", "1", 6, 2), std::nullopt, waiting},
        {room("2", "3", 6, 2), QStringLiteral("2"), passed},
        {room("2", "3", 6, 2), QStringLiteral("3"), failed},
        {room("2", "1", 1, 2), std::nullopt, single},
        {room("2", "3", 6, 1), QStringLiteral("2"), forfeit},
        {room("2", "3", 1, std::nullopt), QStringLiteral("3"), single},
        {room("2", "1", 6, 2), std::nullopt, forfeit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoomResultPresentation::exitMessage(c.room, c.personal), c.message);
    }
}

TEST_F(RoomDialogTest, ExitingAsksWithAFreshRoomAndLeavesOnlyOnSuccess) {
    openRoom(roomReply());
    // The server's room differs from the opened one on purpose: it is running and has one seat.
    // The question below can have the single-player text only if it was built from the fetched
    // record.
    setServerRoom(roomWith({{"maxUserCount", 1}}, "2"));
    // The two presses follow each other with no wait between them, so the second arrives while the
    // first is still preparing. Waiting here would turn them into two separate exits.
    chooseMenu("退出房间");
    chooseMenu("退出房间");
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    settle();
    EXPECT_EQ(requestsTo("/app/room/info").size(), 1) << "two presses, one fetch";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "退出房间");
    EXPECT_EQ(alerts[0].content, "退出后本次单人拼字将结束，单人房不会扣除积分，是否退出？");
    // The tag carries the room id, 12, which ties the question to the room it was asked for.
    EXPECT_EQ(alerts[0].tag, "spelling-exit-12");
    EXPECT_FALSE(alerts[0].dismissible);
    EXPECT_EQ(logic->joinedRoom()->maxUserCount, 1) << "the fresh record is applied";

    // A refusal keeps the room.
    queueReply("/app/room/exit", PeerResponse::json(Json{{"status", 500}, {"message", "退出失败，请重试"}}));
    // Alerts are collected by the fixture instead of being answered by clicks, so the test plays
    // the user by calling the confirm callback. The same callback is used again below, which shows
    // that a refused exit can be retried.
    alerts[0].onConfirm();
    ASSERT_TRUE(waitForToast("退出失败，请重试"));
    EXPECT_TRUE(logic->isInRoom());
    EXPECT_TRUE(isOpen("roomDialog"));

    // Clears what opening and the refused exit may have recorded, so that the empty checks below
    // speak for the successful exit alone. A user who leaves on purpose should raise neither room
    // nor list events.
    roomEvents.clear();
    listEvents = 0;
    queueReply("/app/room/exit", PeerResponse::json(envelope(true)));
    alerts[0].onConfirm();
    ASSERT_TRUE(waitUntil([&] { return !logic->isInRoom(); }));
    settle();
    EXPECT_FALSE(isOpen("roomDialog"));
    EXPECT_FALSE(logic->notOverRoom());
    EXPECT_TRUE(roomEvents.empty());
    EXPECT_EQ(listEvents, 0);
    const QList<RecordedRequest> exits = requestsTo("/app/room/exit");
    // One request for the refused exit and one for the accepted one; both confirmations reached
    // the server.
    ASSERT_EQ(exits.size(), 2);
    EXPECT_EQ(exits[1].json(), (Json{{"roomId", kRoom}, {"deviceUuid", "device-here"}}));
}

TEST_F(RoomDialogTest, AnExitConfirmationIsDroppedWhenTheRoomChangedMeanwhile) {
    openRoom(roomReply());
    setServerRoom(roomReply());
    // Starts the fetch for room 12. The join of room 13 on the next line lands before that reply
    // is handled, so the answer belongs to a room the user is no longer in.
    chooseMenu("退出房间");
    joinRoom(roomReply(13));
    // Nothing visible is expected, so the end of the preparation is the condition to wait for.
    // Checking the alerts at once would pass even if a question came up a moment later.
    ASSERT_TRUE(waitUntil([&] { return !room()->isExitPreparing(); }));
    settle();
    EXPECT_TRUE(alerts.empty());

    // No record: the user is told and nothing is asked.
    queueReply("/app/room/info", PeerResponse::json(Json{{"status", 500}, {"message", "网络异常"}}));
    chooseMenu("退出房间");
    ASSERT_TRUE(waitUntil([&] { return !room()->isExitPreparing(); }));
    EXPECT_TRUE(alerts.empty());
}

TEST_F(RoomDialogTest, StartPostsTheRoomAndDeviceAndToastsARefusal) {
    openRoom(roomWith({{"ownerUserId", kUser}}));
    queueReply("/app/room/start", PeerResponse::json(Json{{"status", 500}, {"message", "人数不足，无法开始"}}));
    // startPk is called directly and runSync drives it to its end, so the refusal has been handled
    // when the checks begin. The toast shows the message from the reply's body unchanged.
    tvlo::test::runSync(room()->startPk());
    EXPECT_TRUE(waitForToast("人数不足，无法开始"));
    ASSERT_EQ(requestsTo("/app/room/start").size(), 1);
    EXPECT_EQ(requestsTo("/app/room/start")[0].json(), (Json{{"roomId", kRoom}, {"deviceUuid", "device-here"}}));
}

// ---- organizer level ----

TEST_F(RoomDialogTest, OrganizerFiguresAreReadLeniently) {
    using D = SpellingOrganizerInfoDialog;
    // The percentage is the progress between two thresholds: 15 with 10 and 30 gives 5 of 20, or
    // 25%. A total of 50 past a threshold of 30 is capped at 100%, and equal thresholds leave no
    // span to divide by and give 0%. The top level gives 100% whatever the thresholds say. Numbers
    // may arrive as text, but the text "true" does not count as the maxLevel flag.
    const struct {
        const char* name;
        Json data;
        QString title, percent, left, right;
    } cases[] = {
        {"empty", Json::object(), "未解锁", "0%", "未解锁", "Lv.- "},
        {"text digits",
         {{"level", "2"}, {"levelName", "新锐"}, {"totalDrivenCount", "15"}, {"currentLevelThreshold", "10"},
          {"nextLevel", "3"}, {"nextLevelName", "金牌"}, {"nextLevelThreshold", "30"}},
         "Lv.2 新锐", "25%", "Lv.2 新锐", "Lv.3 金牌"},
        {"top level", {{"level", 7}, {"levelName", "传奇"}, {"maxLevel", true}, {"nextLevelThreshold", 1}},
         "Lv.7 传奇", "100%", "Lv.7 传奇", "最高等级"},
        {"past the threshold", {{"totalDrivenCount", 50}, {"nextLevelThreshold", 30}}, "未解锁", "100%", "未解锁", "Lv.- "},
        {"equal thresholds", {{"totalDrivenCount", 50}, {"currentLevelThreshold", 30}, {"nextLevelThreshold", 30}},
         "未解锁", "0%", "未解锁", "Lv.- "},
        {"unreadable", {{"level", "高"}, {"totalDrivenCount", "many"}, {"maxLevel", "true"}}, "未解锁", "0%", "未解锁",
         "Lv.- "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(D::levelTitle(c.data), c.title);
        EXPECT_EQ(D::percentText(c.data), c.percent);
        EXPECT_EQ(D::leftCaption(c.data), c.left);
        EXPECT_EQ(D::rightCaption(c.data), c.right);
    }
    // Text that is no number reads as 0 and raises no error, which is what keeps the unreadable
    // case above at 0%.
    EXPECT_EQ(D::intValue(Json{{"n", "many"}}, "n"), 0);
    EXPECT_EQ(D::levelColors(0).first, QColor::fromRgba(0xFFB46A1F));
    EXPECT_EQ(D::levelColors(4).second, QColor::fromRgba(0xFF33A6A6));
    EXPECT_EQ(D::levelColors(9).first, QColor::fromRgba(0xFF24201C));

    // At the top level there is no next level to count towards, so the dialog shows two figures:
    // the total and a state saying the level is full.
    D::show(Json{{"maxLevel", true}, {"level", 7}, {"levelName", "传奇"}, {"totalDrivenCount", 88}});
    settle();
    QStringList metrics;
    for (QWidget* m : topContent()->findChildren<QWidget*>("organizerMetric")) {
        metrics << m->accessibleName();
    }
    EXPECT_EQ(metrics, (QStringList{"累计带动 88人次", "当前状态 满级"}));
    click("okButton");
    settle();
    EXPECT_FALSE(isOpen("spellingOrganizerInfoDialog"));
    captureBoth("room_organizer", [] {
        D::show(Json{{"level", 3}, {"levelName", "金牌主理"}, {"totalDrivenCount", 20}, {"currentLevelThreshold", 10},
                     {"nextLevel", 4}, {"nextLevelName", "王牌主理"}, {"nextLevelThreshold", 40}, {"nextLevelNeedCount", 20}});
    });
}

// ---- settings update ----

class RoomUpdateTest : public RoomDialogTest {
protected:
    // Looks through all open dialogs, because a dropdown or a notice may lie above the form; find
    // would search that upper dialog and return null.
    SpellingUpdateRoomDialog* form() { return findAnywhere<SpellingUpdateRoomDialog>("spellingUpdateRoomDialog"); }
    // Opens a new form on a room of the given mode, age and target. The creation time is counted
    // back from the manual clock, not the real one, because the form's auto start limit depends on
    // the room's age.
    void openForm(const QString& mode, qint64 createdMinutesAgo = 20, qint64 target = 5000) {
        overlay().reset();
        const QString created = QDateTime::fromMSecsSinceEpoch(clock.nowMs() - createdMinutesAgo * 60'000)
                                    .toString("yyyy-MM-dd HH:mm:ss");
        Json reply = roomWith({{"mode", JsonUtil::s(mode)}, {"target", target}, {"createdAt", JsonUtil::s(created)},
                               {"name", "晨写"}, {"remark", "早起"}});
        // Cleared on each opening, so that a value in updated can only come from the form opened
        // here.
        updated.reset();
        SpellingUpdateRoomDialog::show(entity(reply), [this](RoomEntity r) { updated = r; });
        settle();
        ASSERT_NE(form(), nullptr);
    }
    // setText places the value without key presses, so a table can use texts that typing would
    // refuse, such as a name of three spaces. The field is searched in the top dialog, which must
    // be the form itself at this point.
    void setField(const char* name, const QString& text) {
        auto* edit = find<QLineEdit>(QString::fromLatin1(name));
        ASSERT_NE(edit, nullptr) << name;
        edit->setText(text);
    }
    std::optional<RoomEntity> updated;
};

TEST_F(RoomUpdateTest, TheFormChecksItsFieldsAgainstTheMode) {
    // Each refused row has one wrong value, so its toast names the rule that was broken, and the
    // rows sit right at the limits. The auto start limit shrinks with the room's age: after 20
    // minutes 40 is accepted and 41 refused, while after 56 minutes the upper limit is 4, so even
    // the minimum of 5 is refused with the range 5-4.
    const struct {
        const char* mode;
        const char* target;
        const char* autoStart;
        const char* password;
        const char* name;
        qint64 createdAgo;
        const char* toast; // nullptr: accepted
    } cases[] = {
        {"1", "", "", "", "晨写", 20, "请输入拼字目标"},
        {"1", "5000", "", "", "   ", 20, "房间名称不能为空"},
        {"1", "999", "", "", "晨写", 20, "拼字目标1000-20000字"},
        {"1", "20001", "", "", "晨写", 20, "拼字目标1000-20000字"},
        {"1", "1000", "", "", "晨写", 20, nullptr},
        {"1", "20000", "", "", "晨写", 20, nullptr},
        {"2", "29", "", "", "晨写", 20, "拼字目标30-1440分钟"},
        {"2", "1441", "", "", "晨写", 20, "拼字目标30-1440分钟"},
        {"2", "30", "", "", "晨写", 20, nullptr},
        {"1", "5000", "4", "", "晨写", 20, "自动开始5-40分钟"},
        {"1", "5000", "41", "", "晨写", 20, "自动开始5-40分钟"},
        {"1", "5000", "40", "", "晨写", 20, nullptr},
        {"1", "5000", "5", "", "晨写", 56, "自动开始5-4分钟"},
        {"1", "5000", "", "12345", "晨写", 20, "房间密码为6位数字"},
        {"1", "5000", "", "123456", "晨写", 20, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + "/" + c.target + "/" + c.autoStart + "/" + c.password);
        openForm(QString::fromLatin1(c.mode), c.createdAgo);
        setField("targetField", QString::fromUtf8(c.target));
        setField("autoStartField", QString::fromUtf8(c.autoStart));
        setField("passwordField", QString::fromUtf8(c.password));
        setField("nameField", QString::fromUtf8(c.name));
        // submission() checks the fields and builds the body without sending it, so the whole
        // table runs without a reply from the server. An empty error means the form would be sent.
        const SpellingUpdateRoomDialog::Submission s = form()->submission();
        EXPECT_EQ(s.error, c.toast ? std::optional<QString>(QString::fromUtf8(c.toast)) : std::nullopt);
    }

    // A challenge room offers only the allowed targets; a stored one outside them is refused.
    openForm("3", 20, 4000);
    // The check judges the stored 4000, not the 3000 that the box displays. Until the user picks
    // an entry, the form refuses to submit instead of quietly changing the target.
    EXPECT_EQ(form()->submission().error, "闯关模式目标可选500、1000、2000、3000、5000、8000、10000字");
    EXPECT_EQ(findAnywhere("challengeTargetBox")->accessibleName(), "3000字") << "shown and previewed as 3000";
    EXPECT_EQ(form()->selectedChallengeTarget(), 3000);
    EXPECT_EQ(findAnywhere("difficultyBox")->accessibleName(), "普通");
    // Each box opens the 250-wide list with its entry marked; a choice rebuilds the box.
    clickWidget(findAnywhere("challengeTargetBox"));
    settle();
    ASSERT_EQ(topName(), "dropdownDialog");
    EXPECT_EQ(find("dropdownScroll")->width(), 250);
    // Rows count from zero over the allowed targets 500, 1000, 2000, 3000, 5000 and 8000, so row 5
    // is 8000.
    clickWidget(find("dropdownRow5"));
    settle();
    // The box is looked up again on each poll, since a pointer taken before the choice would
    // belong to the replaced widget.
    ASSERT_TRUE(waitUntil([&] { return findAnywhere("challengeTargetBox")->accessibleName() == "8000字"; }));
    clickWidget(findAnywhere("difficultyBox"));
    settle();
    ASSERT_EQ(topName(), "dropdownDialog");
    EXPECT_EQ(find("dropdownScroll")->width(), 250);
    // Row 3 is the fourth difficulty and is sent as 4: the rows count from zero, the value in the
    // request from one.
    clickWidget(find("dropdownRow3"));
    settle();
    ASSERT_TRUE(waitUntil([&] { return findAnywhere("difficultyBox")->accessibleName() == "极限"; }));
    setField("passwordField", "654321");
    const Json body = form()->submission().body;
    QStringList keys;
    for (auto it = body.begin(); it != body.end(); ++it) {
        keys << QString::fromStdString(it.key());
    }
    // The keys are compared in order. The password is present because it was filled in; autoStart
    // is missing because its field is blank, so an empty optional field is left out instead of
    // being sent as an empty value.
    EXPECT_EQ(keys, (QStringList{"roomId", "name", "remark", "target", "deviceUuid", "challengeDifficulty", "password"}));
    EXPECT_EQ(body["target"], 8000);
    EXPECT_EQ(body["challengeDifficulty"], 4);
    captureBoth("room_update_form", [this] { openForm("1"); });
    captureBoth("room_update_challenge_form", [this] { openForm("3", 20, 2000); });
}

TEST_F(RoomUpdateTest, TheFormShowsItsRowsHintsAndCloseControl) {
    openForm("1");
    QStringList captions;
    for (QLabel* l : form()->findChildren<QLabel*>()) captions << l->text();
    for (const char* text : {"修改房间", "拼字目标", "房间名称", "拼字备注", "房间密码", "自动开始"})
        EXPECT_TRUE(captions.contains(QString::fromUtf8(text))) << text;
    // The information rows call the remark 房间备注, but this form has its own caption for it, 拼字备注,
    // and the two must not be mixed up.
    EXPECT_FALSE(captions.contains("房间备注"));
    const struct {
        const char* field;
        const char* hint;
    } hints[] = {{"targetField", "1000-20000字"},
                 {"nameField", "默认显示用户名+房间"},
                 {"remarkField", "随机备注(可选)"},
                 {"passwordField", "6位数字(可选)"},
                 {"autoStartField", "5-40分钟后(可选)"}};
    for (const auto& h : hints) EXPECT_EQ(find<QLineEdit>(h.field)->placeholderText(), QString::fromUtf8(h.hint)) << h.field;
    // Spaces are refused in every field.
    QLineEdit* remark = find<QLineEdit>("remarkField");
    remark->setFocus();
    // Puts the cursor behind the stored 早起 without selecting it, so the typed letters are appended
    // and do not replace it. Of the five keys pressed, the three spaces are dropped and "ab"
    // remains.
    remark->end(false);
    QTest::keyClicks(remark, " a b ");
    EXPECT_EQ(remark->text(), "早起ab");

    click("closeButton");
    settle();
    EXPECT_FALSE(isOpen("spellingUpdateRoomDialog"));
}

TEST_F(RoomUpdateTest, TheRowsScrollOnceTheCardReachesMostOfTheWindowsHeight) {
    QWidget* host = overlay().host();
    ASSERT_NE(host, nullptr);
    const QSize was = host->size();
    // The form is opened after the resize, so it is laid out for the height under test. At 900 all
    // rows fit; at 300 the card may take up about 264, so the rows have to scroll.
    for (const int height : {900, 300}) {
        SCOPED_TRACE(height);
        host->resize(was.width(), height);
        openForm("3");
        auto* rows = form()->findChild<QScrollArea*>("updateRoomRows");
        ASSERT_NE(rows, nullptr);
        settle();
        const bool scrolls = rows->verticalScrollBar()->maximum() > 0;
        EXPECT_EQ(scrolls, height == 300);
        // The extra 1 leaves room for rounding of the 88% limit.
        EXPECT_LE(form()->height(), int(height * 0.88) + 1);
    }
    host->resize(was);
}

TEST_F(RoomUpdateTest, ARefusalKeepsTheFormAndSuccessClosesItPastPermanentOverlays) {
    openForm("1");
    setField("autoStartField", "10");
    queueReply("/app/room/update", PeerResponse::json(Json{{"status", 500}, {"message", "房间已开始，无法修改"}}));
    // Each click helper moves the clock past the debounce window, so the second press is not
    // swallowed as a double click. What keeps it from sending a second request is the form's own
    // submitting state.
    click("updateButton");
    click("updateButton");
    ASSERT_TRUE(waitForToast("房间已开始，无法修改"));
    EXPECT_EQ(requestsTo("/app/room/update").size(), 1) << "one submission at a time";
    ASSERT_NE(form(), nullptr);
    EXPECT_FALSE(form()->isSubmitting());
    // The auto start text is sent as a number, and the blank password has no key at all.
    EXPECT_EQ(requestsTo("/app/room/update")[0].json(),
              (Json{{"roomId", kRoom}, {"name", "晨写"}, {"remark", "早起"}, {"target", 5000},
                    {"deviceUuid", "device-here"}, {"autoStart", 10}}));

    // A permanent overlay on top (an entry notice) does not keep the form open.
    OverlayOptions notice;
    notice.tag = QStringLiteral("spellingEntry1");
    notice.permanent = true;
    notice.maskColor = Qt::transparent;
    overlay().show([] { return new QWidget(); }, notice);
    settle();
    Json answer = roomWith({{"name", "夜写"}});
    queueReply("/app/room/update", PeerResponse::json(envelope(answer)));
    // The button is reached through the form, because the notice is now the top dialog and click
    // would search there.
    clickWidget(form()->findChild<QWidget*>("updateButton"));
    ASSERT_TRUE(waitUntil([&] { return updated.has_value(); }));
    settle();
    // The form's field still said 晨写, so this name shows that the callback receives the room from
    // the server's answer and not the typed values.
    EXPECT_EQ(updated->name, "夜写");
    EXPECT_FALSE(isOpen("spellingUpdateRoomDialog"));
    EXPECT_TRUE(isOpen("spellingEntry1"));
}

TEST_F(RoomUpdateTest, TheMenuOpensTheFormOnAFreshRoomAndHandsTheUpdateToTheController) {
    openRoom(roomWith({{"ownerUserId", kUser}}));
    // The server's name differs from that of the opened room, so finding it in the form's field
    // proves that the room was fetched before the form was filled.
    setServerRoom(roomWith({{"ownerUserId", kUser}, {"name", "新名字"}, {"mode", "1"}, {"target", 3000}}));
    chooseMenu("修改房间");
    ASSERT_TRUE(waitUntil([&] { return form() != nullptr; }));
    EXPECT_EQ(find<QLineEdit>("nameField")->text(), "新名字");
    queueReply("/app/room/update", PeerResponse::json(envelope(roomWith({{"ownerUserId", kUser}, {"name", "改好了"}}))));
    click("updateButton");
    // The joined room held by the logic has to change, not just the form: the menu entry hands the
    // returned room on.
    ASSERT_TRUE(waitUntil([&] { return logic->joinedRoom()->name == QStringLiteral("改好了"); }));
}

// ---- report ----

TEST_F(RoomDialogTest, AReportSendsTheChosenReason) {
    SpellingRoomReportDialog::show(kRoom);
    settle();
    EXPECT_EQ(texts("reportTitle"), QStringList{"举报房间"});
    queueReply("/app/room/report", PeerResponse::json(envelope(true)));
    // No chip has been pressed yet, so this sends the reason that is chosen by default, with its
    // label as the text.
    click("submitButton");
    ASSERT_TRUE(waitForToast("举报已提交"));
    EXPECT_EQ(requestsTo("/app/room/report")[0].json(),
              (Json{{"roomId", kRoom}, {"reasonType", "name_remark"}, {"reason", "房间名或备注不当"}}));
    settle();
    EXPECT_FALSE(isOpen("spelling_room_report_dialog"));

    SpellingRoomReportDialog::show(kRoom);
    settle();
    // The chip is found by its stored value, which is also what the request sends as reasonType,
    // so the test does not depend on the label.
    for (QWidget* chip : topContent()->findChildren<QWidget*>("reasonChip")) {
        if (chip->property("reasonValue").toString() == "other") {
            clickWidget(chip);
        }
    }
    // The "other" reason needs a text of its own. Blanks alone count as empty, and the request
    // count below stays at 1 because the form stops before sending. A usable text is trimmed, as
    // the next submission shows.
    find<QPlainTextEdit>("reasonText")->setPlainText("   ");
    click("submitButton");
    ASSERT_TRUE(waitForToast("请填写举报原因"));
    EXPECT_EQ(requestsTo("/app/room/report").size(), 1);
    find<QPlainTextEdit>("reasonText")->setPlainText(" 名字里有广告 ");
    queueReply("/app/room/report", PeerResponse::json(envelope(true)));
    click("submitButton");
    ASSERT_TRUE(waitForToast("举报已提交"));
    EXPECT_EQ(requestsTo("/app/room/report")[1].json(),
              (Json{{"roomId", kRoom}, {"reasonType", "other"}, {"reason", "名字里有广告"}}));

    // The menu opens it for the joined room only.
    openRoom(roomReply());
    chooseMenu("举报房间");
    settle();
    EXPECT_TRUE(isOpen("spelling_room_report_dialog"));
    captureBoth("room_report", [] { SpellingRoomReportDialog::show(kRoom); });
}

TEST_F(RoomDialogTest, EvidenceIsStoredAsARoomReportResource) {
    QTemporaryDir tmp;
    // Temporary files made during the upload go to this folder. It is declared after the folder
    // and so is destroyed before it, which restores the variable while the folder still exists.
    const tvlo::test::ScopedEnvironment tmpFolder("TMPDIR", tmp.path().toLocal8Bit());
    HttpTestPeer storage;
    storage.setHandler([](const RecordedRequest&) {
        return PeerResponse::json(Json{{"key", "report_evidence/stored-1.jpg"}, {"hash", "Fh"}});
    });
    // The second address sends the upload to the local storage peer, while the token, confirm and
    // report calls still go to the room server.
    tvlo::test::DeploymentOverride deployment(QStringLiteral("https://www.tavlio.test"), storage.baseUrl());
    FilePickerDriver picker;
    const QString picked = tmp.filePath("picked.png");
    QImage picture(400, 300, QImage::Format_RGB32);
    picture.fill(QColor(40, 120, 200));
    ASSERT_TRUE(picture.save(picked));
    // The token reply has no key, so the image key in the final report must be the one that the
    // storage peer answers with.
    queueReply("/app/qny/resourceToken", PeerResponse::json(envelope(Json{{"token", "up-token"}, {"key", nullptr}})));
    queueReply("/app/qny/resource/confirm", PeerResponse::json(envelope(Json{{"id", 5}})));
    queueReply("/app/room/report", PeerResponse::json(envelope(true)));

    SpellingRoomReportDialog::show(kRoom);
    settle();
    auto* dialog = find<CircleReportDialogContent>("circleReportDialog");
    ASSERT_NE(dialog, nullptr);
    // The answer is set before the press, because the picker may ask for it as soon as the button
    // is clicked.
    picker.answers.push_back(picked);
    click("pickEvidenceButton");
    // The file arrives some time after the click. Submitting earlier would send a report without
    // evidence.
    ASSERT_TRUE(waitUntil([&] { return dialog->evidenceFile().has_value(); }));
    click("submitButton");
    ASSERT_TRUE(waitForToast("举报已提交"));
    const RecordedRequest token = requestsTo("/app/qny/resourceToken").last();
    const QUrlQuery query(QString::fromLatin1(token.query));
    EXPECT_EQ(query.queryItemValue("resourceType"), "room_report_evidence");
    EXPECT_FALSE(query.hasQueryItem("businessId"));
    // The id is not known to the test beforehand, so it is read from the token request and
    // compared with the report. This shows that both calls speak of the same resource. There is no
    // business id for this kind: the token query omits it and the confirmation sends it empty.
    const QString resourceId = query.queryItemValue("resourceId");
    EXPECT_EQ(requestsTo("/app/qny/resource/confirm").last().json()["businessId"], "");
    EXPECT_EQ(requestsTo("/app/room/report").last().json(),
              (Json{{"roomId", kRoom},
                    {"reasonType", "name_remark"},
                    {"reason", "房间名或备注不当"},
                    {"evidenceResourceId", resourceId.toStdString()},
                    {"evidenceImageKey", "report_evidence/stored-1.jpg"}}));

    // A room without an id opens no report.
    overlay().reset();
    // The user is in the room, but a report has nothing to name without an id, so the menu entry
    // has no effect and the number shows as a dash.
    Json anonymous = roomReply();
    anonymous["room"].erase("id");
    openRoom(anonymous);
    EXPECT_EQ(texts("roomNumber"), QStringList{"房间号:-"});
    chooseMenu("举报房间");
    settle();
    EXPECT_FALSE(isOpen("spelling_room_report_dialog"));
}

// ---- page content and cards ----

class RoomPageTest : public RoomDialogTest {
protected:
    void SetUp() override {
        RoomDialogTest::SetUp();
        page = std::make_unique<SpellingPageContent>(*logic, window.get());
        page->setReload([this] { ++reloads; });
        // With a margin of 28 on each side, a width of 1056 leaves 1000 for the cards, which is
        // the first width in the grid table.
        page->setGeometry(0, 0, 1056, 760);
        page->show();
    }
    void TearDown() override {
        // The page is a child of the window but is owned by this pointer. It has to go before the
        // base class destroys the window, which would otherwise delete it first and leave the
        // pointer to delete it again.
        page.reset();
        RoomDialogTest::TearDown();
    }
    std::unique_ptr<SpellingPageContent> page;
    int reloads = 0;
};

TEST_F(RoomPageTest, TheGridFitsTheWidth) {
    // The cards share what is left after gaps of 18: 1000 gives (1000 - 18) / 2 = 491, and 3000
    // gives (3000 - 4 * 18) / 5 = 585.6. In these cases one and two columns use the compact
    // shadow, three and five do not.
    const struct {
        double width;
        int columns;
        double cardWidth;
        bool compact;
    } cases[] = {{1000, 2, 491, true}, {600, 1, 600, true}, {3000, 5, 585.6, false}, {1600, 3, 521.33333333333337, false}};
    for (const auto& c : cases) {
        const SpellingPageContent::Grid g = SpellingPageContent::gridFor(c.width);
        EXPECT_EQ(g.columns, c.columns) << c.width;
        EXPECT_NEAR(g.cardWidth, c.cardWidth, 0.01) << c.width;
        EXPECT_EQ(g.compactShadow, c.compact) << c.width;
    }
    // The member with status 6 is left out, so the text says 2 of 6 seats. The others are ordered
    // by joinIndex and not by their place in the reply, which is why 甲, listed second, comes first
    // on the card.
    Json waiting = roomWith({{"maxUserCount", 6}});
    waiting["roomUserList"] = Json::array({{{"userId", 1}, {"status", "2"}, {"joinIndex", 2}, {"userNick", "乙"}},
                                           {{"userId", 2}, {"status", "1"}, {"joinIndex", 1}, {"userNick", "甲"}},
                                           {{"userId", 3}, {"status", "6"}}});
    Json ended = roomWith({}, "3");
    ended["roomUserList"] = Json::array({{{"userId", 1}, {"status", "6"}}, {{"userId", 2}, {"status", "6"}}});
    Json running = roomWith({}, "2");
    running["roomUserList"] = Json::array({{{"userId", 1}, {"status", "3"}}, {{"userId", 2}, {"status", "6"}}});
    EXPECT_EQ(SpellingRoomCard::memberCountText(entity(waiting)), "2位用户正在等待 (2/6)");
    EXPECT_EQ(SpellingRoomCard::cardMembers(entity(waiting)).first().userNick, "甲");
    EXPECT_EQ(SpellingRoomCard::memberCountText(entity(ended)), "没有用户完成拼字");
    EXPECT_EQ(SpellingRoomCard::memberCountText(entity(running)), "1位作家正在拼字 (1/2)");

    page->setRooms({entity(waiting), entity(running), entity(roomWith({{"password", "123456"}, {"allowMidJoin", true}}, "2"))});
    settle();
    const QList<SpellingRoomCard*> cards = page->cards();
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[0]->width(), 491);
    EXPECT_TRUE(cards[0]->usesCompactShadow());
    // The left margin of 28, one card of 491 and the gap of 18 put the second card at 537.
    EXPECT_EQ(cards[1]->x(), 28 + 491 + 18);
    EXPECT_EQ(cards[0]->findChild<QWidget*>("joinButton")->accessibleName(), "加入");
    EXPECT_EQ(cards[1]->findChild<QWidget*>("joinButton"), nullptr) << "running without mid-join";
    EXPECT_EQ(cards[2]->findChild<QWidget*>("joinButton")->accessibleName(), "中途加入");
    EXPECT_NE(cards[2]->findChild<QWidget*>("lockIcon"), nullptr);
    for (const bool dark : {false, true}) {
        tvlo::test::useTheme(window.get(), dark);
        page->setRooms({entity(waiting), entity(running), entity(ended)});
        settle();
        const QImage img = tvlo::test::capturePng(window.get(), dark ? "room_cards_dark" : "room_cards_light");
        EXPECT_TRUE(tvlo::test::paintedInTheme(img, tvlo::test::regionOf(img, window.get(), page->cards()[0]), dark, 300));
    }
    tvlo::test::useTheme(window.get(), false);
}

TEST_F(RoomPageTest, TheContentFollowsSignInAndTheUsersOwnRoom) {
    // An empty list must still leave something on the page, here the placeholder, before the first
    // card replaces it.
    page->setRooms({});
    EXPECT_NE(page->findChild<QWidget*>("emptyPlaceholder"), nullptr);
    page->setRooms({entity(roomReply(20, "1"))});
    EXPECT_EQ(page->cards().size(), 1);

    // The user's own room on another device: only its card, with the own-room footer.
    Member elsewhere{.deviceUuid = QStringLiteral("other-device")};
    setServerRoom(roomReply(kRoom, "2", elsewhere));
    // The own room is loaded into the logic before the list is set again. The page is then given
    // room 20 as before, yet has to show the user's room instead.
    tvlo::test::runSync(logic->getNotOverRoom());
    ASSERT_TRUE(logic->notOverRoom());
    page->setRooms({entity(roomReply(20, "1"))});
    ASSERT_EQ(page->cards().size(), 1);
    EXPECT_EQ(page->cards()[0]->room().id, kRoom);
    auto* device = page->cards()[0]->findChild<QLabel*>("onlineDevice");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->text(), "在线: 书房电脑");
    EXPECT_EQ(page->cards()[0]->findChild<QWidget*>("joinedRoomAction")->accessibleName(), "切换至当前设备");

    // Switching asks first, then joins the room again from this computer.
    clickWidget(page->cards()[0]->findChild<QWidget*>("joinedRoomAction"));
    ASSERT_TRUE(waitUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts.back().title, "切换设备");
    EXPECT_EQ(alerts.back().content, "当前拼字房间正在「书房电脑」在线。切换后将使用当前设备继续拼字，是否确认切换？");
    EXPECT_EQ(alerts.back().confirmText, "切换");
    // Nothing may be sent before the user confirms, since the switch takes the room away from the
    // other device.
    EXPECT_TRUE(requestsTo("/app/room/join").isEmpty());
    // The preview says that the user is already a member. That is why the join below goes out with
    // midJoinConfirmed false, although the room is running and no mid-join question was answered.
    queueReply("/app/room/join-preview",
               PeerResponse::json(envelope(Json{{"roomId", kRoom}, {"status", "2"}, {"canJoin", true},
                                                {"alreadyJoined", true}, {"serverTimeEpochMillis", 1}})));
    queueReply("/app/room/join", PeerResponse::json(envelope(roomReply(kRoom, "2"))));
    alerts.back().onConfirm();
    ASSERT_TRUE(waitUntil([&] { return logic->isJoinedCurrentDeviceRoom(); }));
    EXPECT_EQ(requestsTo("/app/room/join").last().json()["midJoinConfirmed"], false);

    tvlo::test::runSync(Account::instance().clear());
    // The event is fired by hand after the account is cleared, and the page answers it by swapping
    // the cards for the signed-out placeholder.
    eventBus().fire(LogoutSuccessEvent{});
    QCoreApplication::processEvents();
    auto* placeholder = page->findChild<QWidget*>("signedOutPlaceholder");
    ASSERT_NE(placeholder, nullptr);
    int logins = 0;
    // Stands in for the login dialog and counts its calls. The lambda refers to a local counter,
    // so the hook must be emptied before this test returns.
    SpellingPageContent::loginDialog() = [&logins]() -> QCoro::Task<void> {
        ++logins;
        co_return;
    };
    tvlo::test::runSync(page->tryJoinRoom(entity(roomReply())));
    EXPECT_EQ(logins, 1);
    SpellingPageContent::loginDialog() = nullptr;
}

TEST_F(RoomPageTest, JoiningFromACardReadsTheRoomFirst) {
    // The card always carries the fixture's waiting room, while the server's answer says
    // otherwise. The toast therefore shows that the fresh room decides. A null entry stands for a
    // reply that finds no room.
    const struct {
        const char* name;
        Json fresh;
        const char* toast;
    } cases[] = {
        {"running without mid-join", roomWith({}, "2"), "正在拼字中"},
        {"ended", roomWith({{"allowMidJoin", true}}, "3"), "已结束拼字"},
        {"gone", Json(nullptr), "房间不存在"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        overlay().reset();
        reloads = 0;
        queueReply("/app/room/info", c.fresh.is_null()
                                         ? PeerResponse::json(Json{{"status", 404}, {"message", "房间不存在"}})
                                         : PeerResponse::json(envelope(c.fresh)));
        tvlo::test::runSync(page->tryJoinRoom(entity(roomReply())));
        EXPECT_TRUE(waitForToast(QString::fromUtf8(c.toast)));
        // A card that turns out to be outdated asks for the list to be loaded again, once per
        // attempt.
        EXPECT_EQ(reloads, 1);
        EXPECT_FALSE(page->isJoining());
    }
    EXPECT_TRUE(requestsTo("/app/room/join-preview").isEmpty());

    // A room with a password asks for it first.
    queueReply("/app/room/info", PeerResponse::json(envelope(roomWith({{"password", "123456"}}))));
    // The card's room has no password; the one just read from the server has. So the dialog
    // appears because of the fresh record.
    tvlo::test::runSync(page->tryJoinRoom(entity(roomReply())));
    settle();
    EXPECT_EQ(topName(), "singleFieldDialog");
    EXPECT_EQ(texts("dialogTitle"), QStringList{"房间密码"});
    EXPECT_EQ(texts("singleFieldCounter"), QStringList{"0/6"});
    auto* input = find<QLineEdit>("singleFieldInput");
    ASSERT_NE(input, nullptr);
    // The letter is dropped and the 7 would be a seventh digit, so "12a34567" ends as 123456.
    QTest::keyClicks(input, "12a34567");
    EXPECT_EQ(input->text(), "123456") << "six digits only";
    EXPECT_FALSE(page->isJoining()) << "the password dialog ends the card's join";
    queueReply("/app/room/join-preview",
               PeerResponse::json(envelope(Json{{"roomId", kRoom}, {"status", "1"}, {"canJoin", true},
                                                {"alreadyJoined", false}, {"serverTimeEpochMillis", 1}})));
    queueReply("/app/room/join", PeerResponse::json(envelope(roomReply())));
    click("confirmButton");
    ASSERT_TRUE(waitUntil([&] { return logic->isInRoom(); }));
    EXPECT_EQ(requestsTo("/app/room/join").last().json()["password"], "123456");
    // Leaves the room locally, so that the captures below start again from a user without a room.
    logic->clearJoinedRoomAll();
    captureBoth("room_password", [this] {
        // Each theme opens the dialog anew and uses up one room reply, so the reply is queued
        // inside the opener.
        queueReply("/app/room/info", PeerResponse::json(envelope(roomWith({{"password", "123456"}}))));
        tvlo::test::runSync(page->tryJoinRoom(entity(roomReply())));
    });

    // A second click while one join runs does nothing.
    queueReply("/app/room/info", PeerResponse::json(envelope(roomWith({}))));
    queueReply("/app/room/join-preview",
               PeerResponse::json(envelope(Json{{"roomId", kRoom}, {"status", "1"}, {"canJoin", true},
                                                {"alreadyJoined", false}, {"serverTimeEpochMillis", 1}})));
    queueReply("/app/room/join", PeerResponse::json(envelope(roomReply())));
    // spawn returns as soon as the join first waits, which leaves it running for the second call.
    // runSync would finish it first, and the two calls would never overlap.
    ErrorZone::spawn(page->tryJoinRoom(entity(roomReply())));
    EXPECT_TRUE(page->isJoining());
    ErrorZone::spawn(page->tryJoinRoom(entity(roomReply(20))));
    ASSERT_TRUE(waitUntil([&] { return !page->isJoining(); }));
    EXPECT_TRUE(logic->isInRoom());
    // One join came from the password dialog and one from the first click here. Room 20 added
    // none, and the last request has an empty password because this room asks for none.
    EXPECT_EQ(requestsTo("/app/room/join").size(), 2);
    EXPECT_EQ(requestsTo("/app/room/join").last().json()["password"], "");
}
