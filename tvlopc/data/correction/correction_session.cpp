#include "data/correction/correction_session.h"

#include "utils/hive_util.h"

CorrectionSession& CorrectionSession::instance() {
    static CorrectionSession* session = new CorrectionSession();
    return *session;
}

QCoro::Task<void> CorrectionSession::clearForAccountChange() {
    const QString key = currentTaskKey;
    co_await HiveUtil().remove(key);
}
