#pragma once
// Claims and registrations spend points and quota, so each attempt carries a request number
// that the server treats as one operation however often it arrives. The number (and, for a
// registration, the answers sent) is written to the settings store before every attempt and
// removed only on success or a definite refusal, so a retry, even after a restart, repeats
// the same operation. A record expires 7 days after its first attempt.
#include "extension/json_util.h"
#include "generated/json/json_convert.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class YouthPendingOperation {
public:
    static constexpr qint64 lifetimeUs = 7LL * 24 * 3600 * 1000 * 1000;

    QString requestNo;             // "app-" + a version-4 UUID, 40 characters
    Json answers = Json::object(); // registration answers by field id; empty for claims
    JsonDateTime createdAt;        // local time

    static std::optional<YouthPendingOperation> fromJson(const Json& value);
    Json toJson() const;
    // Microseconds since the epoch of createdAt.
    qint64 createdAtUs() const;
};

class YouthPendingOperationStore {
public:
    static constexpr const char* keyPrefix = "youthHomePendingOperation";
    static constexpr const char* claim = "claim";
    static constexpr const char* registration = "registration";

    static YouthPendingOperationStore& instance();

    // None without a user (none given and nobody signed in), for a target below 1 or another kind.
    std::optional<QString> _key(const QString& kind, qint64 targetId, std::optional<qint64> userId = std::nullopt) const;
    // The valid stored record; an unreadable or expired one is removed and reads as none.
    QCoro::Task<std::optional<YouthPendingOperation>> read(qint64 targetId, QString kind,
                                                           std::optional<qint64> userId = std::nullopt) const;
    // Failures of the settings store reach the caller.
    QCoro::Task<void> save(qint64 targetId, YouthPendingOperation record, QString kind, std::optional<qint64> userId) const;
    QCoro::Task<void> clear(qint64 targetId, QString kind, std::optional<qint64> userId) const;
    YouthPendingOperation create(Json answers = Json::object()) const;
};

struct YouthRegistrationResumeState {
    Json answers = Json::object();
    bool edited = false;
};

// Which answers the registration form shows after it (re)loads: what a pending attempt sent;
// nothing typed under another account; otherwise what the form holds.
YouthRegistrationResumeState resolveYouthRegistrationResumeState(qint64 userId, const Json& answers, bool edited,
                                                                 const std::optional<YouthPendingOperation>& pending,
                                                                 std::optional<qint64> loadedForUserId);
