/*
 * Paints a button that locks itself for a counted-down minute and shows the seconds left. The
 * controller's startTimer leads to start, which notes the time and arms a one-second timer; each
 * tick works out the rest from that start time and arms the next timer until nothing remains.
 * Label and clickable state change together through setState, and the painter and the tap handler
 * read what it left.
 */
#include "widget/get_code_button.h"

#include "utils/theme_util.h"

#include <QFontMetrics>
#include <QPainter>

namespace {
QString readyLabel() {
    return QStringLiteral("获取验证码");
}
QString remainingLabel(qint64 seconds) {
    return QStringLiteral("还剩%1秒").arg(seconds);
}
QFont labelFont(const QFont& base) {
    QFont f = base;
    f.setPixelSize(14);
    return f;
}
} // namespace

void GetCodeButtonController::startTimer() {
    if (_button) {
        _button->start();
    }
}

void GetCodeButtonController::setClickable(bool clickable) {
    if (_button) {
        // The present label is handed back, so only the clickable state changes and a running
        // timer is left alone.
        _button->setState(_button->_label, clickable);
    }
}

GetCodeButton::GetCodeButton(GetCodeButtonController* controller, std::function<void()> onTap,
                             QWidget* parent)
    : MouseHover(parent), _onTap(std::move(onTap)), _label(readyLabel()) {
    setObjectName(QStringLiteral("getCodeButton"));
    setAccessibleName(_label); // painted: a reader hears the label
    if (controller) {
        // Held as a QPointer, so it turns null when the button is destroyed and the controller's
        // calls then do nothing.
        controller->_button = this;
    }
    // Wide enough for either label, so the field beside it never shifts.
    const QFontMetrics fm(labelFont(font()));
    setFixedSize(std::max(fm.horizontalAdvance(readyLabel()), fm.horizontalAdvance(remainingLabel(60))) + 8,
                 50);
    setPainter([this](QPainter& p, const QRect& r, bool) {
        p.setFont(labelFont(font()));
        p.setPen(_clickable ? ThemeUtil::accentColor() : ThemeUtil::disabledTextColor());
        p.drawText(r, Qt::AlignCenter, _label);
    });
    setOnTap([this](QWidget*, QPoint) {
        if (_clickable && _onTap) {
            _onTap();
        }
    });
}

GetCodeButton::~GetCodeButton() = default;

void GetCodeButton::setState(const QString& label, bool clickable) {
    _label = label;
    _clickable = clickable;
    setAccessibleName(label);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void GetCodeButton::start() {
    setState(remainingLabel(countdownSeconds), false);
    _timer.reset();
    _startMs = Clock::instance().monotonicMs();
    _timer = Clock::instance().singleShot(1000, [this] { tick(); });
}

void GetCodeButton::tick() {
    // The remaining time follows the elapsed periods, so a late tick catches up.
    const qint64 elapsed = Clock::instance().monotonicMs() - _startMs;
    // With 2300 ms elapsed, two periods are over: 58 seconds are shown and the next tick is due in
    // 700 ms, back on the whole second.
    const qint64 periods = elapsed / 1000;
    const qint64 remaining = countdownSeconds - periods;
    if (remaining <= 0) {
        _timer.reset();
        setState(readyLabel(), true);
        return;
    }
    setState(remainingLabel(remaining), false);
    _timer = Clock::instance().singleShot((periods + 1) * 1000 - elapsed, [this] { tick(); });
}
