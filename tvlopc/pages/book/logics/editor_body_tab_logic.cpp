/*
 * Runs one editor pane: it loads a chapter row into the title and body controllers, keeps unsaved
 * typing from being overwritten, and restores the caret. _load is the main path; it flushes
 * pending edits, reads the row, decides between keeping and replacing the shown text, then
 * refreshes highlights. _currentChapter is the pane's working copy, while _storedTitle,
 * _storedContent and _storedPosition hold the base it is compared with, so a difference means
 * unsaved edits. Because loads suspend, generation counters tell a resumed or queued step whether
 * it has been overtaken. onReady connects the pane once, and onClose undoes that and turns pending
 * work stale.
 */
#include "pages/book/logics/editor_body_tab_logic.h"

#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_chapter_conflict.h"
#include "event/events.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_speech_follower.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/logics/text_smart_correction_logic.h"
#include "platform/overlay/overlay_manager.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"

#include <QTimer>

namespace {
// Two ideographic spaces, shown as the starting paragraph indent when a body is blank and
// formatting is on.
const QString kIndent = QStringLiteral("\u3000\u3000");

// Clamps in 64 bits before narrowing, so a stored position beyond the int range cannot wrap. If hi
// is below lo, the result is lo; clampTo(-1, 0, 300) gives 0.
int clampTo(qint64 v, int lo, int hi) {
    return int(std::clamp<qint64>(v, lo, std::max(lo, hi)));
}
}  // namespace

EditorBodyTabLogic::EditorBodyTabLogic(QString paneId, EditorBodyTabManagerLogic* manager, EditorConfigLogic* config)
    : _paneId(std::move(paneId)), _manager(manager), _config(config) {
    // The account is fixed when the pane is created. _recordSyncConflict compares it with the
    // current account before it writes.
    _ownerUserId = AccountSessionState::instance().userId();
}

EditorBodyTabLogic::~EditorBodyTabLogic() {
    // onClose also unregisters the focus nodes, which are members of this pane, so it has to run
    // before they are destroyed even when nobody closed the pane explicitly.
    if (!_closed) {
        onClose();
    }
}

// Empty when no chapter is shown, so comparing it with an optional id also covers the step between
// an empty pane and a chapter.
std::optional<QString> EditorBodyTabLogic::currentChapterId() const {
    if (!_currentChapter) {
        return std::nullopt;
    }
    return _currentChapter->id.value();
}

void EditorBodyTabLogic::onReady() {
    // A second call would connect the signals twice, and a closed pane must not register itself
    // again.
    if (_ready || _closed) {
        return;
    }
    _ready = true;
    _connections << connect(&_titleController, &RichTextEditingController::changed, this,
                            &EditorBodyTabLogic::_onTitleChanged);
    _connections << connect(&_contentController, &RichTextEditingController::changed, this,
                            &EditorBodyTabLogic::_onContentDidChanged);
    // Proofreading follows every body change: its suggestions hold offsets into this text.
    _connections << connect(&_contentController, &RichTextEditingController::lastTextChangeChanged, this, [this] {
        // Looked up on each change and not cached, since the service may be absent; the change is
        // then simply not forwarded.
        auto* correction = ServiceLocator::instance().find<TextSmartCorrectionLogic>();
        const std::optional<TextChange>& change = _contentController.lastTextChange();
        if (correction && change) {
            correction->adjustCorrectedFragmentPositions(change->oldText.value_or(QString()), change->newText,
                                                         currentChapterId());
        }
    });
    // The timer and event bus callbacks below can outlive the pane, so they hold a guarded pointer
    // and do nothing once it is null.
    QPointer<EditorBodyTabLogic> self(this);
    speechFollower().attach();
    KeyboardSoundManager& sounds = KeyboardSoundManager::instance();
    sounds.addFocusNode(&_titleSoundNode);
    sounds.addFocusNode(&_contentSoundNode);
    // The sound settings are read when the timer fires, one second later, so a setting changed in
    // that second is the one applied.
    _soundConfigTimer = Clock::instance().singleShot(1000, [self] {
        if (self && self->_config) {
            const EditorConfigLogic& c = *self->_config;
            KeyboardSoundManager::instance().setupSoundConfig(c.isEnableKeyboardSound(), c.keyboardSoundSetName(),
                                                              c.keyboardSoundVolume(), c.keyboardSoundPlaybackRate());
        }
    });
    _deleteChapterSubscription = eventBus().on<EditorDeleteChapterEvent>([self](const EditorDeleteChapterEvent& e) {
        if (self) {
            self->clearDeletedChapter(e.chapterId);
        }
    });
}

