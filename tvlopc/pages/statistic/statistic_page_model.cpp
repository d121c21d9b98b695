/*
 * Turns the loaded days and plans into the figures, texts and chart values that the page shows,
 * without reading any data itself. Single days are found through an index from date to list
 * position, while the history figures walk the whole list. Today's date is handed in from outside;
 * it bounds the selectable days and months and cuts off the charts. After it changes, the ranges
 * must be recomputed before they are used.
 */
#include "pages/statistic/statistic_page_model.h"

#include "services/plan/code_word_plan_util.h"
#include "utils/time_util.h"

#include <algorithm>
#include <cmath>

void StatisticPageModel::setToday(const QDate& today) {
    _today = today;
}

void StatisticPageModel::recomputeRanges() {
    _weekDays = TimeUtil::daysInWeek(_today);
    _monthDays = TimeUtil::daysInMonth(_today);
}

// Each entry must have its day set, as value() throws on an empty one. If a day came twice,
// lookups would find the later entry while the history total added both.
void StatisticPageModel::setDays(const QList<StatisticEntity>& days) {
    _days = days;
    _index.clear();
    _index.reserve(days.size());
    for (qsizetype i = 0; i < _days.size(); ++i) {
        _index.insert(_days[i].day.value(), i);
    }
}

// List and index are emptied together, since the index holds positions in the list. Today and the
// ranges stay, as they do not depend on the account.
void StatisticPageModel::clear() {
    _days.clear();
    _index.clear();
    _plans.clear();
}

// An empty result means that the day has no entry, which sentence() words differently from an
// entry with zero words. total() drops that difference.
std::optional<StatisticEntity> StatisticPageModel::entry(const QDate& day) const {
    auto it = _index.constFind(day);
    if (it == _index.constEnd()) {
        return std::nullopt;
    }
    return _days[*it];
}

StatisticEntity StatisticPageModel::total(const QDate& day) const {
    return entry(day).value_or(StatisticEntity());
}

StatisticEntity StatisticPageModel::rangeTotal(const QList<QDate>& days) const {
    StatisticEntity sum;
    for (const QDate& day : days) {
        auto it = _index.constFind(day);
        if (it != _index.constEnd()) {
            WritingStatisticSummary::add(sum, _days[*it]);
        }
    }
    return sum;
}

StatisticEntity StatisticPageModel::historyTotal() const {
    StatisticEntity sum;
    for (const StatisticEntity& day : _days) {
        WritingStatisticSummary::add(sum, day);
    }
    return sum;
}

// Only a strictly larger count replaces the kept day, so with 800, 1200 and 1200 words the first
// 1200 wins. An empty history gives a default entity.
StatisticEntity StatisticPageModel::mostWordsDay() const {
    StatisticEntity kept;
    for (const StatisticEntity& day : _days) {
        if (day.inputWordCount > kept.inputWordCount) {
            kept = day;
        }
    }
    return kept;
}

StatisticEntity StatisticPageModel::longestInputDay() const {
    StatisticEntity kept;
    for (const StatisticEntity& day : _days) {
        if (day.inputSeconds > kept.inputSeconds) {
            kept = day;
        }
    }
    return kept;
}

// Leftover seconds are dropped, not rounded: 3725 gives 1 hour and 125 / 60 = 2 minutes.
QString StatisticPageModel::hoursMinutes(qint64 seconds) {
    return QString::number(seconds / 3600) + QStringLiteral(" 时 ") + QString::number((seconds % 3600) / 60) +
           QStringLiteral(" 分");
}

QString StatisticPageModel::wordsLine(const StatisticEntity& total) {
    return QStringLiteral("字数: ") + QString::number(total.inputWordCount) + QStringLiteral(" 字");
}

QString StatisticPageModel::inputLine(const StatisticEntity& total) {
    return QStringLiteral("原输入: ") + TimeUtil::secondsToFormattedString(total.inputSeconds);
}

QString StatisticPageModel::speedLine(const StatisticEntity& total) {
    return QStringLiteral("速度: ") + QString::number(WritingStatisticSummary::speed(total)) +
           QStringLiteral(" 字 / 时");
}

std::optional<CodeWordPlanEntity> StatisticPageModel::planFor(const QDate& day) const {
    return CodeWordPlanUtil::revisionForDate(_plans, day.startOfDay());
}

// A negative count is raised to 0 for the cells, bars and target check; the totals add the stored
// value unchanged.
qint64 StatisticPageModel::cellWords(const QDate& day) const {
    auto it = _index.constFind(day);
    return it == _index.constEnd() ? 0 : std::max<qint64>(_days[*it].inputWordCount, 0);
}

