#pragma once
// How a failed sync step reaches the writer: the failure is sorted into a kind (from the
// transport's failure kind, the status and the message), and the message is rewritten into a
// text that says whether the local writing is safe and whether a retry may help.
#include "data/http/response_entity.h"
#include "event/events.h"

#include <QString>
#include <QStringList>

class SyncFeedbackPolicy {
public:
    // A server row or answer the client cannot read: nothing of it was stored, and a later
    // sync may get a readable one. A server failure, so the pill offers its retry.
    static constexpr const char* cloudDataErrorText = "云端数据异常，本地内容未受影响，可稍后重试";

    static SyncErrorKind classify(HttpFailureKind failureKind, int status, const QString& message);
    static QString userMessage(SyncErrorKind kind, HttpFailureKind failureKind, bool localDataSaved,
                               const QString& message);
    static bool canRetry(SyncErrorKind kind);
    static bool requiresInteraction(SyncErrorKind kind);

    // A message that names the transport's internals or the API server's host.
    static bool _containsTechnicalDetail(const QString& message);
    static bool _containsAny(const QString& text, const QStringList& words);
};

// The kind's name ("network"), as the logs write it.
QString syncErrorKindName(SyncErrorKind kind);
