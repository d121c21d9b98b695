/*
 * Holds the rules behind the invitation views: cleaning a typed code, turning a stage record into
 * progress, texts and colours, and naming the poster file. The functions keep no state and give
 * missing fields a fallback. A stage's button, chip text and chip colour test claimed before
 * available, so a claimed stage reads as claimed even if it is still marked available; keep that
 * order the same in all three.
 */
#include "services/points/invite_format.h"

#include "services/points/points_format.h"

#include <algorithm>

QString inviteShareText(const QString& link) {
    return QStringLiteral("我在用【") + QStringLiteral("Tavlio") +
           QStringLiteral("】码字，送你我的邀请码，下载安装后填写可成为我的邀请用户：") + link;
}

QString inviteCodeInput(const QString& typed) {
    QString out;
    for (const QChar c : typed) {
        // The limit counts kept characters, not typed ones, so separators in a pasted code use up
        // no room: "ab-12 c" becomes "AB12C".
        if (out.size() >= inviteCodeMaxLength)
            break;
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z'))
            out += QChar(u - 'a' + 'A');
        else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9'))
            out += c;
    }
    return out;
}

InviteStageProgress inviteStageProgress(const InviteRewardStageEntity& stage,
                                        std::optional<qint64> invitedCount) {
    InviteStageProgress p;
    // required is settled first because it is the upper bound for done, and at least 1 so that the
    // range is valid. With 5 required, 8 invited gives 5 of 5, which keeps the fraction between 0
    // and 1.
    p.required = std::clamp<qint64>(stage.requiredInviteCount.value_or(1), 1, 999999);
    p.done = std::clamp<qint64>(invitedCount.value_or(0), 0, p.required);
    return p;
}

bool inviteStageClaimable(const InviteRewardStageEntity& stage) {
    return stage.isAvailable() && !stage.isClaimed();
}

int inviteClaimableCount(const QList<InviteRewardStageEntity>& stages) {
    return int(std::count_if(stages.begin(), stages.end(), inviteStageClaimable));
}

QString inviteStageDescription(const InviteRewardStageEntity& stage) {
    const QString description = stage.description.value_or(QString()).trimmed();
    if (!description.isEmpty())
        return description;
    return QStringLiteral("邀请满 %1 人，可领取 %2 积分")
        .arg(stage.requiredInviteCount.value_or(0))
        .arg(stage.awardGold.value_or(0));
}

QString inviteRewardButtonText(const InviteRewardStageEntity& stage, bool claiming) {
    if (stage.isClaimed())
        return QStringLiteral("已领取");
    // claiming matters only here; a claimed or unreached stage ignores it.
    if (stage.isAvailable())
        return claiming ? QStringLiteral("领取中") : QStringLiteral("领取");
    return QStringLiteral("未达成");
}

QString inviteStatusChipText(const InviteRewardStageEntity& stage) {
    if (stage.isClaimed())
        return QStringLiteral("已领取");
    if (stage.isAvailable())
        return QStringLiteral("可领取");
    return QStringLiteral("进行中");
}

QRgb inviteStatusChipColor(const InviteRewardStageEntity& stage) {
    if (stage.isClaimed())
        return 0xFF18A67A;
    if (stage.isAvailable())
        return 0xFFFFA33A;
    return 0xFF0099FF;
}

QString inviteTimeText(const std::optional<QString>& text) {
    return pointsTimeText(text, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString invitePosterFileName(const std::optional<QString>& inviteCode, qint64 msSinceEpoch) {
    QString code;
    // Dropping everything else keeps path separators and dots out of the file name: "AB/12" at
    // 1700000000000 gives "invite-AB12-1700000000000".
    for (const QChar c : inviteCode.value_or(QString())) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
            u == '-')
            code += c;
    }
    if (!inviteCode || inviteCode->isEmpty())
        code = QStringLiteral("invite");
    return QStringLiteral("invite-") + code + QLatin1Char('-') + QString::number(msSinceEpoch);
}
