#pragma once
// The memo notebook's list: the groups with their note counts and the notes of the list shown
// (a group, every note, or the trash), read in one load. A newer load, or another session,
// makes an older one's result count for nothing.
#include "data/local/sync_identity_repair_result.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"

#include <QObject>
#include <optional>
#include <qcoro/qcorotask.h>

class MemoNoteList : public QObject {
    Q_OBJECT
public:
    struct Loaded {
        int generation = 0;
        int session = 0;
        QList<MemoGroupEntity> groups;
        QList<MemoNoteEntity> notes;
        qint64 allCount = 0;
        qint64 ungroupedCount = 0;
        std::optional<QString> selectedGroupId;
    };

    using QObject::QObject;

    const QList<MemoGroupEntity>& groups() const { return _groups; }
    const QList<MemoNoteEntity>& notes() const { return _notes; }
    std::optional<QString> selectedGroupId() const { return _selectedGroupId; }
    std::optional<MemoGroupEntity> selectedGroup() const;
    qint64 allCount() const { return _allCount; }
    qint64 ungroupedCount() const { return _ungroupedCount; }
    int loadGeneration() const { return _loadGeneration; }
    bool holds(const QString& noteId) const;

    // Reads the list of the selected group (or the trash); nothing when a newer load began or
    // the session changed meanwhile. A group that went is no longer selected.
    QCoro::Task<std::optional<Loaded>> load(bool trash);
    bool isCurrent(const Loaded& loaded) const;
    void apply(Loaded loaded);
    // Makes every load in flight stale.
    void invalidate() { ++_loadGeneration; }

    void selectGroup(std::optional<QString> groupId) { _selectedGroupId = std::move(groupId); }
    void clearNotes() { _notes.clear(); }
    // The stored columns of a note into its entry and the list sorted anew; the entry when it
    // kept its place, nothing when the list has to be shown anew.
    std::optional<MemoNoteEntity> updateNote(const MemoNoteEntity& stored);
    void replaceIds(const IdReplacements& groups, const IdReplacements& notes);

    static bool listHolds(const QList<MemoNoteEntity>& list, const QString& noteId);
    static void applyPersistedState(MemoNoteEntity& target, const MemoNoteEntity& source);

private:
    bool sort(); // true when the order changed

    QList<MemoGroupEntity> _groups;
    QList<MemoNoteEntity> _notes;
    std::optional<QString> _selectedGroupId;
    qint64 _allCount = 0;
    qint64 _ungroupedCount = 0;
    int _loadGeneration = 0;
};
