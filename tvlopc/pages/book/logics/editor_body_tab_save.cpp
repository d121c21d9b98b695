// Saving of a pane: change detection, the 500 ms throttle, the single-flight save loop, the
// save transaction, flushing, clearing a deleted chapter and the history snapshots.
#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_chapter_history.h"
#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"
#include "utils/memory_trim.h"
#include "utils/string_util.h"

#include <QTimer>
#include <qcoro/qcorosignal.h>
#include <stdexcept>

namespace {
// A timer handle must outlive the callback that is running it: its deletion is posted.
void retireTimer(std::unique_ptr<ClockTimer>& timer) {
    if (!timer) {
        return;
    }
    std::shared_ptr<ClockTimer> old(timer.release());
    QTimer::singleShot(0, [old] {});
}
} // namespace

void EditorBodyTabLogic::_onTitleChanged() {
    if (_closed || !_currentChapter) {
        return;
    }
    const bool titleChanged = _currentChapter->title.value() != _titleController.text();
    if (titleChanged) {
        EditorChapterServices::instance().recordEditorInput();
        _currentChapter->title = _titleController.text();
        _scheduleSaveChapter();
    }
    _followSensitive(_titleController, titleChanged);
}

bool EditorBodyTabLogic::_committedContentChanged() {
    const TextEditingValue& value = _contentController.value();
    const quint64 revision = _contentController.textRevision();
    bool same;
    if (!value.isComposing()) {
        same = _currentChapter->content == value.text;
    } else if (revision == _committedRevision) {
        same = true;
    } else {
        // Each key of a composition changes only the composition: an edit that stays inside
        // it, both before and after, leaves the committed text alone without comparing it.
        const EditorTextEdit& e = _contentController.lastEdit();
        const TextRange& was = _committedComposing;
        const TextRange& now = value.composing;
        same = revision == _committedRevision + 1 && was.start >= 0 && now.start == was.start &&
               e.start >= was.start && e.oldEnd <= was.end && e.newEnd <= now.end &&
               now.end - e.newEnd == was.end - e.oldEnd;
        if (!same) {
            same = value.committedTextEquals(_currentChapter->content);
        }
    }
    _committedRevision = revision;
    _committedComposing = value.isComposing() ? value.composing : TextRange{};
    return !same;
}

void EditorBodyTabLogic::_onContentDidChanged() {
    if (_closed || !_currentChapter) {
        return;
    }
    _autoFormatter.synchronize(_contentController.value());
    _rememberValidContentPosition();
    const TextEditingValue& value = _contentController.value();
    const bool textChanged = _committedContentChanged();
    if (value.isComposing() || textChanged) {
        // The whole shown text is followed edit by edit, composition included, so that the
        // count after a commit stays an update of the one before.
        qsizetype words = _contentCount.follow(value.text, _contentController.textRevision(),
                                               _contentController.lastEdit());
        if (value.isComposing()) {
            words -= StringUtil::getTextContentCountInRange(value.text, value.composing.start, value.composing.end);
        }
        if (textChanged) {
            EditorChapterServices::instance().recordEditorInput();
            _currentChapter->content = value.committedText();
            _captureLastInputPositionAfterContentChange();
            _currentChapter->wordCount = words;
            _scheduleSaveChapter();
            _applyCharacterHighlights();
            _applyForeshadowHighlights();
            _updateSearchBox(true, false);
            // No `updated`: the views follow the text through the controller, and a keystroke
            // must not restyle the page.
        }
    }
    _updateSearchBox(false, true);
    _followSensitive(_contentController, textChanged);
    notifyBottomBar();
}

void EditorBodyTabLogic::_scheduleSaveChapter() {
    const qint64 now = Clock::instance().monotonicMs();
    const qint64 elapsed = _lastSaveStartedAt ? now - *_lastSaveStartedAt : saveThrottleMs;
    if (elapsed < saveThrottleMs) {
        // The deadline hangs on the last save's start, so a pending timer already meets it.
        if (_saveTimer && _saveTimer->isActive()) {
            return;
        }
        QPointer<EditorBodyTabLogic> self(this);
        _saveTimer = Clock::instance().singleShot(saveThrottleMs - elapsed, [self] {
            if (!self) {
                return;
            }
            retireTimer(self->_saveTimer);
            self->_lastSaveStartedAt = Clock::instance().monotonicMs();
            self->saveChapter();
        });
        return;
    }
    _saveTimer.reset();
    _lastSaveStartedAt = now;
    saveChapter();
}

