#pragma once
// The client of the version-2 proofreading endpoints and of the user's points balance. It
// keeps no state between requests; every failure is a CorrectionApiError, except a reply of
// the wrong shape, which fails with a conversion error.
#include "entity/correction/correction_quote_entity.h"
#include "entity/correction/correction_result_entity.h"
#include "entity/correction/correction_task_entity.h"
#include "entity/correction/correction_tier_entity.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

class CorrectionApiError : public std::runtime_error {
public:
    static constexpr qint64 defaultRetryForSeconds = 75;

    CorrectionApiError(QString code, QString message, std::optional<CorrectionTaskEntity> task = std::nullopt,
                       qint64 retryForSeconds = defaultRetryForSeconds);

    QString code; // "UNKNOWN" when the reply carries none
    QString message;
    std::optional<CorrectionTaskEntity> task;
    qint64 retryForSeconds;

    // Raised by the client itself.
    static CorrectionApiError balanceUnavailable();
    static CorrectionApiError invalidTask();
    static CorrectionApiError invalidQuote();
};

struct CorrectionSubmitBody {
    QString clientRequestId;
    QString quoteId;
    QString tierId;
    QString text;
    QString bookId;
    QString chapterId;
};

class CorrectionApi {
public:
    QCoro::Task<QList<CorrectionTierEntity>> catalog() const;
    QCoro::Task<CorrectionQuoteEntity> quote(QString tierId, QString text) const;
    QCoro::Task<CorrectionTaskEntity> submit(CorrectionSubmitBody body) const;
    QCoro::Task<CorrectionTaskEntity> task(QString taskId) const;
    // The task a submission created, found by its idempotency key.
    QCoro::Task<CorrectionTaskEntity> byRequest(QString clientRequestId, QString quoteId) const;
    QCoro::Task<CorrectionResultEntity> result(QString taskId) const;
    QCoro::Task<CorrectionTaskEntity> cancel(QString taskId) const;
    // The user's points (the integer `gold` of the user record).
    QCoro::Task<qint64> balance() const;

private:
    // The reply's data of a status-200 envelope; any other status throws CorrectionApiError.
    static QCoro::Task<Json> _request(QStringList action, Json body, Json query);
};
