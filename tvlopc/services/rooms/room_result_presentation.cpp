/*
 * Words a room's outcome for display and puts its members in rank order, working from status, mode
 * and settlement codes held as short strings. The functions are static and read only their
 * arguments, so they share no state. rankLabel prints the position it is given, so its places are
 * right only for an index into the list that rankedMembers returns for the same room.
 */
#include "services/rooms/room_result_presentation.h"

#include <QHash>
#include <algorithm>

QString RoomResultPresentation::exitMessage(const RoomEntity& room, const std::optional<QString>& personal) {
    if (room.status == QLatin1String("3")) {
        return QStringLiteral("本场拼字已结束，离开不会扣除积分，是否离开？");
    }
    if (room.status != QLatin1String("2")) {
        return QStringLiteral("退出房间后，您可以选择重新加入房间，是否确定退出当前拼字房间？");
    }
    // Rooms settled by the first rules fix no challenge result before the end.
    const bool settledEarly = room.settlementRuleVersion.value_or(1) >= 2 && room.mode == QLatin1String("3");
    // Fixed results are tested before the one-seat case, so a single-seat challenge already passed
    // gets this text. Version 2, mode "3" and personal "2" end here; with the version missing,
    // which counts as 1, the same room goes on to the texts further down.
    if (settledEarly && personal == QLatin1String("2")) {
        return QStringLiteral("本场已通关，成绩已固定。离开不会扣除弃权积分，仍保留房间结束后的排名奖励资格。是否离开？");
    }
    if (settledEarly && personal == QLatin1String("3")) {
        return QStringLiteral("本场挑战已失败，成绩和处罚已结算。离开不会再次扣分，是否离开？");
    }
    if (room.maxUserCount == 1) {
        return QStringLiteral("退出后本次单人拼字将结束，单人房不会扣除积分，是否退出？");
    }
    return QStringLiteral("当前仍在比赛中，主动弃权将扣除 10 积分。是否确定退出？");
}

QList<RoomUserEntity> RoomResultPresentation::rankedMembers(const RoomEntity& room) {
    // Of two records with one id the later counts, in the place of the first.
    QHash<qint64, RoomUserEntity> byId;
    // The hash has no order of its own, so the order of first appearance is kept here for the
    // fallback ranking.
    QList<qint64> order;
    for (const RoomUserEntity& member : room.roomUserList) {
        if (!member.userId) {
            continue;
        }
        if (!byId.contains(*member.userId)) {
            order.append(*member.userId);
        }
        byId.insert(*member.userId, member);
    }
    QList<RoomUserEntity> out;
    // A ranking that is present decides alone: its ids without a member record are skipped,
    // members it leaves out do not appear, and an empty ranking gives an empty list.
    if (room.rankingUserIds) {
        for (const qint64 id : *room.rankingUserIds) {
            const auto it = byId.constFind(id);
            if (it != byId.constEnd()) {
                out.append(*it);
            }
        }
        return out;
    }
    QList<RoomUserEntity> racing;
    QList<RoomUserEntity> abandoned;
    for (const qint64 id : order) {
        const RoomUserEntity& member = byId[id];
        // Members with another status, or none, fall into neither group and stay out of the list.
        if (member.status == QLatin1String("3") || member.status == QLatin1String("4")) {
            racing.append(member);
        } else if (member.status == QLatin1String("6")) {
            abandoned.append(member);
        }
    }
    const auto byWords = [](const RoomUserEntity& a, const RoomUserEntity& b) {
        return a.wordCount.value_or(0) > b.wordCount.value_or(0);
    };
    // Stable, so equal counts keep their order in the room. Racing counts 300, 500, 300 and an
    // abandoned 900 come out as 500, 300, 300, 900.
    std::stable_sort(racing.begin(), racing.end(), byWords);
    std::stable_sort(abandoned.begin(), abandoned.end(), byWords);
    return racing + abandoned;
}

QString RoomResultPresentation::targetLabel(const RoomEntity& room) {
    const QString target = QString::number(room.target.value_or(0));
    if (room.mode == QLatin1String("1")) {
        return QStringLiteral("目标") + target + QStringLiteral("字");
    }
    if (room.mode == QLatin1String("2")) {
        return QStringLiteral("目标") + target + QStringLiteral("分钟");
    }
    if (room.mode == QLatin1String("3")) {
        return QStringLiteral("闯关赛 · 总目标") + target + QStringLiteral("字");
    }
    return QStringLiteral("拼字赛");
}

QString RoomResultPresentation::scoreLabel(const RoomEntity& room, const RoomUserEntity& member) {
    qint64 words = member.wordCount.value_or(0);
    QString state;
    if (room.mode == QLatin1String("3")) {
        const std::optional<RoomChallengeProgressEntity> progress = room.challengeProgressFor(member.userId);
        // The challenge's own total wins over the seat's count, which stays as the fallback when
        // the total is missing.
        if (progress && progress->totalWordCount) {
            words = *progress->totalWordCount;
        }
        const QString s = progress ? progress->status.value_or(QString()) : QString();
        if (s == QLatin1String("1")) {
            state = QStringLiteral("闯关中");
        } else if (s == QLatin1String("2")) {
            state = QStringLiteral("已通关");
        } else if (s == QLatin1String("3")) {
            state = QStringLiteral("失败");
        } else if (s == QLatin1String("4")) {
            state = QStringLiteral("弃权");
        }
    }
    const QString number = QString::number(words) + QStringLiteral("字");
    // Progress "2" with 1200 words reads "已通关 · 1200字"; an unlisted or missing status leaves just
    // "1200字".
    return state.isEmpty() ? number : state + QStringLiteral(" · ") + number;
}

QString RoomResultPresentation::rankLabel(const RoomEntity& room, const RoomUserEntity& member, int index) {
    const std::optional<RoomChallengeProgressEntity> progress = room.challengeProgressFor(member.userId);
    const std::optional<QString> progressStatus = progress ? progress->status : std::nullopt;
    // Checked first, so an abandoned member never shows a place, whether the seat or the challenge
    // progress records it.
    if (member.status == QLatin1String("6") || progressStatus == QLatin1String("4")) {
        return QStringLiteral("弃");
    }
    // An empty optional is unequal to "2", so a challenge member without progress gets the dash
    // too.
    if (room.mode == QLatin1String("3") && progressStatus != QLatin1String("2")) {
        return QStringLiteral("—");
    }
    return QString::number(index + 1);
}

QString RoomResultPresentation::recordStatus(const std::optional<QString>& status,
                                             const std::optional<QString>& roomMode) {
    // These codes differ from those of challenge progress: "2" means abandoned here but passed in
    // scoreLabel, so the two must not be mixed.
    if (status == QLatin1String("1")) {
        return roomMode == QLatin1String("3") ? QStringLiteral("通关") : QStringLiteral("完成");
    }
    if (status == QLatin1String("2")) {
        return QStringLiteral("弃权");
    }
    if (status == QLatin1String("3")) {
        return QStringLiteral("失败");
    }
    return QStringLiteral("未知状态");
}
