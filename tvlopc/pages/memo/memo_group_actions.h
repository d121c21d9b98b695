#pragma once
// The memo notebook's groups: the chip taps above the list, creating, renaming and dissolving a
// group. Dissolving never deletes a note; its notes, trashed ones too, become ungrouped.
#include "entity/memo/memo_group_entity.h"

#include <QObject>
#include <optional>
#include <qcoro/qcorotask.h>

class MemoPage;

class MemoGroupActions : public QObject {
    Q_OBJECT
public:
    explicit MemoGroupActions(MemoPage& page) : _page(page) {}

    QCoro::Task<void> tapChip(std::optional<QString> groupId);
    void showCreateDialog();
    QCoro::Task<void> create(QString name);
    void showRenameDialog(const MemoGroupEntity& group);
    QCoro::Task<void> rename(MemoGroupEntity group, QString name);
    void showDissolveDialog(const MemoGroupEntity& group);
    QCoro::Task<void> dissolve(MemoGroupEntity group);
    bool isDissolving() const { return _dissolving; }

private:
    MemoPage& _page;
    bool _dissolving = false;
};
