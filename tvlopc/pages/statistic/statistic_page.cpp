/*
 * Shows writing statistics as a calendar, totals and charts, drawn from a day list, a plan list
 * and a plan snapshot held by the page. Two coroutines read the local data, store it in the model
 * and the snapshot, and then call rebuild(), the one place where stored state becomes visible.
 * User actions take the same path: they change a field and call rebuild(). The widgets are created
 * on the first rebuild() made while the tab is current, and later calls only refill them. A reply
 * is stored only if the page still exists and its account request is still current.
 */
#include "pages/statistic/statistic_page.h"

#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_statistic.h"
#include "event/events.h"
#include "pages/statistic/widgets/code_word_plan_overview_card.h"
#include "pages/statistic/widgets/statistic_calendar_card.h"
#include "pages/statistic/widgets/statistic_chart.h"
#include "pages/statistic/widgets/writing_timing_views.h"
#include "services/plan/code_word_plan_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/account_refresh.h"
#include "widget/choice_group.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

QLabel* statisticLabel(const QString& text, int px, std::function<QColor()> color, bool medium = false) {
    return DialogFrame::themedLabel(text, px, nullptr, std::move(color), medium);
}

// Returns the label rather than the clickable MouseHover around it, because the label is what gets
// restyled. Code that needs the clickable widget reaches it through the label's parentWidget().
QLabel* statisticRangeSwitch(const QString& text, std::function<void()> onTap, QWidget* owner) {
    auto* hover = new MouseHover(owner);
    hover->setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(hover);
    row->setContentsMargins(4, 2, 4, 2);
    auto* label = new QLabel(text, hover);
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    row->addWidget(label);
    hover->setOnTap([onTap](QWidget*, QPoint) { onTap(); });
    return label;
}

// Relies on the list order: index 0 is the week switch and index 1 the month switch. With week
// false, index 0 gives true == false, so it is not current, while index 1 gives false == false and
// is.
void statisticStyleSwitches(const QList<QLabel*>& switches, bool week) {
    for (int i = 0; i < switches.size(); ++i) {
        const bool current = (i == 0) == week;
        QPalette pal = switches[i]->palette();
        pal.setColor(QPalette::WindowText, current ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
        switches[i]->setPalette(pal);
        QFont f = switches[i]->font();
        f.setWeight(current ? QFont::Medium : QFont::Normal);
        switches[i]->setFont(f);
        // The group holds the MouseHover parents, not the labels, so both the lookup and the new
        // current member go through parentWidget().
        if (ChoiceGroup* group = ChoiceGroup::of(switches[i]->parentWidget())) {
            if (current) group->setCurrent(switches[i]->parentWidget());
        }
    }
}

// A titled column of a figure ("单日最多码字" and its value).
QWidget* statisticFigure(const QString& title, QWidget* value) {
    auto* box = new QWidget();
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(statisticLabel(title, 12, &ThemeUtil::subtitleColor));
    column->addWidget(value);
    column->addStretch(1);
    return box;
}

} // namespace