QCoro::Task<void> EditorBodyTabLogic::saveChapter() {
    _saveRequested = true;
    if (_saveRunning) {
        co_await qCoro(this, &EditorBodyTabLogic::saveDrainFinished);
        co_return;
    }
    QPointer<EditorBodyTabLogic> self(this);
    _saveRunning = true;
    _lastSaveError = nullptr;
    while (self && self->_saveRequested) {
        self->_saveRequested = false;
        try {
            co_await self->_saveChapterOnce();
        } catch (...) {
            if (!self) {
                co_return;
            }
            self->_lastSaveError = std::current_exception();
            LogUtil::e(QStringLiteral("保存章节失败：") + ErrorZone::describe(self->_lastSaveError),
                       std::nullopt, false);
            break;
        }
    }
    if (!self) {
        co_return;
    }
    _saveRunning = false;
    // A save builds the chapter's text a few times over; once saving pauses, that goes back.
    MemoryTrim::soon();
    Q_EMIT saveDrainFinished();
}

QCoro::Task<void> EditorBodyTabLogic::_saveChapterOnce() {
    if (!_currentChapter) {
        co_return;
    }
    QPointer<EditorBodyTabLogic> self(this);
    const QString id = _currentChapter->id.value();
    EditorChapterServices& services = EditorChapterServices::instance();
    if (services.isResolvingConflictChapter(id)) {
        LogUtil::d(QStringLiteral("忽略冲突决策期间的章节保存: chapterId=") + id);
        co_return;
    }
    if (!_ownsCurrentDatabase() && !_hasLocalEdit()) {
        // Everything was stored before the account changed; the new account's database
        // must not be touched, and there is nothing left to write.
        LogUtil::d(QStringLiteral("账号已切换，章节没有未保存的修改: chapterId=") + id);
        co_return;
    }
    bool saved = false;
    bool deleted = false;
    bool recentChanged = false;
    bool keptAsHistory = false;
    ChapterSavedText savedText;
    // The stored row's other columns (type, volume, sort, sync state) as read in the
    // transaction, with the pane's texts: never the pane's older copy of those columns.
    ChapterEntity written = *_currentChapter;
    const qint64 owner = _ownerUserId;
    // The mention rows of a book without characters hold no hash: none is worked out for them.
    // Should characters have come since the pane loaded them, the scan hashes the text itself.
    const bool hashForScan = !_loadedCharacters.isEmpty();
    auto action = [self, id, owner, hashForScan, &saved, &deleted, &recentChanged, &keptAsHistory, &written,
                   &savedText](tvlo::db::SqlTransaction& txn) -> QCoro::Task<void> {
        if (owner != AccountSessionState::instance().userId()) {
            throw std::runtime_error(EditorBodyTabText::accountSwitched);
        }
        bool localEdit = true;
        std::optional<ChapterTextBase> basedOn;
        const bool shown = self && self->currentChapterId() == id;
        if (shown) {
            written = *self->_currentChapter; // the newest copy, typing included
            localEdit = self->_hasLocalEdit();
            basedOn = self->_keptSaveBase();
        }
        // Whether a written save makes this the book's recent chapter (it is shown in the active pane).
        const bool mayBecomeRecent = shown && self->_isActivePane();
        // Nothing typed since the pane last read or wrote the row: a row another device
        // changed meanwhile is compared but never overwritten by the pane's older copy.
        // A body chapter's mention rescan follows a written save: the hash of the bytes
        // written is worked out there, once, instead of by the scan.
        ChapterTextSave text{id,
                             written.title.value(),
                             written.content,
                             written.lastInputPosition,
                             written.wordCount,
                             TBBase::now(),
                             false};
        // The row's state, the texts compared and written, the book's recent chapter and the
        // commit in one turn of the database's thread: each statement crossing threads on its
        // own woke both threads a few times, on every save while typing.
        struct Turn {
            std::optional<ChapterEntity> row;
            ChapterTextSaveOutcome outcome;
            bool recentChanged = false;
        };
        auto turn = std::make_shared<Turn>();
        std::function<bool(tvlo::db::SqliteConnection&)> job = [turn, text, localEdit, basedOn, hashForScan,
                                                                mayBecomeRecent](tvlo::db::SqliteConnection& c) {
            turn->row = TBChapter::chapterStateOn(c, text.id);
            const std::optional<ChapterEntity>& row = turn->row;
            if (!row || row->deletedAt != 0 || row->expunged == 1) {
                return true;
            }
            ChapterTextSave hashed = text;
            hashed.hashContent = hashForScan && row->type == 0;
            turn->outcome = TBChapter::saveChapterTextOn(c, TBChapter::chapterTable().name, hashed, localEdit, basedOn);
            if (turn->outcome.result == ChapterTextSaveResult::movedOn) {
                return false; // the kept texts go to the history in this transaction first
            }
            if (turn->outcome.result != ChapterTextSaveResult::written) {
                return true;
            }
            const QString bookId = row->bookId.value();
            const std::optional<QString> recent = TBBook::recentChapterIdOn(c, bookId);
            if (recent && *recent != text.id && mayBecomeRecent) {
                TBBook::updateRecentChapterIdOn(c, bookId, text.id);
                turn->recentChanged = true;
            }
            return true;
        };
        QCoro::Task<bool> saving = txn.runThenCommit(std::move(job));
        co_await std::move(saving);
        const std::optional<ChapterEntity>& row = turn->row;
        if (!row || row->deletedAt != 0 || row->expunged == 1) {
            deleted = true;
            co_return;
        }
        const ChapterTextSaveResult result = turn->outcome.result;
        if (result == ChapterTextSaveResult::missing) {
            deleted = true;
            co_return;
        }
        if (result == ChapterTextSaveResult::movedOn) {
            QCoro::Task<void> keeping = _storeKeptTextsAsHistory(txn, id, text.title, text.content, text.wordCount);
            co_await std::move(keeping);
            keptAsHistory = true;
            co_return;
        }
        ChapterEntity stored = *row;
        stored.title = text.title;
        stored.content = text.content;
        stored.lastInputPosition = text.lastInputPosition;
        if (result == ChapterTextSaveResult::same) {
            if (self && self->currentChapterId() == id) {
                self->_adoptStoredColumns(stored);
                Q_EMIT self->updated();
            }
            LogUtil::d(QStringLiteral("章节正文未修改，仅同步章节状态"));
            co_return;
        }
        if (result == ChapterTextSaveResult::different) {
            LogUtil::d(QStringLiteral("章节未修改内容，无需保存"));
            co_return;
        }
        stored.wordCount = text.wordCount;
        stored.dirty = 1;
        stored.updatedAt = text.updatedAt;
        written = stored;
        savedText = ChapterSavedText{text.content, turn->outcome.contentHash};
        LogUtil::d(QStringLiteral("保存章节内容: chapterId=%1, lastInputPosition=%2")
                       .arg(id)
                       .arg(written.lastInputPosition));
        recentChanged = turn->recentChanged;
        saved = true;
    };
    const bool ok = co_await TBBase::runTransaction(action);
    if (!ok) {
        throw std::runtime_error(EditorBodyTabText::saveIncomplete);
    }
    if (!self) {
        co_return;
    }
    if (deleted) {
        clearDeletedChapter(id);
        co_return;
    }
    if (keptAsHistory) {
        _afterKeptTextsStoredAsHistory(id);
        co_return;
    }
    if (!saved) {
        co_return;
    }
    if (currentChapterId() == id) {
        _adoptStoredColumns(written);
    }
    services.updateExistsChapter(written);
    if (recentChanged) {
        services.recentChapterChanged(id);
    }
    Q_EMIT chapterSaved(written);
    if (written.type == 0) {
        auto scan = services.scanChapterMentions;
        QCoro::Task<void> scanning = scan(written.bookId.value(), id, std::move(savedText));
        co_await std::move(scanning);
    }
}

