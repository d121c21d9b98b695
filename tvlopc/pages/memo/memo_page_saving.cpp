// The memo page's saving and images: every change requests a pass, a pass writes only the
// content columns of the open note when its stored form changed, and an inserted image is
// stored as an asset and referenced at once.
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "extension/json_util.h"
#include "pages/memo/logics/memo_asset_reference_logic.h"
#include "pages/memo/logics/memo_save_coordinator.h"
#include "pages/memo/memo_page.h"
#include "pages/memo/utils/memo_delta_codec.h"
#include "pages/memo/utils/memo_image_reference_util.h"
#include "pages/memo/utils/memo_image_util.h"
#include "pages/memo/widgets/memo_note_list_view.h"
#include "pages/memo/widgets/memo_rich_editor.h"
#include "platform/file_picker/file_picker.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/image/image_validation_util.h"
#include "utils/log_util.h"

#include <QLineEdit>

namespace {
// Rethrows the stored exception, since an exception_ptr gives no direct way to its message. A null
// pointer, or something thrown that is not a std::exception, ends at the fixed text below.
QString memoSaveErrorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("未知错误");
}

// Blank text passes, because a note without a stored body is not a damaged one. Other text must
// parse as JSON, be an array and pass the delta check: {"a":1} parses but fails at is_array.
// decoded is dereferenced only after it is known to hold a value.
bool memoStoredDeltaReadable(const QString& text) {
    if (text.trimmed().isEmpty()) return true;
    const std::optional<Json> decoded = JsonUtil::tryParse(text);
    return decoded && decoded->is_array() && RichTextDocument::isValidDelta(*decoded);
}
} // namespace

void MemoPage::_handleMemoChanged() {
    // With no open note, no document or in trash mode there is nothing to save. An unreadable body
    // must not be saved either, as the write would put the editor's content over the stored text.
    // _saveMemo and _persistCurrentMemoSnapshot repeat the test, because the state can change
    // between a request and its pass.
    if (!_currentNote || !_documentController || _isTrashMode || _currentNoteUnreadable) return;
    // During a group deletion no pass is requested. The flag keeps the fact that something was
    // edited meanwhile.
    if (_isDeletingGroup) {
        _memoChangedWhileDeletingGroup = true;
        return;
    }
    _memoSaveCoordinator->markChanged();
}

void MemoPage::_titleEdited(const QString& text) {
    // False while this method itself writes the field, so a change signal from setText cannot run
    // the formatter on its own output.
    if (!_titleListening) return;
    // The formatter compares the last accepted text with the new one, which is why _lastTitleText
    // must be brought up to date at the end of each handled edit.
    const TextInputFilters::LimitedEdit edit =
        _titleFormatter->formatEditUpdate(_lastTitleText, text, _titleField->cursorPosition());
    // The field is written only when the formatter altered the text. setText moves the cursor to
    // the end, so the formatter's cursor position has to be set after it.
    if (edit.text != text) {
        _titleListening = false;
        _titleField->setText(edit.text);
        _titleField->setCursorPosition(edit.cursor);
        _titleListening = true;
    }
    _lastTitleText = edit.text;
}

QCoro::Task<void> MemoPage::_saveMemo() {
    if (!_currentNote || !_documentController || _isTrashMode || _currentNoteUnreadable) co_return;
    QCoro::Task<void> flushing = _memoSaveCoordinator->flush();
    co_await flushing;
}

// Turns a failed save into false, so that a caller can stay on the note instead of dropping
// unsaved text. When there is nothing to save, _saveMemo returns at once and the answer is true.
QCoro::Task<bool> MemoPage::_flushMemoBeforeTransition() {
    try {
        QCoro::Task<void> saving = _saveMemo();
        co_await saving;
    } catch (...) {
        co_return false;
    }
    co_return true;
}

QCoro::Task<void> MemoPage::_persistCurrentMemoSnapshot() {
    if (!_currentNote || !_documentController || _isTrashMode || _currentNoteUnreadable) co_return;
    QPointer<MemoPage> self(this);
    // A copy, because _currentNote can be replaced or emptied during the write. Its id shows
    // afterwards whether the same note is still open.
    const MemoNoteEntity e = *_currentNote;
    // The title is compared and stored trimmed: typing a blank after "abc" still gives "abc" and
    // causes no write by itself.
    const QString title = _titleField->text().trimmed();
    // A blank body (a new note) is stored in the editor's own form of the empty document.
    QString delta = MemoDeltaCodec::encode(*_documentController);
    if (delta.trimmed().isEmpty()) delta = JsonUtil::dumpQ(_documentController->toDelta());
    const QString plain = MemoDeltaCodec::plainText(*_documentController);
    // The plain text is compared as well as the delta, so a row whose plain text is out of step is
    // rewritten even when title and delta are the same.
    if (title == e.title && delta == e.contentDelta && plain == e.plainText) co_return;
    MemoNoteEntity c = e;
    c.title = title;
    c.contentDelta = delta;
    c.plainText = plain;
    TBMemoNote mapper;
    QCoro::Task<int> writing = mapper.updateMemoNoteContent(c);
    const int written = co_await writing;
    if (written == 0) co_return; // the row went meanwhile (expunged or removed by a sync)
    // Fired before the page is checked, because the row has changed even if the page is gone or
    // shows another note by now.
    eventBus().fire(MemoDataChangedEvent());
    // self is tested first, since _currentNote is a member and may be read only while the page
    // exists. With another note open, the copy back would put this note's text into that one.
    if (!self || !_currentNote || _currentNote->id.value() != e.id.value()) co_return;
    // Only what this pass wrote: group, pin, usn and trash state stay as the page knows them.
    _currentNote->title = c.title;
    _currentNote->contentDelta = c.contentDelta;
    _currentNote->plainText = c.plainText;
    _currentNote->dirty = c.dirty;
    _currentNote->updatedAt = c.updatedAt;
    _updateCurrentNoteInList();
}