// Builds the card with empty texts and an empty timing total; setTotal() must run before it shows
// figures. The object names tell the three text widgets apart within a card.
StatisticRangeCard::StatisticRangeCard(const QString& label, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(statisticLabel(label, 14, &ThemeUtil::accentColor, true), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout();
    column->setSpacing(4);
    _words = statisticLabel(QString(), 13, &ThemeUtil::titleColor, true);
    _words->setObjectName(QStringLiteral("rangeWords"));
    column->addWidget(_words);
    _timing = new WritingTimingDetails(StatisticEntity(), false);
    column->addWidget(_timing);
    _input = statisticLabel(QString(), 13, &ThemeUtil::titleColor);
    _input->setObjectName(QStringLiteral("rangeInput"));
    column->addWidget(_input);
    // This widget is not made by statisticLabel(), so its font size is set by hand here and its
    // colour by the theme callback below, to match the input line above it.
    _speed = new OverflowTooltipText(QString());
    _speed->setObjectName(QStringLiteral("rangeSpeed"));
    QFont f = _speed->font();
    f.setPixelSize(13);
    _speed->setFont(f);
    ThemeUtil::follow(_speed, [this] {
        QPalette pal = _speed->palette();
        pal.setColor(QPalette::WindowText, ThemeUtil::titleColor());
        _speed->setPalette(pal);
    });
    column->addWidget(_speed);
    row->addLayout(column, 1);
}

// Refreshes all four parts from the same total, so that the words, times and speed on a card
// cannot come from different loads.
void StatisticRangeCard::setTotal(const StatisticEntity& total) {
    _words->setText(StatisticPageModel::wordsLine(total));
    _timing->setTotal(total);
    _input->setText(StatisticPageModel::inputLine(total));
    _speed->setFullText(StatisticPageModel::speedLine(total));
}

// The speed is read back with fullText(), the counterpart of the setFullText() used in setTotal().
// The timing part may add several lines of its own between the words and the input.
QStringList StatisticRangeCard::lines() const {
    return QStringList{_words->text()} + _timing->lines() + QStringList{_input->text(), _speed->fullText()};
}

// The order matters here. The model gets its date and ranges first, because the loads end in
// rebuild(), which reads them. The stack must exist before any rebuild(), and the mixin before the
// loads, which call it at once. The selected day and focused month start at today and its month.
StatisticPage::StatisticPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatisticPage"));
    const QDateTime now = CodeWordPlanUtil::now();
    _model.setToday(now.date());
    _model.recomputeRanges();
    _selectedDay = now.date();
    _focusedMonth = QDate(now.date().year(), now.date().month(), 1);
    _stack = new QStackedLayout(this);
    auto* blank = new QWidget();
    blank->setObjectName(QStringLiteral("statisticBlank"));
    // Must be added first: rebuild() shows the blank page by its index 0 whenever another tab is
    // current.
    _stack->addWidget(blank);

    AccountRefreshMixin::Hooks hooks;
    // These hooks capture a plain this, while the event handlers below hold a QPointer and test it
    // on each call.
    hooks.onAccountRefresh = [this] {
        startStatisticLoad();
        startPlanLoad();
    };
    hooks.onAccountInvalidated = [this] { invalidate(); };
    hooks.rebuild = [this] { rebuild(); };
    hooks.requiresAccountData = true;
    _mixin = new AccountRefreshMixin(this, hooks);

    QPointer<StatisticPage> self = this;
    _subscriptions.push_back(eventBus().on<MainPageTabSwitchEvent>([self](const MainPageTabSwitchEvent& e) {
        if (self) {
            self->onTabSwitch(e.index);
        }
    }));
    // A finished sync may have written new rows, so both loads run again; other sync states are
    // ignored. The ranges are recomputed first, since midnight may have passed since the last
    // time.
    _subscriptions.push_back(eventBus().on<SyncStateUpdateEvent>([self](const SyncStateUpdateEvent& e) {
        if (self && e.status == SyncStatus::finished) {
            self->recomputeRanges();
            self->startStatisticLoad();
            self->startPlanLoad();
        }
    }));
    // A plan change leaves the written words alone, so only the plan data is read again.
    _subscriptions.push_back(eventBus().on<CodeWordPlanUpdatedEvent>([self](const CodeWordPlanUpdatedEvent&) {
        if (self) {
            self->startPlanLoad();
        }
    }));
    // The first loads do not wait for the tab to be opened. Until then their rebuild() only shows
    // the blank page, but the model is already filled when the user arrives.
    startStatisticLoad();
    startPlanLoad();
}

// Drops the event subscriptions before any member is destroyed, as a destructor's body runs ahead
// of its members' destructors.
StatisticPage::~StatisticPage() {
    _subscriptions.clear();
}

// Opening the tab draws what the model already holds at once, and each load draws again when its
// reply arrives. The rebuild() also runs for the other tabs, because that is what puts the blank
// page back. Ranges are renewed before loading so that a page left open overnight does not show
// yesterday as today.
void StatisticPage::onTabSwitch(int index) {
    if (index == tabIndex) {
        recomputeRanges();
        startStatisticLoad();
        startPlanLoad();
    }
    _currentTab = index;
    rebuild();
}

void StatisticPage::recomputeRanges() {
    // "Today" moves with the clock; the selected day and the focused month stay.
    _model.setToday(CodeWordPlanUtil::now().date());
    _model.recomputeRanges();
}

