// The points, invitation and notice texts worked out from the server's records.
#include "pages/main/dialogs/activity_notice_dialog.h"
#include "points_fixture.h"
#include "services/points/invite_format.h"
#include "services/points/points_format.h"
#include "services/points/points_mall_logic.h"

#include <gtest/gtest.h>

namespace {

// Calls the text and rule functions directly on records built in place, using plain TEST cases
// with no window, scripted server or signed-in account. Much of it concerns absent, malformed and
// out-of-range values, each of which must give a fixed fallback text or a limited number. pftGoods
// makes goods that differ only in the fields the filters and result messages look at. Table rows
// run under SCOPED_TRACE, so a failure names its row.
PointsGoodsEntity pftGoods(const char* code, std::optional<QString> virtualType, bool physical = false) {
    PointsGoodsEntity g;
    g.goodsCode = QString::fromUtf8(code);
    g.virtualType = virtualType;
    if (physical)
        g.goodsCategory = QStringLiteral("physical");
    return g;
}

TEST(PointsTimeText, ZonedTimesAreShownInLocalTimeAndOthersAsWritten) {
    struct Row {
        const char* name;
        std::optional<QString> text;
        const char* invitee; // yyyy-MM-dd HH:mm
        const char* notice;  // yyyy年MM月dd日 HH:mm
    };
    // The expected texts assume a local zone of UTC+8. The offset row goes through UTC: 16:30 at
    // +09:00 is 07:30 UTC, shown as 15:30. Text that is not a time is returned unchanged, and an
    // absent one becomes a dash.
    const Row rows[] = {
        {"utc", QStringLiteral("2024-03-05T16:30:00Z"), "2024-03-06 00:30", "2024年03月06日 00:30"},
        {"offset", QStringLiteral("2024-03-05T16:30:00+09:00"), "2024-03-05 15:30", "2024年03月05日 15:30"},
        {"no zone", QStringLiteral("2024-03-05T16:30:00"), "2024-03-05 16:30", "2024年03月05日 16:30"},
        {"not a time", QStringLiteral("昨天"), "昨天", "昨天"},
        {"absent", std::nullopt, "-", "-"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(inviteTimeText(r.text), QString::fromUtf8(r.invitee));
        EXPECT_EQ(ActivityNoticeContent::dateText(r.text), QString::fromUtf8(r.notice));
    }
    PointsLogEntity log;
    // Chosen to cross a month end: 16:30 UTC on 31 March is 00:30 on 1 April at UTC+8, so the
    // month key must be taken after the conversion to local time.
    log.createdAt = QStringLiteral("2024-03-31T16:30:00Z");
    EXPECT_EQ(pointsLogMonthKey(log), QStringLiteral("2024年04月"));
}

TEST(PointsLogText, MonthsFollowTheRecordOrderAndUnknownTimesGetTheirOwnHeading) {
    QList<PointsLogEntity> logs;
    // April stands between March entries on purpose. A heading is added whenever the month differs
    // from the entry before, so March gets two headings and the records are neither sorted nor
    // regrouped.
    for (const char* at :
         {"2024-03-02T10:00:00", "2024-03-01T10:00:00", "2024-04-01T10:00:00", "2024-03-03T10:00:00"}) {
        PointsLogEntity l;
        l.createdAt = QString::fromUtf8(at);
        logs << l;
    }
    // The first of these has no time and the second, changed below, has an unreadable one. Both
    // fall under the same unknown-time heading, so only one is added for the pair.
    logs << PointsLogEntity() << PointsLogEntity{};
    logs.last().createdAt = QStringLiteral("not a date");
    QStringList headings;
    for (const PointsLogDisplayItem& item : pointsLogDisplayItems(logs)) {
        if (item.heading)
            headings << item.month;
    }
    EXPECT_EQ(headings, (QStringList{QStringLiteral("2024年03月"), QStringLiteral("2024年04月"),
                                     QStringLiteral("2024年03月"), QStringLiteral("未知时间")}));
    // The heading treats the two bad times alike, but the entry's own text does not: unreadable
    // text is shown as it came and a missing time as a dash.
    EXPECT_EQ(pointsTimeText(logs[5].createdAt, QStringLiteral("MM月dd日 HH:mm:ss")),
              QStringLiteral("not a date"));
    EXPECT_EQ(pointsTimeText(logs[4].createdAt, QStringLiteral("MM月dd日 HH:mm:ss")), QStringLiteral("-"));
    EXPECT_EQ(pointsChangeText(5), QStringLiteral("+5"));
    // Only a gain gets a plus sign; zero is shown bare.
    EXPECT_EQ(pointsChangeText(0), QStringLiteral("0"));
    EXPECT_EQ(pointsChangeText(-30), QStringLiteral("-30"));
}

TEST(PointsOrderText, ReceiverLogisticsAndTones) {
    PointsExchangeOrderEntity o;
    // With no receiver field set the text is a dash. Once some are set, those present are joined
    // by a space and the missing ones leave no gap.
    EXPECT_EQ(pointsOrderReceiverText(o), QStringLiteral("-"));
    o.receiverName = QStringLiteral("张三");
    o.receiverAddress = QStringLiteral("北京");
    EXPECT_EQ(pointsOrderReceiverText(o), QStringLiteral("张三 北京"));
    o.logisticsNo = QStringLiteral("SF100");
    EXPECT_EQ(pointsOrderLogisticsText(o), QStringLiteral("SF100"));
    o.logisticsCompany = QStringLiteral("顺丰");
    EXPECT_EQ(pointsOrderLogisticsText(o), QStringLiteral("顺丰 SF100"));
    EXPECT_EQ(pointsOrderTone(3), PointsOrderTone::failed);
    EXPECT_EQ(pointsOrderTone(4), PointsOrderTone::done);
    EXPECT_EQ(pointsOrderTone(5), PointsOrderTone::done);
    EXPECT_EQ(pointsOrderTone(1), PointsOrderTone::neutral);
    // An absent status has a neutral tone, the same as status 1.
    EXPECT_EQ(pointsOrderTone(std::nullopt), PointsOrderTone::neutral);
}

TEST(PointsMallRules, FilterKeysCaptionsAndTheKeptSelection) {
    // "p" is physical by category and has no virtual type, while "n" has neither, so "n" adds no
    // filter of its own and is found only under "all".
    const QList<PointsGoodsEntity> goods{pftGoods("p", std::nullopt, true),
                                         pftGoods("s", QStringLiteral("sticker")),
                                         pftGoods("b", QStringLiteral("badge")), pftGoods("n", QString())};
    const QStringList keys = PointsMallLogic::availableExchangeFilters(goods);
    QStringList captions;
    for (const QString& k : keys)
        captions << PointsMallLogic::exchangeFilterName(k);
    // The order is not that of the goods, where the physical one comes first and the sticker
    // precedes the badge. A key without a caption, such as "sticker", is shown as the key itself.
    EXPECT_EQ(captions, (QStringList{QStringLiteral("全部"), QStringLiteral("徽章"),
                                     QStringLiteral("sticker"), QStringLiteral("实体物品")}));
    // Without goods there are no filters at all, not even "all".
    EXPECT_TRUE(PointsMallLogic::availableExchangeFilters({}).isEmpty());
    EXPECT_EQ(PointsMallLogic::filteredGoodsList(goods, QStringLiteral("physical")).size(), 1);
    EXPECT_EQ(PointsMallLogic::filteredGoodsList(goods, QStringLiteral("all")).size(), 4);
    EXPECT_EQ(PointsMallLogic::syncedFilter(QStringLiteral("avatar_frame"), keys), QStringLiteral("all"));
    EXPECT_EQ(PointsMallLogic::syncedFilter(QStringLiteral("badge"), keys), QStringLiteral("badge"));
    // A selection missing from the keys falls back to "all", but with no keys it is kept, so an
    // empty goods list does not reset the choice.
    EXPECT_EQ(PointsMallLogic::syncedFilter(QStringLiteral("badge"), {}), QStringLiteral("badge"));
}

TEST(PointsMallRules, TaskSubtitlesAndCompletion) {
    struct Row {
        const char* name;
        std::optional<qint64> count, current;
        const char* subtitle;
        bool completed;
    };
    // Progress is capped at the target, so 7 of 5 reads 5/5, and the target itself at 999999. A
    // zero or negative target drops the progress part. Completion does not follow from the counts
    // alone: 7 of 5 is not completed, whereas a task with both counts absent is.
    const Row rows[] = {
        {"over the target", 5, 7, "今日进度 5/5 · 每次 +3积分", false},
        {"both absent", std::nullopt, std::nullopt, "已获得3积分", true},
        {"zero target", 0, std::nullopt, "可获得3积分", false},
        {"negative target", -2, 1, "可获得3积分", false},
        {"huge target", 1'000'000, 2, "今日进度 2/999999 · 每次 +3积分", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TaskEntity t;
        t.count = r.count;
        t.currentCount = r.current;
        t.awardGold = 3;
        EXPECT_EQ(PointsMallLogic::taskSubtitle(t), QString::fromUtf8(r.subtitle));
        EXPECT_EQ(PointsMallLogic::isTaskCompleted(t), r.completed);
    }
}

TEST(PointsMallRules, BalanceValuesAndResultMessages) {
    EXPECT_EQ(PointsMallLogic::toInt(Json("120")), 120);
    // Fractions are cut off, not rounded. A string counts only if the whole of it is a number, so
    // "12a" gives no value instead of 12.
    EXPECT_EQ(PointsMallLogic::toInt(Json(7.9)), 7);
    EXPECT_EQ(PointsMallLogic::toInt(Json("12a")), std::nullopt);
    EXPECT_EQ(PointsMallLogic::toInt(Json(nullptr)), std::nullopt);
    PointsGoodsEntity decoration;
    decoration.goodsName = QStringLiteral("星光头像框");
    decoration.deliveryType = QStringLiteral("decoration");
    EXPECT_EQ(PointsMallLogic::exchangeResultMessage(decoration, {}),
              QStringLiteral("已获得星光头像框，可在我的装饰中佩戴使用"));
    PointsExchangeResultEntity withMessage;
    // A message from the server takes the place of the text for physical goods, which the next
    // check gets when the result is empty.
    withMessage.message = QStringLiteral("兑换成功啦");
    EXPECT_EQ(PointsMallLogic::exchangeResultMessage(pftGoods("p", std::nullopt, true), withMessage),
              QStringLiteral("兑换成功啦"));
    EXPECT_EQ(PointsMallLogic::exchangeResultMessage(pftGoods("p", std::nullopt, true), {}),
              QStringLiteral("兑换已提交，客服将尽快处理"));
    // These goods have no name, so the message uses a general word for the item.
    EXPECT_EQ(PointsMallLogic::exchangeResultMessage(pftGoods("x", QStringLiteral("badge")), {}),
              QStringLiteral("已获得该道具"));
}

TEST(InviteRules, CodeInputStagesShareTextAndPosterName) {
    EXPECT_EQ(inviteCodeInput(QStringLiteral("ab-12 c")), QStringLiteral("AB12C"));
    // Seventeen letters go in and sixteen come out, so the final Q is cut.
    EXPECT_EQ(inviteCodeInput(QStringLiteral("abcdefghijklmnopq")), QStringLiteral("ABCDEFGHIJKLMNOP"));
    EXPECT_EQ(inviteCodeInput(QStringLiteral("码字AB")), QStringLiteral("AB"));

    InviteRewardStageEntity stage;
    // An absent threshold counts as 1, and so does the zero set next, so progress is not measured
    // against 0. An absent number of invitees counts as 0.
    EXPECT_EQ(inviteStageProgress(stage, 7).required, 1);
    stage.requiredInviteCount = 0;
    EXPECT_EQ(inviteStageProgress(stage, std::nullopt).done, 0);
    EXPECT_EQ(inviteStageProgress(stage, 3).required, 1);
    stage.requiredInviteCount = 5;
    // Seven invited against five is capped to 5 of 5, which keeps the fraction at 1.0 instead of
    // 1.4.
    const InviteStageProgress p = inviteStageProgress(stage, 7);
    EXPECT_EQ(QStringLiteral("进度 %1/%2").arg(p.done).arg(p.required), QStringLiteral("进度 5/5"));
    EXPECT_DOUBLE_EQ(p.fraction(), 1.0);
    // The stage has no reward set, and the description shows that as 0 points.
    EXPECT_EQ(inviteStageDescription(stage), QStringLiteral("邀请满 5 人，可领取 0 积分"));

    // The claimed status outranks canClaim: chip and button both say claimed, and the stage cannot
    // be claimed again.
    stage.claimStatus = QStringLiteral("claimed");
    stage.canClaim = true;
    EXPECT_EQ(inviteStatusChipText(stage), QStringLiteral("已领取"));
    EXPECT_EQ(inviteRewardButtonText(stage, false), QStringLiteral("已领取"));
    EXPECT_FALSE(inviteStageClaimable(stage));
    // With a status other than claimed, canClaim decides the texts. The button's second argument
    // marks a claim in progress and changes its caption while the stage is claimable.
    stage.claimStatus = QStringLiteral("doing");
    EXPECT_EQ(inviteStatusChipText(stage), QStringLiteral("可领取"));
    EXPECT_EQ(inviteRewardButtonText(stage, false), QStringLiteral("领取"));
    EXPECT_EQ(inviteRewardButtonText(stage, true), QStringLiteral("领取中"));
    stage.canClaim = false;
    EXPECT_EQ(inviteRewardButtonText(stage, false), QStringLiteral("未达成"));
    EXPECT_EQ(inviteStatusChipText(stage), QStringLiteral("进行中"));

    EXPECT_EQ(inviteShareText(QStringLiteral("https://t.example/i/AB")),
              QStringLiteral("我在用【Tavlio】码字，送你我的邀请码，下载安装后填写可成为我的邀请用户：https:/"
                             "/t.example/i/AB"));
    // The code part comes out as "AB_1-", without the Chinese characters and the exclamation mark.
    // The separator before 42 adds the second dash.
    EXPECT_EQ(invitePosterFileName(QStringLiteral("AB_1-码字!"), 42), QStringLiteral("invite-AB_1--42"));
    EXPECT_EQ(invitePosterFileName(std::nullopt, 42), QStringLiteral("invite-invite-42"));
}

} // namespace
