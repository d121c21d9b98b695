#pragma once
// Holds a pause of the idle reminder for a work surface while the view lives (a planning view
// in the centre, a character or foreshadow dialog); shows its child unchanged.
#include "pages/book/logics/editor_fishing_reminder_logic.h"

#include <QWidget>
#include <memory>

class EditorReminderPauseScope : public QWidget {
public:
    EditorReminderPauseScope(EditorWorkSurface surface, QWidget* child, QWidget* parent = nullptr);
    ~EditorReminderPauseScope() override;

    EditorWorkSurface surface() const { return _surface; }
    // Gives the pause back and takes one for the new surface.
    void setSurface(EditorWorkSurface surface);

private:
    void take();
    void release();
    EditorWorkSurface _surface;
    std::unique_ptr<EditorReminderPauseToken> _token;
};
