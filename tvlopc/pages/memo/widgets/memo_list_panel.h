#pragma once
// The memo notebook's left panel: the group chips over the note list (or its empty notice),
// at a width the writer drags at its right edge and that is kept for the next start.
#include <QWidget>

class EmptyDataPlaceholder;
class MemoGroupBar;
class MemoNoteListView;
class QStackedWidget;

class MemoListPanel : public QWidget {
public:
    explicit MemoListPanel(QWidget* parent = nullptr);

    MemoNoteListView* listView() const { return _listView; }
    MemoGroupBar* groupBar() const { return _groupBar; }
    QWidget* resizeHandle() const { return _resizeHandle; }
    double panelWidth() const { return _width; }
    // The list, or with no note the empty notice of the notes or of the trash.
    void showList();
    void showEmpty(bool trash);

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double _width;
    double _dragStartX = 0;
    bool _dragging = false;
    QStackedWidget* _stack;
    MemoNoteListView* _listView;
    MemoGroupBar* _groupBar;
    EmptyDataPlaceholder* _emptyList;
    EmptyDataPlaceholder* _emptyTrash;
    QWidget* _resizeHandle;
};
