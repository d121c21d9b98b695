#pragma once
// The two small views of writing time: the time lines of a total, and the choice of the
// measure a chart shows.
#include "data/local/mapper/writer/writing_statistic_summary.h"

#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;

// "码字", "摸鱼", "专注" (and "原输入" when asked), each ": " and its duration; a small
// "仅含新版记录" note under a valid total that also holds older rows.
class WritingTimingDetails : public QWidget {
public:
    WritingTimingDetails(const StatisticEntity& total, bool showInput, QWidget* parent = nullptr);
    void setTotal(const StatisticEntity& total);
    // The lines as shown, the note last when it is shown.
    QStringList lines() const;

private:
    bool _showInput;
    QVBoxLayout* _column;
};

// The four measures in order; the current one in the title colour and underlined. A click
// reports its measure, the current one too.
class WritingTimeMetricSelector : public QWidget {
public:
    WritingTimeMetricSelector(WritingTimeMetric current, std::function<void(WritingTimeMetric)> onChanged,
                              QWidget* parent = nullptr);
    void setCurrent(WritingTimeMetric metric);
    WritingTimeMetric current() const { return _current; }

private:
    void restyle();
    WritingTimeMetric _current;
    std::function<void(WritingTimeMetric)> _onChanged;
    QList<QLabel*> _choices;
};
