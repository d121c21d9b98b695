#pragma once
// Every chapter in a sync conflict, in all books; a row opens that chapter's conflict dialog,
// the bottom buttons resolve them all one way.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/chapter_entity.h"
#include "event/event_bus.h"
#include "widget/dialog_frame.h"

#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

class ConflictChapterListDialog : public DialogCard {
    Q_OBJECT
public:
    // Centred over a 25 % black mask that a click does not close.
    static ConflictChapterListDialog* show();
    ~ConflictChapterListDialog() override;

    const QList<ChapterEntity>& chapters() const { return _chapters; }
    bool isBusy() const { return _busy; }

    QCoro::Task<void> _getChapterList();
    QCoro::Task<void> _showChapterConflictDialog(QString chapterId);
    // The bottom buttons: a toast for an empty list, else the confirmation.
    void chooseKeepLocal();
    void chooseTakeCloud();
    QCoro::Task<void> _handleConflict(bool keepLocal);
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);

Q_SIGNALS:
    void loaded();

private:
    ConflictChapterListDialog();
    void rebuild();
    // Every listed conflict is a chapter deleted here: the buttons name that choice as the
    // chapter's own dialog does.
    bool allDeletedHere() const;
    QWidget* makeBottomBar(bool deletedHere);
    void relabelButtons();

    QList<ChapterEntity> _chapters;
    bool _busy = false;
    bool _hadRows = false;
    bool _barForDeletions = false;
    QScrollArea* _list = nullptr;
    QVBoxLayout* _frameColumn = nullptr;
    QWidget* _bottomBar = nullptr;
    EventSubscription _subscription;
};
