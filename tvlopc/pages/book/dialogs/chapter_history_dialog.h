#pragma once
// The local backups of one chapter: a list of snapshots at the left, the chosen one compared
// with the chapter's current text at the right. A snapshot can be restored over the local
// version (which is backed up first) and all snapshots of the chapter can be deleted.
#include "data/local/sync_identity_repair_result.h"
#include "entity/book/chapter_entity.h"
#include "entity/book/history_entity.h"
#include "widget/dialog_frame.h"

#include <QPointer>
#include <functional>
#include <qcoro/qcorotask.h>

class ChapterDiffPanel;
class ChoiceGroup;
class CustomSwitch;
class QScrollArea;

class ChapterHistoryDialog : public DialogCard {
    Q_OBJECT
public:
    static constexpr int keptSnapshots = 300;
    using RestoreCallback = std::function<void(const HistoryEntity&)>;

    // Centred over a 25 % black mask that a click closes. Returns the open dialog.
    static ChapterHistoryDialog* show(ChapterEntity chapter, RestoreCallback onRestore);
    // The help text's six lines.
    static QString helpText();

    ~ChapterHistoryDialog() override;

    const ChapterEntity& chapter() const { return _chapter; }
    const QList<HistoryEntity>& histories() const { return _histories; }
    int selectedIndex() const { return _selected; }
    bool isCompare() const { return _compare; }
    ChapterDiffPanel* diffPanel() const { return _diff; }

    void select(int index);
    void setCompare(bool compare);
    QCoro::Task<void> _getChapterAndHistoryList();
    // The confirmations of the menu's two entries.
    void showRestoreConfirm();
    void showClearConfirm();
    void showHelp();
    void showMoreMenu();
    // What "确定" runs.
    QCoro::Task<void> _restore();
    QCoro::Task<void> _clear();
    QCoro::Task<void> _autoSaveLocalChapter();
    QCoro::Task<void> _handleIdentityRepair(SyncIdentityRepairResult result);

Q_SIGNALS:
    void loaded();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ChapterHistoryDialog(ChapterEntity chapter, RestoreCallback onRestore);
    void rebuild();
    void rebuildList();
    // The chosen snapshot against the local version.
    void showDiff();

    ChapterEntity _chapter;
    RestoreCallback _onRestore;
    QList<HistoryEntity> _histories;
    int _selected = 0;
    bool _compare = true;
    bool _busy = false;
    QScrollArea* _list = nullptr;
    // The snapshot rows as a list, the chosen one selected.
    QPointer<ChoiceGroup> _rowGroup;
    ChapterDiffPanel* _diff = nullptr;
    CustomSwitch* _switch = nullptr;
    QWidget* _more = nullptr;
};
