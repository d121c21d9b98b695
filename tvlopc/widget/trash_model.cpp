/*
 * Gives a trash kind its default emptying, one deletion at a time, and change notices that do
 * nothing until a kind overrides them.
 */
#include "widget/trash_model.h"

#include "services/trash/trash_util.h"

QString TrashModel::retentionText(qint64 deletedAt) {
    return QStringLiteral("剩余保留时间: ") + TrashUtil::getRemainingTime(deletedAt);
}

QCoro::Task<int> TrashModel::empty(qint64) {
    // Copied before the first await, since a reload meanwhile may replace the rows.
    QList<std::any> listed;
    for (qsizetype i = 0; i < count(); ++i) listed.append(item(i));
    int failed = 0;
    for (const std::any& one : listed) {
        QCoro::Task<bool> deleting = deleteForGood(one);
        const bool ok = co_await std::move(deleting);
        if (!ok) ++failed;
    }
    co_return failed;
}

QCoro::Task<void> TrashModel::changed() {
    co_return;
}

QCoro::Task<void> TrashModel::restoredChanged() {
    return changed();
}
