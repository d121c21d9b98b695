#pragma once
// The hover-aware press area behind clickable elements: tracks hovering, shows a cursor over
// its whole rectangle (transparent parts included) and reports taps, secondary taps and long
// presses with the press position in window coordinates. With a tap it is a control: it takes
// the focus by Tab, Enter and Space tap it, the Menu key or Shift+F10 makes the secondary tap.
#include <QColor>
#include <QImage>
#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/clock/clock.h"
#include "widget/press_control.h"
class QPainter;

class MouseHover : public PressableWidget {
    Q_OBJECT
public:
    using TapCallback = std::function<void(QWidget* context, QPoint windowPosition)>;
    using PaintCallback = std::function<void(QPainter& painter, const QRect& rect, bool hovering)>;

    explicit MouseHover(QWidget* parent = nullptr);
    ~MouseHover() override;

    void setOnTap(TapCallback cb);
    void setOnSecondaryTap(TapCallback cb);
    void setOnLongPress(std::function<void()> cb) { _onLongPress = std::move(cb); }
    // Draws the look for the hover state; children added to the widget draw over it.
    void setPainter(PaintCallback cb) { _painter = std::move(cb); update(); }
    void setFixedContentSize(QSize s) { _contentSize = s; setFixedSize(s); }
    // An icon from "assets/svgs/" centred over the look, tinted by `color`. The tinted picture
    // comes from SvgAssetWidget's cache and is held while colour and pixel ratio stay the same,
    // so a repaint only draws it.
    void setIcon(const QString& assetPath, QSizeF size, std::function<QColor()> color);
    // Repaints when the icon's colour is no longer the one drawn; nothing otherwise.
    void refreshIcon();

    bool isHovering() const { return _hovering; }
    QPoint lastPressPosition() const { return _lastPress; }

    static constexpr qint64 longPressMs = 500;

    bool canPress() const override { return static_cast<bool>(_onTap); }
    void press() override;
    bool canShowMenu() const override { return static_cast<bool>(_onSecondaryTap); }
    void showMenu() override;

Q_SIGNALS:
    void hoveringChanged(bool hovering);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void setHovering(bool h);
    TapCallback _onTap;
    TapCallback _onSecondaryTap;
    std::function<void()> _onLongPress;
    PaintCallback _painter;
    QString _iconPath;
    QSizeF _iconSize;
    std::function<QColor()> _iconColor;
    QImage _iconPicture; // as last drawn
    QColor _iconPictureColor;
    double _iconPictureDpr = 0;
    QSize _contentSize;
    bool _hovering = false;
    bool _longPressed = false;
    QPoint _lastPress;
    std::unique_ptr<ClockTimer> _longPressTimer;
};

// The keyboard's and a reader's side of a control its parent paints and takes the pointer for
// (a drag may start on it): transparent for the pointer, it takes the focus, Enter and Space.
// While `active` says no, it reads as disabled and a key does nothing.
class PaintedControlButton : public MouseHover {
public:
    PaintedControlButton(const QString& name, std::function<void()> tap, std::function<bool()> active,
                         QWidget* parent);
    bool isActionDisabled() const override { return _active && !_active(); }

private:
    std::function<bool()> _active;
};
