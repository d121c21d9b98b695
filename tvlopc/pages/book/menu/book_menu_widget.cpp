#include "pages/book/menu/book_menu_widget.h"

BookMenuWidget::BookMenuWidget(BookMenuLogic*, EditorConfigLogic*, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BookMenuWidget"));
}