void MemoPage::_updateCurrentNoteInList() {
    if (!_currentNote) return;
    QString updated;
    for (MemoNoteEntity& n : _noteList) {
        if (n.id.value() == _currentNote->id.value()) {
            // The list entry's own flag is put back after the copy, so the value carried by the
            // open note does not replace it.
            const bool hidden = n.visibilityHidden;
            _applyPersistedMemoState(n, *_currentNote);
            n.visibilityHidden = hidden;
            updated = n.id.value();
            break;
        }
    }
    // A keystroke mostly leaves the note where it is: then only its entry is repainted.
    const bool reordered = _sortNoteList();
    // Three cases need the full refresh below: the order changed, the open note is not in the list
    // (updated stayed empty), or the view could not replace the entry.
    if (!reordered && !updated.isEmpty() && _noteListView && !_noteList.isEmpty()) {
        // Looked up again by id after the sort, instead of relying on a position found before it.
        for (const MemoNoteEntity& n : _noteList) {
            if (n.id.value() == updated) {
                if (_noteListView->replaceNote(n)) return;
                break;
            }
        }
    }
    _refreshNoteList();
}

// Each failure is logged, but the toast comes once until _resetMemoSaveTracking clears the flag.
// Otherwise a failing database would bring up a toast with every pass while the user types.
void MemoPage::_reportMemoSaveFailure(std::exception_ptr error) {
    LogUtil::e(QStringLiteral("备忘录保存失败：") + memoSaveErrorText(error));
    if (_saveFailureReported || _isDisposed) return;
    _saveFailureReported = true;
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("备忘录保存失败，请重试")));
}

void MemoPage::_resetMemoSaveTracking() {
    _memoSaveCoordinator->reset();
    _saveFailureReported = false;
}

// ---- images --------------------------------------------------------------------------

QCoro::Task<void> MemoPage::_reconcileMemoAssets(std::optional<MemoNoteEntity> note) {
    if (!note || note->expunged == 1) co_return;
    // A body the editor could not read is never cleaned: its references are unknown.
    if (!memoStoredDeltaReadable(note->contentDelta)) {
        // The body is unreadable for the editor here, and the clean-up is skipped in either case.
        // The second parse only decides whether a warning is logged.
        if (!MemoImageReferenceUtil::parse(note->contentDelta).isValid) {
            LogUtil::w(QStringLiteral("备忘录正文 Delta 解析失败，已跳过图片资源清理: noteId=") + note->id.value());
        }
        co_return;
    }
    QCoro::Task<bool> reconciling = MemoAssetReferenceLogic::reconcileRemovedAssets(note->contentDelta, note->id.value());
    co_await reconciling;
}

QCoro::Task<void> MemoPage::_pickImage() {
    if (!_currentNote || !_documentController || _isTrashMode || _currentNoteUnreadable) co_return;
    QPointer<MemoPage> self(this);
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
    // The checks are repeated after the picker, as the note or the page may have gone while it was
    // open. A cancelled choice leaves without a toast.
    if (!picked || !self || !_currentNote || !_documentController) co_return;
    HUDLoadingArgs args;
    args.msg = QStringLiteral("处理图片");
    ErrorZone::spawn(HUDUtil::showLoading(args));
    // Taken before the first await and compared after the last one, so the image goes only into
    // the note it was picked for.
    const QString noteId = _currentNote->id.value();
    // Stays empty on success. The end of the method then dismisses the loading display, and
    // otherwise shows this text.
    std::optional<QString> toast;
    try {
        // The order matters: the picked image is saved first, then its row is created, and only
        // then are the note's assets listed, so that the list includes the new one.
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
        // The exception thrown here lands in the std::exception handler below, so this case also
        // ends with the failure toast.
        if (!self || !_currentNote || _currentNote->id.value() != noteId || !_documentController) {
            // Another note opened meanwhile: the row stays until the next clean-up of this note.
            throw std::runtime_error("备忘录已切换");
        }
        // Pictures of other notes that the body refers to stay drawn.
        for (const MemoAssetEntity& a : std::as_const(_currentAssets)) {
            if (a.noteId != noteId) assets.append(a);
        }
        _currentAssets = assets;
        // Has to follow the change of _currentAssets and precede insertEmbed, so that the new
        // image is known when the document first shows it.
        _registerImageEmbeds();
        RichTextEditor* view = _bodyEditor ? _bodyEditor->editor() : nullptr;
        // The selection start counts only if the editor is marked as having a caret. Otherwise the
        // image goes before the document's last position: a length of 4 gives index 3.
        int at = view && view->property("memoHasCaret").toBool() ? view->selectionStart() : -1;
        if (at < 0) at = _documentController->length() - 1;
        const Json value = JsonUtil::s(MemoImageReferenceUtil::referenceFor(asset.id.value()));
        _documentController->insertEmbed(at, "image", value);
        // An embed takes up one position, so an image inserted at 3 puts the caret at 4, right
        // behind it.
        if (view) view->setSelection(at + 1, 0);
        // Saved here and not left to a later pass: until the stored delta holds the reference, a
        // clean-up working from that text would not find the image in it.
        QCoro::Task<void> saving = _saveMemo();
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
