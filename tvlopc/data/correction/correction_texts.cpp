/*
 * Turns numbers and codes of a check into the Chinese phrases shown to the writer, without keeping
 * any state.
 */
#include "data/correction/correction_texts.h"

#include "entity/correction/correction_task_entity.h"

#include <QLocale>

QString correctionQueueWait(qint64 seconds) {
    const qint64 s = std::max<qint64>(seconds, 0);
    if (s < 60) {
        return QStringLiteral("%1 秒").arg(s);
    }
    if (s < 3600) {
        return QStringLiteral("%1 分 %2 秒").arg(s / 60).arg(s % 60);
    }
    // Seconds are dropped from an hour on: 3725 gives 1 hour and 125 / 60 = 2 minutes.
    return QStringLiteral("%1 小时 %2 分").arg(s / 3600).arg(s % 3600 / 60);
}

QString correctionRefundText(const CorrectionTaskEntity& task) {
    if (task.accountingStatus != QLatin1String("REFUNDED")) {
        return {};
    }
    // A task may have been paid with points, free characters or both; with neither, the text stays
    // empty.
    const bool gold = task.gold > 0;
    const bool free = task.freeChars > 0;
    if (gold && free) {
        return QStringLiteral("积分和免费额度已退还。");
    }
    if (gold) {
        return QStringLiteral("积分已退还。");
    }
    if (free) {
        return QStringLiteral("免费额度已退还。");
    }
    return {};
}

QString correctionFailureText(const QString& failureCode) {
    if (failureCode == QLatin1String("QUEUE_EXPIRED")) {
        return QStringLiteral("排队超时，请重试");
    }
    if (failureCode == QLatin1String("EXECUTION_TIMEOUT")) {
        return QStringLiteral("检查超时，请重试");
    }
    if (failureCode == QLatin1String("PROCESS_RESTARTED") ||
        failureCode == QLatin1String("CONNECTION_CHANGED")) {
        return QStringLiteral("服务已更新，请重试");
    }
    // Unknown and empty codes end here.
    return QStringLiteral("检查未完成，请重试");
}

QString correctionTextLimitMessage(qint64 count, qint64 maximum, const QString& tierName) {
    static const QLocale grouping(QLocale::English, QLocale::UnitedStates);
    // All values go in through one arg() call, so a tier name containing %1 is not filled in
    // again. Count 12345 with maximum 10000 reports 2,345 over; callers pass a count above the
    // maximum.
    return QStringLiteral(
               "当前正文 %1 字符，超过“%2”单篇 %3 字符上限，超出 %4 字符。请缩减正文或拆分章节后重试。")
        .arg(grouping.toString(count), tierName, grouping.toString(maximum),
             grouping.toString(count - maximum));
}
