#include "widget/select_date_dialog.h"

#include "platform/overlay/overlay_manager.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/selector_field.h"

#include <QDate>
#include <QHBoxLayout>
#include <QPointer>
#include <algorithm>
#include <memory>

int SelectDateDialog::daysInMonth(int year, int month) {
    switch (month) {
    case 2:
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

    auto* card = new DialogCard(350);
    card->setObjectName(QStringLiteral("selectDateDialog"));
    card->column()->addWidget(DialogFrame::topBar(d.title, [] { OverlayManager::instance().close(); }));

    auto* area = new QWidget;
    area->setFixedHeight(50);
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto dayView = std::make_shared<QPointer<SelectorField>>();
    const auto clampDay = [choice, dayView] {
        choice->day = std::min(choice->day, SelectDateDialog::daysInMonth(choice->year, choice->month));
        if (*dayView) {
            (*dayView)->update();
        }
    };

    SelectorField::Source year;
    year.text = [choice] { return QString::number(choice->year); };
    year.options = [thisYear] { return numbers(SelectDateDialog::firstYear, thisYear); };
    year.selected = [choice, thisYear] {
        return choice->year >= SelectDateDialog::firstYear && choice->year <= thisYear
                   ? choice->year - SelectDateDialog::firstYear
                   : -1;
    };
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
    row->addWidget(yearField, 4);
    row->addWidget(monthField, 3);
    row->addWidget(dayField, 3);
    card->column()->addWidget(DialogFrame::contentArea(area));

    auto onConfirm = d.onConfirm;
    auto* cancel = DialogFrame::cancelButton(QStringLiteral("取消"), [] { OverlayManager::instance().close(); });
    auto* confirm = DialogFrame::confirmButton(QStringLiteral("确定"), [choice, onConfirm] {
        const QDateTime chosen(QDate(choice->year, choice->month, choice->day), QTime(0, 0));
        OverlayManager::instance().close({}, [onConfirm, chosen] {
            if (onConfirm) {
                onConfirm(chosen);
            }
        });
    });
    card->column()->addWidget(DialogFrame::bottomBar({cancel, confirm}));
    return card;
}
} // namespace

void SelectDateDialog::show() const {
    OverlayOptions o;
    o.maskColor = ThemeUtil::dialogMaskColor();
    const SelectDateDialog copy = *this;
    OverlayManager::instance().show([copy] { return buildContent(copy); }, std::move(o));
}
