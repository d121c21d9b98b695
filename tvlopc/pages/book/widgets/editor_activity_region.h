#pragma once
// Pointer activity inside a view (presses, moves, wheel turns), on the view or any view inside
// it, counts as work on one surface of the editor for the idle reminder.
#include "pages/book/standins/editor_fishing_reminder_logic.h"

#include <QObject>

class QWidget;

class EditorActivityRegion : public QObject {
public:
    EditorActivityRegion(QWidget* view, EditorWorkSurface surface);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QObject* object);
    EditorWorkSurface _surface;
};