// Does nothing until the account data is ready; the onAccountRefresh hook calls it again later.
// The function returned by accountRequest() travels with the load and tells it afterwards whether
// its reply still counts.
void StatisticPage::startStatisticLoad() {
    if (!_mixin->accountDataReady()) {
        return;
    }
    ErrorZone::spawn(loadStatistics(_mixin->accountRequest(QStringLiteral("_getAllStatisticList"))));
}

void StatisticPage::startPlanLoad() {
    if (!_mixin->accountDataReady()) {
        return;
    }
    ErrorZone::spawn(loadPlan(_mixin->accountRequest(QStringLiteral("_loadCodeWordPlan"))));
}

// The coroutine owns its copy of the check, so it can still be called after the caller has
// returned. Everything read stays in locals until the checks have passed, so a stale or failed
// read leaves the page as it was.
QCoro::Task<void> StatisticPage::loadStatistics(std::function<bool()> current) {
    QPointer<StatisticPage> self = this;
    QList<StatisticEntity> days;
    try {
        const TBStatistic statistics;
        QCoro::Task<QList<StatisticEntity>> reading = statistics.findStatisticListByDayGroup();
        days = co_await std::move(reading);
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return; // a quiet stop: the account changed
    }
    // The page may have been deleted during the wait, so self is tested before any member is
    // touched. If current() is false the reply is dropped, without counting it as a load or
    // redrawing.
    if (!self || !current()) {
        co_return;
    }
    _model.setDays(days);
    if (_selectedDay == _model.today()) {
        _selectedRows = _model.entry(_selectedDay);
    }
    // Counted only after the data is stored, so whoever waits on the counter finds the new days in
    // the model.
    ++_statisticLoads;
    rebuild();
}

// Follows the same steps as loadStatistics(), but for two results. Nothing is stored until both
// have arrived, so the overview card and the daily targets never show plans from different loads.
QCoro::Task<void> StatisticPage::loadPlan(std::function<bool()> current) {
    QPointer<StatisticPage> self = this;
    const CodeWordPlanRepository& repository = CodeWordPlanRepository::instance();
    CodeWordPlanSnapshot snapshot;
    QList<CodeWordPlanEntity> plans;
    try {
        // Both reads run at once; the page stores them together.
        QCoro::Task<CodeWordPlanSnapshot> snapshotRead = repository.loadSnapshot();
        QCoro::Task<QList<CodeWordPlanEntity>> plansRead = repository.findAll();
        snapshot = co_await std::move(snapshotRead);
        plans = co_await std::move(plansRead);
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return;
    }
    if (!self || !current()) {
        co_return;
    }
    _snapshot = snapshot;
    _model.setPlans(plans);
    ++_planLoads;
    rebuild();
}

// Empties the account's data but keeps the view settings: the selected day, focused month, chart
// ranges and metric. It does not redraw; that is left to the separate rebuild hook.
void StatisticPage::invalidate() {
    _model.clear();
    _selectedRows.reset();
    _snapshot = CodeWordPlanSnapshot::empty();
}

// A day outside the selectable range, or the one already selected, changes nothing. Otherwise the
// calendar also turns to that day's month, and the rows come from the loaded model without another
// database read.
void StatisticPage::selectDay(const QDate& day) {
    if (!_model.canSelect(day) || day == _selectedDay) {
        return;
    }
    _selectedDay = day;
    _focusedMonth = QDate(day.year(), day.month(), 1);
    _selectedRows = _model.entry(day);
    rebuild();
}

// At either end of the allowed months neighbourMonth() returns nothing and the calendar stays put.
// The selected day is not moved along with the month.
void StatisticPage::stepMonth(int step) {
    if (const std::optional<QDate> month = _model.neighbourMonth(_focusedMonth, step)) {
        _focusedMonth = *month;
        rebuild();
    }
}

// Although the whole page is rebuilt, only the word chart gets a new series, because the time
// chart's days and values compare equal.
void StatisticPage::setWordChartWeekMode(bool week) {
    _wordWeek = week;
    rebuild();
}

