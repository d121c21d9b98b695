#pragma once
// The divider between two neighbouring editor panes: dragged, double-clicked or moved with the
// arrow keys, it reports pixel deltas; the pane manager turns them into new width shares.
#include <QPointer>
#include <QWidget>
#include <functional>

class EditorConfigLogic;

class EditorPaneResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int handleWidth = 8;
    static constexpr int keyStep = 12;
    static constexpr int shiftKeyStep = 40;
    static constexpr int accessibleStep = 16;
    static constexpr const char* accessibleLabel = "编辑分栏宽度调节条";
    static constexpr const char* accessibleHint = "左右拖动调整宽度，双击均分，也可聚焦后使用左右方向键";

    EditorPaneResizeHandle(EditorConfigLogic* config, QWidget* parent = nullptr);

    // Signed pixel delta; positive moves the divider to the right.
    std::function<void(double)> onResize;
    // Gives both neighbours the same width.
    std::function<void()> onEqualize;

    bool isHovered() const { return _hovered; }
    bool isDragging() const { return _dragging; }
    // Hovered, dragged or focused: the line is drawn thick in the brand colour.
    bool isHighlighted() const { return _hovered || _dragging || hasFocus(); }
    // The middle line as painted now: its width and colour.
    int lineWidth() const { return isHighlighted() ? 2 : 1; }
    QColor lineColor() const;

    void nudge(double delta) {
        if (onResize) onResize(delta);
    }
    void equalize() {
        if (onEqualize) onEqualize();
    }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    bool event(QEvent*) override;

private:
    void endDrag();
    QPointer<EditorConfigLogic> _config;
    bool _hovered = false;
    bool _dragging = false;
    bool _pressed = false;
    double _lastX = 0;
};
