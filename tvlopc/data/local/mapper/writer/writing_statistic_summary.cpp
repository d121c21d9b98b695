/*
 * Adds up writing statistics and turns the totals into display texts, speeds and chart values.
 * Totals start from rows merged one at a time by add, and hasValidTiming then decides, for rows
 * and totals alike, whether session, idle and focus times may be shown. Where it fails, only the
 * raw input time is reported and the other measures appear as not measured rather than zero.
 */
#include "data/local/mapper/writer/writing_statistic_summary.h"

#include "utils/time_util.h"

#include <algorithm>

// Idle time is part of the session, so 600 session and 100 idle seconds are valid, but 100 and 600
// are not. Both optionals are tested before being dereferenced.
bool WritingStatisticSummary::hasValidTiming(const StatisticEntity& row) {
    return row.timingVersion == 1 && row.sessionSeconds && row.idleSeconds && *row.sessionSeconds >= 0 &&
           *row.idleSeconds >= 0 && *row.sessionSeconds >= *row.idleSeconds;
}

void WritingStatisticSummary::add(StatisticEntity& entry, const StatisticEntity& row) {
    entry.inputWordCount += row.inputWordCount;
    entry.inputSeconds += row.inputSeconds;
    const bool valid = hasValidTiming(row);
    // The row's own mixed flag is carried over too, so day totals can be merged into a range total
    // without losing the mark.
    entry.mixedTiming = entry.mixedTiming || row.mixedTiming || !valid;
    if (valid) {
        // Marking the entry as version 1 lets the total itself pass hasValidTiming. Summing valid
        // rows keeps session >= idle, and without any valid row the optionals are left untouched
        // instead of becoming 0.
        entry.timingVersion = 1;
        entry.sessionSeconds = entry.sessionSeconds.value_or(0) + *row.sessionSeconds;
        entry.idleSeconds = entry.idleSeconds.value_or(0) + *row.idleSeconds;
    }
}

QString WritingStatisticSummary::duration(std::optional<qint64> seconds) {
    if (!seconds) {
        return QStringLiteral("未统计");
    }
    return TimeUtil::secondsToFormattedString(*seconds);
}

QString WritingStatisticSummary::detail(const StatisticEntity& total) {
    if (!hasValidTiming(total)) {
        return QStringLiteral("原码字时长") + TimeUtil::secondsToFormattedString(total.inputSeconds) +
               QStringLiteral("，摸鱼、专注未统计");
    }
    QString text = QStringLiteral("码字时长") + duration(total.sessionSeconds) + QStringLiteral("，摸鱼") +
                   duration(total.idleSeconds) + QStringLiteral("，专注") + duration(total.focusSeconds());
    // Reached only with valid timing, so the note tells the reader that some merged rows are
    // absent from the three times above.
    if (total.mixedTiming) {
        text += QStringLiteral("（仅含新版记录）");
    }
    return text;
}

qint64 WritingStatisticSummary::speed(const StatisticEntity& total) {
    if (total.inputWordCount <= 0 || total.inputSeconds <= 0) {
        return 0;
    }
    // Multiplying before the integer division keeps precision: 500 words in 600 seconds give
    // 1800000 / 600 = 3000. Very short times hit the cap: 10 words in 1 second give 36000,
    // returned as 10000.
    return std::min(total.inputWordCount * 3600 / total.inputSeconds, maxSpeed);
}

const QList<WritingTimeMetric>& WritingTimeMetricValue::all() {
    static const QList<WritingTimeMetric> metrics{WritingTimeMetric::session, WritingTimeMetric::idle,
                                                  WritingTimeMetric::focus, WritingTimeMetric::input};
    return metrics;
}

QString WritingTimeMetricValue::label(WritingTimeMetric metric) {
    switch (metric) {
    case WritingTimeMetric::session:
        return QStringLiteral("码字时长");
    case WritingTimeMetric::idle:
        return QStringLiteral("摸鱼时间");
    case WritingTimeMetric::focus:
        return QStringLiteral("专注时间");
    case WritingTimeMetric::input:
        // Leaves the switch for the shared return below, which also gives a value outside the enum
        // a result.
        break;
    }
    return QStringLiteral("原输入时长");
}

QString WritingTimeMetricValue::name(WritingTimeMetric metric) {
    switch (metric) {
    case WritingTimeMetric::session:
        return QStringLiteral("WritingTimeMetric.session");
    case WritingTimeMetric::idle:
        return QStringLiteral("WritingTimeMetric.idle");
    case WritingTimeMetric::focus:
        return QStringLiteral("WritingTimeMetric.focus");
    case WritingTimeMetric::input:
        break;
    }
    return QStringLiteral("WritingTimeMetric.input");
}

std::optional<qint64> WritingTimeMetricValue::seconds(WritingTimeMetric metric,
                                                      const std::optional<StatisticEntity>& day) {
    // Input time is answered before the timing check because it exists for rows of either
    // generation; a day without rows gives 0, not a gap.
    if (metric == WritingTimeMetric::input) {
        return day ? day->inputSeconds : 0;
    }
    if (!day || !WritingStatisticSummary::hasValidTiming(*day)) {
        return std::nullopt;
    }
    switch (metric) {
    case WritingTimeMetric::session:
        return day->sessionSeconds;
    case WritingTimeMetric::idle:
        return day->idleSeconds;
    // Only focus arrives here, since input has already returned above.
    default:
        return day->focusSeconds();
    }
}