// Builds the message for a chapter that can no longer be opened. The title comes from the row if
// one was found, then from the shown chapter if it has the same id, then from the catalogue; a
// title that is blank after trimming becomes the untitled text.
QString EditorBodyTabLogic::_goneChapterText(const QString& chapterId,
                                             const std::optional<ChapterEntity>& row) const {
    const EditorChapterServices& services = EditorChapterServices::instance();
    QString title;
    if (row) {
        title = row->title.value();
    } else if (_currentChapter && currentChapterId() == chapterId) {
        title = _currentChapter->title.value();
    } else if (const std::optional<ChapterEntity> listed =
                   services.catalogueChapter ? services.catalogueChapter(chapterId) : std::nullopt) {
        title = listed->title.value();
    }
    title = title.trimmed();
    if (title.isEmpty()) {
        title = QString::fromUtf8(EditorBodyTabText::untitledChapter);
    }
    const QString book = services.openBookName ? services.openBookName().trimmed() : QString();
    if (book.isEmpty()) {
        return QString::fromUtf8(EditorBodyTabText::chapterGone).arg(title);
    }
    // Both values go into a single arg call: a book name that itself contains "%2" is then not
    // taken for a placeholder, as it would be with two chained calls.
    return QString::fromUtf8(EditorBodyTabText::chapterOfBookGone).arg(book, title);
}

void EditorBodyTabLogic::onClose() {
    // Closing twice is harmless: the destructor and an explicit close may both arrive here.
    if (_closed) {
        return;
    }
    _closed = true;
    // Raising the three counters makes suspended loads, queued caret reads and queued entry
    // scrolls see a different number and stop.
    ++_loadGeneration;
    ++_contentChangeGeneration;
    ++_positionGeneration;
    for (const auto& c : _connections) {
        disconnect(c);
    }
    _connections.clear();
    speechFollower().dispose();
    _closeSpeech();
    _closeCorrection();
    _soundConfigTimer.reset();
    // The sound manager is a singleton that was given the addresses of these members, so they are
    // taken out before the pane can go.
    KeyboardSoundManager::instance().removeFocusNode(&_titleSoundNode);
    KeyboardSoundManager::instance().removeFocusNode(&_contentSoundNode);
    // A pending throttled save is dropped: the manager flushes a pane before it closes it.
    _saveTimer.reset();
    _historyTimer.reset();
    _deleteChapterSubscription.cancel();
}

// Creates the follower on first use, bound to this pane's body controller, so that onReady and
// onClose go through the same accessor.
EditorSpeechFollower& EditorBodyTabLogic::speechFollower() {
    if (!_speechFollower) {
        _speechFollower = new EditorSpeechFollower(&_contentController, this);
    }
    return *_speechFollower;
}

void EditorBodyTabLogic::_closeCorrection() {
    if (auto* correction = ServiceLocator::instance().find<TextSmartCorrectionLogic>()) {
        correction->closeTextSmartCorrectionPanel();
    }
}

void EditorBodyTabLogic::_closeSpeech() {
    if (auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>()) {
        sidebar->closeSpeechFor(&_contentController);
    }
}