void EditorBodyTabLogic::_adoptStoredColumns(const ChapterEntity& stored) {
    if (!_currentChapter) {
        return;
    }
    // The texts typed since the save began stay; every other column follows the row.
    ChapterEntity next = stored;
    next.userId = _currentChapter->userId;
    next.title = _currentChapter->title.value();
    next.content = _currentChapter->content;
    next.lastInputPosition = _currentChapter->lastInputPosition;
    next.wordCount = _currentChapter->wordCount;
    _currentChapter = std::move(next);
    _storedTitle = stored.title.value();
    _storedContent = stored.content;
    _storedPosition = stored.lastInputPosition;
}

bool EditorBodyTabLogic::_ownsCurrentDatabase() const {
    return _ownerUserId == AccountSessionState::instance().userId();
}

void EditorBodyTabLogic::_syncChapterStateFrom(const ChapterEntity& row) {
    if (!_currentChapter) {
        return;
    }
    const qint64 userId = _currentChapter->userId;
    _currentChapter = row;
    _currentChapter->userId = userId;
    Q_EMIT updated();
}

QCoro::Task<void> EditorBodyTabLogic::flushPendingSave() {
    QPointer<EditorBodyTabLogic> self(this);
    _saveTimer.reset();
    _lastSaveStartedAt = Clock::instance().monotonicMs();
    co_await saveChapter();
    if (!self) {
        co_return;
    }
    if (_currentChapter &&
        EditorChapterServices::instance().isResolvingConflictChapter(_currentChapter->id.value())) {
        throw std::runtime_error(EditorBodyTabText::resolvingConflict);
    }
    if (_lastSaveError) {
        std::rethrow_exception(_lastSaveError);
    }
}

