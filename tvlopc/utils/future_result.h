#pragma once
// Awaiting a QFuture<T> directly hands back a copy of its result (QCoro reads it with
// result()): for rows or documents of many megabytes that copy, and the free of the original,
// ran on the awaiting thread. This waits for the end and moves the result out instead.
#include <QFuture>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

template <typename T>
QCoro::Task<T> takeFinishedResult(QFuture<T> future) {
    QFuture<void> finished(future);
    co_await finished;
    co_return future.takeResult();
}
