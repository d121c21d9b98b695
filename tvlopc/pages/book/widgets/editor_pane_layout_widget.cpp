#include "pages/book/widgets/editor_pane_layout_widget.h"

EditorPaneLayoutWidget::EditorPaneLayoutWidget(EditorBodyTabManagerLogic*, EditorConfigLogic*, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("EditorPaneLayoutWidget"));
}
