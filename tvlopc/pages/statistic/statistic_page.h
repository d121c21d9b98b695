#pragma once
// The statistics tab: the plan card, the month calendar, today's, yesterday's, this week's
// and this month's totals, the maxima and totals of the whole history, and the charts of
// words and writing time per week or month. It reads the local database only; it builds its
// content while it is the main page's current tab and reloads each time it is opened, after
// a finished sync and (the plan) after a plan change.
#include "event/event_bus.h"
#include "pages/statistic/statistic_page_model.h"

#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>
#include <vector>

class AccountRefreshMixin;
class CodeWordPlanOverviewCard;
class StatisticCalendarCard;
class StatisticChart;
class StatisticRangeCard;
class WritingTimeMetricSelector;
class WritingTimingDetails;
class OverflowTooltipText;
class QLabel;
class QStackedLayout;

class StatisticPage : public QWidget {
public:
    static constexpr int tabIndex = 1;

    explicit StatisticPage(QWidget* parent = nullptr);
    ~StatisticPage() override;

    int currentTab() const { return _currentTab; }
    const StatisticPageModel& model() const { return _model; }
    QDate selectedDay() const { return _selectedDay; }
    QDate focusedMonth() const { return _focusedMonth; }
    const CodeWordPlanSnapshot& snapshot() const { return _snapshot; }
    bool wordChartWeekMode() const { return _wordWeek; }
    bool timeChartWeekMode() const { return _timeWeek; }
    WritingTimeMetric timeMetric() const { return _metric; }
    // The content while the tab is shown; null before it was first shown.
    QWidget* content() const { return _content; }
    // How many loads of each kind have stored their reply (tests and benchmarks wait on it).
    int statisticLoads() const { return _statisticLoads; }
    int planLoads() const { return _planLoads; }

    // The page's own actions (its views call them; tests too).
    void selectDay(const QDate& day);
    void stepMonth(int step);
    void setWordChartWeekMode(bool week);
    void setTimeChartWeekMode(bool week);
    void setTimeMetric(WritingTimeMetric metric);

private:
    void onTabSwitch(int index);
    void recomputeRanges();
    void startStatisticLoad();
    void startPlanLoad();
    QCoro::Task<void> loadStatistics(std::function<bool()> current);
    QCoro::Task<void> loadPlan(std::function<bool()> current);
    void invalidate();
    void rebuild();
    void buildContent();

    StatisticPageModel _model;
    int _currentTab = 0;
    QDate _selectedDay;
    std::optional<StatisticEntity> _selectedRows;
    QDate _focusedMonth;
    bool _wordWeek = true;
    bool _timeWeek = true;
    WritingTimeMetric _metric = WritingTimeMetric::session;
    CodeWordPlanSnapshot _snapshot = CodeWordPlanSnapshot::empty();
    int _statisticLoads = 0;
    int _planLoads = 0;

    AccountRefreshMixin* _mixin = nullptr;
    std::vector<EventSubscription> _subscriptions;
    QStackedLayout* _stack = nullptr;
    QPointer<QWidget> _content;
    CodeWordPlanOverviewCard* _card = nullptr;
    StatisticCalendarCard* _calendar = nullptr;
    QList<StatisticRangeCard*> _rangeCards;
    QLabel* _mostWords = nullptr;
    QLabel* _longestInput = nullptr;
    QLabel* _averageSpeed = nullptr;
    QLabel* _totalWords = nullptr;
    WritingTimingDetails* _totalTiming = nullptr;
    QList<QLabel*> _timeSwitches;
    QList<QLabel*> _wordSwitches;
    WritingTimeMetricSelector* _selector = nullptr;
    StatisticChart* _timeChart = nullptr;
    StatisticChart* _wordChart = nullptr;
};

// One range card ("今日", "昨日", "本周", "本月"): words, timing lines, raw input, speed.
class StatisticRangeCard : public QWidget {
public:
    explicit StatisticRangeCard(const QString& label, QWidget* parent = nullptr);
    void setTotal(const StatisticEntity& total);
    // Every line as shown, top to bottom.
    QStringList lines() const;

private:
    QLabel* _words;
    WritingTimingDetails* _timing;
    QLabel* _input;
    OverflowTooltipText* _speed;
};
