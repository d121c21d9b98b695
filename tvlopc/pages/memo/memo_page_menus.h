#pragma once
// The memo notebook's menus: a note's secondary-click menu (trash, batch or one-note items) and
// the top bar's "更多操作" (one set of items in normal mode, another in batch mode), with the
// settings dialog it opens.
#include "entity/memo/memo_note_entity.h"

#include <QList>
#include <QObject>
#include <QPoint>

class MemoPage;
class QWidget;
struct CustomPopoverMenuItem;

class MemoPageMenus : public QObject {
    Q_OBJECT
public:
    explicit MemoPageMenus(MemoPage& page) : _page(page) {}

    // In batch mode an empty selection takes the note first.
    QList<CustomPopoverMenuItem> noteItems(const MemoNoteEntity& note);
    void showNoteMenu(const MemoNoteEntity& note, QPoint globalPos);
    QList<CustomPopoverMenuItem> moreItems();
    void showMore(QWidget* anchor);
    void showSettingsDialog();

private:
    MemoPage& _page;
};
