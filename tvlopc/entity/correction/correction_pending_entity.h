#pragma once
// The one proofreading request kept across restarts (JSON text in the settings store).
#include "generated/json/json_fields.h"

class CorrectionPendingEntity : public JsonRecord<CorrectionPendingEntity> {
public:
    static constexpr const char* typeName = "CorrectionPendingEntity";

    qint64 userId = 0;       // a stored request of another account is ignored
    QString clientRequestId; // empty = no usable request
    QString quoteId;
    QString taskId;
    QString bookId;
    QString chapterId;
    QString originalHash;
    bool cancelRequested = false;
    // The confirmed quote's expiry (ms since the epoch); 0 for a record rebuilt from a task
    // or stored before the key existed. After it the quote can no longer create a task.
    qint64 expiresAt = 0;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("userId", s.userId);
        v("clientRequestId", s.clientRequestId);
        v("quoteId", s.quoteId);
        v("taskId", s.taskId);
        v("bookId", s.bookId);
        v("chapterId", s.chapterId);
        v("originalHash", s.originalHash);
        v("cancelRequested", s.cancelRequested);
        v("expiresAt", s.expiresAt);
    }
};
