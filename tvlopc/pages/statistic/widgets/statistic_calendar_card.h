#pragma once
// The month calendar of the statistics tab: each day's words with a check where the plan's
// daily target was reached, month arrows bounded by January 2023 and the current month, and
// the selected day's sentence underneath. The month is one stop for the keyboard: a list of its
// days where the arrows move the current day (Up and Down by a week, Home and End to the month's
// ends, Page Up and Page Down by a month) and Enter or Space picks it as a click does.
#include "pages/statistic/statistic_page_model.h"

#include <QDate>
#include <QList>
#include <QWidget>
#include <functional>

class QGridLayout;
class QLabel;
class MouseHover;

class StatisticCalendarCard : public QWidget {
public:
    StatisticCalendarCard(std::function<void(int step)> onMonthStep, std::function<void(QDate)> onSelect,
                          QWidget* parent = nullptr);
    // Redraws the focused month from the model.
    void display(const StatisticPageModel& model, const QDate& focusedMonth, const QDate& selectedDay,
              const QString& sentence);
    // The number of grid rows now shown.
    int rowCount() const { return _rows; }

private:
    class MonthGrid;
    void moveCurrent(int key);
    void setCurrent(const QDate& day);
    MouseHover* dayCell(const QDate& day) const;

    std::function<void(int)> _onMonthStep;
    std::function<void(QDate)> _onSelect;
    QLabel* _month;
    MouseHover* _previous;
    MouseHover* _next;
    MonthGrid* _gridView;
    QGridLayout* _grid;
    QList<MouseHover*> _days; // the focused month's days, the first at 0
    const StatisticPageModel* _model = nullptr;
    QDate _focusedMonth;
    QDate _current; // the day the keyboard is on: the month's only Tab stop
    QLabel* _sentence;
    int _rows = 0;
    bool _canPrevious = false;
    bool _canNext = false;
};
