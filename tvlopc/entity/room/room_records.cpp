/*
 * Reads and writes the invitation with its decoration map, works out when it expires and builds
 * the text of the entry notice.
 */
#include "entity/room/room_records.h"

RoomInvitationEntity RoomInvitationEntity::fromJson(const Json& map) {
    RoomInvitationEntity invitation = JsonFields::read<RoomInvitationEntity>(map);
    invitation.inviterDecorationMap = DecorationItemEntity::readMap(map, "inviterDecorationMap");
    return invitation;
}

Json RoomInvitationEntity::toJson() const {
    Json out = JsonFields::write(*this);
    out["inviterDecorationMap"] = DecorationItemEntity::writeMap(inviterDecorationMap);
    return out;
}

std::optional<QDateTime> RoomInvitationEntity::expiration() const {
    // The range of times a date can hold: 10^8 days either side of the epoch.
    constexpr qint64 maxEpochMillis = 8'640'000'000'000'000;
    const qint64 millis = expiresAtEpochMillis.value_or(0);
    if (millis < 1) {
        std::optional<JsonDateTime> parsed = JsonConvert::parseDateTime(expiresAt.value_or(QString()));
        return parsed ? std::optional<QDateTime>(parsed->dateTime) : std::nullopt;
    }
    // Too large a number ends in none; the expiresAt text is consulted only below 1, so 0 or -5
    // reads it and 8640000000000001 does not.
    if (millis > maxEpochMillis) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(millis);
}

QString RoomEntryNoticeEntity::content() const {
    QString name = fromUser ? fromUser->nick.value_or(QString()) : QString();
    for (QChar& c : name) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            c = QLatin1Char(' ');
        }
    }
    // Trimmed after the breaks became spaces, so "\nLi\tHua" gives "Li Hua" and a nick of only
    // blanks falls to the default word.
    name = name.trimmed();
    if (name.isEmpty()) {
        name = QStringLiteral("会员");
    }
    return QStringLiteral("尊贵的") + name + QStringLiteral("进入了拼字房间");
}
