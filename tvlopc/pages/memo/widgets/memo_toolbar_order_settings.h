#pragma once
// The order view of the memo toolbar settings: the tools the toolbar shows, numbered, moved by
// their drag handle or by "上移" / "下移". Every move is stored at once (hidden tools keep their
// places), so the toolbar under the editor follows while the dialog is open.
#include "widget/press_control.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

// A 44 x 44 text button; without onTap it is drawn disabled.
class _TextAction : public PressableWidget {
public:
    _TextAction(const QString& label, std::optional<QString> semanticLabel, std::function<void()> onTap,
                QWidget* parent = nullptr);
    QString label() const { return _label; }
    bool isEnabled() const { return static_cast<bool>(_onTap); }
    bool canPress() const override { return true; }
    void press() override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    QString _label;
    std::function<void()> _onTap;
};

class MemoToolbarOrderSettings : public QWidget {
public:
    static constexpr int rowHeight = 48;

    explicit MemoToolbarOrderSettings(std::function<void()> onDone, QWidget* parent = nullptr);

    const QStringList& order() const { return _order; }
    bool isSaving() const { return _saving; }
    bool isDragging() const { return _dragging; }
    // The visible rows' tool ids, in order (tests).
    QStringList visibleIds() const;
    // The row widgets and their parts (tests drive them).
    QWidget* rowAt(int i) const;
    _TextAction* upAction(int i) const;
    _TextAction* downAction(int i) const;
    QWidget* handleAt(int i) const;
    QWidget* doneAction() const { return _done; }
    QWidget* resetButton() const { return _reset; }

    QCoro::Task<void> _move(int from, int to);
    QCoro::Task<void> _save(QStringList order, bool reset = false);
    void _onDragEnd(int position);
    void _finishDrag();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _rebuild();
    bool _canDrag() const;
    int _slotAt(int contentY) const;

    std::function<void()> _onDone;
    QStringList _order;
    bool _saving = false;
    bool _dragging = false;
    std::optional<int> _dragIndex;
    std::optional<int> _dragPointer;
    QPoint _pressPoint;
    QScrollArea* _scroll = nullptr;
    QWidget* _content = nullptr;
    QWidget* _rowsBox = nullptr;
    _TextAction* _done = nullptr;
    QWidget* _reset = nullptr;
    QList<QWidget*> _rows;
    QList<QWidget*> _handles;
    QList<_TextAction*> _ups;
    QList<_TextAction*> _downs;
};
