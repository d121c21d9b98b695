#pragma once
// One target of the plan setting dialog: a slider on a square-root scale (finest steps near
// the lower end) and an exact number field. The value is the owner's: the control reports
// wishes through onChanged and shows what it is given.
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;
class QVariantAnimation;
class ThinSlider;
class TabularNumberLabel;

class CodeWordPlanTargetControl : public QWidget {
public:
    static constexpr qint64 lowerBound = 100;
    static constexpr int valueAnimationMs = 180;

    struct Options {
        QString label;
        QString hint;
        qint64 value = 0;
        qint64 min = lowerBound;
        qint64 max = 100000;
        qint64 step = 100;
    };
    CodeWordPlanTargetControl(Options options, std::function<void(qint64)> onChanged, QWidget* parent = nullptr);
    ~CodeWordPlanTargetControl() override;

    // New label, hint and value from the owner; the field keeps its text while it has the focus
    // and has been typed into.
    void setOptions(const Options& options);
    const Options& options() const { return _options; }

    // The slider position of a value, 0 to 1.
    static double sliderPosition(qint64 value, qint64 max);
    // The value at a slider position: a multiple of step, between 100 and max.
    static qint64 valueAt(double position, qint64 max, qint64 step);

    QLineEdit* field() const { return _field; }
    ThinSlider* slider() const { return _slider; }
    // The large number as drawn now (it runs from the old value to the new one).
    QString shownValueText() const;
    // Reads the field (the value when it is not a number), clamps it and reports it.
    void commitField();
    // Commits as leaving the field would, when the field has the focus.
    void commitIfFocused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveSlider(double position);
    Options _options;
    std::function<void(qint64)> _onChanged;
    QLabel* _label;
    QLabel* _hint;
    TabularNumberLabel* _number;
    QLineEdit* _field;
    ThinSlider* _slider;
    QLabel* _minLabel;
    QLabel* _maxLabel;
    QVariantAnimation* _animation;
    double _shown;
    bool _skipFocusCommit = false;
    // Typed into since the field took the focus: only then does a new value leave its text alone.
    bool _edited = false;
};
