#pragma once
// The proofreading session as the account session needs it: on an account change the stored
// pending request of the previous account is forgotten.
#include <QString>
#include <qcoro/qcorotask.h>

class CorrectionSession {
public:
    static CorrectionSession& instance();

    // Records that no proofreading task is pending.
    QCoro::Task<void> clearForAccountChange();

    static inline const QString currentTaskKey = QStringLiteral("correction_v2_current");

private:
    CorrectionSession() = default;
};
