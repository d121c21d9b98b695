// The check-in centre against the peer: the caller's status at once, the defaults without a
// status, checking in, making up a missed day (and a refusal), and the two rankings with
// their colours and the member's own place.
#include "circle_member_fixture.h"

#include "pages/circle/members/circle_check_in_dialog.h"
#include "utils/error_zone.h"

// Tests queue answers by path with reply(), open the dialog, then read its labels and buttons by
// object name. An answer queued with held waits until it is released, which lets a test look at
// the dialog while a request is under way.
class CircleCheckInDialogTest : public CircleMemberTest {
protected:
    void SetUp() override {
        CircleMemberTest::SetUp();
        signIn();
    }
    // The local d ends with this call, so tests reach the open dialog through dialog(). Without an
    // argument the status keeps its default, as when the opener has none to pass.
    void open(std::optional<Json> status = std::nullopt) {
        CircleCheckInDialog d;
        if (status)
            d.status = CircleCheckInStatusEntity::fromJson(*status);
        d.onChanged = [this] { ++changes; };
        d.onTopicSelected = [](const CircleTopicEntity&) {};
        d.show();
        settle();
    }
    // Returns the first open check-in dialog in the overlay, or null. Closing entries are skipped,
    // so a dialog on its way out is not mistaken for the current one.
    CircleCheckInDialogContent* dialog() {
        for (OverlayEntry* e : overlay().dialogs()) {
            if (e->state() != OverlayEntry::State::closing && e->content() &&
                e->content()->objectName() == QStringLiteral("circleCheckInDialog")) {
                return qobject_cast<CircleCheckInDialogContent*>(e->content());
            }
        }
        return nullptr;
    }
    // Derives the figures from the rank, so expected texts can be worked out: rank 1 gives 9
    // continuous days, 41 in total and user id 101.
    static Json rankItem(qint64 rank, const char* nick, Json extra = Json::object()) {
        Json item = {{"rankNo", rank},
                     {"continuousDays", 10 - rank},
                     {"totalDays", 40 + rank},
                     {"maxContinuousDays", 20},
                     {"user", {{"id", 100 + rank}, {"nick", nick}}}};
        // Keys in extra replace those above, which is how a test sets rankNo to null.
        item.update(extra);
        return item;
    }
    // Counts the calls of onChanged, so a test can tell whether the opener was told of a change.
    int changes = 0;
};

TEST_F(CircleCheckInDialogTest, TheCallersStatusShowsAtOnceAndNoneShowsTheDefaults) {
    reply("/app/circle/check-in/status", ok({{"taskName", "服务器的标题"}, {"continuousDays", 3}}), held);
    reply("/app/circle/check-in/rank", ok({{"list", Json::array()}}));
    // The total and longest day counts are left out on purpose: their tiles must read "0天" while
    // the given values show at once.
    open(Json{{"taskName", "每日打卡"}, {"message", "已连续 2 天"}, {"continuousDays", 2}, {"rankNo", 8}});
    ASSERT_NE(dialog(), nullptr);
    EXPECT_TRUE(dialog()->isStatusLoading());
    EXPECT_EQ(texts("checkInTitle"), QStringList{"每日打卡"}) << "no spinner while the status reloads";
    EXPECT_EQ(texts("tileValue"), (QStringList{"2天", "0天", "0天", "#8"}));
    releaseHeld();
    drain();
    EXPECT_EQ(texts("checkInTitle"), QStringList{"服务器的标题"});
    EXPECT_EQ(requestsTo("/app/circle/check-in/rank").last().query, "rankType=continuous");

    // Removes the first dialog, so the lookups by name below find only the labels of the second.
    overlay().reset();
    // A refused status is reported by a toast and leaves the defaults on show, where a missing
    // rank reads "-" and checking in is still possible.
    reply("/app/circle/check-in/status", refused("签到服务繁忙"));
    open();
    ASSERT_TRUE(waitForToast("签到服务繁忙"));
    drain();
    EXPECT_EQ(texts("checkInTitle"), QStringList{"网文社区每日签到"});
    EXPECT_EQ(texts("checkInSubtitle"), QStringList{"签到后可查看连续天数和排行榜"});
    EXPECT_EQ(texts("tileValue"), (QStringList{"0天", "0天", "0天", "-"}));
    EXPECT_EQ(texts("noMakeupDates"), QStringList{"最近没有可补签日期"});
    ASSERT_EQ(buttons("checkInButton").size(), 1);
    EXPECT_EQ(buttons("checkInButton")[0]->label(), "立即签到");
    EXPECT_TRUE(buttons("checkInButton")[0]->isActive());
    EXPECT_EQ(texts("rankEmpty"), QStringList{"暂无排行"});
}

