#pragma once
// The view of the route "/bookEditor". The chapter editor fills it in; until then the page
// says that the editor is unavailable and offers the way back.
#include <QWidget>

class BookEditorPage : public QWidget {
    Q_OBJECT
public:
    explicit BookEditorPage(QWidget* parent = nullptr);
};
