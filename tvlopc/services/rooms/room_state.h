#pragma once
// The writing room as this device knows it: the joined room, the last active room the server
// confirmed, the room's chat and system lines, whether the room's view is open, and the user's
// own challenge result in the joined room, with the questions the views and the race ask of
// them. Plain state: the controller decides when it changes and tells the views.
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"

#include <QList>
#include <QSet>
#include <QString>
#include <optional>

class RoomState {
public:
    // ---- the joined room ----
    const std::optional<RoomEntity>& joinedRoom() const { return _joinedRoom; }
    std::optional<qint64> joinedRoomId() const { return _joinedRoom ? _joinedRoom->id : std::nullopt; }
    // Raised by every change of the joined room, so a read started before one can tell.
    int version() const { return _version; }
    // Replaces the joined room and gives the id of the one before. Another room forgets the
    // finished challenge; a finished challenge of a version-2 challenge room is remembered with
    // its final count, which the user's seat then shows.
    std::optional<qint64> setJoinedRoom(std::optional<RoomEntity> room);
    // The server ended the user's own challenge in the joined room; false (nothing changed)
    // unless the joined room is a challenge.
    bool finishPersonalChallenge(std::optional<QString> status, qint64 count);

    const std::optional<RoomEntity>& notOverRoom() const { return _notOverRoom; }
    void setNotOverRoom(RoomEntity room) { _notOverRoom = std::move(room); }
    void clearNotOverRoom() { _notOverRoom.reset(); }
    bool isRoomViewOpen() const { return _roomViewOpen; }
    void setRoomViewOpen(bool open) { _roomViewOpen = open; }

    // ---- questions ----
    bool isRunning() const;
    bool isRoomOwnerSelf() const;
    static std::optional<RoomUserEntity> myRoomUser(const std::optional<RoomEntity>& room);
    static bool isCurrentDeviceRoom(const RoomEntity& room);
    static bool isRoomActiveForCurrentUser(const std::optional<RoomEntity>& room);
    bool isJoinedCurrentDeviceRoom() const;
    bool isJoinedCurrentDeviceActiveRoom() const;
    // The race runs in the joined room on this device, the user is writing, and the user's own
    // challenge is not over. Asked for every key the writer types.
    bool canReportWordCount() const;
    std::optional<QString> personalChallengeStatus() const;
    // The user's count in the joined room as the race reports from it (the final one of a
    // finished challenge), and whether that challenge is over.
    struct ReportedCount {
        qint64 count = 0;
        bool challengeOver = false;
    };
    ReportedCount reportedCount() const;

    std::optional<qint64> finishedChallengeRoomId() const { return _finishedChallengeRoomId; }
    std::optional<QString> challengeStatus() const { return _challengeStatus; }
    std::optional<qint64> finishedChallengeWordCount() const { return _finishedChallengeWordCount; }

    // ---- the members of the joined room (0 without a room) ----
    int countMembers(const QString& status) const;
    int requiredStartUserCount() const;

    // ---- the room's lines ----
    const QList<RoomMessageEntity>& messages() const { return _messages; }
    void replaceMessages(QList<RoomMessageEntity> messages);
    // False when the same line (content, type, time and sender) is already there.
    bool addMessage(const RoomMessageEntity& message);
    void clearMessages();

private:
    bool _challengeOver() const;
    void _showFinishedChallengeCount();
    static QString _messageKey(const RoomMessageEntity& message);

    std::optional<RoomEntity> _joinedRoom;
    std::optional<RoomEntity> _notOverRoom;
    bool _roomViewOpen = false;
    int _version = 0;
    std::optional<qint64> _finishedChallengeRoomId;
    std::optional<QString> _challengeStatus;
    std::optional<qint64> _finishedChallengeWordCount;
    QList<RoomMessageEntity> _messages;
    QSet<QString> _messageKeys;
};
