/*
 * Holds the one open memo note with its document, title and pictures, and carries edits from them
 * to the database. Edits reach markChanged, which asks the save coordinator for a pass through
 * persistSnapshot and writeOverBase. Changing notes runs leave, load and install; a transition
 * counter and a load counter stop whatever was overtaken during a wait. A picture pasted from
 * another note gets a new id at once, but its own file and row only in a save whose text names it.
 */
#include "pages/memo/memo_open_note_controller.h"

#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "data/local/memo_picture_copy.h"
#include "data/local/tb_base.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "extension/json_util.h"
#include "pages/memo/logics/memo_asset_reference_logic.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "pages/memo/utils/memo_image_util.h"
#include "pages/memo/widgets/memo_image_embed_builder.h"
#include "platform/file_picker/file_picker.h"
#include "platform/rich_text/rich_text_document.h"
#include "services/sync/sync_util.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/file_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

#include <QFile>
#include <QPointer>
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>

namespace {
QString memoPendingKey(const MemoOpenNoteController* c) {
    // The address differs between controllers alive at the same time and stays the same for one,
    // so the destructor finds the key the constructor registered.
    return QStringLiteral("MemoOpenNote@") + QString::number(reinterpret_cast<quintptr>(c), 16);
}

QString memoSaveErrorText(const std::exception_ptr& error) {
    try {
        // An exception pointer gives up its text only when rethrown. A null pointer or something
        // other than a standard exception ends in the general text below.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

bool memoStoredDeltaReadable(const QString& text) {
    // A blank body is that of a new note and counts as readable; it simply names no pictures.
    if (text.trimmed().isEmpty()) return true;
    const std::optional<Json> decoded = JsonUtil::tryParse(text);
    return decoded && decoded->is_array() && RichTextDocument::isValidDelta(*decoded);
}

QString memoReplaced(const IdReplacements& map, const QString& id) { return map.value(id, id); }

// A pasted picture whose own file could not be made: the note was stored naming the picture it
// came from, and the copy is tried again at the next save.
class MemoPictureCopyFailed : public std::runtime_error {
public:
    MemoPictureCopyFailed() : std::runtime_error("粘贴的图片复制失败") {}
};
} // namespace

MemoOpenNoteController::MemoOpenNoteController(std::function<bool()> inTrash, QObject* parent)
    : QObject(parent), _inTrash(std::move(inTrash)), _titleFormatter(std::make_unique<MemoTitleInputFormatter>()) {
    QPointer<MemoOpenNoteController> self(this);
    // The coordinator gets three callbacks: one runs a save pass, one reports a failure, and one
    // lets the next failure be shown again. They go through a guarded pointer because a pass may
    // still be running when the controller is deleted.
    _saveCoordinator = std::make_unique<MemoSaveCoordinator>(
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            QCoro::Task<void> saving = self->persistSnapshot();
            co_await saving;
        },
        [self](std::exception_ptr e) {
            if (self) self->reportSaveFailure(e);
        },
        [self] {
            if (self) self->_saveFailureReported = false;
        });
    // Lets the pending-save registry store the open note through the same save() that the
    // transitions use.
    PendingSaveUtil::registerCallback(memoPendingKey(this), [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        QCoro::Task<void> saving = self->save();
        co_await saving;
    });
}

MemoOpenNoteController::~MemoOpenNoteController() {
    // Set first, so that releaseDocument below emits no signal from a half-destroyed object and a
    // late save failure shows no toast.
    _disposed = true;
    ++_noteLoadGeneration;
    PendingSaveUtil::unregisterCallback(memoPendingKey(this));
    _titleListening = false;
    releaseDocument();
}

bool MemoOpenNoteController::isWritable() const {
    // An unreadable body stays read-only, because a save would write what the editor shows over
    // text it could not load.
    return _currentNote && _document && !(_inTrash && _inTrash()) && !_unreadable;
}

void MemoOpenNoteController::step() {
    // Called after the waits of a transition, so a test can step in exactly where other code could
    // run.
    if (transitionStepForTesting) transitionStepForTesting();
}

// ---- transitions ---------------------------------------------------------------------

QCoro::Task<void> MemoOpenNoteController::select(MemoNoteEntity note) {
    // Choosing the open note again must not reload it, which would replace the document and move
    // the caret for nothing.
    if (_currentNote && _currentNote->id.value() == note.id.value()) co_return;
    QPointer<MemoOpenNoteController> self(this);
    // This number goes through leave and load. When another transition begins meanwhile the
    // numbers differ, and this one stops at its next check.
    const int g = beginTransition();
    QCoro::Task<bool> leaving = leave(g);
    const bool proceed = co_await leaving;
    if (!self || !proceed) co_return;
    QCoro::Task<void> loading = load(note, g);
    co_await loading;
}

QCoro::Task<bool> MemoOpenNoteController::leave(int generation) {
    QPointer<MemoOpenNoteController> self(this);
    const std::optional<MemoNoteEntity> leaving = _currentNote;
    QCoro::Task<bool> flushing = flushBeforeTransition();
    const bool flushed = co_await flushing;
    if (self) step();
    // After a failed save the change is called off, so the note stays open with the text that
    // could not be stored.
    if (!self || !flushed || _transitionGeneration != generation) co_return false;
    // The leaving note as it is stored now: the flush may have written it.
    std::optional<MemoNoteEntity> left = leaving;
    if (left && _currentNote && _currentNote->id.value() == left->id.value()) left = _currentNote;
    QCoro::Task<void> reconciling = reconcileAssets(left);
    co_await reconciling;
    if (self) step();
    co_return self && _transitionGeneration == generation;
}

QCoro::Task<bool> MemoOpenNoteController::storeChanges() {
    QPointer<MemoOpenNoteController> self(this);
    // The editor stays live until the caller takes it away: keys typed during a pass ask for
    // one more, and the last check runs with no wait before the caller's next step.
    while (self && _saveCoordinator->savedRevision() < _saveCoordinator->requestedRevision()) {
        try {
            QCoro::Task<void> saving = _saveCoordinator->savePending();
            co_await saving;
        } catch (...) {
            co_return false; // the failure callback has told the writer
        }
    }
    co_return bool(self);
}

QCoro::Task<void> MemoOpenNoteController::load(MemoNoteEntity note, int generation, std::function<bool()> isCurrent) {
    // Asked before the counter is raised, so a call that is already out of date does not stop a
    // load that is still wanted.
    if (isCurrent && !isCurrent()) co_return;
    QPointer<MemoOpenNoteController> self(this);
    const int n = ++_noteLoadGeneration;
    // True while the object lives, no newer load or transition began and the caller's own
    // condition, if given, holds. It is asked after each wait below.
    auto still = [self, n, generation, isCurrent] {
        return self && !self->_disposed && self->_noteLoadGeneration == n && self->_transitionGeneration == generation &&
               (!isCurrent || isCurrent());
    };
    TBMemoNote noteMapper;
    std::optional<ContentVisibilityScope> scope;
    // In the trash no visibility scope is passed, so a deleted note can be opened even when its
    // group is hidden.
    if (!(_inTrash && _inTrash())) scope = ContentVisibilityPreferences::memos();
    QCoro::Task<std::optional<MemoNoteEntity>> reading = noteMapper.findMemoNote(note.id.value(), scope);
    const std::optional<MemoNoteEntity> row = co_await reading;
    if (self) step();
    if (!still() || !row) co_return;
    // The clean-up is left out for the note already open: pickImage stores a picture's row before
    // the text that names it, so the stored body may lag behind the rows.
    if (!_currentNote || _currentNote->id.value() != row->id.value()) {
        QCoro::Task<void> reconciling = reconcileAssets(*row);
        co_await reconciling;
        if (self) step();
        if (!still()) co_return;
    }
    QCoro::Task<QList<MemoAssetEntity>> listing = MemoAssetReferenceLogic::shownAssets(row->contentDelta, row->id.value());
    const QList<MemoAssetEntity> assets = co_await listing;
    if (self) step();
    if (!still()) co_return;
    // What was typed into the open note while this one loaded goes in before its editor does.
    QCoro::Task<bool> storing = storeChanges();
    const bool stored = co_await storing;
    // A failed save leaves the old note open, as replacing its document now would lose the typing.
    if (!still() || !stored) co_return;

    // No wait lies between the last check and this call, so no key can slip in before the document
    // is replaced.
    install(*row, assets);
}

void MemoOpenNoteController::install(const MemoNoteEntity& row, const QList<MemoAssetEntity>& assets) {
    // Off until the new title is in place, so an edit reported back while titleReplaced is emitted
    // does not count as typing.
    _titleListening = false;
    releaseDocument();
    _currentNote = row;
    _currentAssets = assets;
    // Both tables belong to the note that was open; their ids mean nothing in the next body.
    _pastedPictures.clear();
    _pastedInto.clear();
    _document = std::make_unique<RichTextDocument>();
    _document->setPasteFilter([this](Json& ops) { ownPastedPictures(ops); });
    registerImageEmbeds();
    const bool loaded = MemoDeltaCodec::load(*_document, row.contentDelta);
    // Failing to load a blank body is no fault: it is a new note and stays writable.
    _unreadable = !loaded && !row.contentDelta.trimmed().isEmpty();
    _titleFormatter = std::make_unique<MemoTitleInputFormatter>(row.title);
    _title = row.title;
    Q_EMIT titleReplaced(row.title, 0);
    resetSaveTracking();
    _titleListening = true;
    // Connected only after the body was loaded, so that loading does not ask for a save.
    _documentChangeSubscription =
        connect(_document.get(), &RichTextDocument::changed, this, [this](int, int, int) { markChanged(); });
    Q_EMIT noteLoaded();
}

bool MemoOpenNoteController::holdsStoredText(const MemoNoteEntity& row) const {
    return _currentNote && _currentNote->id.value() == row.id.value() && _currentNote->title == row.title &&
           _currentNote->contentDelta == row.contentDelta;
}

void MemoOpenNoteController::adoptStoredColumns(const MemoNoteEntity& row) {
    // When the texts differ the old base has to stay, because writeOverBase compares the row with
    // it to notice that a sync has changed the text.
    if (!holdsStoredText(row)) return;
    // The row's text is the editor's base: only its other columns (usn, dirty, group) are new.
    _currentNote = row;
}

QCoro::Task<bool> MemoOpenNoteController::showSyncedText(MemoNoteEntity row, int generation) {
    // The result is true only when the editor now shows the synced row. Each way out with false
    // leaves the open document alone.
    if (!_currentNote || _currentNote->id.value() != row.id.value()) co_return false;
    // The text the row was read over: a save that lands while this runs (a key typed during
    // the reads below) has stored typing over the row, which the editor must keep showing.
    const MemoNoteEntity before = *_currentNote;
    QPointer<MemoOpenNoteController> self(this);
    // Stops a load in flight without starting a transition, so a running change of notes still
    // goes ahead and ends this call instead.
    const int n = ++_noteLoadGeneration;
    auto still = [self, n, generation] {
        return self && !self->_disposed && self->_noteLoadGeneration == n && self->_transitionGeneration == generation;
    };
    QCoro::Task<QList<MemoAssetEntity>> listing =
        MemoAssetReferenceLogic::shownAssets(row.contentDelta, row.id.value());
    const QList<MemoAssetEntity> assets = co_await listing;
    if (!still() || !_currentNote) co_return false;
    // Keys typed since the sync ended go in first; when they did, the save kept the pulled text
    // as a note of its own and the editor stays as the writer left it.
    QCoro::Task<bool> storing = storeChanges();
    const bool stored = co_await storing;
    if (!still() || !stored || !_currentNote) co_return false;
    // A save writes its title and body into _currentNote, so a difference from the copy taken at
    // the start shows that typing was stored meanwhile.
    if (_currentNote->title != before.title || _currentNote->contentDelta != before.contentDelta) co_return false;
    install(row, assets);
    co_return true;
}

void MemoOpenNoteController::clear() {
    // Raising both counters makes loads and transitions in flight stop at their next check.
    // Nothing is stored here, so text worth keeping has to be saved before the call.
    ++_noteLoadGeneration;
    ++_transitionGeneration;
    _currentNote.reset();
    _currentAssets.clear();
    _pastedPictures.clear();
    _pastedInto.clear();
    _titleListening = false;
    releaseDocument();
    _unreadable = false;
    _titleFormatter = std::make_unique<MemoTitleInputFormatter>();
    _title.clear();
    Q_EMIT titleReplaced(QString(), 0);
    resetSaveTracking();
}

void MemoOpenNoteController::releaseDocument() {
    // Emitted while the document still exists, so its users can let go of it before it is
    // destroyed.
    if (!_disposed) Q_EMIT documentReleasing();
    if (_documentChangeSubscription) disconnect(_documentChangeSubscription);
    _documentChangeSubscription = {};
    _document.reset();
}

void MemoOpenNoteController::registerImageEmbeds() {
    if (!_document) return;
    MemoDeltaCodec::registerImageText(*_document);
    // The embeds are built from the picture list as it is now, which is why this runs again after
    // the list has changed.
    _document->registerEmbed("image", MemoImageEmbedBuilder(_currentAssets).build());
}

// ---- edits and saving ----------------------------------------------------------------

void MemoOpenNoteController::replaceTitle(const QString& text, int cursor) {
    const bool listening = _titleListening;
    // An edit reported back while the signal runs is ignored by titleEdited. The former state is
    // restored afterwards, so a title that was not listened to stays so.
    _titleListening = false;
    Q_EMIT titleReplaced(text, cursor);
    _titleListening = listening;
}

void MemoOpenNoteController::titleEdited(const QString& text, int cursor) {
    if (!_titleListening) return;
    const TextInputFilters::LimitedEdit edit = _titleFormatter->formatEditUpdate(_title, text, cursor);
    // The field is written back only when the formatter changed the text; otherwise its cursor is
    // left alone.
    if (edit.text != text) replaceTitle(edit.text, edit.cursor);
    _title = edit.text;
    markChanged();
}

void MemoOpenNoteController::titleCursorMoved() {
    // A mere cursor move costs a pass but no write, because persistSnapshot finds the text
    // unchanged.
    if (_titleListening) markChanged();
}

void MemoOpenNoteController::markChanged() {
    if (!isWritable()) return;
    // Any number of edits during a hold shrink to one flag, and so to one request at the release.
    if (_changesHeld) {
        _changedWhileHeld = true;
        return;
    }
    _saveCoordinator->markChanged();
}

void MemoOpenNoteController::holdChanges() {
    // Holds are not counted: one release ends them.
    _changesHeld = true;
    _changedWhileHeld = false;
}

void MemoOpenNoteController::releaseChanges() {
    // Lifted before markChanged is called, which would otherwise only note the change again.
    _changesHeld = false;
    if (_changedWhileHeld) {
        _changedWhileHeld = false;
        markChanged();
    }
}

QCoro::Task<void> MemoOpenNoteController::save() {
    // With no note, in the trash or with an unreadable body there is nothing to store. This is no
    // failure, so leaving such a note is not blocked.
    if (!isWritable()) co_return;
    QCoro::Task<void> flushing = _saveCoordinator->flush();
    co_await flushing;
}

QCoro::Task<bool> MemoOpenNoteController::flushBeforeTransition() {
    try {
        QCoro::Task<void> saving = save();
        co_await saving;
    } catch (...) {
        // The error goes no further than here: the coordinator's failure callback reports it, and
        // the caller needs only to know that it must not go on.
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> MemoOpenNoteController::persistSnapshot() {
    if (!isWritable()) co_return;
    QPointer<MemoOpenNoteController> self(this);
    // The copy is the base of this pass: it tells whether anything changed, and writeOverBase
    // measures the stored row against it. Title and body are read below with no wait between them,
    // so they belong together.
    const MemoNoteEntity e = *_currentNote;
    const QString title = _title.trimmed();
    // A blank body (a new note) is stored in the editor's own form of the empty document.
    QString delta = MemoDeltaCodec::encode(*_document);
    if (delta.trimmed().isEmpty()) delta = JsonUtil::dumpQ(_document->toDelta());
    const QString plain = MemoDeltaCodec::plainText(*_document);
    // Nothing is written when all three are equal, so opening or clicking through a note does not
    // mark it as changed.
    if (title == e.title && delta == e.contentDelta && plain == e.plainText) co_return;
    bool copyFailed = false;
    if (!_pastedPictures.isEmpty()) {
        QCoro::Task<QHash<QString, QString>> owning = storePastedPictures(delta);
        const QHash<QString, QString> notCopied = co_await owning;
        if (!self || !_currentNote || _currentNote->id.value() != e.id.value()) co_return;
        // Until its own copy is made the note names the picture it came from, which the
        // reference table then keeps alive whatever becomes of the other note.
        copyFailed = !notCopied.isEmpty();
        // If the body names the new id n1 and copying a1 failed, the row is stored naming a1. The
        // editor keeps n1, so the next pass sees a difference and tries the copy again.
        delta = MemoImageReferenceUtil::withAssetIdsReplaced(delta, notCopied);
    }
    // Shared with the transaction's action, so that columns set on it during the write can be read
    // here after the commit.
    auto next = std::make_shared<MemoNoteEntity>(e);
    next->title = title;
    next->contentDelta = delta;
    next->plainText = plain;
    QCoro::Task<int> writing = writeOverBase(e, next);
    const int written = co_await writing;
    if (written == 0) co_return; // the row went meanwhile (expunged or removed by a sync)
    const MemoNoteEntity& c = *next;
    // Fired before the checks, since the database has changed whichever note is open now.
    eventBus().fire(MemoDataChangedEvent());
    if (!self || !_currentNote || _currentNote->id.value() != e.id.value()) co_return;
    // Only what this pass wrote: group, pin, usn and trash state stay as they are known here.
    _currentNote->title = c.title;
    _currentNote->contentDelta = c.contentDelta;
    _currentNote->plainText = c.plainText;
    _currentNote->dirty = c.dirty;
    _currentNote->updatedAt = c.updatedAt;
    Q_EMIT noteStored(*_currentNote);
    // Thrown last, when the text is stored and the base moved forward. Only the pass counts as
    // failed, which brings the toast about the picture.
    if (copyFailed) throw MemoPictureCopyFailed();
}

// A save writes over the row it was based on. When a sync pulled another computer's text into
// the (then clean) row meanwhile, that text stays as a note of its own, as the pull's own
// conflict copy, and the typing goes over the row: neither text is lost.
QCoro::Task<int> MemoOpenNoteController::writeOverBase(MemoNoteEntity base, std::shared_ptr<MemoNoteEntity> next) {
    auto written = std::make_shared<int>(0);
    auto action = [base, next, written](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        TBMemoNote notes(&txn);
        const QString id = next->id.value();
        QCoro::Task<std::optional<MemoNoteEntity>> reading = notes.findMemoNote(id);
        const std::optional<MemoNoteEntity> stored = co_await reading;
        // With base A, a clean stored row B and typed text C, B is kept as a new note and the row
        // gets C. A dirty row, or one that still holds A, gets no copy.
        if (stored && stored->expunged == 0 && stored->dirty == 0 &&
            (stored->title != base.title || stored->contentDelta != base.contentDelta)) {
            MemoNoteEntity copy;
            copy.id = IDUtil::getId();
            copy.groupId = stored->groupId;
            copy.title = SyncUtil::_memoConflictCopyTitle(*stored);
            copy.contentDelta = stored->contentDelta;
            copy.plainText = stored->plainText;
            copy.pinnedAt = stored->pinnedAt;
            copy.createdAt = TBBase::now();
            copy.updatedAt = copy.createdAt;
            QCoro::Task<qint64> keeping = notes.createMemoNote(copy, true, false);
            co_await keeping;
            LogUtil::i(QStringLiteral("备忘录保存时发现云端同步的新内容，已另存为云端版本: noteId=") + id +
                       QStringLiteral(", copyId=") + copy.id.value());
        }
        QCoro::Task<int> updating = notes.updateMemoNoteContent(*next);
        *written = co_await updating;
    };
    QCoro::Task<bool> committing = TBBase::runTransaction(action);
    const bool committed = co_await committing;
    // A failed commit has to throw, because a returned 0 already means that the row was gone. The
    // copy and the update share this transaction, so neither is kept without the other.
    if (!committed) throw std::runtime_error("备忘录写入失败");
    const int out = *written;
    co_return out;
}

void MemoOpenNoteController::reportSaveFailure(std::exception_ptr error) {
    LogUtil::e(QStringLiteral("备忘录保存失败：") + memoSaveErrorText(error));
    // Each failure is logged, but the toast comes once until the coordinator's third callback or
    // another note resets the flag. Typing on a full disk would otherwise show one after another.
    if (_saveFailureReported || _disposed) return;
    _saveFailureReported = true;
    bool pictureCopy = false;
    try {
        // Rethrown to learn its type: after a failed picture copy the text is stored, so that
        // message must not say the save failed.
        if (error) std::rethrow_exception(error);
    } catch (const MemoPictureCopyFailed&) {
        pictureCopy = true;
    } catch (...) {
    }
    ErrorZone::spawn(HUDUtil::showToast(
        pictureCopy ? QStringLiteral("粘贴的图片无法复制到本条备忘录（磁盘已满或没有写入权限），文字已保存，下次保存时将重试")
                    : QStringLiteral("备忘录保存失败，请重试")));
}

void MemoOpenNoteController::resetSaveTracking() {
    _saveCoordinator->reset();
    _saveFailureReported = false;
}

void MemoOpenNoteController::setGroupId(const QString& noteId, const QString& groupId) {
    // Changes only the entity in memory. The id is compared because another note may have been
    // opened since the caller started its write.
    if (_currentNote && _currentNote->id.value() == noteId) _currentNote->groupId = groupId;
}

void MemoOpenNoteController::setPinnedAt(const QString& noteId, qint64 pinnedAt) {
    if (_currentNote && _currentNote->id.value() == noteId) _currentNote->pinnedAt = pinnedAt;
}

bool MemoOpenNoteController::replaceIds(const IdReplacements& notes, const IdReplacements& groups,
                                        const IdReplacements& assets) {
    if (!_currentNote) return false;
    bool assetReplaced = false;
    // A replaced picture id also makes the result true, though neither the picture list nor the
    // body is changed here. The result tells the caller that the open note is affected.
    for (const MemoAssetEntity& asset : std::as_const(_currentAssets)) assetReplaced = assetReplaced || assets.contains(asset.id.value());
    if (!notes.contains(_currentNote->id.value()) && !groups.contains(_currentNote->groupId) && !assetReplaced) return false;
    _currentNote->id = memoReplaced(notes, _currentNote->id.value());
    _currentNote->groupId = memoReplaced(groups, _currentNote->groupId);
    return true;
}

// ---- images --------------------------------------------------------------------------

void MemoOpenNoteController::ownPastedPictures(Json& ops) {
    // Runs inside the paste and so without waits: it rewrites the ids in the pasted operations and
    // leaves files and rows to the next save.
    if (!_currentNote || !ops.is_array()) return;
    const QString noteId = _currentNote->id.value();
    QSet<QString> own;
    for (const MemoAssetEntity& a : std::as_const(_currentAssets)) {
        // Pictures of this note keep their id, so cutting and pasting within the note makes no
        // copy. The list can also hold pictures of other notes, hence the comparison.
        if (a.noteId == noteId) own.insert(a.id.value());
    }
    bool added = false;
    for (Json& op : ops) {
        if (!op.is_object()) continue;
        const auto insert = op.find("insert");
        if (insert == op.end() || !insert->is_object()) continue;
        const auto image = insert->find("image");
        if (image == insert->end() || !image->is_string()) continue;
        const std::optional<QString> from = MemoImageReferenceUtil::assetIdFromValue(JsonUtil::q(image->get<std::string>()));
        // An id found in _pastedPictures is itself a new one, copied again before its first save;
        // giving it another would start a chain of copies.
        if (!from || own.contains(*from) || _pastedPictures.contains(*from)) continue;
        // Pasting a1 twice gives n1 both times, so one copy serves both places. The entry outlives
        // the save, and a later paste of a1 uses n1 again.
        QString to = _pastedInto.value(*from);
        if (to.isEmpty()) {
            to = IDUtil::getId();
            _pastedInto.insert(*from, to);
            _pastedPictures.insert(to, *from);
            added = true;
        }
        *image = JsonUtil::s(MemoImageReferenceUtil::referenceFor(to));
    }
    if (added) ErrorZone::spawn(showPastedPictures());
}

// Until its row is stored, a pasted picture is drawn from the other note's file.
QCoro::Task<void> MemoOpenNoteController::showPastedPictures() {
    if (!_currentNote) co_return;
    QPointer<MemoOpenNoteController> self(this);
    const QString noteId = _currentNote->id.value();
    QSet<QString> shown;
    for (const MemoAssetEntity& a : std::as_const(_currentAssets)) shown.insert(a.id.value());
    bool added = false;
    // A copy, because the loop waits and a save running meanwhile removes entries from the table.
    const QHash<QString, QString> pending = _pastedPictures;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        if (shown.contains(it.key())) continue;
        TBMemoAsset mapper;
        QCoro::Task<std::optional<MemoAssetEntity>> finding = mapper.findMemoAsset(it.value());
        const std::optional<MemoAssetEntity> source = co_await finding;
        if (!self || !_currentNote || _currentNote->id.value() != noteId || !_document) co_return;
        if (!source || source->expunged != 0) continue;
        // The entry has the new id and this note, but the file of its source. It exists in memory
        // only, and storePastedPictures replaces it with the real row.
        MemoAssetEntity drawn = *source;
        drawn.id = it.key();
        drawn.noteId = noteId;
        _currentAssets.append(drawn);
        added = true;
    }
    if (added) {
        registerImageEmbeds();
        // The embeds already stand in the document and were drawn before their entries were known,
        // so they have to be drawn again.
        _document->refreshEmbeds("image");
    }
}

QCoro::Task<QHash<QString, QString>> MemoOpenNoteController::storePastedPictures(QString delta) {
    QPointer<MemoOpenNoteController> self(this);
    QHash<QString, QString> notCopied;
    const QString noteId = _currentNote->id.value();
    // Only pictures the body still names are copied. One that was pasted and deleted before the
    // save never gets a file.
    const QStringList named = MemoImageReferenceUtil::parse(delta).assetIds();
    for (const QString& to : named) {
        const QString from = _pastedPictures.value(to);
        if (from.isEmpty()) continue;
        TBMemoAsset mapper;
        QCoro::Task<std::optional<MemoAssetEntity>> finding = mapper.findMemoAsset(from);
        const std::optional<MemoAssetEntity> source = co_await finding;
        if (!self || !_currentNote || _currentNote->id.value() != noteId) co_return notCopied;
        if (!source || source->expunged != 0) {
            // Gone with its note: the new id shows the placeholder, as the old one would.
            _pastedPictures.remove(to);
            continue;
        }
        const MemoAssetEntity copiedFrom = *source;
        // The file is copied on a worker thread, so a large picture does not stop the interface.
        QFuture<std::optional<QString>> copying =
            QtConcurrent::run(memopicture::tryCopyFileFor, copiedFrom, to, noteId);
        const std::optional<QString> tried = co_await copying;
        if (!self) co_return notCopied;
        if (!tried) {
            LogUtil::e(QStringLiteral("粘贴的其他备忘录图片复制失败，暂时保留原图片引用: noteId=") + noteId +
                       QStringLiteral(", assetId=") + from);
            // Handed back as new id to source id for the stored text. The entry in _pastedPictures
            // stays, which is what makes the next save try again.
            notCopied.insert(to, from);
            continue;
        }
        const QString copied = *tried;
        std::optional<MemoAssetEntity> own = memopicture::ownRow(copiedFrom, to, noteId, copied, TBBase::now());
        if (!own) {
            // Unlike a failed file copy this is not tried again, so the entry goes.
            if (self) _pastedPictures.remove(to);
            continue;
        }
        try {
            QCoro::Task<qint64> creating = mapper.createMemoAsset(*own);
            co_await creating;
        } catch (...) {
            // Without a row nothing would refer to the copied file, so it is removed. The table
            // entry stays, and the next pass makes a fresh copy.
            if (!copied.isEmpty()) QFile::remove(FileUtil::absolutePath(copied));
            throw; // the save fails and is tried again
        }
        if (!self) co_return notCopied;
        _pastedPictures.remove(to);
        bool replaced = false;
        for (MemoAssetEntity& a : _currentAssets) {
            if (a.id.value() == to) {
                // Takes the place of the entry drawn from the other note's file, so the picture no
                // longer depends on that file.
                a = *own;
                replaced = true;
            }
        }
        if (!replaced) _currentAssets.append(*own);
        LogUtil::i(QStringLiteral("粘贴的其他备忘录图片已复制为本条目的图片: noteId=") + noteId +
                   QStringLiteral(", assetId=") + from + QStringLiteral(", newAssetId=") + to);
    }
    if (self && _document) registerImageEmbeds();
    co_return notCopied;
}

QCoro::Task<void> MemoOpenNoteController::reconcileAssets(std::optional<MemoNoteEntity> note) {
    // Called for the note being left and for one about to open, so leftover rows go at either end.
    // An expunged note is left alone.
    if (!note || note->expunged == 1) co_return;
    // A body the editor could not read is never cleaned: its references are unknown.
    if (!memoStoredDeltaReadable(note->contentDelta)) {
        if (!MemoImageReferenceUtil::parse(note->contentDelta).isValid) {
            LogUtil::w(QStringLiteral("备忘录正文 Delta 解析失败，已跳过图片资源清理: noteId=") + note->id.value());
        }
        co_return;
    }
    QCoro::Task<bool> reconciling = MemoAssetReferenceLogic::reconcileRemovedAssets(note->contentDelta, note->id.value());
    co_await reconciling;
}

QCoro::Task<void> MemoOpenNoteController::pickImage(std::function<int()> insertionPoint,
                                                    std::function<void(int)> placeCaret) {
    if (!isWritable()) co_return;
    QPointer<MemoOpenNoteController> self(this);
    FilePickerTypeGroup group;
    group.label = QStringLiteral("images");
    group.extensions = {QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"),
                        QStringLiteral("webp")};
    std::optional<QString> picked;
    try {
        picked = FilePicker::instance().openFile(group);
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("备忘录选择图片失败：%1\n").arg(QString::fromUtf8(e.what())));
        ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("图片选择失败，请重新选择")));
        co_return;
    }
    // The note may have been closed while the picker was open, so it is checked again before its
    // id is taken.
    if (!picked || !self || !_currentNote || !_document) co_return;
    HUDLoadingArgs args;
    args.msg = QStringLiteral("处理图片");
    ErrorZone::spawn(HUDUtil::showLoading(args));
    // The picture belongs to the note open now; the id is compared again after the waits, before
    // the body is touched.
    const QString noteId = _currentNote->id.value();
    std::optional<QString> toast;
    try {
        QCoro::Task<MemoAssetEntity> preparing = MemoImageUtil::savePickedImage(*picked, noteId);
        MemoAssetEntity asset = co_await preparing;
        TBMemoAsset mapper;
        QCoro::Task<qint64> creating = mapper.createMemoAsset(asset);
        co_await creating;
        MemoAssetListFilter filter;
        filter.noteId = noteId;
        filter.isExpunged = false;
        QCoro::Task<QList<MemoAssetEntity>> listing = mapper.findMemoAssetList(filter);
        QList<MemoAssetEntity> assets = co_await listing;
        if (!self || !_currentNote || _currentNote->id.value() != noteId || !_document) {
            // Another note opened meanwhile: the row stays until the next clean-up of this note.
            throw std::runtime_error("备忘录已切换");
        }
        // Pictures of other notes that the body refers to, pasted ones included, stay drawn.
        for (const MemoAssetEntity& a : std::as_const(_currentAssets)) {
            // The list just read holds only this note's rows. A picture still drawn from another
            // note's file would vanish from the editor without this.
            if (a.noteId != noteId || _pastedPictures.contains(a.id.value())) assets.append(a);
        }
        _currentAssets = assets;
        registerImageEmbeds();
        // Asked only now, because typing during the waits may have moved the caret. Without a
        // position the picture goes before the final line break: with a length of 12, at 11.
        int at = insertionPoint ? insertionPoint() : -1;
        if (at < 0) at = _document->length() - 1;
        const Json value = JsonUtil::s(MemoImageReferenceUtil::referenceFor(asset.id.value()));
        _document->insertEmbed(at, "image", value);
        // An embed takes up one position, so the caret comes to stand right behind it.
        if (placeCaret) placeCaret(at + 1);
        QCoro::Task<void> saving = save();
        // Saved at once, so the stored body soon names the row created above and a later clean-up
        // finds the picture in use.
        co_await saving;
    } catch (const ImageValidationException&) {
        toast = QStringLiteral("图片文件不完整或已损坏，请重新选择");
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("插入备忘录图片失败：%1\n").arg(QString::fromUtf8(e.what())));
        toast = QStringLiteral("图片插入失败，请重新选择");
    }
    if (toast) {
        ErrorZone::spawn(HUDUtil::showToast(*toast));
    } else {
        ErrorZone::spawn(HUDUtil::dismiss());
    }
}
