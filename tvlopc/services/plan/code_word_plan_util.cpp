/*
 * Turns a moment and a cycle type into the calendar bounds of a week or month, and decides which
 * plan record covers a given day. The cycle functions share two helpers that work on dates alone;
 * times of day appear only when a bound is returned. Record lookups compare zero-padded date keys
 * as text.
 */
#include "services/plan/code_word_plan_util.h"

#include "platform/clock/clock.h"

#include <QRegularExpression>
#include <algorithm>

namespace {
// Qt numbers Monday 1 and Sunday 7, so Wednesday 2024-03-06 goes back two days to 2024-03-04.
// Every type other than weeklyCycle counts as monthly.
QDate planCycleFirstDay(const QDate& day, qint64 cycleType) {
    if (cycleType == CodeWordPlanUtil::weeklyCycle) {
        return day.addDays(1 - day.dayOfWeek());
    }
    return QDate(day.year(), day.month(), 1);
}

QDate planCycleNextFirstDay(const QDate& day, qint64 cycleType) {
    const QDate first = planCycleFirstDay(day, cycleType);
    return cycleType == CodeWordPlanUtil::weeklyCycle ? first.addDays(7) : first.addMonths(1);
}
} // namespace

QDateTime CodeWordPlanUtil::cycleStart(const QDateTime& date, qint64 cycleType) {
    return planCycleFirstDay(date.toLocalTime().date(), cycleType).startOfDay();
}

QDateTime CodeWordPlanUtil::cycleEndExclusive(const QDateTime& date, qint64 cycleType) {
    return planCycleNextFirstDay(date.toLocalTime().date(), cycleType).startOfDay();
}

int CodeWordPlanUtil::daysInCycle(const QDateTime& date, qint64 cycleType) {
    const QDate day = date.toLocalTime().date();
    return int(planCycleFirstDay(day, cycleType).daysTo(planCycleNextFirstDay(day, cycleType)));
}

qint64 CodeWordPlanUtil::resolvedCycleTarget(const CodeWordPlanEntity& plan, const QDateTime& date) {
    // Recomputed for the month asked about: 2000 a day gives 58000 in February 2024 and 62000 in
    // March.
    if (plan.isAutoTarget()) {
        return plan.dailyTarget * daysInCycle(date, plan.cycleType);
    }
    return plan.cycleTarget;
}

// The padding is what makes text order equal date order; "2024-3-5" would sort after "2024-12-01".
QString CodeWordPlanUtil::dateKey(const QDate& date) {
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

std::optional<QDate> CodeWordPlanUtil::parseDateKey(const QString& key) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const QRegularExpressionMatch m = pattern.match(key);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern alone would let 2023-02-29 through.
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

bool CodeWordPlanUtil::appliesOnDate(const CodeWordPlanEntity& plan, const QDateTime& date) {
    const QString key = dateKey(date.toLocalTime());
    // Both ends are inclusive. The empty end date needs its own test because it sorts before every
    // key.
    return plan.effectiveDate <= key && (plan.endDate.isEmpty() || plan.endDate >= key);
}

std::optional<CodeWordPlanEntity> CodeWordPlanUtil::revisionForDate(const QList<CodeWordPlanEntity>& plans,
                                                                    const QDateTime& date) {
    std::optional<CodeWordPlanEntity> best;
    for (const CodeWordPlanEntity& plan : plans) {
        if (!appliesOnDate(plan, date)) {
            continue;
        }
        // Where records overlap, the later start wins whatever the list order; on a full tie the
        // first one met stays.
        if (!best || plan.effectiveDate > best->effectiveDate ||
            (plan.effectiveDate == best->effectiveDate && plan.revision > best->revision)) {
            best = plan;
        }
    }
    return best;
}

QDateTime CodeWordPlanUtil::now() {
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().nowMs());
}
