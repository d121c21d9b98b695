#pragma once
// What the statistics tab shows, computed from the per-day totals and the plan revisions:
// range totals, maxima, the calendar's days and sentence, and the chart values. Plain data,
// no widgets: the page and its tests read the same figures.
#include "data/local/mapper/writer/writing_statistic_summary.h"
#include "entity/plan/code_word_plan_entity.h"
#include "services/plan/code_word_plan_repository.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <optional>

class StatisticPageModel {
public:
    // The first day the calendar offers.
    static inline const QDate firstSelectableDay{2023, 1, 1};
    static constexpr qint64 barCap = 12000;
    static constexpr double lineCapHours = 6;

    // Pinned "today" and the week and month days derived from it.
    void setToday(const QDate& today);
    QDate today() const { return _today; }
    // The calendar day before today (never "now − 24 h", which misses on a DST change).
    QDate yesterday() const { return _today.addDays(-1); }
    // Recomputes the week and month days from today.
    void recomputeRanges();
    const QList<QDate>& weekDays() const { return _weekDays; }
    const QList<QDate>& monthDays() const { return _monthDays; }

    // Replaces the day map with the totals (each with its day set), ascending.
    void setDays(const QList<StatisticEntity>& days);
    void setPlans(const QList<CodeWordPlanEntity>& plans) { _plans = plans; }
    void clear();
    const QList<StatisticEntity>& days() const { return _days; }
    const QList<CodeWordPlanEntity>& plans() const { return _plans; }

    // A day's total; none when the day has no rows.
    std::optional<StatisticEntity> entry(const QDate& day) const;
    // A day's total, or a fresh empty one.
    StatisticEntity total(const QDate& day) const;
    StatisticEntity rangeTotal(const QList<QDate>& days) const;
    StatisticEntity historyTotal() const;
    // The earliest day with the most words / the longest raw input; an empty total without.
    StatisticEntity mostWordsDay() const;
    StatisticEntity longestInputDay() const;
    // "H 时 M 分".
    static QString hoursMinutes(qint64 seconds);
    // "字数: …", the timing lines are WritingTimingDetails', "原输入: …", "速度: …".
    static QString wordsLine(const StatisticEntity& total);
    static QString inputLine(const StatisticEntity& total);
    static QString speedLine(const StatisticEntity& total);

    // The plan revision in force on the day.
    std::optional<CodeWordPlanEntity> planFor(const QDate& day) const;
    // The word count a calendar cell shows: negative totals read 0.
    qint64 cellWords(const QDate& day) const;
    // A plan applied and its daily target was reached.
    bool reachedTarget(const QDate& day) const;
    // "【2024年3月5日】…" for the selected day and the rows taken when it was selected.
    QString sentence(const QDate& day, const std::optional<StatisticEntity>& rows) const;

    // Calendar: the cells of a month, row by row from Monday; none for the blank cells.
    static QList<std::optional<QDate>> monthCells(int year, int month);
    bool canSelect(const QDate& day) const;
    bool canGoPreviousMonth(const QDate& focusedMonth) const;
    bool canGoNextMonth(const QDate& focusedMonth) const;
    // The first day of the neighbouring month when it lies inside the offered months.
    std::optional<QDate> neighbourMonth(const QDate& focusedMonth, int step) const;

    // Chart values per day of the range: bar heights in words, line points in hours (none
    // for a gap or a day after today).
    QList<double> barValues(const QList<QDate>& days) const;
    QList<std::optional<double>> lineValues(const QList<QDate>& days, WritingTimeMetric metric) const;

private:
    QDate _today;
    QList<QDate> _weekDays;
    QList<QDate> _monthDays;
    QList<StatisticEntity> _days; // ascending
    QHash<QDate, qsizetype> _index;
    QList<CodeWordPlanEntity> _plans;
};
