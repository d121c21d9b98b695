/*
 * Two small widgets for writing time: a column of labelled durations, and a row of measures to
 * choose from. The column is emptied and refilled each time a total is set. The row only reports a
 * click through its callback; the mark moves when the owner answers with setCurrent(), which
 * restyles the labels.
 */
#include "pages/statistic/widgets/writing_timing_views.h"

#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

WritingTimingDetails::WritingTimingDetails(const StatisticEntity& total, bool showInput, QWidget* parent)
    : QWidget(parent), _showInput(showInput), _column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("writingTimingDetails"));
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(4);
    setTotal(total);
}

void WritingTimingDetails::setTotal(const StatisticEntity& total) {
    // The old labels are deleted at once, so lines() never sees a mix of two totals, and a pointer
    // to one of them must not be kept across this call.
    while (QLayoutItem* item = _column->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool valid = WritingStatisticSummary::hasValidTiming(total);
    auto line = [this](const QString& label, std::optional<qint64> seconds) {
        _column->addWidget(DialogFrame::themedLabel(label + QStringLiteral(": ") + WritingStatisticSummary::duration(seconds),
                                                    13, this, &ThemeUtil::titleColor));
    };
    // Without valid timing the first two lines get no value, whatever the total holds, yet the
    // lines stay in place. The input line below does not depend on that check.
    line(QStringLiteral("码字"), valid ? total.sessionSeconds : std::nullopt);
    line(QStringLiteral("摸鱼"), valid ? total.idleSeconds : std::nullopt);
    line(QStringLiteral("专注"), total.focusSeconds());
    if (_showInput) {
        line(QStringLiteral("原输入"), total.inputSeconds);
    }
    if (valid && total.mixedTiming) {
        auto* note = DialogFrame::themedLabel(QStringLiteral("仅含新版记录"), 11, this, &ThemeUtil::mutedTextColor);
        note->setObjectName(QStringLiteral("mixedTimingNote"));
        _column->addWidget(note);
    }
}

// Reads the texts back from the layout in display order; an item that is not a label is skipped.
QStringList WritingTimingDetails::lines() const {
    QStringList out;
    for (int i = 0; i < _column->count(); ++i) {
        if (auto* label = qobject_cast<QLabel*>(_column->itemAt(i)->widget())) {
            out << label->text();
        }
    }
    return out;
}

WritingTimeMetricSelector::WritingTimeMetricSelector(WritingTimeMetric current,
                                                     std::function<void(WritingTimeMetric)> onChanged, QWidget* parent)
    : QWidget(parent), _current(current), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("writingTimeMetricSelector"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    for (WritingTimeMetric metric : WritingTimeMetricValue::all()) {
        auto* hover = new MouseHover();
        auto* box = new QHBoxLayout(hover);
        box->setContentsMargins(0, 2, 0, 2);
        auto* label = new QLabel(WritingTimeMetricValue::label(metric), hover);
        label->setObjectName(WritingTimeMetricValue::name(metric));
        box->addWidget(label);
        hover->setCursor(Qt::PointingHandCursor);
        // The handler leaves _current alone, so an owner that does not call setCurrent() keeps the
        // old choice marked. An empty callback makes the click do nothing.
        hover->setOnTap([this, metric](QWidget*, QPoint) {
            if (_onChanged) {
                _onChanged(metric);
            }
        });
        row->addWidget(hover);
        // Added in the order of all(), which restyle() relies on to match label i with measure i.
        _choices << label;
    }
    row->addStretch(1);
    // Registered after the loop, so that restyle() finds every label in _choices.
    ThemeUtil::follow(this, [this] { restyle(); });
}

void WritingTimeMetricSelector::setCurrent(WritingTimeMetric metric) {
    _current = metric;
    restyle();
}

// Sets every label afresh, so the former choice loses its underline and weight in the same pass
// that marks the new one.
void WritingTimeMetricSelector::restyle() {
    const QList<WritingTimeMetric>& metrics = WritingTimeMetricValue::all();
    for (int i = 0; i < _choices.size(); ++i) {
        QLabel* label = _choices[i];
        const bool current = metrics[i] == _current;
        QFont f = label->font();
        f.setPixelSize(13);
        f.setUnderline(current);
        f.setWeight(current ? QFont::Medium : QFont::Normal);
        label->setFont(f);
        QPalette pal = label->palette();
        // QLabel draws its plain text in the WindowText colour, so changing that role is enough.
        pal.setColor(QPalette::WindowText, current ? ThemeUtil::titleColor() : ThemeUtil::subtitleColor());
        label->setPalette(pal);
    }
}
