/*
 * Declares a button that is enabled exactly while it holds a callback; no separate flag exists
 * that could disagree with it. Hover and callback decide the target opacity, and the animation
 * moves the painted one there.
 */
#pragma once
// The rounded bottom-bar button of dialogs, in one of three looks.
#include <QWidget>
#include <functional>

#include "widget/press_control.h"

class QVariantAnimation;

enum class DesktopDialogActionStyle { secondary, primary, destructive };

class DesktopDialogActionButton : public PressableWidget {
    Q_OBJECT
public:
    DesktopDialogActionButton(const QString& label, std::function<void()> onPressed,
                              DesktopDialogActionStyle style = DesktopDialogActionStyle::primary,
                              QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> onPressed);
    void setLabel(const QString& label);
    bool isActionEnabled() const { return static_cast<bool>(_onPressed); }
    // The opacity the button is animating towards (0.45 disabled, 0.84 hovered, 1).
    double targetOpacity() const;
    QColor background() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {76, 30}; }

    // True even without a callback; press() itself returns early in that case.
    bool canPress() const override { return true; }
    void press() override;
    bool isActionDisabled() const override { return !_onPressed; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void animateOpacity();
    QString _label;
    std::function<void()> _onPressed;
    DesktopDialogActionStyle _style;
    bool _hovering = false;
    // The opacity painted now, which lags behind targetOpacity() while a fade runs.
    double _opacity = 1;
    // Created with the button as its parent, so Qt deletes it along with the button.
    QVariantAnimation* _animation;
};
