/*
 * Mirrors one task's identity, state, price figures and queue position, and tells from the status
 * text alone whether the task has ended.
 */
#pragma once
// A proofreading task as the server reports it.
#include "generated/json/json_fields.h"

class CorrectionTaskEntity : public JsonRecord<CorrectionTaskEntity> {
public:
    static constexpr const char* typeName = "CorrectionTaskEntity";

    QString taskId;
    QString clientRequestId;
    QString tierId;
    QString bookId;
    QString chapterId;
    QString originalHash;
    QString status; // QUEUED, RUNNING, SUCCEEDED, FAILED, CANCELLED, QUEUE_EXPIRED
    QString accountingStatus;
    // Optional, so a task without a failure code differs from one with an empty code.
    std::optional<QString> failureCode;
    qint64 actualChars = 0;
    qint64 freeChars = 0;
    qint64 paidChars = 0;
    qint64 units = 0;
    qint64 pricePer1000 = 0;
    qint64 gold = 0;
    qint64 createdAt = 0;
    // Null means no queue figure is known, which is not the same as 0 tasks ahead; the same goes
    // for the wait below.
    std::optional<qint64> queueAhead;
    std::optional<qint64> queueWaitSeconds;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("taskId", s.taskId);
        v("clientRequestId", s.clientRequestId);
        v("tierId", s.tierId);
        v("bookId", s.bookId);
        v("chapterId", s.chapterId);
        v("originalHash", s.originalHash);
        v("status", s.status);
        v("accountingStatus", s.accountingStatus);
        v("failureCode", s.failureCode);
        v("actualChars", s.actualChars);
        v("freeChars", s.freeChars);
        v("paidChars", s.paidChars);
        v("units", s.units);
        v("pricePer1000", s.pricePer1000);
        v("gold", s.gold);
        v("createdAt", s.createdAt);
        v("queueAhead", s.queueAhead);
        v("queueWaitSeconds", s.queueWaitSeconds);
    }

    // Whether the task can change no more (case-sensitive status names).
    bool isTerminal() const {
        // The match is exact, so QUEUED, RUNNING, an empty status, "succeeded" in lower case and a
        // name not listed here all count as unfinished. A new final status must be added here, or
        // code waiting for the end will not see it.
        return status == QLatin1String("SUCCEEDED") || status == QLatin1String("FAILED") ||
               status == QLatin1String("CANCELLED") || status == QLatin1String("QUEUE_EXPIRED");
    }
};
