#pragma once
// The catalogue sidebar of the book editor: the header with its tabs and buttons, the
// chapter tree, the outline list and the planning lists, and the width handle.
#include <QWidget>

class BookMenuLogic;
class EditorConfigLogic;

class BookMenuWidget : public QWidget {
    Q_OBJECT
public:
    BookMenuWidget(BookMenuLogic* menu, EditorConfigLogic* config, QWidget* parent = nullptr);
};
