#pragma once
// Merges statistic rows into day and range totals and words their writing times. Two
// generations of timing coexist: every row has the raw input seconds; rows of timing
// version 1 also carry the session (writing) time and its idle part.
#include "entity/book/statistic_entity.h"

#include <QList>
#include <QString>
#include <optional>

// The time measures a chart can show, in this order.
enum class WritingTimeMetric { session, idle, focus, input };

class WritingTimeMetricValue {
public:
    static const QList<WritingTimeMetric>& all();
    static QString label(WritingTimeMetric metric);
    // "WritingTimeMetric." and the value's name.
    static QString name(WritingTimeMetric metric);
    // A day's seconds of the measure: none means not measured (a gap), not zero. The raw
    // input time is 0 for a day without rows.
    static std::optional<qint64> seconds(WritingTimeMetric metric, const std::optional<StatisticEntity>& day);
};

class WritingStatisticSummary {
public:
    static constexpr qint64 maxSpeed = 10000;

    // Words and input seconds always; session and idle seconds only from a row with valid
    // timing (version 1, both present, non-negative, session >= idle). A row without valid
    // timing marks the total mixed, for good.
    static void add(StatisticEntity& entry, const StatisticEntity& row);
    static bool hasValidTiming(const StatisticEntity& row);
    // "未统计" for none, else H:MM:SS.
    static QString duration(std::optional<qint64> seconds);
    // One sentence about a total's times.
    static QString detail(const StatisticEntity& total);
    // Words per hour of raw input time, capped at maxSpeed; 0 without words or time.
    static qint64 speed(const StatisticEntity& total);
};