void StatisticPage::setTimeChartWeekMode(bool week) {
    _timeWeek = week;
    rebuild();
}

void StatisticPage::setTimeMetric(WritingTimeMetric metric) {
    _metric = metric;
    rebuild();
}

// Creates the widgets without figures; rebuild() fills them right after. Widgets made without a
// parent get one when they join a layout or the scroll area, so the member pointers do not own
// them and are valid only as long as the scroll area lives.
void StatisticPage::buildContent() {
    auto* scroll = new QScrollArea();
    scroll->setObjectName(QStringLiteral("statisticContent"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget();
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(16);
    _card = new CodeWordPlanOverviewCard(_snapshot);
    column->addWidget(_card);

    auto* columns = new QHBoxLayout();
    columns->setSpacing(16);
    auto* left = new QVBoxLayout();
    left->setSpacing(16);
    auto* right = new QVBoxLayout();
    right->setSpacing(16);
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    column->addLayout(columns);
    column->addStretch(1);

    // Left: calendar, range cards, maxima, totals.
    auto* calendarPanel = new ContainerPanel(10);
    auto* calendarBox = new QVBoxLayout(calendarPanel);
    calendarBox->setContentsMargins(0, 0, 0, 0);
    _calendar = new StatisticCalendarCard([this](int step) { stepMonth(step); }, [this](QDate d) { selectDay(d); });
    calendarBox->addWidget(_calendar);
    left->addWidget(calendarPanel);
    // The order is a contract with rebuild(), which pairs its totals with these cards by index.
    // Moving an entry here without moving its total there would put figures under the wrong label.
    const QList<QPair<QString, QString>> ranges{{QStringLiteral("今日"), QStringLiteral("todayCard")},
                                                {QStringLiteral("昨日"), QStringLiteral("yesterdayCard")},
                                                {QStringLiteral("本周"), QStringLiteral("weekCard")},
                                                {QStringLiteral("本月"), QStringLiteral("monthCard")}};
    _rangeCards.clear();
    // Lays the four cards out two to a row: pair 0 takes entries 0 and 1, pair 1 takes entries 2
    // and 3.
    for (int pair = 0; pair < 2; ++pair) {
        auto* row = new QHBoxLayout();
        row->setSpacing(16);
        for (int i = pair * 2; i < pair * 2 + 2; ++i) {
            auto* panel = new ContainerPanel(10);
            auto* box = new QVBoxLayout(panel);
            box->setContentsMargins(0, 0, 0, 0);
            auto* card = new StatisticRangeCard(ranges[i].first);
            card->setObjectName(ranges[i].second);
            box->addWidget(card);
            _rangeCards.append(card);
            row->addWidget(panel, 1);
        }
        left->addLayout(row);
    }
    auto* maxima = new ContainerPanel(10);
    maxima->setObjectName(QStringLiteral("maximaCard"));
    auto* maximaRow = new QHBoxLayout(maxima);
    maximaRow->setContentsMargins(16, 14, 16, 14);
    _mostWords = statisticLabel(QString(), 16, &ThemeUtil::titleColor, true);
    _mostWords->setObjectName(QStringLiteral("mostWords"));
    _longestInput = statisticLabel(QString(), 16, &ThemeUtil::titleColor, true);
    _longestInput->setObjectName(QStringLiteral("longestInput"));
    _averageSpeed = statisticLabel(QString(), 16, &ThemeUtil::titleColor, true);
    _averageSpeed->setObjectName(QStringLiteral("averageSpeed"));
    maximaRow->addWidget(statisticFigure(QStringLiteral("单日最多码字"), _mostWords), 1);
    maximaRow->addWidget(statisticFigure(QStringLiteral("单日最长输入"), _longestInput), 1);
    maximaRow->addWidget(statisticFigure(QStringLiteral("平均码字速度"), _averageSpeed), 1);
    left->addWidget(maxima);
    auto* totals = new ContainerPanel(10);
    totals->setObjectName(QStringLiteral("totalsCard"));
    auto* totalsRow = new QHBoxLayout(totals);
    totalsRow->setContentsMargins(16, 14, 16, 14);
    _totalWords = statisticLabel(QString(), 16, &ThemeUtil::titleColor, true);
    _totalWords->setObjectName(QStringLiteral("totalWords"));
    _totalTiming = new WritingTimingDetails(StatisticEntity(), true);
    _totalTiming->setObjectName(QStringLiteral("totalTiming"));
    totalsRow->addWidget(statisticFigure(QStringLiteral("累计总码字"), _totalWords), 1);
    totalsRow->addWidget(statisticFigure(QStringLiteral("累计时长"), _totalTiming), 1);
    left->addWidget(totals);
    left->addStretch(1);

    // Right: time chart, word chart.
    auto chartPanel = [this](const QString& title, QList<QLabel*>& switches, std::function<void(bool)> setWeek,
                             QWidget* middle, StatisticChart* chart) {
        auto* panel = new ContainerPanel(10);
        auto* box = new QVBoxLayout(panel);
        box->setContentsMargins(16, 14, 16, 14);
        box->setSpacing(10);
        auto* head = new QHBoxLayout();
        head->addWidget(statisticLabel(title, 15, &ThemeUtil::titleColor, true));
        head->addStretch(1);
        // The list is the page's own member passed by reference. Clearing it first keeps labels of
        // an earlier build from staying in front of the new ones.
        switches.clear();
        auto* rangeTabs = new QWidget(panel);
        rangeTabs->setObjectName(chart->objectName() + QStringLiteral("Range"));
        auto* rangeRow = new QHBoxLayout(rangeTabs);
        rangeRow->setContentsMargins(0, 0, 0, 0);
        rangeRow->setSpacing(head->spacing());
        auto* group = new ChoiceGroup(rangeTabs, ChoiceGroup::Kind::tabs);
        // Week goes first, as statisticStyleSwitches() expects. setWeek is captured by value
        // because the taps come long after this lambda and its parameter are gone.
        switches << statisticRangeSwitch(QStringLiteral("本周"), [setWeek] { setWeek(true); }, rangeTabs)
                 << statisticRangeSwitch(QStringLiteral("本月"), [setWeek] { setWeek(false); }, rangeTabs);
        for (QLabel* s : switches) {
            rangeRow->addWidget(s->parentWidget());
            group->add(s->parentWidget());
        }
        head->addWidget(rangeTabs);
        box->addLayout(head);
        // The time chart has a metric selector and notes here; the word chart passes null and has
        // nothing between head and chart.
        if (middle) {
            box->addWidget(middle);
        }
        box->addWidget(chart);
        return panel;
    };
    auto* timeMiddle = new QWidget();
    auto* timeBox = new QVBoxLayout(timeMiddle);
    timeBox->setContentsMargins(0, 0, 0, 0);
    timeBox->setSpacing(6);
    _selector = new WritingTimeMetricSelector(_metric, [this](WritingTimeMetric m) { setTimeMetric(m); });
    timeBox->addWidget(_selector);
    auto* explain = statisticLabel(
        QStringLiteral("码字时长 = 专注 + 摸鱼。正文连续 3 分钟无操作后，超出部分计为摸鱼；切后台、失焦或离开正文工作区暂停。"
                       "仅统计新版客户端产生的记录，历史数据不补算，多设备分别累计。速度仍按原输入时长计算。"),
        11, &ThemeUtil::mutedTextColor);
    explain->setWordWrap(true);
    timeBox->addWidget(explain);
    timeBox->addWidget(statisticLabel(QStringLiteral("空白日期表示未采集，混合日期仅汇总新版时长。"), 11,
                                      &ThemeUtil::mutedTextColor));
    // Both charts are created before the panels, since chartPanel() uses the chart it is given for
    // the object name and the layout.
    _timeChart = new StatisticChart(StatisticChartSeries::Kind::line);
    _wordChart = new StatisticChart(StatisticChartSeries::Kind::bars);
    auto* timePanel = chartPanel(QStringLiteral("时长统计"), _timeSwitches,
                                 [this](bool week) { setTimeChartWeekMode(week); }, timeMiddle, _timeChart);
    timePanel->setObjectName(QStringLiteral("timeCard"));
    right->addWidget(timePanel);
    auto* wordPanel = chartPanel(QStringLiteral("字数统计"), _wordSwitches,
                                 [this](bool week) { setWordChartWeekMode(week); }, nullptr, _wordChart);
    wordPanel->setObjectName(QStringLiteral("wordCard"));
    right->addWidget(wordPanel);
    right->addStretch(1);

    scroll->setWidget(body);
    _content = scroll;
    // The switches' colours are written into their palettes, so they must be set again when the
    // theme changes. The callback reads the week flags when it runs, not the values they had when
    // it was registered.
    ThemeUtil::follow(scroll, [this] {
        statisticStyleSwitches(_timeSwitches, _timeWeek);
        statisticStyleSwitches(_wordSwitches, _wordWeek);
    });
    _stack->addWidget(scroll);
}

// Brings every visible widget in line with the model and view state. While another tab is current
// it stops at the blank page, so loads and actions cost no widget work; the built content is kept
// for the next visit.
void StatisticPage::rebuild() {
    if (_currentTab != tabIndex) {
        _stack->setCurrentIndex(0);
        return;
    }
    // _content is a QPointer, so it turns null if the scroll area is deleted, and the widgets are
    // then built anew instead of being used after deletion.
    if (!_content) {
        buildContent();
    }
    _stack->setCurrentWidget(_content);

    _card->setSnapshot(_snapshot);
    _calendar->display(_model, _focusedMonth, _selectedDay, _model.sentence(_selectedDay, _selectedRows));
    // Same order as the range cards: today, yesterday, week, month.
    const QList<StatisticEntity> totals{_model.total(_model.today()), _model.total(_model.yesterday()),
                                        _model.rangeTotal(_model.weekDays()), _model.rangeTotal(_model.monthDays())};
    for (int i = 0; i < _rangeCards.size(); ++i) {
        _rangeCards[i]->setTotal(totals[i]);
    }
    // Speed and totals come from one sum over the whole history, so the speed is not a mean of the
    // daily speeds. The two maxima are looked up separately and may belong to different days.
    const StatisticEntity history = _model.historyTotal();
    _mostWords->setText(QString::number(_model.mostWordsDay().inputWordCount) + QStringLiteral(" 字"));
    _longestInput->setText(StatisticPageModel::hoursMinutes(_model.longestInputDay().inputSeconds));
    _averageSpeed->setText(QString::number(WritingStatisticSummary::speed(history)) + QStringLiteral(" 字 / 时"));
    _totalWords->setText(QString::number(history.inputWordCount) + QStringLiteral(" 字"));
    _totalTiming->setTotal(history);

    statisticStyleSwitches(_timeSwitches, _timeWeek);
    statisticStyleSwitches(_wordSwitches, _wordWeek);
    _selector->setCurrent(_metric);

    const QList<QDate>& timeDays = _timeWeek ? _model.weekDays() : _model.monthDays();
    StatisticChartSeries time;
    time.kind = StatisticChartSeries::Kind::line;
    time.days = timeDays;
    time.values = _model.lineValues(timeDays, _metric);
    time.maxY = StatisticPageModel::lineCapHours;
    time.labelStep = 1;
    time.labelSuffix = QStringLiteral("h");
    time.weekMode = _timeWeek;
    // An unchanged series is not set again. weekMode needs no comparison of its own, because the
    // same flag also picks the day list.
    if (time.values != _timeChart->series().values || time.days != _timeChart->series().days) {
        _timeChart->setSeries(time);
    }
    const QList<QDate>& wordDays = _wordWeek ? _model.weekDays() : _model.monthDays();
    StatisticChartSeries words;
    words.kind = StatisticChartSeries::Kind::bars;
    words.days = wordDays;
    // Bar values are plain numbers, while the series type shared with the line chart also allows
    // gaps, so they are converted one by one.
    for (double v : _model.barValues(wordDays)) {
        words.values.append(v);
    }
    // The axis ends at the same cap that barValues() applies, so no bar can rise above it.
    words.maxY = double(StatisticPageModel::barCap);
    words.labelStep = 2000;
    words.labelDivisor = 1000;
    words.labelSuffix = QStringLiteral("k");
    words.weekMode = _wordWeek;
    if (words.values != _wordChart->series().values || words.days != _wordChart->series().days) {
        _wordChart->setSeries(words);
    }
}
