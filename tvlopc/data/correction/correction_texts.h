#pragma once
// The text pieces of the proofreading status lines and of the length-limit message.
#include <QString>

class CorrectionTaskEntity;

// "59 秒", "1 分 0 秒", "1 小时 2 分"; a negative wait reads as 0 seconds.
QString correctionQueueWait(qint64 seconds);
// What a refunded task gave back; empty unless its accounting status is "REFUNDED".
QString correctionRefundText(const CorrectionTaskEntity& task);
// The reason of a failed task, from its failure code.
QString correctionFailureText(const QString& failureCode);
// The message of a text longer than the tier accepts; numbers grouped by three with commas.
QString correctionTextLimitMessage(qint64 count, qint64 maximum, const QString& tierName);