TEST_F(CircleCheckInDialogTest, ACheckInReplacesTheButtonReloadsTheRankingAndTellsTheOpener) {
    reply("/app/circle/check-in/status", ok({{"checkedIn", false}}));
    reply("/app/circle/check-in/rank", ok({{"list", Json::array({rankItem(1, "甲")})}}));
    open();
    drain();
    // Taken after the dialog has loaded, so the one extra request counted below comes from the
    // check-in.
    const int ranks = count("/app/circle/check-in/rank");
    // Held back so the label and the disabled state during the request can be checked before the
    // answer arrives.
    reply("/app/circle/check-in", ok({{"checkedIn", true}, {"continuousDays", 4}}), held);
    tap(buttons("checkInButton")[0]);
    settle();
    EXPECT_EQ(buttons("checkInButton")[0]->label(), "签到中");
    EXPECT_FALSE(buttons("checkInButton")[0]->isActive());
    releaseHeld();
    ASSERT_TRUE(waitForToast("签到成功"));
    drain();
    // The count matches the whole path: the status and rank requests, whose paths begin the same
    // way, are not included.
    EXPECT_EQ(count("/app/circle/check-in"), 1);
    EXPECT_TRUE(requestsTo("/app/circle/check-in").first().body.isEmpty());
    EXPECT_EQ(buttons("checkInButton")[0]->label(), "今日已签到");
    EXPECT_FALSE(buttons("checkInButton")[0]->isActive());
    EXPECT_EQ(count("/app/circle/check-in/rank"), ranks + 1);
    EXPECT_EQ(changes, 1);
}

TEST_F(CircleCheckInDialogTest, MakingUpADayConfirmsTheCostAndARefusalKeepsTheChip) {
    // No cost is sent, so the dialog falls back to 10 points; the check on makeupCost further down
    // shows that a cost of 30 from the server is used instead.
    reply("/app/circle/check-in/status", ok({{"missedDates", Json::array({"2026-12-14", "2026-12-15"})}}));
    reply("/app/circle/check-in/rank", ok({{"list", Json::array()}}));
    open();
    drain();
    EXPECT_EQ(texts("makeupCostLine"), QStringList{"补签一次消耗 10 积分，只补连续签到。"});
    EXPECT_EQ(texts("makeupChip"), (QStringList{"2026-12-14", "2026-12-15"}));
    EXPECT_EQ(CircleCheckInDialog::makeupCostLine(CircleCheckInDialog::makeupCost(
                  CircleCheckInStatusEntity::fromJson(Json{{"makeupCostGold", 30}}))),
              "补签一次消耗 30 积分，只补连续签到。");

    reply("/app/circle/check-in/makeup", refused("积分不足"), held);
    tap(named("makeupChip", "2026-12-15"));
    drain();
    ASSERT_EQ(topName(), "circleConfirmDialog");
    EXPECT_EQ(texts("confirmTitle"), QStringList{"补签确认"});
    EXPECT_EQ(texts("confirmMessage"),
              QStringList{"确认消耗 10 积分补签 2026-12-15 吗？补签不会获得签到奖励。"});
    // Only the confirmation sends the request; it is held, so the dialog can be examined while it
    // runs.
    click("confirmButton");
    settle();
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->makeupDate(), "2026-12-15");
    // Both chips are disabled, not just the tapped one, so a second day cannot be started while
    // the first is pending.
    for (CircleMemberButton* chip : buttons("makeupChip"))
        EXPECT_FALSE(chip->isActive());
    releaseHeld();
    ASSERT_TRUE(waitForToast("积分不足"));
    drain();
    ASSERT_EQ(count("/app/circle/check-in/makeup"), 1);
    EXPECT_EQ(requestsTo("/app/circle/check-in/makeup").first().json(), (Json{{"date", "2026-12-15"}}));
    // After the refusal both dates are still offered and active again, and onChanged has not been
    // called.
    EXPECT_EQ(texts("makeupChip"), (QStringList{"2026-12-14", "2026-12-15"}));
    for (CircleMemberButton* chip : buttons("makeupChip"))
        EXPECT_TRUE(chip->isActive());
    EXPECT_EQ(changes, 0);
}

