/*
 * Cuts a list of JSON records into ordered batches limited by serialized size. splitListBySize()
 * moves the list to a QtConcurrent worker running _splitListWorker() and awaits it; an exception
 * there comes back as text and is thrown again in the awaiting coroutine.
 */
#include "utils/list_util.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <stdexcept>
#include <variant>

QList<QList<Json>> ListUtil::_splitListWorker(const SplitParams& params) {
    const QList<Json>& items = params.list;
    const qsizetype n = items.size();
    QList<qint64> sizes;
    sizes.reserve(n);
    for (const Json& item : items) {
        sizes.append(static_cast<qint64>(JsonUtil::dump(item).size()));
    }
    QList<QList<Json>> batches;
    qsizetype next = 0;
    while (next < n) {
        QList<Json> batch;
        qint64 total = 0;
        // At least one item is taken even when minBatchSize is 0 or less, or the outer loop would
        // never advance.
        const qsizetype firstEnd = qMin(n, next + qMax<qsizetype>(1, params.minBatchSize));
        for (; next < firstEnd; ++next) {
            total += sizes[next];
            batch.append(items[next]);
        }
        // With the defaults, 100 items of 30,000 bytes already exceed 2,097,152, so the batch
        // stays at 100, while items of 1,000 bytes fill it up to 2,097 of them.
        while (total < params.maxBatchBytes && next < n) {
            total += sizes[next];
            if (total > params.maxBatchBytes) {
                break;
            }
            batch.append(items[next]);
            ++next;
        }
        batches.append(std::move(batch));
    }
    return batches;
}

QCoro::Task<QList<QList<Json>>> ListUtil::splitListBySize(QList<Json> list) {
    using Outcome = std::variant<QList<QList<Json>>, std::string>;
    SplitParams params;
    params.list = std::move(list);
    // Exceptions are carried back as values: QtConcurrent would wrap them in
    // QUnhandledException and lose the message.
    // The future is a named local: GCC 12 destroys temporaries of a co_await expression twice.
    QFuture<Outcome> splitting = QtConcurrent::run(
        [](const SplitParams& p) -> Outcome {
            try {
                return _splitListWorker(p);
            } catch (const std::exception& e) {
                return std::string(e.what());
            }
        },
        std::move(params));
    Outcome outcome = co_await splitting;
    if (auto* error = std::get_if<std::string>(&outcome)) {
        throw std::invalid_argument(*error);
    }
    co_return std::get<QList<QList<Json>>>(std::move(outcome));
}
