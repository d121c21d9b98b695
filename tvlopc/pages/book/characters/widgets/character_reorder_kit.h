#pragma once
// What the group management and character sort dialogs share: the row frame with its
// separator, the four-line drag handle, the bordered box, a driver that lets a drag list move
// rows while the pointer drags and reports (from, to) when it ends, and a queue that runs the
// order saves one after the other.
#include "widget/drag_reorder_list.h"

#include <QHash>
#include <QPair>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class QLabel;

// A 50-high list row; a separator below it unless it is the last of its list.
class CharacterReorderRow : public QWidget {
public:
    static constexpr int rowHeight = 50;
    explicit CharacterReorderRow(bool separator, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {0, rowHeight}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool _separator;
};

// The handle area (width × 50) with the reorder icon in its middle.
QWidget* characterDragHandle(int width, QWidget* parent = nullptr);
// A muted small hint line (wraps when long).
QLabel* characterDialogHint(const QString& text, QWidget* parent = nullptr);

// Where a dialog's list stands: a small spinner while loading, a centred muted text when there
// is nothing, else the content in a box with a 1-pixel border and rounded corners.
class CharacterListArea : public QWidget {
public:
    CharacterListArea(const QString& emptyText, QWidget* content, QWidget* parent = nullptr);
    void showLoading();
    void showEmpty();
    void showContent();

private:
    class QStackedLayout* _stack;
    QWidget* _spinner;
    QWidget* _empty;
    QWidget* _box;
};

// Drives one drag list over a list of ids: while dragging, the rows change places with the
// row under the pointer (shown only); at the drop, onReorder gets the dragged row's old and
// new position in the ids last set. Rows carry keys that stay with their id.
class CharacterReorderDriver {
public:
    using BuildRow = std::function<DragReorderRow(const QString& id, int index, bool last)>;
    using Reorder = std::function<void(int from, int to)>;

    CharacterReorderDriver(DragReorderList* list, BuildRow buildRow, Reorder onReorder);
    // The list may outlive the driver (it is deleted later): it stops calling back.
    ~CharacterReorderDriver();
    CharacterReorderDriver(const CharacterReorderDriver&) = delete;
    CharacterReorderDriver& operator=(const CharacterReorderDriver&) = delete;

    // The committed order; the rows are built anew.
    void setIds(const QStringList& ids);
    const QStringList& ids() const { return _ids; }
    DragReorderList* list() const { return _list; }
    quint64 keyOf(const QString& id);

private:
    void showOrder(const QStringList& order);
    QPointer<DragReorderList> _list;
    BuildRow _buildRow;
    Reorder _onReorder;
    QStringList _ids;
    QStringList _shown;
    QHash<QString, quint64> _keys;
    quint64 _nextKey = 1;
};

// Saves that must not overlap: each waits for the ones before it. A save gives true when it
// committed; a failed one drops those still waiting (their numbers assumed it had).
class CharacterSaveQueue {
public:
    using Save = std::function<QCoro::Task<bool>()>;

    CharacterSaveQueue();
    void enqueue(Save save);
    // A save runs or waits.
    bool isBusy() const;

private:
    struct State {
        std::deque<Save> waiting;
        bool running = false;
    };
    static QCoro::Task<void> drain(std::shared_ptr<State> state);
    std::shared_ptr<State> _state;
};

// Numbers the records position + 1 in the given order: (id, number) of each, to be written
// where the stored row holds another number (a sync may have changed it since the load).
template <class R> QList<QPair<QString, qint64>> characterNumbering(const QList<R*>& sequence) {
    QList<QPair<QString, qint64>> out;
    out.reserve(sequence.size());
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        sequence[i]->sort = i + 1;
        out.append({*sequence[i]->id, static_cast<qint64>(i + 1)});
    }
    return out;
}