TEST_F(CircleCheckInDialogTest, TheRankingsShowOnlyTheLastChosenWithTheirColours) {
    reply("/app/circle/check-in/status", ok(Json::object()));
    // The last item has a null rank and myRank has none at all: the first shows "-" as its badge,
    // the second reads as not ranked.
    reply("/app/circle/check-in/rank",
          ok({{"list", Json::array({rankItem(1, "甲"), rankItem(2, "乙"), rankItem(3, "丙"),
                                    rankItem(4, "丁"), rankItem(0, "戊", {{"rankNo", nullptr}})})},
              {"myRank", {{"continuousDays", 1}}}}));
    open();
    drain();
    EXPECT_EQ(texts("rankBadge"), (QStringList{"1", "2", "3", "4", "-"}));
    const QList<QLabel*> badges = topContent()->findChildren<QLabel*>("rankBadge");
    // The first three places have colours of their own; the fourth and the unranked item share the
    // action colour.
    const QColor expected[] = {CircleStyle::redAccent(), CircleStyle::orangeAccent(),
                               QColor(0x00, 0x99, 0xFF), CircleStyle::actionColor(),
                               CircleStyle::actionColor()};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(badges[i]->palette().color(QPalette::WindowText), expected[i]) << i;
    EXPECT_EQ(texts("rankValue").first(), "连续 9 天");
    EXPECT_EQ(texts("rankSub").first(), "累计 41 天 · 最长 20 天");
    EXPECT_EQ(texts("myRankText"), QStringList{"我的排名 未上榜"});
    EXPECT_EQ(texts("rankHint"), QStringList{"按连续天数排序"});
    captureBothThemes(QStringLiteral("check_in"), [this] {
        reply("/app/circle/check-in/status",
              ok({{"taskName", "网文社区每日签到"},
                  {"message", "今天也来写一点"},
                  {"continuousDays", 6},
                  {"totalDays", 31},
                  {"maxContinuousDays", 12},
                  {"rankNo", 18},
                  {"missedDates", Json::array({"2026-12-12", "2026-12-13"})}}));
        open();
    });

    // The late continuous answer is dropped once the total ranking is chosen.
    reply("/app/circle/check-in/rank", ok({{"list", Json::array({rankItem(1, "慢榜")})}}), held);
    // Sets up a slow answer for the continuous ranking: the load is started by hand, and its reply
    // stays held while the other ranking is chosen.
    dialog()->_selectRankType(QStringLiteral("continuous"));
    ErrorZone::spawn(dialog()->_loadRank());
    // The request must have reached the held reply before a new answer is queued for the same
    // path; otherwise it could receive that one instead.
    ASSERT_TRUE(waitUntil([&] { return held.waiting() == 1; }));
    reply("/app/circle/check-in/rank",
          ok({{"list", Json::array({rankItem(1, "累计榜")})}, {"myRank", rankItem(7, "我")}}));
    tap(named("rankTab", "累计签到榜"));
    // The total ranking is on screen before the old answer is released, so any later change of the
    // list could come only from that answer.
    EXPECT_TRUE(waitUntil([&] { return texts("rankName") == QStringList{"累计榜"}; }));
    held.release(); // the continuous answer arrives last
    drain();
    EXPECT_EQ(dialog()->rankType(), "total");
    EXPECT_EQ(requestsTo("/app/circle/check-in/rank").last().query, "rankType=total");
    EXPECT_EQ(texts("rankName"), QStringList{"累计榜"});
    // The same kind of item now shows its total: 40 + 1 gives 41 here, and 40 + 7 gives the 47
    // days of the member's own place.
    EXPECT_EQ(texts("rankValue"), QStringList{"累计 41 天"});
    EXPECT_EQ(texts("myRankText"), QStringList{"我的排名 第 7 名"});
    EXPECT_EQ(texts("myRankSub"), QStringList{"累计 47 天"});
    EXPECT_EQ(texts("rankHint"), QStringList{"按累计天数排序"});
}
