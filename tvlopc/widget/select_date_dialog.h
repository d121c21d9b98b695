#pragma once
// Picks a year (1990 to this year), a month and a day; confirms the local date at midnight.
// A mask click or Escape closes it without a result.
#include <QDateTime>
#include <QString>
#include <functional>

class SelectDateDialog {
public:
    QString title;
    QDateTime initialDate;
    std::function<void(const QDateTime&)> onConfirm;

    void show() const;

    static constexpr int firstYear = 1990;
    static int daysInMonth(int year, int month);
};
