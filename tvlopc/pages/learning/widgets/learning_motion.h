#pragma once
// A value eased from where it is to a target with an ease-out cubic curve, stepped in frames
// on Clock so tests can walk through it.
#include "platform/clock/clock.h"
#include "widget/press_control.h"

#include <QWidget>
#include <functional>
#include <memory>

class LearningEasedValue {
public:
    using Apply = std::function<void(double value)>;
    explicit LearningEasedValue(Apply apply, std::function<void()> finished = {});
    // From `from` to `to` in ms; ms <= 0 applies the target at once.
    void animate(double from, double to, qint64 ms);
    void stop();
    bool isRunning() const { return bool(_frame); }
    double target() const { return _to; }

    static double easeOutCubic(double t);

private:
    void step();
    Apply _apply;
    std::function<void()> _finished;
    double _from = 0, _to = 0;
    qint64 _startMs = 0, _ms = 0;
    std::unique_ptr<ClockTimer> _frame;
};

// The chevron buttons of the channel strip and the pager (30 × 30,
// radius 6, a 1 px border in the learning border colour).
class LearningArrowButton : public PressableWidget {
public:
    LearningArrowButton(bool forward, const QString& accessibleName, std::function<QColor()> disabledColor,
                        std::function<void()> onTap, QWidget* parent = nullptr);
    void setUsable(bool usable);
    bool isUsable() const { return _usable; }
    bool canPress() const override { return true; }
    void press() override;
    QColor currentBackground() const;
    QColor currentChevronColor() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;

private:
    bool _forward;
    std::function<QColor()> _disabledColor;
    std::function<void()> _onTap;
    bool _usable = true;
    bool _hovering = false;
};