void EditorBodyTabLogic::clearDeletedChapter(const QString& chapterId) {
    if (_closed) {
        return;
    }
    if (_loadingChapterId == chapterId) {
        ++_loadGeneration;
        _loadingChapterId.reset();
    }
    if (currentChapterId() != chapterId) {
        return;
    }
    _closeCorrection();
    ++_contentChangeGeneration;
    ++_positionGeneration;
    _saveTimer.reset();
    _stopHistoryTimer();
    _saveRequested = false;
    _lastSaveError = nullptr;
    _currentChapter.reset();
    _storedTitle.clear();
    _storedContent.clear();
    _storedPosition = -1;
    _lastValidCaretOffset = 0;
    _autoFormatter.reset();
    _history.clear();
    _titleFocused = false;
    _contentFocused = false;
    _titleController.setValue({});
    _contentController.setValue({});
    _loadedCharacters.clear();
    _characterMatcher.reset();
    _loadedForeshadows.clear();
    _titleController.changeSensitiveAnnotations(false, -1, QList<RichTextAnnotation>{});
    _contentController.changeSensitiveAnnotations(false, -1, QList<RichTextAnnotation>{});
    _contentController.changeSearchAnnotations(false, {});
    _contentController.changeCharacterAnnotations({}, false);
    _contentController.changeForeshadowAnnotations({}, false);
    _updateSearchBox(true, false);
    notifyBottomBar();
    Q_EMIT updated();
}

// ---- history ----

void EditorBodyTabLogic::_startHistoryTimer() {
    QPointer<EditorBodyTabLogic> self(this);
    _historyTimer = Clock::instance().singleShot(historyIntervalMs, [self] {
        if (!self || self->_closed) {
            return;
        }
        retireTimer(self->_historyTimer);
        self->_startHistoryTimer();
        self->_autoSaveChapterHistory();
    });
}

void EditorBodyTabLogic::_stopHistoryTimer() {
    _historyTimer.reset();
}

QCoro::Task<void> EditorBodyTabLogic::_autoSaveChapterHistory() {
    if (!_currentChapter || _currentChapter->wordCount == 0) {
        co_return;
    }
    QPointer<EditorBodyTabLogic> self(this);
    const ChapterEntity chapter = *_currentChapter;
    const QString id = chapter.id.value();
    TBChapterHistory mapper;
    const std::optional<bool> same =
        co_await mapper.isLatestHistoryEqual(id, chapter.title.value(), chapter.content, chapter.wordCount);
    if (!self || self->_closed || self->currentChapterId() != id) {
        co_return;
    }
    if (same.value_or(false)) {
        co_return;
    }
    HistoryEntity snapshot;
    snapshot.chapterId = id;
    snapshot.title = chapter.title.value();
    snapshot.content = chapter.content;
    snapshot.wordCount = chapter.wordCount;
    co_await mapper.createHistory(snapshot);
    co_await mapper.clearExcessHistory(id, maxHistoryCount);
}

QCoro::Task<void> EditorBodyTabLogic::trySaveChapterHistory() {
    if (!_currentChapter) {
        co_return;
    }
    QPointer<EditorBodyTabLogic> self(this);
    const QString id = _currentChapter->id.value();
    // A shown chapter never loses its last snapshot (only those beyond the newest 300 go, or all
    // with the chapter itself), so once one is known the keys that follow skip the query.
    if (_historyKnownChapterId == id || _historyCheckingChapterId == id) {
        co_return;
    }
    _historyCheckingChapterId = id;
    TBChapterHistory mapper;
    const bool exists = co_await mapper.hasHistory(id);
    if (!self) {
        co_return;
    }
    if (self->_historyCheckingChapterId == id) {
        self->_historyCheckingChapterId.clear();
    }
    if (exists) {
        self->_historyKnownChapterId = id;
    }
    if (self->_closed || self->currentChapterId() != id || exists || !self->_historyTimer) {
        co_return;
    }
    _autoSaveChapterHistory();
}
