#pragma once
// The floating entry of the joined room (overlay "spellingGlobalEntry"): a 50 x 50 panel over
// the whole application while the writer works outside the live room. It can be dragged
// anywhere, always comes to rest against the nearer side of the window, and opens the quick
// actions. Its place is kept, as fractions of the window, for the whole process.
#include "event/event_bus.h"
#include "platform/clock/clock.h"
#include "widget/press_control.h"

#include <QPointF>
#include <QPointer>
#include <QWidget>
#include <memory>

class SpellingGlobalEntry {
public:
    static inline const QString tag = QStringLiteral("spellingGlobalEntry");
    static constexpr double side = 50;

    static SpellingGlobalEntry& instance();

    // Opens the overlay unless it is shown.
    void show();
    // Closes the quick-action and quick-message dialogs, then the entry when shown.
    void dismiss();

    bool isShown() const { return _shown; }
    QPointF position() const { return _position; }
    void setPosition(QPointF p) { _position = p; }
    QPointF dragOrigin() const { return _dragOrigin; }
    void setDragOrigin(QPointF p) { _dragOrigin = p; }
    QPointF pointerOrigin() const { return _pointerOrigin; }
    void setPointerOrigin(QPointF p) { _pointerOrigin = p; }
    // The starting place again, hidden (tests).
    void resetForTesting();

private:
    QPointF _position{0.0, 0.65};
    QPointF _dragOrigin{0.0, 0.65};
    QPointF _pointerOrigin{0, 0};
    bool _shown = false;
};

// Places one child in an area by an offset from one of its corners; the entry's panel always
// counts from the top-left.
class _OffSetDelegate {
public:
    enum class Direction { topLeft, topRight, bottomLeft, bottomRight };

    _OffSetDelegate(QPointF offset, Direction direction = Direction::topLeft)
        : offset(offset), direction(direction) {}

    QPointF childPosition(QSizeF area, QSizeF child) const;
    // A new layout only when the offset moved.
    bool shouldRelayout(const _OffSetDelegate& previous) const { return previous.offset != offset; }

    QPointF offset;
    Direction direction;
};

// The entry's view: fills the window and draws the panel at the entry's place; only the
// panel takes the pointer. For the keyboard and a reader the panel is a button named by what it
// shows.
class SpellingGlobalEntryContent : public PressableWidget {
    Q_OBJECT
public:
    static constexpr qint64 glideStepMs = 10;
    static constexpr double glideStep = 0.02;

    explicit SpellingGlobalEntryContent(QWidget* parent = nullptr);
    ~SpellingGlobalEntryContent() override;

    QSize sizeHint() const override { return {100000, 100000}; }
    // The panel in this view's coordinates.
    QRect panelRect() const;
    bool isGliding() const { return _snapTimer != nullptr; }
    // The end of a drag and a resize of the window: glide to the nearer side.
    void _onPanEnd();
    void onWindowResized() { _onPanEnd(); }
    // "拼字" while the joined room runs, else "等待".
    static QString label();
    bool canPress() const override { return true; }
    void press() override { _onTap(); }

    QPointF _ratioToSize(QPointF ratio) const;
    QPointF _sizeToRatio(QPointF pixels) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void focusInEvent(QFocusEvent*) override;

private:
    void _glideStep(bool toRight);
    // The focus ring goes round the panel, the only part shown.
    void _placeFocusRing();
    void _cancelGlide() { _snapTimer.reset(); }
    void _updatePointerArea();
    void _onTap();

    std::unique_ptr<ClockTimer> _snapTimer;
    EventSubscription _roomEvents;
    QPointF _pressPoint;
    bool _dragging = false;
    bool _pressed = false;
};
