// The status line, the detail line and the start button's label of the proofreading panel,
// derived from the session's state on every redraw.
#include "data/correction/correction_session.h"
#include "data/correction/correction_texts.h"

namespace {

bool is(const std::optional<CorrectionTaskEntity>& task, const char* status) {
    return task && task->status == QLatin1String(status);
}

} // namespace

// The order of the tests matters: a phase of the submission wins over the task, and a request
// without a task wins over the task states further down.
QString CorrectionSession::statusText() const {
    if (_phase == QLatin1String("quoting")) {
        return QStringLiteral("正在计算费用…");
    }
    if (_phase == QLatin1String("confirming")) {
        return QStringLiteral("请确认本次检查");
    }
    if (_phase == QLatin1String("submitting")) {
        return _pending && _pending->cancelRequested ? QStringLiteral("正在确认取消…")
                                                     : QStringLiteral("正在提交检查…");
    }
    if (_pending && !_task) {
        return _pending->cancelRequested ? QStringLiteral("正在确认取消…") : QStringLiteral("正在确认任务…");
    }
    // A task of another chapter gets its own wording. Once it has ended, its outcome would mislead
    // in this chapter, so only the session's message is shown.
    if (_task && !belongsToChapter()) {
        if (_task->isTerminal()) {
            return _message;
        }
        return is(_task, "QUEUED") ? QStringLiteral("另一章节正在排队") : QStringLiteral("另一章节正在检查");
    }
    if (is(_task, "QUEUED")) {
        if (_pending && _pending->cancelRequested) {
            return QStringLiteral("正在取消排队…");
        }
        if (!_task->queueAhead) {
            return QStringLiteral("正在排队…");
        }
        // queueAhead counts those in front, so 0 ahead reads as place 1.
        return QStringLiteral("排队中 · 第 %1 位").arg(*_task->queueAhead + 1);
    }
    if (is(_task, "RUNNING")) {
        return QStringLiteral("正在检查…");
    }
    if (is(_task, "SUCCEEDED")) {
        // Applies to a stale result and to a text that differs from the submitted one; without
        // _textUpdated this is _message, which may be empty.
        const QString updated = _textUpdated ? QStringLiteral("正文已更新，请重新检查") : _message;
        if (_stale) {
            return updated;
        }
        if (!resultValid()) {
            // The result is not usable yet. A hash different from the submitted text's means the
            // chapter was edited; an equal one means the suggestions are still to come.
            return _pending && _textHash() != _pending->originalHash ? updated
                                                                     : QStringLiteral("正在加载建议…");
        }
        return _edits.isEmpty() ? QStringLiteral("检查完成，暂无建议")
                                : QStringLiteral("发现 %1 处建议").arg(_edits.size());
    }
    if (is(_task, "CANCELLED")) {
        return QStringLiteral("已取消排队");
    }
    if (is(_task, "QUEUE_EXPIRED")) {
        return QStringLiteral("排队超时，请重试");
    }
    if (is(_task, "FAILED")) {
        return correctionFailureText(_task->failureCode.value_or(QString()));
    }
    return _message;
}

QString CorrectionSession::statusDetail() const {
    // The message appears here only if the status line is not already showing it, so the same
    // sentence never stands twice.
    if (!_message.isEmpty() && _message != statusText()) {
        return _message;
    }
    if (!_phase.isEmpty()) {
        return {};
    }
    // statusText() already falls back to the message in this case, and a refund note would refer
    // to another chapter.
    if (_task && !belongsToChapter() && _task->isTerminal()) {
        return {};
    }
    if (_pending && !_task) {
        return QStringLiteral("状态确认前请勿重复提交。");
    }
    if (is(_task, "QUEUED")) {
        if (_pending && _pending->cancelRequested) {
            return _textUpdated ? QStringLiteral("正文已更新，正在取消本次排队。")
                                : QStringLiteral("取消成功后退还费用。");
        }
        // The waiting time is optional; without it the hint about closing the panel stands alone.
        QString detail;
        if (_task->queueWaitSeconds) {
            detail = QStringLiteral("已等待 ") + correctionQueueWait(*_task->queueWaitSeconds) +
                     QStringLiteral(" · ");
        }
        return detail + QStringLiteral("收起将取消排队。");
    }
    if (is(_task, "RUNNING")) {
        return _textUpdated ? QStringLiteral("正文已更新，本轮结果不再使用。")
                            : QStringLiteral("收起后继续检查。");
    }
    if (_task) {
        // Reached by ended tasks, and empty unless something was refunded.
        return correctionRefundText(*_task);
    }
    return {};
}

QString CorrectionSession::startButtonText() const {
    if (_phase == QLatin1String("quoting") || _phase == QLatin1String("confirming")) {
        return QStringLiteral("确认费用");
    }
    if (_phase == QLatin1String("submitting")) {
        return QStringLiteral("提交中");
    }
    if (is(_task, "QUEUED")) {
        return QStringLiteral("排队中");
    }
    if (is(_task, "RUNNING")) {
        return QStringLiteral("检查中");
    }
    // What remains of isWorking() here is a request whose task is not known yet.
    if (isWorking()) {
        return QStringLiteral("确认中");
    }
    return QStringLiteral("开始检查");
}
