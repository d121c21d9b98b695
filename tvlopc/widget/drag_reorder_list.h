#pragma once
// A vertical list of keyed rows that the writer reorders by dragging a row's handle. Each step
// of the drag asks a move callback whether the dragged row may take the place of the row
// under the pointer; the callback reorders the data and hands the list its new rows. The end
// of the drag goes to a drop callback. While dragging, a copy of the row follows the pointer
// and the row's own slot stays empty.
#include <QList>
#include <QPointer>
#include <QScrollArea>
#include <functional>
#include <optional>

class QLabel;
class QTimer;

struct DragReorderRow {
    quint64 key = 0;
    QWidget* widget = nullptr;  // the list takes it
    QWidget* handle = nullptr;  // a child of widget, or none: the row cannot be dragged
};

class DragReorderList : public QScrollArea {
    Q_OBJECT
public:
    using MoveCallback = std::function<bool(quint64 dragged, quint64 target)>;
    using DropCallback = std::function<void(quint64 dragged)>;

    explicit DragReorderList(QWidget* parent = nullptr);

    // Replaces the rows (the earlier widgets go); a drag in progress goes on with its key.
    void setRows(QList<DragReorderRow> rows);
    void setOnMove(MoveCallback callback) { _onMove = std::move(callback); }
    void setOnDrop(DropCallback callback) { _onDrop = std::move(callback); }
    // The fill under the floating copy of the dragged row (transparent: the row alone).
    void setDragFill(QColor color) { _dragFill = color; }
    // The list takes the height of its rows and never scrolls itself; near the edges a drag
    // scrolls the scroll area that holds it, and a pointer beyond the ends aims at the first
    // or the last row.
    void setFitsRows(bool fits);

    QList<quint64> keys() const;
    QWidget* rowWidget(quint64 key) const;
    std::optional<quint64> draggedKey() const { return _dragged; }
    // The floating copy while dragging, else nullptr.
    QLabel* dragProxy() const { return _proxy; }

    // The steps of a drag in viewport coordinates; the mouse handling below uses them.
    bool beginDrag(quint64 key, QPoint viewportPos);
    void dragTo(QPoint viewportPos);
    void endDrag();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The list grabs the pointer while dragging; a scroll area would pass its own mouse
    // events on unhandled, so they are taken here.
    bool event(QEvent* event) override;

private:
    std::optional<quint64> keyAt(int contentY) const;
    void placeProxy();
    void autoScroll();
    void fitHeight();

    struct Slot {
        quint64 key;
        QPointer<QWidget> widget;
        QPointer<QWidget> handle;
    };
    QWidget* _content = nullptr;
    class QVBoxLayout* _layout = nullptr;
    QList<Slot> _slots;
    MoveCallback _onMove;
    DropCallback _onDrop;
    std::optional<quint64> _dragged;
    QLabel* _proxy = nullptr;
    int _grabOffset = 0;
    QPoint _pointer;
    QColor _dragFill = QColor(0, 0, 0, 20);
    QTimer* _scrollTimer = nullptr;
    bool _fitsRows = false;
};
