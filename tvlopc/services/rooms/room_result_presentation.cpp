#include "services/rooms/room_result_presentation.h"

QString RoomResultPresentation::exitMessage(const RoomEntity& room, const std::optional<QString>& personal) {
    if (room.status == QLatin1String("3")) {
        return QStringLiteral("本场拼字已结束，离开不会扣除积分，是否离开？");
    }
    if (room.status != QLatin1String("2")) {
        return QStringLiteral("退出房间后，您可以选择重新加入房间，是否确定退出当前拼字房间？");
    }
    // Rooms settled by the first rules fix no challenge result before the end.
    const bool settledEarly = room.settlementRuleVersion.value_or(1) >= 2 && room.mode == QLatin1String("3");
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
