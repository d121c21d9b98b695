#pragma once
// A painted row list as a screen reader walks it: the view that takes the focus is a list whose
// children are its rows, each a list item named by what it shows, selected while it is the open
// one and focused while the keyboard is on it. The rows are asked for only when a reader asks,
// one at a time, so a list of thousands costs nothing until it is read.
//
// The view derives from PaintedListSource, owns a PaintedListAccessibility for itself and calls
// rowsChanged() when its rows are others, currentChanged() when the keyboard's row moved.
#include <QAccessible>
#include <QHash>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>
#include <functional>
#include <optional>

class QKeyEvent;
class QPainter;
class QWidget;

struct PaintedListRow {
    // What a reader speaks: the row's texts in reading order.
    QString name;
    // Read after the name, where the name is a label of its own rather than the row's texts.
    QString description;
    // In the coordinates of the view that takes the focus (outside its rectangle while
    // scrolled out of sight).
    QRect rect;
    // ListItem for a row; a section heading or a note between rows reads as StaticText.
    QAccessible::Role role = QAccessible::ListItem;
    // The open one (the chapter in the editor, the note shown).
    bool selected = false;
    // Ticked in a choice of several (the memo list's batch mode).
    std::optional<bool> checked;
    // A group that folds (a volume): whether it shows its rows.
    std::optional<bool> expanded;
    bool pressable = true;
    bool hasMenu = false;
};

class PaintedListSource {
public:
    virtual ~PaintedListSource() = default;
    virtual int paintedRowCount() const = 0;
    virtual PaintedListRow paintedRow(int index) const = 0;
    // The row under a point of the view, or -1.
    virtual int paintedRowAt(QPoint viewPos) const = 0;
    // The row the keyboard is on, or -1.
    virtual int paintedCurrentRow() const = 0;
    // What a tap on the row does (Enter on it).
    virtual void pressPaintedRow(int index) = 0;
    // What a secondary tap does (the Menu key on it).
    virtual void showPaintedRowMenu(int) {}
};

class PaintedListAccessibility {
public:
    // The view must outlive nothing it hands here: it owns this object.
    PaintedListAccessibility(QWidget* view, PaintedListSource* source);
    ~PaintedListAccessibility();
    PaintedListAccessibility(const PaintedListAccessibility&) = delete;
    PaintedListAccessibility& operator=(const PaintedListAccessibility&) = delete;

    // The rows are others now: interfaces handed out before are released.
    void rowsChanged();
    // The keyboard's row moved: a reader hears it while the view has the focus.
    void currentChanged();
    // A row's state changed in place (a volume opened or shut, a row chosen): a reader hears it.
    void stateChanged(int index, QAccessible::State changed);

    QWidget* view() const { return _view; }
    PaintedListSource* source() const { return _source; }
    // The interface of a row, made when first asked for.
    QAccessibleInterface* row(int index);
    int indexOf(const QAccessibleInterface* row) const;

    // The accessibility of a view that has one, else null.
    static PaintedListAccessibility* of(const QObject* view);

private:
    void release();

    QPointer<QWidget> _view;
    PaintedListSource* _source;
    QHash<int, QAccessible::Id> _rows;
};

// The keys every painted list answers alike.
namespace PaintedListKeys {
// Up / Down call move with -1 / 1; with a current row Enter and Space press it, the Menu key or
// Shift+F10 shows its menu. True when the key was taken.
bool keyPress(QKeyEvent* event, PaintedListSource& source, const std::function<void(int step)>& move);
// The ring around the keyboard's row while the list has the focus.
void paintRing(QPainter& painter, const QRectF& rect, double radius);
} // namespace PaintedListKeys
