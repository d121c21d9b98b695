/*
 * Saves are serialised by a chain of completions: each save takes the chain's current tail, puts
 * its own completion in that place, and writes once the earlier one has settled, whether it
 * succeeded or failed. Reading bypasses the chain, so it can return the old record while a save is
 * still waiting. A reader or conversion that throws is logged and counts as no record.
 */
#include "data/correction/correction_current_task_store.h"

#include "extension/json_util.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"

CorrectionCurrentTaskStore::CorrectionCurrentTaskStore(Reader reader, Writer writer)
    : _reader(std::move(reader)), _writer(std::move(writer)) {
    // The chain starts out completed; otherwise the first save would wait forever for a
    // predecessor.
    _writeChain.complete();
}

CorrectionCurrentTaskStore CorrectionCurrentTaskStore::_(Reader reader, Writer writer) {
    return CorrectionCurrentTaskStore(std::move(reader), std::move(writer));
}

CorrectionCurrentTaskStore CorrectionCurrentTaskStore::settings() {
    return _([] { return HiveUtil().getString(settingsKey); },
             [](QString text) -> QCoro::Task<void> {
                 const QString key = settingsKey;
                 // No record leaves no key (it reads as the empty text); forgetting a request
                 // that was never stored then completes at once, which the sign-out relies on.
                 if (text.isEmpty()) {
                     co_await HiveUtil().remove(key);
                 } else {
                     co_await HiveUtil().setBool(key, text);
                 }
             });
}

std::optional<CorrectionPendingEntity> CorrectionCurrentTaskStore::read() const {
    try {
        const QString text = _reader();
        if (text.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<Json> json = JsonUtil::tryParse(text);
        if (!json || !json->is_object()) {
            return std::nullopt;
        }
        return CorrectionPendingEntity::fromJson(*json);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("纠错任务记录读取失败: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

QCoro::Task<void> CorrectionCurrentTaskStore::save(std::optional<CorrectionPendingEntity> record) {
    // Turned into text before any wait, so later changes to the record do not reach this write.
    const QString text = record ? JsonUtil::dumpQ(record->toJson()) : QString();
    const tvlo::db::AsyncCompletion<void> previous = _writeChain;
    const tvlo::db::AsyncCompletion<void> done;
    // The tail is replaced before the write starts, so a save called in the meantime queues behind
    // this one.
    _writeChain = done;
    // _write is static and takes copies, so a queued write does not depend on this store staying
    // alive.
    [[maybe_unused]] auto run = _write(_writer, previous, done, text);
    co_await done;
}

QCoro::Task<void> CorrectionCurrentTaskStore::_write(Writer writer, tvlo::db::AsyncCompletion<void> previous,
                                                     tvlo::db::AsyncCompletion<void> done, QString text) {
    try {
        co_await previous;
    } catch (...) {
        // An earlier write's failure belongs to its own caller.
    }
    try {
        QCoro::Task<void> writing = writer(text);
        co_await std::move(writing);
        done.complete();
    } catch (...) {
        // The completion must settle on failure too: both the caller of save and the next write
        // wait for it.
        done.fail(std::current_exception());
    }
}