void EditorBodyTabLogic::setTitleFocused(bool focused) {
    const bool changed = _titleFocused != focused;
    _titleFocused = focused;
    // The signal is sent on a real change alone, but gaining focus asks for the pane switch each
    // time, because another pane may have become active while this flag stayed true.
    if (changed) {
        Q_EMIT focusChanged();
    }
    if (focused) {
        switchCurrentTab();
    }
}

void EditorBodyTabLogic::setContentFocused(bool focused) {
    const bool changed = _contentFocused != focused;
    _contentFocused = focused;
    if (changed) {
        Q_EMIT focusChanged();
    }
    if (focused) {
        switchCurrentTab();
    }
}

void EditorBodyTabLogic::switchCurrentTab() {
    // Leaving early for the active pane keeps repeated focus events from switching again and from
    // rewriting the book's recent chapter.
    if (!_manager || _manager->activePaneId() == _paneId) {
        return;
    }
    _manager->switchPane(_paneId);
    if (_currentChapter) {
        _manager->updateBookRecentChapterId(_currentChapter->bookId.value(), _currentChapter->id.value());
    }
}

bool EditorBodyTabLogic::_isActivePane() const {
    // A pane without a manager has no rivals and counts as active.
    return !_manager || _manager->activePaneId() == _paneId;
}

QCoro::Task<void> EditorBodyTabLogic::reloadChapter(bool isSync, bool forceTextReload) {
    // An empty pane has nothing to read again.
    if (!_currentChapter) {
        co_return;
    }
    EditorChapterLoadOptions options;
    options.isSync = isSync;
    options.forceTextReload = forceTextReload;
    const std::optional<QString> id = _currentChapter->id.value();
    co_await updateEditChapterInfo(id, options);
}

QCoro::Task<void> EditorBodyTabLogic::updateEditChapterInfo(std::optional<QString> chapterId,
                                                            EditorChapterLoadOptions options) {
    co_await _load(std::move(chapterId), std::move(options));
}

