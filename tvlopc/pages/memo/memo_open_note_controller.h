#pragma once
// The note open in the memo notebook's editor, from load to leave: it owns the editor's
// document, the title as typed, the save tracking and the note's assets. Every change requests
// a pass and passes run one at a time; every transition (another note, another list, a search
// result, a sync) begins a generation here, flushes first, reconciles the leaving note's
// images and goes on only while its generation is current. Views follow through the signals.
#include "data/local/sync_identity_repair_result.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "extension/json_util.h"
#include "pages/memo/utils/memo_title_input_formatter.h"

#include <QHash>
#include <QObject>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class MemoSaveCoordinator;
class RichTextDocument;

class MemoOpenNoteController : public QObject {
    Q_OBJECT
public:
    // inTrash tells whether the notebook shows the trash: a trashed note opens read-only.
    explicit MemoOpenNoteController(std::function<bool()> inTrash, QObject* parent = nullptr);
    ~MemoOpenNoteController() override;

    const std::optional<MemoNoteEntity>& currentNote() const { return _currentNote; }
    const QList<MemoAssetEntity>& currentAssets() const { return _currentAssets; }
    RichTextDocument* document() const { return _document.get(); }
    // The stored body could not be read: the note is shown read-only and never written.
    bool isUnreadable() const { return _unreadable; }
    // A note is open, readable and not in the trash.
    bool isWritable() const;
    // The title as typed, after the length limit.
    const QString& title() const { return _title; }
    MemoSaveCoordinator& saveCoordinator() const { return *_saveCoordinator; }

    // Transitions: each begins a generation; a newer one (or clear) makes older ones stale.
    int beginTransition() { return ++_transitionGeneration; }
    int transitionGeneration() const { return _transitionGeneration; }
    // Drops a note load in flight (a list load replaces what it would show).
    void cancelPendingLoad() { ++_noteLoadGeneration; }
    // Opens another note through the whole protocol; nothing when it is open already.
    QCoro::Task<void> select(MemoNoteEntity note);
    // A transition's first steps: flush, then reconcile the leaving note's images; false when
    // the flush failed or the generation moved on.
    QCoro::Task<bool> leave(int generation);
    // Reads the note and its assets and puts it in the editor, while generation is current and
    // isCurrent (when given) holds.
    QCoro::Task<void> load(MemoNoteEntity note, int generation, std::function<bool()> isCurrent = {});
    // Waits until every change the editor was given is stored, so that taking the editor away
    // right after loses no key; false when a save failed (the note stays open).
    QCoro::Task<bool> storeChanges();
    // After a sync: whether the row's title and text are what the editor was based on (its
    // last stored state), so that nothing of the open note's text came with the sync.
    bool holdsStoredText(const MemoNoteEntity& row) const;
    // Takes over the sync columns of such a row; editor, caret and undo stay.
    void adoptStoredColumns(const MemoNoteEntity& row);
    // Puts a text a sync pulled into the open note's editor, unless keys typed meanwhile were
    // stored (they stay, the pulled text is kept as a note of its own); true when shown.
    QCoro::Task<bool> showSyncedText(MemoNoteEntity row, int generation);
    // No note open; begins a transition.
    void clear();
    // Stores the open note now; throws the pass's failure.
    QCoro::Task<void> save();
    // save, with a failure (already told to the writer) as false.
    QCoro::Task<bool> flushBeforeTransition();
    // Deletes the image assets a stored body no longer refers to; a body that cannot be read
    // is never cleaned.
    static QCoro::Task<void> reconcileAssets(std::optional<MemoNoteEntity> note);

    // Edits. A title edit is limited, and the limited text comes back through titleReplaced;
    // both are ignored while the title field is being filled.
    void titleEdited(const QString& text, int cursor);
    void titleCursorMoved();
    void markChanged();
    // While held, changes only remember that they came; release requests the pass then.
    void holdChanges();
    void releaseChanges();
    // Columns other actions changed on the stored row of the open note.
    void setGroupId(const QString& noteId, const QString& groupId);
    void setPinnedAt(const QString& noteId, qint64 pinnedAt);
    // Ids a sync repair replaced; true when the open note or one of its assets was among them.
    bool replaceIds(const IdReplacements& notes, const IdReplacements& groups, const IdReplacements& assets);

    // A picked image stored as an asset of the open note and inserted at insertionPoint()
    // (-1: before the last line end); placeCaret gets the position after it.
    QCoro::Task<void> pickImage(std::function<int()> insertionPoint, std::function<void(int)> placeCaret);

    // Called after each wait of a note transition while the leaving note is still open.
    std::function<void()> transitionStepForTesting;

Q_SIGNALS:
    // The document is about to go: views let go of it now.
    void documentReleasing();
    // A note was put in the editor.
    void noteLoaded();
    // The title field is to show text with the cursor at cursor.
    void titleReplaced(const QString& text, int cursor);
    // A pass stored the open note; note is the open note as it is stored now.
    void noteStored(const MemoNoteEntity& note);

private:
    QCoro::Task<void> persistSnapshot();
    // Writes next over the row; a text pulled into it since base was read is kept first.
    static QCoro::Task<int> writeOverBase(MemoNoteEntity base, std::shared_ptr<MemoNoteEntity> next);
    void install(const MemoNoteEntity& row, const QList<MemoAssetEntity>& assets);
    // Pictures of other notes pasted into this one: each gets a new id of this note at once,
    // its own row and file copy at the first save that stores it.
    void ownPastedPictures(Json& ops);
    QCoro::Task<void> showPastedPictures();
    // Gives the new id → pasted id of each picture whose file copy failed (tried again later).
    QCoro::Task<QHash<QString, QString>> storePastedPictures(QString delta);
    void reportSaveFailure(std::exception_ptr error);
    void resetSaveTracking();
    void releaseDocument();
    void registerImageEmbeds();
    void replaceTitle(const QString& text, int cursor);
    void step();

    std::function<bool()> _inTrash;
    std::optional<MemoNoteEntity> _currentNote;
    QList<MemoAssetEntity> _currentAssets;
    // New id → the pasted picture's id, until the new id's row is stored.
    QHash<QString, QString> _pastedPictures;
    // The pasted picture's id → the new id it got in this note.
    QHash<QString, QString> _pastedInto;
    std::unique_ptr<RichTextDocument> _document;
    QMetaObject::Connection _documentChangeSubscription;
    std::unique_ptr<MemoTitleInputFormatter> _titleFormatter;
    QString _title;
    bool _titleListening = false;
    bool _unreadable = false;
    std::unique_ptr<MemoSaveCoordinator> _saveCoordinator;
    bool _saveFailureReported = false;
    bool _changesHeld = false;
    bool _changedWhileHeld = false;
    bool _disposed = false;
    int _noteLoadGeneration = 0;
    int _transitionGeneration = 0;
};
