#pragma once
// The editor panes side by side with a resize handle between neighbours; scrolls
// horizontally when the panes do not fit at their minimum width.
#include <QWidget>

class EditorBodyTabManagerLogic;
class EditorConfigLogic;

class EditorPaneLayoutWidget : public QWidget {
    Q_OBJECT
public:
    EditorPaneLayoutWidget(EditorBodyTabManagerLogic* manager, EditorConfigLogic* config, QWidget* parent = nullptr);
};
