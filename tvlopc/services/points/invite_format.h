#pragma once
// The invitation's rules: the inviter-code input, the reward stages' progress and texts, the
// share text and the poster's file name.
#include "entity/invite/invite_records.h"

#include <QColor>
#include <QString>

// "我在用【Tavlio】码字，…：" followed by the link.
QString inviteShareText(const QString& link);
// What the inviter-code input keeps of a typed text: ASCII letters (upper-cased) and digits,
// at most 16.
QString inviteCodeInput(const QString& typed);
inline constexpr int inviteCodeMaxLength = 16;

struct InviteStageProgress {
    qint64 done = 0;
    qint64 required = 1;
    double fraction() const { return required > 0 ? double(done) / double(required) : 0; }
};
InviteStageProgress inviteStageProgress(const InviteRewardStageEntity& stage,
                                        std::optional<qint64> invitedCount);
// Available and not yet claimed.
bool inviteStageClaimable(const InviteRewardStageEntity& stage);
int inviteClaimableCount(const QList<InviteRewardStageEntity>& stages);
QString inviteStageDescription(const InviteRewardStageEntity& stage);
// "已领取", "领取中" / "领取" or "未达成".
QString inviteRewardButtonText(const InviteRewardStageEntity& stage, bool claiming);
// The chip's text and colour.
QString inviteStatusChipText(const InviteRewardStageEntity& stage);
QRgb inviteStatusChipColor(const InviteRewardStageEntity& stage);
// "yyyy-MM-dd HH:mm" of a bind time.
QString inviteTimeText(const std::optional<QString>& text);

// "invite-<code without other characters than A–Z a–z 0–9 _ ->-<ms>", "invite" without a code.
QString invitePosterFileName(const std::optional<QString>& inviteCode, qint64 msSinceEpoch);