// Loads a chapter, or empties the pane when there is no id. The arguments are taken by value
// because the coroutine uses them after it has suspended, when the caller's own objects may be
// gone.
QCoro::Task<void> EditorBodyTabLogic::_load(std::optional<QString> chapterId, EditorChapterLoadOptions options) {
    QPointer<EditorBodyTabLogic> self(this);
    if (_closed) {
        co_return;
    }
    // An empty id means no chapter, and as nullopt it compares equal to currentChapterId() of an
    // empty pane.
    if (chapterId && chapterId->isEmpty()) {
        chapterId.reset();
    }
    // The newest load wins: if load 4 is waiting for its row when load 5 starts, load 4 finds the
    // counter at 5 on resuming and returns without touching the pane.
    const int generation = ++_loadGeneration;
    _loadingChapterId = chapterId;
    auto stale = [&]() {
        // self is tested first, since the pane may have been deleted during a suspension and its
        // members can then not be read.
        if (!self || self->_closed || self->_loadGeneration != generation) {
            return true;
        }
        return options.searchIsCurrent && !options.searchIsCurrent();
    };

    // 2. Another chapter: its last edits reach the row first (a failure keeps it shown).
    if (currentChapterId() != chapterId) {
        co_await flushPendingSave();
        if (stale()) {
            co_return;
        }
    } else if (!options.isSync && _hasUnsavedChange()) {
        // A reload of the shown chapter (a catalogue change): the typing reaches the row
        // before it is read again; when that save fails, the shown text stays.
        std::exception_ptr failure;
        // The exception is kept and examined after the stale check, so a load that was overtaken
        // meanwhile ends without logging or deciding anything.
        try {
            co_await flushPendingSave();
        } catch (...) {
            failure = std::current_exception();
        }
        if (stale()) {
            co_return;
        }
        if (failure) {
            LogUtil::e(QStringLiteral("重新加载章节前保存失败，保留正在编辑的正文: ") + ErrorZone::describe(failure),
                       std::nullopt, false);
            co_return;
        }
    }

    // 3. Read the row.
    std::optional<ChapterEntity> row;
    if (chapterId) {
        if (options.searchChapter) {
            // A row handed over by a search is shown as given, without a database read.
            row = options.searchChapter;
        } else {
            TBChapter mapper;
            row = co_await mapper.findChapter(*chapterId);
            if (stale()) {
                co_return;
            }
            // An identity repair during the read renamed the chapter: read it under its new id.
            if (_loadingChapterId && *_loadingChapterId != *chapterId) {
                chapterId = _loadingChapterId;
                TBChapter again;
                row = co_await again.findChapter(*chapterId);
            }
        }
        if (stale()) {
            co_return;
        }
        // A row that is still present but marked deleted or expunged is treated like a missing
        // one.
        if (!row || row->deletedAt != 0 || row->expunged == 1) {
            const QString id = *chapterId;
            // The message is built before the clear, while the shown chapter can still supply a
            // title if the row is missing.
            const QString gone = _goneChapterText(id, row);
            clearDeletedChapter(id);
            EditorChapterServices::instance().showAlert(gone);
            // Starts a nested load with no id, which empties the pane. That load raises the
            // generation, so this one has to end right after it.
            co_await updateEditChapterInfo(std::nullopt);
            co_return;
        }
    }

    // 4. Typing during a read-aloud of the previous chapter is saved once more.
    const std::optional<QString> rowId = row ? std::optional<QString>(row->id.value()) : std::nullopt;
    if (currentChapterId() != rowId) {
        _closeSpeech();
        if (_currentChapter) {
            _closeCorrection();
        }
        // Keys may have arrived while the row was being read, after the first flush. They must be
        // stored before _applyChapterTexts replaces the working copy.
        co_await flushPendingSave();
        if (stale()) {
            co_return;
        }
    }
    // The target is settled here.
    _loadingChapterId.reset();

    // 6. The same chapter with the same text keeps caret, undo history and annotations.
    if (!options.forceTextReload && row && _currentChapter && currentChapterId() == rowId &&
        _currentChapter->title.value() == row->title.value() && _currentChapter->content == row->content) {
        _syncChapterStateFrom(*row);
        // The shown texts equal the row, so moving the base to the row leaves no text difference
        // for _hasUnsavedText to report.
        _storedTitle = row->title.value();
        _storedContent = row->content;
        _storedPosition = row->lastInputPosition;
        if (options.isOpenChapter) {
            _scheduleConfiguredChapterLocation();
        }
        co_return;
    }

    // 7-9. Write the texts.
    const std::optional<QString> previousId = currentChapterId();
    // Copied before the texts are replaced: the caret mappings below need the old text together
    // with its old selection.
    const TextEditingValue previousValue = _contentController.value();
    const std::optional<ChapterEntity> localCopy = _currentChapter;
    const bool syncedShown = options.isSync && row && previousId == rowId;
    const bool typing = syncedShown && (_titleFocused || _contentFocused);
    // The row still matches the base or the shown text, so no other writer is involved. A row that
    // matches neither goes on to the conflict check.
    if (syncedShown && _hasUnsavedChange() && !_rowChangedElsewhere(*row)) {
        // The writer's own text came back from the push: only its sync columns are new, and
        // the typing since stays shown and due to be saved.
        _adoptStoredColumns(*row);
        co_return;
    }
    // Keys not yet stored count whether or not the pane still has the focus: a click into
    // another pane or program during a sync must not hand them to the pulled text.
    if ((typing && _hasUnsavedChange()) || (syncedShown && _hasUnsavedText())) {
        // The writer is typing over a row another device changed: neither text may win
        // silently, so the local text stays and the pulled row becomes the conflict's cloud copy.
        LogUtil::d(QStringLiteral("正在输入过程中云同步，不更新文本内容"));
        ChapterEntity pulled = *row;
        ChapterEntity local = *localCopy;
        // Returns afterwards without applying the row, so the text on screen and the caret stay as
        // they are.
        co_await _recordSyncConflict(pulled, local);
        co_return;
    }
    _applyChapterTexts(row, options, previousId);
    if (typing) {
        // No unsaved change: the pulled text replaces the shown one, the caret follows the edit.
        const EditorTextEdit edit = EditorTextEdit::between(previousValue.text, _contentController.text());
        if (previousValue.selection.isValid()) {
            const int len = int(_contentController.text().size());
            // The clamps keep both ends of the selection inside the new text, which may be shorter
            // than the old one.
            TextSelection sel{std::clamp(edit.mapOffset(previousValue.selection.baseOffset), 0, len),
                              std::clamp(edit.mapOffset(previousValue.selection.extentOffset), 0, len)};
            _contentController.setSelection(sel);
        }
    }

    // 10. A forced reload keeps the caret on the same character.
    if (options.forceTextReload && previousValue.selection.isValid()) {
        _contentController.setSelection(EditorTextSelectionMapper::mapAfterFormatting(
            _contentController.text(), previousValue.selection, previousValue.text));
    }

    // 11. The snapshot timer runs while a chapter is shown.
    _stopHistoryTimer();
    if (row) {
        _startHistoryTimer();
    }

    // 12. A new chapter starts a fresh undo history.
    if (previousId != rowId || options.forceTextReload) {
        _autoFormatter.reset();
        _history.clear();
    }
    if (row) {
        // Has to follow _applyChapterTexts: takeKeptTextsOf compares the kept pane's base with
        // this pane's stored texts, which were set there from the row.
        EditorBodyTabManagerLogic::handKeptTextsTo(*this);
    }

    // 15. The open find box searches the new text; sensitive words are looked for.
    _updateSearchBox(true, false);
    if (_config && _config->isSensitiveHighlight()) {
        detectAllSensitive();
    }

    // 16. Highlights from the book's current characters and planted foreshadows.
    co_await refreshCharacterHighlights(true);
    // The chapter can change while highlights are fetched; an overtaken load must not announce
    // itself or schedule an entry position.
    if (stale()) {
        co_return;
    }
    co_await refreshForeshadowHighlights(true);
    if (stale()) {
        co_return;
    }
    notifyBottomBar();
    Q_EMIT updated();
    if (options.isOpenChapter) {
        _scheduleConfiguredChapterLocation();
    }
}

