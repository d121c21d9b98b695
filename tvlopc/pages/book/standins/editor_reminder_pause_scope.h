#pragma once
// Wraps a view during which the editor's idle reminder pauses for a work surface. The reminder
// is not built, so the scope only holds its child.
#include "pages/book/standins/editor_fishing_reminder_logic.h"

#include <QVBoxLayout>
#include <QWidget>

class EditorReminderPauseScope : public QWidget {
public:
    EditorReminderPauseScope(EditorWorkSurface surface, QWidget* child, QWidget* parent = nullptr)
        : QWidget(parent), _surface(surface) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(child);
    }
    EditorWorkSurface surface() const { return _surface; }

private:
    EditorWorkSurface _surface;
};
