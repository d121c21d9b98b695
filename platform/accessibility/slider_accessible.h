#pragma once
// A painted slider as a reader meets it: role Slider with its value, range and a hundredth of
// the range as its step. The slider type gives value(), setValue(double), minimum() and
// maximum(); its factory hands one of these out for each of its views.
#include <QAccessibleWidget>

template <class Slider> class SliderAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit SliderAccessible(Slider* slider) : QAccessibleWidget(slider, QAccessible::Slider) {}
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    Slider* slider() const { return static_cast<Slider*>(widget()); }
    QVariant currentValue() const override { return slider()->value(); }
    void setCurrentValue(const QVariant& v) override { slider()->setValue(v.toDouble()); }
    QVariant maximumValue() const override { return slider()->maximum(); }
    QVariant minimumValue() const override { return slider()->minimum(); }
    QVariant minimumStepSize() const override { return (slider()->maximum() - slider()->minimum()) / 100; }
};
