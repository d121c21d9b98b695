#pragma once
// The wide card at the top of the statistics tab: today's and the cycle's progress of the
// word-count plan, or an invitation to create one. A click opens the plan setting dialog.
#include "widget/press_control.h"
#include "services/plan/code_word_plan_repository.h"

#include <QWidget>

class QHBoxLayout;
class QVariantAnimation;

// One progress block: label and percentage (or "已完成"), "value / target", a thin bar.
class PlanProgressBlock : public QWidget {
public:
    PlanProgressBlock(const QString& label, qint64 value, qint64 target, double progress, bool prominent,
                      bool completed, QWidget* parent = nullptr);
    // "116%", or "已完成" when completed.
    QString statusText() const;
    QString valueText() const;
    bool completed() const { return _completed; }
    // The bar's filled share, 0 to 1.
    double fill() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString _label;
    qint64 _value, _target;
    double _progress;
    bool _prominent, _completed;
};

// For a reader a button named by the plan; a press opens the plan's settings.
class CodeWordPlanOverviewCard : public PressableWidget {
public:
    static constexpr int hoverMs = 150;

    explicit CodeWordPlanOverviewCard(const CodeWordPlanSnapshot& snapshot, QWidget* parent = nullptr);
    void setSnapshot(const CodeWordPlanSnapshot& snapshot);
    const CodeWordPlanSnapshot& snapshot() const { return _snapshot; }
    // The cycle label as shown ("月计划 · 单机模式" while signed out).
    static QString cycleLabel(const CodeWordPlanEntity& plan, bool signedIn);
    static QString accessibleLabel(const CodeWordPlanSnapshot& snapshot);
    double hoverProgress() const { return _hover; }
    bool canPress() const override { return true; }
    void press() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void build();
    void animateHover(double to);
    CodeWordPlanSnapshot _snapshot;
    QHBoxLayout* _row;
    double _hover = 0;
    QVariantAnimation* _hoverAnimation;
};