bool StatisticPageModel::reachedTarget(const QDate& day) const {
    const std::optional<CodeWordPlanEntity> plan = planFor(day);
    return plan && cellWords(day) >= plan->dailyTarget;
}

// The rows come from the caller and are not looked up here, so the text follows the page's stored
// selection. With a plan but no rows, the text still names the target, at 0 %.
QString StatisticPageModel::sentence(const QDate& day, const std::optional<StatisticEntity>& rows) const {
    QString text = QStringLiteral("【%1年%2月%3日】").arg(day.year()).arg(day.month()).arg(day.day());
    const std::optional<CodeWordPlanEntity> plan = planFor(day);
    QString planText;
    if (plan) {
        const qint64 words = rows ? rows->inputWordCount : 0;
        // Rounded down, so 1999 of 2000 words is 99 % and not yet 100. It may pass 100: 2500 of
        // 2000 gives 125. A target of 0 gives 0 instead of dividing by it.
        const qint64 percent =
            plan->dailyTarget > 0 ? qint64(std::floor(double(words) / double(plan->dailyTarget) * 100.0)) : 0;
        planText = QStringLiteral("，目标") + QString::number(plan->dailyTarget) + QStringLiteral("字，完成") +
                   QString::number(percent) + QStringLiteral("%");
    }
    if (!rows) {
        return text + (plan ? QStringLiteral("尚未码字") + planText : QStringLiteral("尚未码字，加油哦~"));
    }
    return text + QStringLiteral("码字") + QString::number(rows->inputWordCount) + QStringLiteral("字，") +
           WritingStatisticSummary::detail(*rows) + planText;
}

// Weeks start on Monday, and empty cells pad both ends to whole weeks. A 31-day month starting on
// Wednesday has 2 blanks, and (2 + 31 + 6) / 7 gives 5 rows.
QList<std::optional<QDate>> StatisticPageModel::monthCells(int year, int month) {
    const QDate first(year, month, 1);
    const int blanks = first.dayOfWeek() - 1;
    const int days = first.daysInMonth();
    const int rows = (blanks + days + 6) / 7;
    QList<std::optional<QDate>> cells(rows * 7);
    for (int d = 0; d < days; ++d) {
        cells[blanks + d] = first.addDays(d);
    }
    return cells;
}

bool StatisticPageModel::canSelect(const QDate& day) const {
    return day >= firstSelectableDay && day <= _today;
}

bool StatisticPageModel::canGoPreviousMonth(const QDate& focusedMonth) const {
    return QDate(focusedMonth.year(), focusedMonth.month(), 1) > firstSelectableDay;
}

bool StatisticPageModel::canGoNextMonth(const QDate& focusedMonth) const {
    return QDate(focusedMonth.year(), focusedMonth.month(), 1) < QDate(_today.year(), _today.month(), 1);
}

// Starts from the first of the month, because addMonths() would shorten a day such as the 31st.
// The current month is the last one allowed.
std::optional<QDate> StatisticPageModel::neighbourMonth(const QDate& focusedMonth, int step) const {
    const QDate next = QDate(focusedMonth.year(), focusedMonth.month(), 1).addMonths(step);
    if (next < firstSelectableDay || next > QDate(_today.year(), _today.month(), 1)) {
        return std::nullopt;
    }
    return next;
}

// Returns one value per given day, in order. Days after today are 0 even if they have an entry.
QList<double> StatisticPageModel::barValues(const QList<QDate>& days) const {
    QList<double> values;
    values.reserve(days.size());
    for (const QDate& day : days) {
        values.append(day > _today ? 0.0 : double(std::min(cellWords(day), barCap)));
    }
    return values;
}

// Unlike the bars, a future day or one without a value for the metric stays empty instead of
// becoming 0. Seconds become hours, so 5400 gives 1.5, limited to the cap the page uses as the
// axis top.
QList<std::optional<double>> StatisticPageModel::lineValues(const QList<QDate>& days, WritingTimeMetric metric) const {
    QList<std::optional<double>> values;
    values.reserve(days.size());
    for (const QDate& day : days) {
        if (day > _today) {
            values.append(std::nullopt);
            continue;
        }
        const std::optional<qint64> seconds = WritingTimeMetricValue::seconds(metric, entry(day));
        if (!seconds) {
            values.append(std::nullopt);
            continue;
        }
        values.append(std::clamp(double(*seconds) / 3600.0, 0.0, lineCapHours));
    }
    return values;
}
