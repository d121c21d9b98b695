#pragma once
// Pointer activity inside a view (presses, moves, wheel turns), on the view or any view inside
// it, counts as work on one surface of the editor for the idle reminder; in the main document
// it also counts as activity, a burst of moves and wheel turns once per 5 s.
#include "pages/book/logics/editor_fishing_reminder_logic.h"

#include <QObject>
#include <QPointF>
#include <optional>

class QWidget;

class EditorActivityRegion : public QObject {
public:
    static constexpr qint64 scrollGapMs = 5000;
    EditorActivityRegion(QWidget* view, EditorWorkSurface surface);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    bool isInNestedRegion(QObject* watched) const;
    void report(EditorActivityType type);
    struct SeenPointerEvent {
        int type;
        quint64 timestamp;
        QPointF globalPosition;
        bool operator==(const SeenPointerEvent&) const = default;
    };
    QWidget* _view;
    EditorWorkSurface _surface;
    std::optional<qint64> _lastScrollActivityAt;
};