void EditorBodyTabLogic::_applyChapterTexts(const std::optional<ChapterEntity>& row,
                                            const EditorChapterLoadOptions& options,
                                            const std::optional<QString>& previousId) {
    // An open input method composition belongs to the old text, so it is dropped before that text
    // goes.
    dropComposition();
    // Invalidates a caret read still queued by _captureLastInputPositionAfterContentChange for the
    // old text.
    ++_contentChangeGeneration;
    // While this is set, the capture method ignores content changes, so text written from the row
    // is not recorded as an input position of the writer.
    _isApplyingChapterText = true;
    _currentChapter = row;
    const bool formatIntent = _config && _config->isFormatIntent();
    try {
        if (!row) {
            _storedTitle.clear();
            _storedContent.clear();
            _storedPosition = -1;
            _titleController.setText(QString());
            _contentController.setValue({formatIntent ? kIndent : QString(), TextSelection::invalid(), {}});
        } else {
            _storedTitle = row->title.value();
            _storedContent = row->content;
            _storedPosition = row->lastInputPosition;
            _titleController.setText(row->title.value());
            const bool blank = row->content.trimmed().isEmpty();
            // A blank body gets the indent when formatting is on, except for a search result,
            // which is shown exactly as stored. _storedContent holds the row's own text either
            // way.
            if (options.searchChapter || !blank || !formatIntent) {
                const TextEditingValue before = _contentController.value();
                if (_contentFocused && previousId == row->id.value() && !before.text.isEmpty() &&
                    before.selection.baseOffset > 0) {
                    // For the same chapter in a focused body the caret keeps its number, cut to
                    // the new length: caret 120 in a text of 80 becomes 80.
                    const int caret = std::min(before.selection.baseOffset, int(row->content.size()));
                    _contentController.setValue({row->content, TextSelection::collapsed(caret), {}});
                } else {
                    _contentController.setValue({row->content, TextSelection::invalid(), {}});
                }
            } else {
                _contentController.setValue({kIndent, TextSelection::invalid(), {}});
            }
        }
    } catch (...) {
        // Left set, the flag would stop caret positions from being captured for all later typing.
        _isApplyingChapterText = false;
        throw;
    }
    _isApplyingChapterText = false;
    const int length = int(_contentController.text().size());
    // With no chapter, or a recorded position of -1, this becomes 0.
    _lastValidCaretOffset = clampTo(_currentChapter ? _currentChapter->lastInputPosition : -1, 0, length);
}

