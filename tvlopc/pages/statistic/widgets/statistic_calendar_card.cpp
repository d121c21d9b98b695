#include "pages/statistic/widgets/statistic_calendar_card.h"

#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/svg_asset_widget.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {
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
    : QWidget(parent), _onMonthStep(std::move(onMonthStep)), _onSelect(std::move(onSelect)) {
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
    header->addWidget(_month, 1);
    header->addWidget(_next);
    column->addLayout(header);
    auto* weekdays = new QHBoxLayout();
    weekdays->setSpacing(0);
    for (const char* name : {"周一", "周二", "周三", "周四", "周五", "周六", "周日"}) {
        auto* label = DialogFrame::themedLabel(QString::fromUtf8(name), 12, nullptr, &ThemeUtil::subtitleColor);
        label->setAlignment(Qt::AlignCenter);
        weekdays->addWidget(label, 1);
    }
    column->addLayout(weekdays);
    _grid = new QGridLayout();
    _grid->setSpacing(2);
    column->addLayout(_grid);
    _sentence = DialogFrame::themedLabel(QString(), 13, nullptr, &ThemeUtil::titleColor);
    _sentence->setObjectName(QStringLiteral("daySentence"));
    _sentence->setWordWrap(true);
    _sentence->setMargin(10);
    _sentence->setAutoFillBackground(true);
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
    _previous->update();
    _next->update();
    _sentence->setText(sentence);

    // A tapped cell may be on the stack: let it go after the event.
    while (QLayoutItem* item = _grid->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<std::optional<QDate>> cells = StatisticPageModel::monthCells(focusedMonth.year(), focusedMonth.month());
    _rows = int(cells.size() / 7);
    const QDate today = model.today();
    for (int i = 0; i < cells.size(); ++i) {
        auto* cell = new MouseHover();
        cell->setFixedHeight(52);
        cell->setMinimumWidth(40);
        _grid->addWidget(cell, i / 7, i % 7);
        if (!cells[i]) {
            cell->setObjectName(QStringLiteral("blankCell"));
            continue;
        }
        const QDate day = *cells[i];
        const bool selectable = model.canSelect(day);
        const bool selected = day == selectedDay;
        const bool isToday = day == today;
        const qint64 words = model.cellWords(day);
        const bool reached = model.reachedTarget(day);
        const QString label = isToday && selected ? QStringLiteral("今") : QString::number(day.day());
        const QString circle = selected ? QStringLiteral("filled") : (isToday ? QStringLiteral("light") : QStringLiteral("none"));
        cell->setObjectName(QStringLiteral("day_") + day.toString(Qt::ISODate));
        cell->setAccessibleName(label);
        cell->setProperty("words", words);
        cell->setProperty("reached", reached);
        cell->setProperty("circle", circle);
        cell->setEnabled(selectable);
        if (selectable) {
            cell->setCursor(Qt::PointingHandCursor);
        }
        cell->setPainter([cell, label, selected, isToday, selectable, words, reached](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            const QColor accent = ThemeUtil::accentColor();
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
            const double w = fm.horizontalAdvance(count) + (reached ? 12 : 0);
            const double x = r.center().x() - w / 2;
            const QRectF line(x, dot.bottom() + 3, w, 14);
            if (reached) {
                const QImage icon = SvgAssetWidget::render(QStringLiteral("assets/svgs/check_circle.svg"), QSizeF(10, 10),
                                                           accent, p.device()->devicePixelRatioF());
                p.drawImage(QPointF(line.left(), line.center().y() - 5), icon);
            }
            p.setPen(words == 0 && !reached ? ThemeUtil::subtitleColor() : accent);
            p.drawText(QRectF(line.left() + (reached ? 12 : 0), line.top(), w, line.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       count);
        });
        if (selectable) {
            cell->setOnTap([this, day](QWidget*, QPoint) { _onSelect(day); });
        }
    }
}
