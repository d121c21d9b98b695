#pragma once
// Cutting a list of JSON records into upload batches.
#include "extension/json_util.h"

#include <QList>
#include <qcoro/qcorotask.h>

struct SplitParams {
    QList<Json> list;
    qsizetype minBatchSize = 100;
    qint64 maxBatchBytes = 2 * 1024 * 1024;
};

class ListUtil {
public:
    // Batches that together hold every item in order. Each batch takes its first
    // minBatchSize items whatever their size, then further items while the batch's JSON
    // (UTF-8 bytes of each item) stays within maxBatchBytes. Runs on a background worker over
    // a copy. Throws std::invalid_argument when an item cannot be written as JSON.
    static QCoro::Task<QList<QList<Json>>> splitListBySize(QList<Json> list);

    // The worker itself (synchronous, any thread).
    static QList<QList<Json>> _splitListWorker(const SplitParams& params);
};
