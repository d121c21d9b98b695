/*
 * Keeps the record of an unfinished claim or registration in the settings store as JSON text. The
 * caller makes a record with create, writes it with save, takes it back with read on a retry and
 * removes it with clear. All three store calls build the same key from user, kind and target, and
 * do nothing more when no key can be formed. A separate function picks the answers a registration
 * form resumes with.
 */
#include "services/youth/youth_pending_operation.h"

#include "data/account/account.h"
#include "platform/clock/clock.h"
#include "services/youth/youth_values.h"
#include "utils/hive/hive_util.h"

#include <QUuid>

std::optional<YouthPendingOperation> YouthPendingOperation::fromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto field = [&](const char* key) -> Json { return value.contains(key) ? value.at(key) : Json(); };
    YouthPendingOperation op;
    op.requestNo = YouthValues::text(field("requestNo")).trimmed();
    const Json created = field("createdAt");
    std::optional<JsonDateTime> at;
    if (!created.is_null()) at = JsonConvert::parseDateTime(YouthValues::text(created));
    // Without a request number or a readable time the record can neither repeat an operation nor
    // expire, so it counts as unreadable.
    if (op.requestNo.isEmpty() || !at) return std::nullopt;
    op.createdAt = *at;
    const Json answers = field("answers");
    // Answers of another shape leave the default empty object instead of spoiling the record.
    if (answers.is_object()) op.answers = answers;
    return op;
}

Json YouthPendingOperation::toJson() const {
    Json out = Json::object();
    out["requestNo"] = JsonUtil::s(requestNo);
    out["answers"] = answers;
    out["createdAt"] = JsonUtil::s(createdAt.toText());
    return out;
}

qint64 YouthPendingOperation::createdAtUs() const {
    // The date holds whole milliseconds and the remainder is kept apart: 5 ms and 250 µs give 5 *
    // 1000 + 250 = 5250.
    return createdAt.dateTime.toMSecsSinceEpoch() * 1000 + createdAt.microseconds;
}

YouthPendingOperationStore& YouthPendingOperationStore::instance() {
    static YouthPendingOperationStore store;
    return store;
}

std::optional<QString> YouthPendingOperationStore::_key(const QString& kind, qint64 targetId,
                                                        std::optional<qint64> userId) const {
    // A user id that was passed in wins over the signed-in account.
    if (!userId) {
        const std::optional<UserEntity>& user = Account::instance().user();
        if (user && user->userId) userId = *user->userId;
    }
    if (!userId || targetId <= 0 || (kind != QLatin1String(claim) && kind != QLatin1String(registration))) {
        return std::nullopt;
    }
    // User 42 claiming target 7 gives "youthHomePendingOperation:42:claim:7". The user id keeps
    // accounts on one device apart, and changing the layout would orphan stored records.
    return QStringLiteral("%1:%2:%3:%4").arg(QLatin1String(keyPrefix)).arg(*userId).arg(kind).arg(targetId);
}

QCoro::Task<std::optional<YouthPendingOperation>> YouthPendingOperationStore::read(qint64 targetId, QString kind,
                                                                                   std::optional<qint64> userId) const {
    const std::optional<QString> key = _key(kind, targetId, userId);
    if (!key) co_return std::nullopt;
    const QString text = HiveUtil().getString(*key);
    if (text.isEmpty()) co_return std::nullopt;
    std::optional<YouthPendingOperation> op;
    if (std::optional<Json> json = JsonUtil::tryParse(text)) op = YouthPendingOperation::fromJson(*json);
    // A record from the future (the clock was set back) counts as valid.
    if (op && Clock::instance().nowUs() - op->createdAtUs() <= YouthPendingOperation::lifetimeUs) {
        co_return op;
    }
    // Reached by text that does not parse, a record lacking a required part, and one older than
    // the lifetime; an age of exactly 7 days still passed above.
    const QString stale = *key;
    QCoro::Task<void> removing = HiveUtil().remove(stale);
    co_await std::move(removing);
    co_return std::nullopt;
}

QCoro::Task<void> YouthPendingOperationStore::save(qint64 targetId, YouthPendingOperation record, QString kind,
                                                   std::optional<qint64> userId) const {
    const std::optional<QString> key = _key(kind, targetId, userId);
    if (!key) co_return;
    const HiveValue value(JsonUtil::q(record.toJson().dump()));
    const QString k = *key;
    // The value is text in spite of the setter's name, and read fetches it with getString.
    QCoro::Task<void> writing = HiveUtil().setBool(k, value);
    co_await std::move(writing);
}

QCoro::Task<void> YouthPendingOperationStore::clear(qint64 targetId, QString kind, std::optional<qint64> userId) const {
    const std::optional<QString> key = _key(kind, targetId, userId);
    if (!key) co_return;
    const QString k = *key;
    QCoro::Task<void> removing = HiveUtil().remove(k);
    co_await std::move(removing);
}

// Builds the record in memory alone; it survives a restart once save has finished.
YouthPendingOperation YouthPendingOperationStore::create(Json answers) const {
    YouthPendingOperation op;
    op.requestNo = QStringLiteral("app-") + QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    op.answers = answers.is_object() ? std::move(answers) : Json::object();
    const qint64 nowUs = Clock::instance().nowUs();
    // Splits the clock so that createdAtUs can rejoin it: 1700000000123456 µs becomes
    // 1700000000123 ms here and 456 µs below.
    op.createdAt.dateTime = QDateTime::fromMSecsSinceEpoch(nowUs / 1000, Qt::LocalTime);
    op.createdAt.microseconds = int(nowUs % 1000);
    return op;
}

YouthRegistrationResumeState resolveYouthRegistrationResumeState(qint64 userId, const Json& answers, bool edited,
                                                                 const std::optional<YouthPendingOperation>& pending,
                                                                 std::optional<qint64> loadedForUserId) {
    // A pending attempt comes first, since its request number must go out again with the answers
    // it was sent with.
    if (pending) return {pending->answers, false};
    // With no recorded loading user, the form's own answers are kept.
    if (loadedForUserId && *loadedForUserId != userId) return {Json::object(), false};
    return {answers.is_object() ? answers : Json::object(), edited};
}
