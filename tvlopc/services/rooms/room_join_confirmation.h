#pragma once
// The short conversation of joining a room: read the server's preview, let the user confirm
// when the race is already running, send the caller's join request, and go round once more
// when the server answers that the room changed in between (40901). The page's join and the
// acceptance of an invitation share it with their own join requests.
#include "data/http/response_entity.h"
#include "entity/room/room_records.h"

#include <QString>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

// A preview that cannot be used, with the text the user is shown.
class RoomJoinPreviewException : public std::runtime_error {
public:
    explicit RoomJoinPreviewException(const QString& message)
        : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// Loads and checks the preview again; fails with RoomJoinPreviewException.
using RoomJoinReload = std::function<QCoro::Task<RoomJoinPreviewEntity>()>;

class RoomJoinConfirmation {
public:
    static constexpr int roomChangedStatus = 40901;

    using PreviewLoader = std::function<QCoro::Task<ResponseEntity>(qint64 roomId)>;
    // Asks the user to join a running race: true joins, false or none stops quietly.
    using Confirmer = std::function<QCoro::Task<std::optional<bool>>(RoomJoinPreviewEntity, RoomJoinReload)>;
    // False stops the flow quietly (signed out, the invitation went away).
    using RelevanceCheck = std::function<bool()>;
    // Sends the caller's join request with the mid-join flag.
    using JoinCallback = std::function<QCoro::Task<ResponseEntity>(bool midJoinConfirmed)>;

    RoomJoinConfirmation(PreviewLoader loader, Confirmer confirmer, RelevanceCheck relevant);

    // POST /app/room/join-preview {roomId}.
    static PreviewLoader defaultPreviewLoader();

    // The join's response, a local failure (status -1) for an unusable preview or a room that
    // cannot be joined, or none when the flow stopped quietly.
    QCoro::Task<std::optional<ResponseEntity>> run(qint64 roomId, JoinCallback join) const;

    // Loads the preview of the room and checks it; fails with RoomJoinPreviewException.
    static QCoro::Task<RoomJoinPreviewEntity> load(PreviewLoader loader, qint64 roomId);
    // The check of one preview reply.
    static RoomJoinPreviewEntity checkedPreview(qint64 roomId, const ResponseEntity& reply);

private:
    PreviewLoader _loader;
    Confirmer _confirmer;
    RelevanceCheck _relevant;
};
