#pragma once
// Calendar arithmetic of word-count plans. Weekly cycles run Monday to Sunday, monthly cycles
// are calendar months; every bound is a local midnight reached through QDate, so a day is a
// calendar day whatever the zone does. Plan dates are date keys ("2024-03-05") compared as
// text, an empty end date meaning open-ended.
#include "entity/plan/code_word_plan_entity.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <optional>

class CodeWordPlanUtil {
public:
    static constexpr qint64 weeklyCycle = 1;

    // The local midnight that starts the cycle holding the date.
    static QDateTime cycleStart(const QDateTime& date, qint64 cycleType);
    // The local midnight that follows the cycle.
    static QDateTime cycleEndExclusive(const QDateTime& date, qint64 cycleType);
    // 7 for a week, 28 to 31 for a month.
    static int daysInCycle(const QDateTime& date, qint64 cycleType);
    // An automatic plan's daily target times the days of that cycle; else the stored target.
    static qint64 resolvedCycleTarget(const CodeWordPlanEntity& plan, const QDateTime& date);
    // Four-digit year, two-digit month and day joined by "-".
    static QString dateKey(const QDate& date);
    static QString dateKey(const QDateTime& date) { return dateKey(date.date()); }
    // A date key read back as a date; none for anything else.
    static std::optional<QDate> parseDateKey(const QString& key);
    // Whether the record was in force on the date; ended records still count for their days.
    static bool appliesOnDate(const CodeWordPlanEntity& plan, const QDateTime& date);
    // The record in force on the date, whatever its status: the latest effective date, then
    // the higher revision.
    static std::optional<CodeWordPlanEntity> revisionForDate(const QList<CodeWordPlanEntity>& plans,
                                                             const QDateTime& date);
    // The current local time (from Clock, so tests can pin it).
    static QDateTime now();
};
