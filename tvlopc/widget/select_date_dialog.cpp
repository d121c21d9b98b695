/*
 * Builds a picker with year, month and day fields and shows it as an overlay. The callbacks share
 * one DateChoice. Picking a year or month goes through clampDay, which keeps the day within the
 * month, so the confirm handler can form a real date.
 */
#include "widget/select_date_dialog.h"

#include "widget/dialog_frame.h"
#include "widget/selector_field.h"

#include <QDate>
#include <QHBoxLayout>
#include <QPointer>
#include <algorithm>
#include <memory>

// Expects a month from 1 to 12; any other number falls into the default and gives 31.
int SelectDateDialog::daysInMonth(int year, int month) {
    switch (month) {
    case 2:
        // 2024 and 2000 give 29, while 2023 and 1900 give 28: a century is a leap year only when
        // 400 divides it.
        return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

namespace {
struct DateChoice {
    int year = 0;
    int month = 1;
    int day = 1;
};

// Both ends are included; a range with from above to gives an empty list.
QStringList numbers(int from, int to) {
    QStringList out;
    for (int i = from; i <= to; ++i) {
        out << QString::number(i);
    }
    return out;
}

QWidget* buildContent(const SelectDateDialog& d) {
    auto choice = std::make_shared<DateChoice>();
    const QDate today = QDate::currentDate();
    const QDate start = d.initialDate.isValid() ? d.initialDate.date() : today;
    choice->year = start.year();
    choice->month = start.month();
    choice->day = start.day();
    const int thisYear = today.year();

    auto onConfirm = d.onConfirm;
    const PickerFrame frame = PickerFrame::build(QStringLiteral("selectDateDialog"), d.title, [choice, onConfirm] {
        if (onConfirm) {
            onConfirm(QDateTime(QDate(choice->year, choice->month, choice->day), QTime(0, 0)));
        }
    });
    QWidget* area = frame.fields->parentWidget();
    auto dayView = std::make_shared<QPointer<SelectorField>>();
    // With 31 January chosen, picking month 2 of 2023 gives min(31, 28) = 28. Going back to
    // January leaves 28, as the earlier day is not remembered.
    const auto clampDay = [choice, dayView] {
        choice->day = std::min(choice->day, SelectDateDialog::daysInMonth(choice->year, choice->month));
        if (*dayView) {
            (*dayView)->update();
        }
    };

    SelectorField::Source year;
    year.text = [choice] { return QString::number(choice->year); };
    year.options = [thisYear] { return numbers(SelectDateDialog::firstYear, thisYear); };
    // The index is the distance from firstYear, so 2000 gives 10. A start year outside the list is
    // still shown as text, but gives -1 and selects no entry.
    year.selected = [choice, thisYear] {
        return choice->year >= SelectDateDialog::firstYear && choice->year <= thisYear
                   ? choice->year - SelectDateDialog::firstYear
                   : -1;
    };
    // A change of year needs the clamp too: 29 February 2024 becomes 28 when 2023 is picked.
    year.onSelected = [choice, clampDay](int i) {
        choice->year = SelectDateDialog::firstYear + i;
        clampDay();
    };
    SelectorField::Source month;
    month.text = [choice] { return QString::number(choice->month); };
    month.options = [] { return numbers(1, 12); };
    month.selected = [choice] { return choice->month - 1; };
    month.onSelected = [choice, clampDay](int i) {
        choice->month = i + 1;
        clampDay();
    };
    SelectorField::Source day;
    day.text = [choice] { return QString::number(choice->day); };
    // Built at each opening, so its length fits the year and month chosen by then.
    day.options = [choice] { return numbers(1, SelectDateDialog::daysInMonth(choice->year, choice->month)); };
    day.selected = [choice] { return choice->day - 1; };
    day.onSelected = [choice](int i) { choice->day = i + 1; };

    auto* yearField = new SelectorField(std::move(year), false, area);
    yearField->setObjectName(QStringLiteral("yearSelector"));
    auto* monthField = new SelectorField(std::move(month), false, area);
    monthField->setObjectName(QStringLiteral("monthSelector"));
    auto* dayField = new SelectorField(std::move(day), false, area);
    dayField->setObjectName(QStringLiteral("daySelector"));
    *dayView = dayField;
    frame.fields->addWidget(yearField, 4);
    frame.fields->addWidget(monthField, 3);
    frame.fields->addWidget(dayField, 3);

    return frame.card;
}
} // namespace

void SelectDateDialog::show() const {
    // The builder's own copy keeps title, date and callback alive after the caller's object is
    // gone.
    const SelectDateDialog copy = *this;
    PickerFrame::show([copy] { return buildContent(copy); });
}
