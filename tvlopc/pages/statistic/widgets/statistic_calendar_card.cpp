/*
 * Shows one month as a grid of day cells between two month arrows and a sentence about the picked
 * day. The constructor builds the frame once, and display() then throws away the old cells and
 * builds new ones from the model. Clicks go straight to the two callbacks, while keys that a cell
 * leaves unhandled rise to the grid and reach moveCurrent(), which either shifts the focus inside
 * the month or asks for another month. The day the keyboard is on, _current, is kept apart from
 * the picked day and survives a redraw. Keys across a month's edge need the month callback to call
 * display() before it returns.
 */
#include "pages/statistic/widgets/statistic_calendar_card.h"

#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/press_control.h"
#include "widget/svg_asset_widget.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

// The days' list: the keys a day cell leaves unanswered come here.
class StatisticCalendarCard::MonthGrid : public QWidget {
public:
    explicit MonthGrid(std::function<void(int key)> onMove) : _onMove(std::move(onMove)) {}

protected:
    void keyPressEvent(QKeyEvent* e) override {
        // Arrow keys may carry the keypad modifier, so it is masked out before the test. With
        // Ctrl, Shift or Alt held the key is not taken as a move.
        if ((e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            switch (e->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Up:
            case Qt::Key_Down:
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_PageUp:
            case Qt::Key_PageDown:
                _onMove(e->key());
                e->accept();
                return;
            default:
                break;
            }
        }
        // The base class ignores the key, so it travels on to the parent widget.
        QWidget::keyPressEvent(e);
    }

private:
    std::function<void(int)> _onMove;
};

namespace {
// The flag is passed by address and read at each paint and tap, so the arrow follows display()
// without being rebuilt. The bool must therefore outlive the arrow's use; here it is a member of
// the card that owns the arrow.
MouseHover* calendarArrow(const QString& asset, const bool* enabled, std::function<void()> onTap) {
    auto* arrow = new MouseHover();
    arrow->setFixedContentSize(QSize(28, 28));
    arrow->setPainter([asset, enabled](QPainter& p, const QRect& r, bool hovering) {
        if (hovering && *enabled) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(ThemeUtil::pageBgColor());
            p.drawEllipse(QRectF(r));
        }
        const QColor color = *enabled ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
        // Rendered for the device's pixel ratio, so the 14 px icon stays sharp on a scaled screen.
        // In a 28 px square its corner lands at 7, 7.
        const QImage icon = SvgAssetWidget::render(asset, QSizeF(14, 14), color, p.device()->devicePixelRatioF());
        p.drawImage(QPointF((r.width() - 14) / 2.0, (r.height() - 14) / 2.0), icon);
    });
    arrow->setOnTap([enabled, onTap](QWidget*, QPoint) {
        if (*enabled) {
            onTap();
        }
    });
    return arrow;
}
} // namespace

