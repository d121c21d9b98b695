#pragma once
// The hover-aware clickable under every clickable element of the youth portal. It draws nothing
// itself: its owner paints (or lays out children) for the state it is given. It supplies the
// hover, the pointer shape, a click anywhere in its area and one accessible button node; its
// children are hidden from accessibility and never take the pointer.
#include <QWidget>
#include <functional>

struct YouthDesktopActionState {
    bool enabled = false;
    bool hovered = false;
    bool operator==(const YouthDesktopActionState&) const = default;
};

class YouthDesktopAction : public QWidget {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter& painter, const QRect& rect, YouthDesktopActionState state)>;

    explicit YouthDesktopAction(const QString& label, std::function<void()> onClick = {}, QWidget* parent = nullptr);

    // None disables the action (and clears hovered at once).
    void setOnClick(std::function<void()> onClick);
    void setLabel(const QString& label);
    QString label() const { return accessibleName(); }
    void setSelected(bool selected);
    bool isSelected() const { return _selected; }
    // Announced as an image button (pictures).
    void setImage(bool image) { _image = image; }
    bool isImage() const { return _image; }
    void setPainter(Painter painter);

    bool isUsable() const { return bool(_onClick); }
    bool isHovered() const { return _hovered; }
    YouthDesktopActionState state() const { return {isUsable(), _hovered}; }
    // What a click or an accessibility press does.
    void activate();

    // Makes the accessible node of every action a button; called once by the first action.
    static void installAccessibility();

Q_SIGNALS:
    void stateChanged(YouthDesktopActionState state);

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void childEvent(QChildEvent*) override;
    void showEvent(QShowEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    void setHovered(bool hovered);
    void refreshLook();

    std::function<void()> _onClick;
    Painter _painter;
    bool _hovered = false;
    bool _selected = false;
    bool _image = false;
    bool _pressed = false;
};