// Stores both sides of a sync conflict: the pulled row goes to the conflict table, and the chapter
// row gets the local texts, marked as in conflict. Both writes share one transaction, so neither
// side is stored without the other.
QCoro::Task<void> EditorBodyTabLogic::_recordSyncConflict(ChapterEntity pulled, ChapterEntity local) {
    QPointer<EditorBodyTabLogic> self(this);
    const QString id = local.id.value();
    // Starts from the pulled row so that its other columns are kept, then puts the local title,
    // body, position and word count over them.
    ChapterEntity kept = pulled;
    kept.title = local.title.value();
    kept.content = local.content;
    kept.lastInputPosition = local.lastInputPosition;
    kept.wordCount = local.wordCount;
    kept.conflict = 1;
    const qint64 owner = _ownerUserId;
    // kept is captured by reference because it is used again after the transaction; it lives in
    // this coroutine's frame, which lasts through the await.
    auto action = [id, pulled, &kept, owner](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        // Checked inside the transaction and before the first write, since the account may have
        // changed while this was waiting.
        if (owner != AccountSessionState::instance().userId()) {
            throw std::runtime_error(EditorBodyTabText::accountSwitched);
        }
        TBChapterConflict cloud(&txn);
        ChapterEntity cloudCopy = pulled;
        // An existing cloud copy of this chapter is updated; otherwise one is created.
        const auto existing = co_await cloud.findChapter(id);
        if (existing) {
            co_await cloud.updateChapter(cloudCopy, true, true);
        } else {
            co_await cloud.createChapter(cloudCopy, true);
        }
        TBChapter chapters(&txn);
        co_await chapters.updateChapter(kept, false, true);
    };
    const bool ok = co_await TBBase::runTransaction(action);
    if (!self || self->_closed || self->currentChapterId() != id) {
        co_return;
    }
    if (!ok) {
        LogUtil::e(QStringLiteral("记录章节冲突失败: chapterId=") + id, std::nullopt, false);
        // The base is left alone on failure, so the local texts still count as unsaved.
        co_return;
    }
    // The pane's copy is the kept row, edits made meanwhile stay in it.
    const QString title = _currentChapter->title.value();
    // Read from the working copy and not from local, which was taken before the transaction and
    // lacks whatever was typed during it.
    const QString content = _currentChapter->content;
    const qint64 position = _currentChapter->lastInputPosition;
    const qint64 words = _currentChapter->wordCount;
    _currentChapter = kept;
    _currentChapter->title = title;
    _currentChapter->content = content;
    _currentChapter->lastInputPosition = position;
    _currentChapter->wordCount = words;
    // The base becomes what was just written. If "AB" was stored and the writer has since typed
    // "ABC", the two differ and the check below schedules another save.
    _storedTitle = kept.title.value();
    _storedContent = kept.content;
    _storedPosition = kept.lastInputPosition;
    if (title != _storedTitle || content != _storedContent) {
        _scheduleSaveChapter();
    }
    Q_EMIT updated();
}

