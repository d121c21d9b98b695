#pragma once
// The "获取验证码" button beside a verification-code field. The owning dialog decides when a
// code was sent and drives the button through its controller: a 60-second countdown during
// which it cannot be pressed, and clickability while a code request is in flight.
#include "widget/mouse_hover.h"

#include <QPointer>
#include <functional>
#include <memory>

class GetCodeButton;

class GetCodeButtonController {
public:
    // Restarts the countdown at 60 s; nothing while no button is attached.
    void startTimer();
    // Whether the attached button accepts presses; nothing while none is attached.
    void setClickable(bool clickable);
    GetCodeButton* button() const { return _button; }

private:
    friend class GetCodeButton;
    QPointer<GetCodeButton> _button;
};

class GetCodeButton : public MouseHover {
public:
    static constexpr int countdownSeconds = 60;

    GetCodeButton(GetCodeButtonController* controller, std::function<void()> onTap,
                  QWidget* parent = nullptr);
    ~GetCodeButton() override;

    QString label() const { return _label; }
    bool isClickable() const { return _clickable; }
    bool isCountingDown() const { return static_cast<bool>(_timer); }

private:
    friend class GetCodeButtonController;
    void start();
    void tick();
    void setState(const QString& label, bool clickable);

    std::function<void()> _onTap;
    QString _label;
    bool _clickable = true;
    qint64 _startMs = 0;
    std::unique_ptr<ClockTimer> _timer;
};
