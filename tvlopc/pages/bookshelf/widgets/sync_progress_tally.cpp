/*
 * Keeps a running count across the events of a sync. A started event resets it, syncing events add
 * the size of their id list, and a finished event fills it up to a known total. The getters and
 * progressText() only read what the last follow() left.
 */
#include "pages/bookshelf/widgets/sync_progress_tally.h"

#include "event/events.h"
#include "services/sync/sync_util.h"

#include <algorithm>

namespace {
int totalOf(const SyncStateUpdateEvent& event) {
    return event.syncProgressTotal ? *event.syncProgressTotal : SyncUtil::flags().syncProgressTotal;
}
} // namespace

void SyncProgressTally::follow(const SyncStateUpdateEvent& event) {
    switch (event.status) {
    case SyncStatus::started:
        _current = event.syncProgressCurrent.value_or(0);
        _total = totalOf(event);
        _stage = event.syncProgressStage.value_or(QStringLiteral("云同步中"));
        break;
    case SyncStatus::syncing:
        _current += event.syncDataIdList ? int(event.syncDataIdList->size()) : 0;
        _total = std::max(_total, totalOf(event));
        // The total gives way when the count passes it: 10 counted against 8 becomes 10/10. A
        // total of 0 stays 0, so progressText() falls back to the plain count.
        if (_total > 0 && _current > _total) {
            _total = _current;
        }
        if (!event.syncDataDirection) {
            _stage = QStringLiteral("云同步中");
        } else {
            _stage = *event.syncDataDirection == SyncDataDirection::pull ? QStringLiteral("加载云端数据")
                                                                         : QStringLiteral("上传本地数据");
        }
        break;
    case SyncStatus::finished:
        _total = std::max(_total, totalOf(event));
        if (_total > 0) {
            _current = _total;
        }
        break;
    case SyncStatus::error:
        break;
    }
}

QString SyncProgressTally::progressText() const {
    if (_total > 0) {
        return QStringLiteral("当前进度：%1/%2").arg(_current).arg(_total);
    }
    if (_current <= 0) {
        return QStringLiteral("正在准备数据");
    }
    return QStringLiteral("已同步 %1 条").arg(_current);
}
