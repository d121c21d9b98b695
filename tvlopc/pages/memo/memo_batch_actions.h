#pragma once
// The memo notebook's actions on one note or on the batch selection: batch mode and its
// selection, pin or unpin, move to a group and move to the trash, each after the open note
// was saved, then the selection ends and the list loads anew.
#include "data/local/sync_identity_repair_result.h"
#include "data/local/sqlite/sqlite_connection.h"
#include "entity/memo/memo_note_entity.h"

#include <QObject>
#include <QSet>
#include <functional>
#include <string>
#include <optional>
#include <qcoro/qcorotask.h>

class MemoPage;

class MemoBatchActions : public QObject {
    Q_OBJECT
public:
    explicit MemoBatchActions(MemoPage& page) : _page(page) {}

    bool isActive() const { return _active; }
    const QSet<QString>& selectedIds() const { return _selectedIds; }
    void enter(std::optional<MemoNoteEntity> note = std::nullopt);
    void exit();
    void toggle(const MemoNoteEntity& note);
    // Batch mode off and nothing selected, with no view refreshed.
    void reset();
    // In batch mode with nothing selected, the note becomes the selection.
    void selectIfEmpty(const MemoNoteEntity& note);
    // Keeps the selected notes the list still holds; batch mode ends with none.
    void keepListed(const QList<MemoNoteEntity>& notes);
    void replaceIds(const IdReplacements& notes);

    QList<MemoNoteEntity> selectedNotes() const;
    QString pinActionTitle() const;
    QCoro::Task<void> togglePinned(std::optional<QSet<QString>> noteIds = std::nullopt);
    void showDeleteDialog(std::optional<QSet<QString>> noteIds = std::nullopt);
    QCoro::Task<void> deleteNotes(QSet<QString> noteIds);
    void showMoveGroupMenu(std::optional<QSet<QString>> noteIds = std::nullopt);
    QCoro::Task<void> moveNotesToGroup(QSet<QString> noteIds, QString groupId);

private:
    using RowArgs = std::function<tvlo::db::SqlArgs(const QString& id, qint64 now)>;
    // After the open note was saved, one statement per note in list order, no transaction: a
    // failing row ends the loop and keeps the ones before it; the time is read anew for each
    // row. False when nothing was written.
    QCoro::Task<bool> writeEach(QSet<QString> noteIds, std::string sql, RowArgs args);
    // After a pin, move or delete: batch mode ends (or the one-note selection clears), then a load.
    QCoro::Task<void> endAndReload();

    MemoPage& _page;
    bool _active = false;
    QSet<QString> _selectedIds;
};