bool EditorBodyTabLogic::_hasUnsavedChange() const {
    if (!_currentChapter) {
        return false;
    }
    // Also true while a save is running, armed or requested, even if the texts already match the
    // base.
    return _saveRunning || isSaveArmed() || _saveRequested || _hasLocalEdit();
}

bool EditorBodyTabLogic::_rowChangedElsewhere(const ChapterEntity& row) const {
    // With base "A" and shown text "AB", a row holding "A" or "AB" is this pane's own; a row
    // holding "AC" was changed elsewhere. Title and body have to match together on one side.
    const bool asBased = row.title.value() == _storedTitle && row.content == _storedContent;
    const bool asShown = _currentChapter && row.title.value() == _currentChapter->title.value() &&
                         row.content == _currentChapter->content;
    return !asBased && !asShown;
}

bool EditorBodyTabLogic::_hasUnsavedText() const {
    // Leaves the caret position out, so a moved caret alone does not turn a sync into a conflict.
    return _currentChapter &&
           (_currentChapter->title.value() != _storedTitle || _currentChapter->content != _storedContent);
}

bool EditorBodyTabLogic::_hasLocalEdit() const {
    // Unlike _hasUnsavedText, this counts a moved input position as an edit.
    return _currentChapter && (_currentChapter->title.value() != _storedTitle ||
                               _currentChapter->content != _storedContent ||
                               _currentChapter->lastInputPosition != _storedPosition);
}

// ---- entry position ----

void EditorBodyTabLogic::_scheduleConfiguredChapterLocation() {
    if (!_currentChapter) {
        return;
    }
    // Of several requests made before the event loop turns, the last one alone still matches the
    // counter and is applied.
    const int generation = ++_positionGeneration;
    const QString id = _currentChapter->id.value();
    QPointer<EditorBodyTabLogic> self(this);
    // Waits for the next turn of the event loop, and with this as context Qt drops the call if the
    // pane is destroyed first.
    QTimer::singleShot(0, this, [self, generation, id] {
        if (self) {
            self->_applyConfiguredChapterLocation(generation, id);
        }
    });
}

void EditorBodyTabLogic::_applyConfiguredChapterLocation(int generation, QString chapterId) {
    // The id is compared as well as the counter, since the pane may show another chapter by now.
    if (_closed || generation != _positionGeneration || currentChapterId() != chapterId) {
        return;
    }
    // Mode 0 enters at the top, which is also the choice without a config, and 1 at the bottom;
    // other values restore the recorded caret.
    const int mode = _config ? _config->enterChapterLocationIndex() : 0;
    if (mode == 0) {
        Q_EMIT entryScrollRequested(EditorEntryScroll::top, 0);
        return;
    }
    if (mode == 1) {
        Q_EMIT entryScrollRequested(EditorEntryScroll::bottom, 0);
        return;
    }
    const int length = int(_contentController.text().size());
    const qint64 recorded = _currentChapter->lastInputPosition;
    const bool fallback = recorded < 0;
    // In a text of 300, a recorded 500 is cut to 300, and a negative value, meaning none was
    // recorded, also goes to the end.
    int applied = clampTo(fallback ? length : recorded, 0, length);
    // An older row may hold a position inside a surrogate pair: the caret goes before the pair.
    const QString& body = _contentController.text();
    // Offsets count UTF-16 units. With a high surrogate at 4 and its low one at 5, offset 5 would
    // split the character, so the caret moves to 4.
    if (applied > 0 && applied < length && body[applied - 1].isHighSurrogate() &&
        body[applied].isLowSurrogate()) {
        --applied;
    }
    LogUtil::d(QStringLiteral("恢复章节最后输入位置: chapterId=%1, recorded=%2, applied=%3, fallbackToEnd=%4")
                   .arg(chapterId)
                   .arg(recorded)
                   .arg(applied)
                   .arg(fallback ? QStringLiteral("true") : QStringLiteral("false")));
    // The caret is placed before the scroll is requested, so a listener finds it where the signal
    // says.
    _contentController.setSelection(TextSelection::collapsed(applied));
    _lastValidCaretOffset = applied;
    Q_EMIT entryScrollRequested(EditorEntryScroll::caret, applied);
}