StatisticCalendarCard::StatisticCalendarCard(std::function<void(int)> onMonthStep, std::function<void(QDate)> onSelect,
                                             QWidget* parent)
    : QWidget(parent), _onMonthStep(std::move(onMonthStep)) {
    // A picked day is the keyboard's day too, so the focus stays on it when the month is redrawn.
    _onSelect = [this, select = std::move(onSelect)](QDate day) {
        // Set before the callback runs: if that calls display(), the new day is already in
        // _current and keeps the focus.
        _current = day;
        select(day);
    };
    setObjectName(QStringLiteral("statisticCalendar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 14, 16, 14);
    column->setSpacing(8);
    auto* header = new QHBoxLayout();
    _previous = calendarArrow(QStringLiteral("assets/svgs/chevron_left.svg"), &_canPrevious, [this] { _onMonthStep(-1); });
    _previous->setObjectName(QStringLiteral("previousMonth"));
    _previous->setAccessibleName(QStringLiteral("上个月"));
    _next = calendarArrow(QStringLiteral("assets/svgs/chevron_right.svg"), &_canNext, [this] { _onMonthStep(1); });
    _next->setObjectName(QStringLiteral("nextMonth"));
    _next->setAccessibleName(QStringLiteral("下个月"));
    _month = DialogFrame::themedLabel(QString(), 15, nullptr, &ThemeUtil::titleColor, true);
    _month->setObjectName(QStringLiteral("monthTitle"));
    _month->setAlignment(Qt::AlignCenter);
    header->addWidget(_previous);
    // The title takes all spare width, which holds the arrows at the two edges.
    header->addWidget(_month, 1);
    header->addWidget(_next);
    column->addLayout(header);
    auto* weekdays = new QHBoxLayout();
    weekdays->setSpacing(0);
    // The week starts on Monday here, and display() puts cell i in column i % 7, so the list from
    // monthCells() has to start on a Monday too. Equal stretch and no spacing give the seven names
    // the same width.
    for (const char* name : {"周一", "周二", "周三", "周四", "周五", "周六", "周日"}) {
        auto* label = DialogFrame::themedLabel(QString::fromUtf8(name), 12, nullptr, &ThemeUtil::subtitleColor);
        label->setAlignment(Qt::AlignCenter);
        weekdays->addWidget(label, 1);
    }
    column->addLayout(weekdays);
    _gridView = new MonthGrid([this](int key) { moveCurrent(key); });
    _gridView->setObjectName(QStringLiteral("calendarDays"));
    PressControl::setDeclaredRole(_gridView, QAccessible::List);
    // The layout sits on the grid widget, which makes the cells its children. Both the rise of
    // unhandled keys and the focus test in display() rest on that.
    _grid = new QGridLayout(_gridView);
    _grid->setContentsMargins(0, 0, 0, 0);
    _grid->setSpacing(2);
    column->addWidget(_gridView);
    _sentence = DialogFrame::themedLabel(QString(), 13, nullptr, &ThemeUtil::titleColor);
    _sentence->setObjectName(QStringLiteral("daySentence"));
    _sentence->setWordWrap(true);
    _sentence->setMargin(10);
    _sentence->setAutoFillBackground(true);
    // The colour is set on a copy of the label's own palette, so its other roles, such as the text
    // colour, are kept.
    ThemeUtil::follow(_sentence, [this] {
        QPalette pal = _sentence->palette();
        pal.setColor(QPalette::Window, ThemeUtil::pageBgColor());
        _sentence->setPalette(pal);
    });
    column->addWidget(_sentence);
}

void StatisticCalendarCard::display(const StatisticPageModel& model, const QDate& focusedMonth, const QDate& selectedDay,
                                 const QString& sentence) {
    _month->setText(QStringLiteral("%1年%2月").arg(focusedMonth.year()).arg(focusedMonth.month()));
    _canPrevious = model.canGoPreviousMonth(focusedMonth);
    _canNext = model.canGoNextMonth(focusedMonth);
    _previous->setEnabled(_canPrevious);
    _next->setEnabled(_canNext);
    _previous->setCursor(_canPrevious ? Qt::PointingHandCursor : Qt::ArrowCursor);
    _next->setCursor(_canNext ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // The painters read the flags through a pointer and cannot notice a change, so a repaint is
    // asked for.
    _previous->update();
    _next->update();
    _sentence->setText(sentence);

    // Only the address is kept, for moveCurrent() to ask which days can be picked. The model must
    // stay alive until the next display() or as long as keys can arrive.
    _model = &model;
    // Stored as the first of the month whatever day came in, since moveCurrent() uses it as the
    // month's lower end.
    _focusedMonth = QDate(focusedMonth.year(), focusedMonth.month(), 1);
    _gridView->setAccessibleName(_month->text());
    const QWidget* focused = QApplication::focusWidget();
    // Read before the old cells are hidden below, because hiding the focused cell would take the
    // focus away and the answer would be lost.
    const bool hadFocus = focused && _gridView->isAncestorOf(focused);
    // The keyboard's day stays while its month is shown; else the picked day, else the month's first
    // day that can be picked.
    const auto inMonth = [this](const QDate& d) {
        return d.isValid() && d.year() == _focusedMonth.year() && d.month() == _focusedMonth.month();
    };
    // With the 10th picked and the keyboard on the 12th, a redraw of the same month stays on the
    // 12th. Turning to a month that holds neither day ends on its first pickable day.
    if (!inMonth(_current) || !model.canSelect(_current)) {
        _current = inMonth(selectedDay) && model.canSelect(selectedDay) ? selectedDay : QDate();
        // If no day of the month can be picked, _current stays invalid: no cell becomes a Tab stop
        // and moveCurrent() returns at once.
        for (QDate d = _focusedMonth; !_current.isValid() && inMonth(d); d = d.addDays(1)) {
            if (model.canSelect(d)) _current = d;
        }
    }

    // A tapped cell may be on the stack: let it go after the event, once the focus is on its heir.
    QList<QWidget*> old;
    // takeAt() hands over the layout item, which is deleted here, but the cell itself remains a
    // child of the grid until the end of display().
    while (QLayoutItem* item = _grid->takeAt(0)) {
        if (QWidget* w = item->widget()) old << w;
        delete item;
    }
    _days.clear();
    const QList<std::optional<QDate>> cells = StatisticPageModel::monthCells(focusedMonth.year(), focusedMonth.month());
    // Whole weeks are expected: 35 cells give 5 rows.
    _rows = int(cells.size() / 7);
    const QDate today = model.today();
    for (int i = 0; i < cells.size(); ++i) {
        // An empty cell is left empty: every column and row still holds a day, so the grid keeps
        // its shape, and a reader meets only days.
        if (!cells[i]) continue;
        auto* cell = new MouseHover(_gridView);
        cell->setFixedHeight(52);
        cell->setMinimumWidth(40);
        // Cell 9 goes to row 1, column 2, a Wednesday.
        _grid->addWidget(cell, i / 7, i % 7);
        // Appended in day order with the blanks left out, which is what lets dayCell() find a day
        // by its number alone.
        _days << cell;
        const QDate day = *cells[i];
        const bool selectable = model.canSelect(day);
        const bool selected = day == selectedDay;
        const bool isToday = day == today;
        const qint64 words = model.cellWords(day);
        const bool reached = model.reachedTarget(day);
        // The character replaces the number only when today is also the picked day. Today unpicked
        // keeps its number on a lighter circle, and the filled circle wins when both apply.
        const QString label = isToday && selected ? QStringLiteral("今") : QString::number(day.day());
        const QString circle = selected ? QStringLiteral("filled") : (isToday ? QStringLiteral("light") : QStringLiteral("none"));
        cell->setObjectName(QStringLiteral("day_") + day.toString(Qt::ISODate));
        // The visible label is a bare number, so the spoken name carries the date and the word
        // count, as in "3月11日，1200字".
        cell->setAccessibleName(QStringLiteral("%1月%2日，%3字").arg(day.month()).arg(day.day()).arg(words));
        QStringList notes;
        if (isToday) notes << QStringLiteral("今天");
        if (reached) notes << QStringLiteral("已达成目标");
        cell->setAccessibleDescription(notes.join(QStringLiteral("，")));
        cell->setAccessibleRole(QAccessible::ListItem);
        cell->setAccessibleChecked(selected);
        // These repeat what the painter captures, so a cell's state can be read without painting
        // it.
        cell->setProperty("label", label);
        cell->setProperty("words", words);
        cell->setProperty("reached", reached);
        cell->setProperty("circle", circle);
        cell->setEnabled(selectable);
        if (selectable) {
            cell->setCursor(Qt::PointingHandCursor);
            cell->setOnTap([this, day](QWidget*, QPoint) { _onSelect(day); });
        }
        // One Tab stop for the month: the keyboard's day, right after the month arrows.
        cell->setFocusPolicy(day == _current ? Qt::TabFocus : Qt::NoFocus);
        // A cell created now would otherwise stand at the end of the Tab chain, after widgets that
        // were made earlier.
        if (day == _current) QWidget::setTabOrder(_next, cell);
        // The day's state is captured by value and stays fixed until display() builds a new cell,
        // while theme colours are looked up at each paint.
        cell->setPainter([cell, label, selected, isToday, selectable, words, reached](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            const QColor accent = ThemeUtil::accentColor();
            // In the 52 px cell the circle spans 2 to 28 from the top, and the count's line below
            // it spans 31 to 45.
            const QRectF dot(r.center().x() - 13, r.top() + 2, 26, 26);
            QColor text = selectable ? ThemeUtil::titleColor() : ThemeUtil::disabledTextColor();
            if (selected || isToday) {
                p.setPen(Qt::NoPen);
                p.setBrush(selected ? accent : ThemeUtil::withAlpha(accent.rgba(), 0.4));
                p.drawEllipse(dot);
                text = Qt::white;
            }
            QFont f = cell->font();
            f.setPixelSize(13);
            p.setFont(f);
            p.setPen(text);
            p.drawText(dot, Qt::AlignCenter, label);
            QFont small = cell->font();
            small.setPixelSize(10);
            p.setFont(small);
            const QString count = QString::number(words);
            const QFontMetricsF fm(small);
            // The check takes 12 px, 10 for the icon and 2 for the gap, and counts in the width so
            // that icon and number are centred as a pair. A 30 px number with a check gives 42,
            // starting 21 px left of the centre.
            const double w = fm.horizontalAdvance(count) + (reached ? 12 : 0);
            const double x = r.center().x() - w / 2;
            const QRectF line(x, dot.bottom() + 3, w, 14);
            if (reached) {
                const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/check_circle.svg"), QSizeF(10, 10),
                                                           accent, p.device()->devicePixelRatioF());
                p.drawImage(QPointF(line.left(), line.center().y() - 5), icon);
            }
            // Only a day with no words and no target reached is muted; a reached target with 0
            // words still shows in the accent colour.
            p.setPen(words == 0 && !reached ? ThemeUtil::subtitleColor() : accent);
            p.drawText(QRectF(line.left() + (reached ? 12 : 0), line.top(), w, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       count);
        });
        // A child made after its parent became visible starts hidden, and it has to be visible to
        // take the focus below.
        cell->show();
    }
    if (MouseHover* heir = dayCell(_current); heir && hadFocus) heir->setFocus(Qt::OtherFocusReason);
    for (QWidget* w : old) {
        // The cells are out of the layout but would still be drawn over the new ones until their
        // deferred deletion, so they are hidden now.
        w->hide();
        w->deleteLater();
    }
}

// Gives the cell of a day in the shown month, the 11th being at index 10, and null for an invalid
// day or another month. Callers use the null as the test for "not shown".
MouseHover* StatisticCalendarCard::dayCell(const QDate& day) const {
    if (!day.isValid() || day.year() != _focusedMonth.year() || day.month() != _focusedMonth.month()) return nullptr;
    return _days.value(day.day() - 1);
}

// Moves the Tab stop and the focus to another day of the shown month without redrawing or picking
// it. The new cell takes the focus before the old one loses its focus policy.
void StatisticCalendarCard::setCurrent(const QDate& day) {
    MouseHover* from = dayCell(_current);
    MouseHover* to = dayCell(day);
    if (!to || to == from) return;
    _current = day;
    to->setFocusPolicy(Qt::TabFocus);
    QWidget::setTabOrder(_next, to);
    to->setFocus(Qt::TabFocusReason);
    if (from) from->setFocusPolicy(Qt::NoFocus);
}

// Works out the day a key leads to, pulls it back to one that can be picked, then moves within the
// month or turns the card.
void StatisticCalendarCard::moveCurrent(int key) {
    if (!_model || !_current.isValid()) return;
    const QDate first = _focusedMonth;
    // For February 2023, 1 March less one day gives the 28th.
    const QDate last = first.addMonths(1).addDays(-1);
    QDate target;
    switch (key) {
    case Qt::Key_Left: target = _current.addDays(-1); break;
    case Qt::Key_Right: target = _current.addDays(1); break;
    case Qt::Key_Up: target = _current.addDays(-7); break;
    case Qt::Key_Down: target = _current.addDays(7); break;
    case Qt::Key_Home: target = first; break;
    case Qt::Key_End: target = last; break;
    // addMonths() shortens the day where the month is too short: 31 March 2023 goes to 28
    // February.
    case Qt::Key_PageUp: target = _current.addMonths(-1); break;
    case Qt::Key_PageDown: target = _current.addMonths(1); break;
    default: return;
    }
    // A day that cannot be picked (after today, before the first month) gives way to the nearest
    // one on the way back.
    const int back = target < _current ? 1 : -1;
    while (target != _current && !_model->canSelect(target)) target = target.addDays(back);
    if (target == _current) return;
    if (target >= first && target <= last) {
        setCurrent(target);
        return;
    }
    // Another month: the card turns to it and keeps the focus on the day.
    const QDate before = _current;
    // Set before the step so that display(), called from the callback, finds the day inside its
    // new month and focuses its cell.
    _current = target;
    // One step is enough, as a key moves by a month at most.
    _onMonthStep(target < first ? -1 : 1);
    // dayCell() still knows only the old month if the card was not turned, so the keyboard returns
    // to the day it came from.
    if (!dayCell(_current)) _current = before;
}
