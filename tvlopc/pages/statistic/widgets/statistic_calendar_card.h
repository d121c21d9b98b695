#pragma once
// The month calendar of the statistics tab: each day's words with a check where the plan's
// daily target was reached, month arrows bounded by January 2023 and the current month, and
// the selected day's sentence underneath.
#include "pages/statistic/statistic_page_model.h"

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
    std::function<void(int)> _onMonthStep;
    std::function<void(QDate)> _onSelect;
    QLabel* _month;
    MouseHover* _previous;
    MouseHover* _next;
    QGridLayout* _grid;
    QLabel* _sentence;
    int _rows = 0;
    bool _canPrevious = false;
    bool _canNext = false;
};
