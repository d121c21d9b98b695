#pragma once
// The 42 x 24 on/off switch. It is controlled: it shows the owner's value and reports the
// wish through onChanged; the owner stores the value and calls setValue.
#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

#include "widget/press_control.h"

class QVariantAnimation;

// For the keyboard and readers a check box: Space or Enter asks for the other value.
class CustomSwitch : public PressableWidget {
    Q_OBJECT
public:
    CustomSwitch(bool value, std::function<void(bool)> onChanged, QWidget* parent = nullptr);
    void setValue(bool value);
    bool value() const { return _value; }
    void setOnChanged(std::function<void(bool)> onChanged);
    void setActiveColor(std::optional<QColor> color);
    bool isSwitchEnabled() const { return static_cast<bool>(_onChanged); }
    double position() const { return _position; }
    double reaction() const { return _reaction; }
    double paintOpacity() const { return isSwitchEnabled() ? 1.0 : 0.5; }
    QColor activeColor() const;
    QColor inactiveTrackColor() const;
    QSize sizeHint() const override { return {42, 24}; }

    bool canPress() const override { return true; }
    void press() override;
    bool isActionDisabled() const override { return !isSwitchEnabled(); }

    static constexpr int positionMs = 200;
    static constexpr int reactionMs = 300;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void animatePosition(double to, bool linear);
    void animateReaction(double to);
    bool _value;
    std::function<void(bool)> _onChanged;
    std::optional<QColor> _activeColor;
    double _position;
    double _reaction = 0;
    bool _dragging = false;
    bool _needsPositionAnimation = false;
    double _pressX = 0;
    double _dragStartPosition = 0;
    QVariantAnimation* _positionAnimation;
    QVariantAnimation* _reactionAnimation;
};
