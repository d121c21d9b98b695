/*
 * Puts a checked preview, and where needed the user's consent, in front of joining a room. run
 * loads the preview through load and checkedPreview, asks the confirmer when the preview requires
 * it, and only then calls the join callback. Relevance is tested again after the waits that
 * precede the join. The result is nullopt when the attempt was dropped or declined, a response
 * with status -1 when the preview failed or forbids joining, and otherwise the join's own
 * response.
 */
#include "services/rooms/room_join_confirmation.h"

#include "data/http/http.h"

namespace {

const QString kPreviewUnreadable = QStringLiteral("暂时无法读取房间信息，请检查网络后重试");

bool isRoomStatus(const std::optional<QString>& status) {
    return status == QLatin1String("1") || status == QLatin1String("2") || status == QLatin1String("3");
}

} // namespace

RoomJoinConfirmation::RoomJoinConfirmation(PreviewLoader loader, Confirmer confirmer, RelevanceCheck relevant)
    : _loader(std::move(loader)), _confirmer(std::move(confirmer)), _relevant(std::move(relevant)) {}

RoomJoinConfirmation::PreviewLoader RoomJoinConfirmation::defaultPreviewLoader() {
    return [](qint64 roomId) -> QCoro::Task<ResponseEntity> {
        HttpRequestArgs args;
        args.data = Json{{"roomId", roomId}};
        QCoro::Task<ResponseEntity> request = Http::request(API::previewRoomJoin(), std::move(args));
        const ResponseEntity reply = co_await request;
        co_return reply;
    };
}

RoomJoinPreviewEntity RoomJoinConfirmation::checkedPreview(qint64 roomId, const ResponseEntity& reply) {
    if (reply.status != 200) {
        throw RoomJoinPreviewException(reply.message.isEmpty() ? QStringLiteral("暂时无法读取房间信息，请稍后重试")
                                                               : reply.message);
    }
    try {
        if (!reply.data.is_object()) {
            throw std::runtime_error("preview is not a map");
        }
        const RoomJoinPreviewEntity preview = RoomJoinPreviewEntity::fromJson(reply.data);
        // A preview of another room is refused. For canJoin and alreadyJoined only presence is
        // tested: a canJoin of false passes, and run then reports the reason.
        if (preview.roomId != roomId || !isRoomStatus(preview.status) || !preview.canJoin || !preview.alreadyJoined ||
            !preview.serverTimeEpochMillis) {
            throw RoomJoinPreviewException(QStringLiteral("房间信息不完整，请刷新后重试"));
        }
        if (preview.requiresConfirmation() && preview.canJoin == true) {
            // A challenge cannot be joined midway; the others need facts to show.
            const bool raceMode = preview.mode == QLatin1String("1") || preview.mode == QLatin1String("2");
            // The end must lie strictly after the start; equal times count as missing.
            const bool times = preview.startedAtEpochMillis && preview.endsAtEpochMillis &&
                               *preview.startedAtEpochMillis < *preview.endsAtEpochMillis;
            const bool notices = preview.notices && !preview.notices->isEmpty();
            if (!raceMode || preview.target.value_or(0) <= 0 || !times || !notices) {
                throw RoomJoinPreviewException(QStringLiteral("暂时无法确认比赛进度和规则，请稍后重试"));
            }
        }
        return preview;
    } catch (const RoomJoinPreviewException&) {
        // Keeps the specific texts thrown above; other exceptions, such as those from parsing,
        // become the general one.
        throw;
    } catch (const std::exception&) {
        throw RoomJoinPreviewException(kPreviewUnreadable);
    }
}

QCoro::Task<RoomJoinPreviewEntity> RoomJoinConfirmation::load(PreviewLoader loader, qint64 roomId) {
    ResponseEntity reply;
    try {
        // Only the loader is covered by this try, so the messages of checkedPreview reach the
        // caller unchanged.
        QCoro::Task<ResponseEntity> loading = loader(roomId);
        reply = co_await loading;
    } catch (const std::exception&) {
        throw RoomJoinPreviewException(kPreviewUnreadable);
    }
    co_return checkedPreview(roomId, reply);
}

QCoro::Task<std::optional<ResponseEntity>> RoomJoinConfirmation::run(qint64 roomId, JoinCallback join) const {
    // Copies: the caller's object may go while a pass waits.
    const PreviewLoader loader = _loader;
    const Confirmer confirmer = _confirmer;
    const RelevanceCheck relevant = _relevant;
    // At most two passes. If the first join answers roomChangedStatus, the second loads a new
    // preview and asks again if required; its join response is returned whatever it is.
    for (int pass = 0;; ++pass) {
        if (!relevant()) {
            co_return std::nullopt;
        }
        RoomJoinPreviewEntity preview;
        try {
            QCoro::Task<RoomJoinPreviewEntity> loading = load(loader, roomId);
            preview = co_await loading;
        } catch (const RoomJoinPreviewException& e) {
            co_return ResponseEntity(-1, e.message());
        }
        if (!relevant()) {
            co_return std::nullopt;
        }
        if (preview.canJoin != true) {
            const QString reason = preview.unavailableReason.value_or(QString());
            co_return ResponseEntity(-1, reason.isEmpty() ? QStringLiteral("当前无法加入该房间") : reason);
        }
        // Starts as false in each pass, so a consent given to the earlier preview does not carry
        // over.
        bool midJoin = false;
        if (preview.requiresConfirmation()) {
            // Captures the loader and the id by value, not this, so the confirmer can reload even
            // when the object has gone.
            RoomJoinReload reload = [loader, roomId]() { return load(loader, roomId); };
            QCoro::Task<std::optional<bool>> asking = confirmer(preview, std::move(reload));
            const std::optional<bool> answer = co_await asking;
            // A refusal and a missing answer both end here without a join.
            if (answer != true) {
                co_return std::nullopt;
            }
            midJoin = true;
        }
        // The user may have taken long to answer, so this is the last check before the join is
        // sent.
        if (!relevant()) {
            co_return std::nullopt;
        }
        QCoro::Task<ResponseEntity> joining = join(midJoin);
        ResponseEntity response = co_await joining;
        if (response.status != roomChangedStatus || pass > 0) {
            co_return response;
        }
    }
}