// Opens the chapter if needed and selects a range in it. Returns false when the pane is gone or
// the load ended on something else, for example a deleted chapter.
QCoro::Task<bool> EditorBodyTabLogic::openChapterAt(QString chapterId, int start, int length) {
    QPointer<EditorBodyTabLogic> self(this);
    if (currentChapterId() != chapterId) {
        co_await updateEditChapterInfo(chapterId);
        if (!self || self->currentChapterId() != chapterId) {
            co_return false;
        }
    }
    // Cancels an entry position still queued, which would otherwise replace this selection on the
    // next event loop turn.
    ++_positionGeneration;
    const int textLength = int(_contentController.text().size());
    const int s = std::clamp(start, 0, textLength);
    // In a text of 100, start 95 with length 20 selects 95 to 100; a negative length gives a plain
    // caret at the start.
    const int e = std::clamp(s + std::max(length, 0), s, textLength);
    _contentController.setSelection({s, e});
    co_return true;
}

void EditorBodyTabLogic::focusContentEditor() {
    // The callback is optional, and without it the request does nothing.
    if (focusBody) {
        focusBody();
    }
}

void EditorBodyTabLogic::focusContentAfterOpen() {
    for (OverlayEntry* dialog : OverlayManager::instance().dialogs()) {
        // A dialog that is open or opening keeps the focus; one in another state, such as closing,
        // does not hold the editor back.
        if (dialog->state() == OverlayEntry::State::open || dialog->state() == OverlayEntry::State::opening) {
            return;
        }
    }
    focusContentEditor();
}

// ---- last input position ----

void EditorBodyTabLogic::_rememberValidContentPosition() {
    const TextSelection& sel = _contentController.selection();
    if (sel.isValid()) {
        // Remembers the moving end of the selection, as the fallback for a later moment when the
        // controller has no valid selection.
        _lastValidCaretOffset = std::clamp(sel.extentOffset, 0, int(_contentController.text().size()));
    }
}

void EditorBodyTabLogic::_captureLastInputPositionAfterContentChange() {
    if (_isApplyingChapterText || !_currentChapter) {
        return;
    }
    // Makes a caret read queued by an earlier change stale.
    const int generation = ++_contentChangeGeneration;
    const QString id = _currentChapter->id.value();
    const QString text = _contentController.text();
    const TextSelection& sel = _contentController.selection();
    if (sel.isValid()) {
        // A place in the stored text, which leaves an open composition out.
        const TextEditingValue& value = _contentController.value();
        // With 10 characters of which 3 are being composed, the position is limited to 0 to 7, the
        // length of the committed text.
        _currentChapter->lastInputPosition = std::clamp(value.committedOffset(sel.extentOffset), 0,
                                                        int(text.size() - (value.isComposing() ? value.composing.length() : 0)));
        return;
    }
    // Text written by code sets its caret just afterwards: read it once that happened.
    QPointer<EditorBodyTabLogic> self(this);
    QTimer::singleShot(0, this, [self, generation, id, text] {
        // The text is compared too, so the offset is applied to exactly the text it was queued
        // for.
        if (!self || self->_closed || self->_contentChangeGeneration != generation ||
            self->currentChapterId() != id || self->_contentController.text() != text) {
            return;
        }
        const TextSelection& now = self->_contentController.selection();
        const int offset =
            std::clamp(now.isValid() ? now.extentOffset : self->_lastValidCaretOffset, 0, int(text.size()));
        // An unchanged position needs no save, which spares a row write.
        if (offset != self->_currentChapter->lastInputPosition) {
            self->_currentChapter->lastInputPosition = offset;
            self->_scheduleSaveChapter();
        }
    });
}
