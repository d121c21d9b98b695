#pragma once
// The memo notebook's trash mode: trashed notes with their deletion time and retention, viewed
// read-only, restored, deleted for good one by one or all at once; its own top bar and the
// preview's action bar. The restore, delete and empty flows are the shared trash list's, run by
// its top bar over a trash model that reads through the page: the page's note list and preview
// pane show the rows.
#include "entity/memo/memo_note_entity.h"
#include "event/event_bus.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

class MemoPage;
class QWidget;
class TrashListView;

class MemoTrashMode : public QObject {
    Q_OBJECT
public:
    explicit MemoTrashMode(MemoPage& page);
    ~MemoTrashMode() override;

    bool isActive() const { return _active; }
    // The flag alone; the page shows the matching list.
    void setActive(bool active) { _active = active; }

    // The top bar while the trash is shown: the back title and "清空回收站".
    QWidget* buildTopBar();
    // The bar under a previewed trashed note: "恢复" and "彻底删除".
    QWidget* buildPreviewBar();
    static QString previewLine(const MemoNoteEntity& note);
    static QString retentionText(const MemoNoteEntity& note);

    QCoro::Task<void> enter();
    QCoro::Task<void> exit();
    QCoro::Task<void> restore(MemoNoteEntity note);
    void showHardDeleteDialog(MemoNoteEntity note);
    QCoro::Task<void> hardDelete(MemoNoteEntity note);
    void showCleanDialog();
    QCoro::Task<void> clean();

private:
    // Switches the list between the trash and the notes, with no note open and no selection.
    void show(bool trash);
    // Reads the trash into the page's list through the trash list.
    QCoro::Task<void> reload();

    MemoPage& _page;
    // The top bar, which runs the trash list's flows.
    QPointer<TrashListView> _view;
    bool _active = false;
    // Entering the trash cleans expired notes and then loads; the clean-up notice it raises
    // would only start a second load that drops the first.
    bool _entering = false;
    EventSubscription _cleanSubscription;
};
