/*
 * Runs the panes of a split editor: an ordered list of panes with width fractions, the controllers
 * of each pane kept in maps by pane id, and the id of the active pane. Opening a chapter first
 * looks for a pane that shows or is loading it, and otherwise loads it into the active pane or a
 * new one, with an opening mark held while the load is suspended. Closing a pane, deleting
 * chapters and disposing flush the affected texts before controllers or rows go. Coroutines may
 * resume after a pane or the manager itself has gone, so weak pointers and pane indexes are
 * checked again after a suspension.
 */
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"

#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "event/events.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_highlight_logic.h"
#include "pages/book/logics/editor_sensitive_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "platform/clock/clock.h"
#include "platform/router/service_locator.h"
#include "utils/error_zone.h"
#include "utils/log_util.h"
#include "utils/pending_save_util.h"

namespace {
// Grows with each manager built, so two editors alive at once register their save callbacks under
// different keys, such as book_editor_1 and book_editor_2.
int g_managerSerial = 0;

// Editors kept off screen with texts their saves could not store.
QList<QPointer<EditorBodyTabManagerLogic>>& keptEditors() {
    // The list owns nothing: an editor that is destroyed leaves a null pointer behind, which the
    // users of the list remove before they read or extend it.
    static QList<QPointer<EditorBodyTabManagerLogic>> editors;
    return editors;
}

}  // namespace

EditorBodyTabManagerLogic::EditorBodyTabManagerLogic(EditorConfigLogic* config)
    : _config(config ? config : ServiceLocator::instance().find<EditorConfigLogic>()) {
    _pendingSaveKey = QStringLiteral("book_editor_%1").arg(++g_managerSerial);
    // The user the panes belong to for their whole life. A later session signal is compared with
    // it, which tells a change of user from a signal that leaves the user the same.
    _ownerUserId = AccountSessionState::instance().userId();
    QPointer<EditorBodyTabManagerLogic> self(this);
    PendingSaveUtil::registerCallback(_pendingSaveKey, [self]() -> QCoro::Task<void> {
        // After the account changed the panes can store nothing: a flush of the new session
        // (its syncs, its sign-out) must not fail because of them.
        if (self && !self->_closed && !self->_accountSessionEnded) {
            co_await self->saveOpenChaptersNow();
        }
    });
    _accountConnection = connect(&AccountSessionState::instance(), &AccountSessionState::sessionChanged, this,
                                 [this](int) { _onAccountSessionChanged(); });
}

// Takes effect once, because the flag is set before anything else happens. Unsaved chapters are
// only logged here, not written. The signal goes out last, so a receiver may close the editor
// without later code here relying on its panes.
void EditorBodyTabManagerLogic::_onAccountSessionChanged() {
    if (_closed || _accountSessionEnded || AccountSessionState::instance().userId() == _ownerUserId) {
        return;
    }
    _accountSessionEnded = true;
    for (EditorBodyTabLogic* tab : allTabLogics()) {
        if (tab->hasUnsavedEdits()) {
            LogUtil::e(QStringLiteral("账号已切换，章节的未保存修改无法写入: chapterId=") +
                           tab->currentChapterId().value_or(QString()),
                       std::nullopt, false);
        }
    }
    LogUtil::d(QStringLiteral("账号已切换，编辑器需要关闭"));
    Q_EMIT accountSessionEnded();
}

// onClose has already moved the controllers of listed panes out of the maps and scheduled their
// deletion, so the deletes here reach only controllers whose pane is not in the list. They go in
// the reverse of the order in which _createPane builds them.
EditorBodyTabManagerLogic::~EditorBodyTabManagerLogic() {
    onClose();
    qDeleteAll(_highlights);
    _highlights.clear();
    for (EditorBodyTabLogic* tab : std::as_const(_tabs)) {
        delete tab;
    }
    _tabs.clear();
    qDeleteAll(_sensitives);
    _sensitives.clear();
}

// The first pane takes the full width, fraction 1.0. With a pane already there a further call
// changes nothing and emits nothing.
void EditorBodyTabManagerLogic::initialize() {
    if (!_panes.isEmpty()) {
        return;
    }
    _panes.append(_createPane(1.0));
    _activePaneId = _panes.front().id;
    Q_EMIT changed();
}

void EditorBodyTabManagerLogic::onInit() {
    QPointer<EditorBodyTabManagerLogic> guard(this);
    _foreshadowSubscription = eventBus().on<ForeshadowDataChangedEvent>([guard](const ForeshadowDataChangedEvent& e) {
        if (!guard || guard->_closed) {
            return;
        }
        for (EditorBodyTabLogic* tab : guard->allTabLogics()) {
            const auto& chapter = tab->currentChapter();
            // Panes may show chapters of different books, so a pane without a chapter or with one
            // of another book is left alone.
            if (chapter && chapter->bookId.value() == e.bookId) {
                tab->refreshForeshadowHighlights(true);
            }
        }
    });
    _syncStateSubscription = eventBus().on<SyncStateUpdateEvent>([guard](const SyncStateUpdateEvent& e) {
        // Refreshes at the end of a sync and also on an event of the foreshadow category, whatever
        // its status, so those highlights need not wait for the whole sync.
        if (guard && !guard->_closed &&
            (e.status == SyncStatus::finished || e.syncDataCategory == SyncDataCategory::foreshadow)) {
            guard->refreshAllForeshadowHighlights();
        }
    });
    if (_config) {
        QPointer<EditorBodyTabManagerLogic> self(this);
        _highlightModeConnection =
            connect(&_config->characterHighlightRevision(), &RevisionCounter::changed, this, [self](int) {
                if (self) {
                    // A change of highlight mode leaves the characters themselves as they are, so
                    // the rows already loaded are used again instead of being read from the
                    // database.
                    self->refreshAllCharacterHighlights(false);
                }
            });
    }
}

// Reached from both dispose and the destructor, so a second call returns at once. The closed flag
// is set before the teardown, which makes the event handlers ignore whatever arrives meanwhile. No
// save is awaited here: texts that must survive have to be flushed first, as dispose does.
void EditorBodyTabManagerLogic::onClose() {
    if (_closed) {
        return;
    }
    _closed = true;
    PendingSaveUtil::unregisterCallback(_pendingSaveKey);
    disconnect(_highlightModeConnection);
    disconnect(_accountConnection);
    _foreshadowSubscription.cancel();
    _syncStateSubscription.cancel();
    for (const EditorPaneSession& pane : std::as_const(_panes)) {
        _removePaneControllers(pane.id);
    }
    _panes.clear();
    _openingPaneByChapterId.clear();
    _closingPaneIds.clear();
}

// True means the manager is closed, because its texts are stored or because the account changed
// and they can no longer be written. False means that the saves kept failing and the manager stays
// open with its texts, or that it was destroyed while waiting.
QCoro::Task<bool> EditorBodyTabManagerLogic::dispose() {
    QPointer<EditorBodyTabManagerLogic> self(this);
    if (_closed) {
        co_return true;
    }
    // Taken out before the first attempt, so a general flush of pending saves does not start this
    // editor's saves alongside the retries below.
    PendingSaveUtil::unregisterCallback(_pendingSaveKey);
    // A busy or briefly locked database usually clears within a second.
    static constexpr qint64 retryDelaysMs[] = {0, 300, 1000};
    bool stored = false;
    // Up to three attempts: one at once, one 300 ms after the first failed, and one 1000 ms after
    // the second failed. The loop ends early on success or when the account changes.
    for (const qint64 delayMs : retryDelaysMs) {
        if (delayMs > 0) {
            co_await Clock::delay(delayMs);
        }
        if (!self) {
            co_return false;
        }
        try {
            QCoro::Task<void> saving = self->saveOpenChaptersNow();
            co_await std::move(saving);
            stored = true;
        } catch (...) {
            LogUtil::e(QStringLiteral("关闭编辑器前保存章节失败: ") + ErrorZone::describe(std::current_exception()),
                       std::nullopt, false);
        }
        if (!self || stored || self->_accountSessionEnded) {
            break;
        }
    }
    if (!self) {
        co_return false;
    }
    // Returning before onClose keeps the panes alive, and with them the only copy of the texts
    // that could not be stored.
    if (!stored && !self->_accountSessionEnded) {
        co_return false;
    }
    self->onClose();
    co_return true;
}

// Puts an editor whose saves failed into the list of kept editors. The panes are switched to the
// careful way of saving before the editor is listed, so a pane found through the list already
// follows it.
void EditorBodyTabManagerLogic::keepSavesOverTheirBase() {
    for (EditorBodyTabLogic* tab : allTabLogics()) {
        tab->keepSavesOverBase();
    }
    keptEditors().removeAll(nullptr);
    keptEditors().append(this);
}

// Offers the texts of each pane of the kept editors that are still open to the pane that just
// opened a chapter. Nothing here compares chapters; that is left to takeKeptTextsOf.
void EditorBodyTabManagerLogic::handKeptTextsTo(EditorBodyTabLogic& opened) {
    keptEditors().removeAll(nullptr);
    for (const QPointer<EditorBodyTabManagerLogic>& kept : keptEditors()) {
        if (kept && !kept->_closed) {
            for (EditorBodyTabLogic* tab : kept->allTabLogics()) {
                opened.takeKeptTextsOf(*tab);
            }
        }
    }
}

// Builds the controllers but does not add the pane to the list: the caller does that, and until
// then allTabLogics leaves it out. The tab and the highlight controller are put in their maps
// before their onReady runs, so a lookup by pane id from there already finds them.
EditorPaneSession EditorBodyTabManagerLogic::_createPane(double widthFraction) {
    // Numbers are not handed out again after a pane closes, so a coroutine that resumes late with
    // an old id cannot hit a newer pane.
    const int n = _nextPaneNumber++;
    const QString id = QStringLiteral("pane_%1").arg(n);
    _sensitives.insert(id, new EditorSensitiveLogic(id, this, _config));
    auto* tab = new EditorBodyTabLogic(id, this, _config);
    _tabs.insert(id, tab);
    tab->onReady();
    auto* highlight = new EditorHighlightLogic(id, this, _config);
    _highlights.insert(id, highlight);
    highlight->onReady();
    return {id, widthFraction};
}

// Each controller leaves its map before its onClose runs, so a lookup made during the teardown
// gets null instead of a controller that is half closed.
void EditorBodyTabManagerLogic::_removePaneControllers(const QString& paneId) {
    if (EditorHighlightLogic* highlight = _highlights.take(paneId)) {
        highlight->onClose();
        highlight->deleteLater();
    }
    EditorBodyTabLogic* tab = _tabs.take(paneId);
    if (tab) {
        tab->onClose();
        // Coroutines of the pane may still be suspended; they check their guard when they resume.
        tab->deleteLater();
    }
    if (EditorSensitiveLogic* sensitive = _sensitives.take(paneId)) {
        sensitive->onClose();
        sensitive->deleteLater();
    }
}

EditorSensitiveLogic* EditorBodyTabManagerLogic::getSensitiveLogic(const QString& paneId) const {
    return _sensitives.value(paneId, nullptr);
}

EditorHighlightLogic* EditorBodyTabManagerLogic::getHighlightLogic(const QString& paneId) const {
    return _highlights.value(paneId, nullptr);
}

void EditorBodyTabManagerLogic::refreshAllReadingAids() {
    for (const EditorPaneSession& pane : std::as_const(_panes)) {
        if (EditorHighlightLogic* highlight = getHighlightLogic(pane.id)) {
            highlight->refreshDialogue();
            highlight->refreshFocus();
        }
    }
}

// Gives -1 for a pane that is unknown or already closed. An index goes stale when panes open or
// close, so coroutines look it up again after a suspension instead of keeping it.
int EditorBodyTabManagerLogic::_indexOf(const QString& paneId) const {
    for (int i = 0; i < _panes.size(); ++i) {
        if (_panes[i].id == paneId) {
            return i;
        }
    }
    return -1;
}

EditorBodyTabLogic* EditorBodyTabManagerLogic::getTabLogic(const QString& paneId) const {
    return _tabs.value(paneId, nullptr);
}

// The tabs in the order of the panes, as a list of its own, so a caller may loop over it while the
// pane list changes. The pointers are plain: code that suspends inside the loop has to wrap them
// in QPointer first.
QList<EditorBodyTabLogic*> EditorBodyTabManagerLogic::allTabLogics() const {
    QList<EditorBodyTabLogic*> out;
    for (const EditorPaneSession& pane : _panes) {
        if (EditorBodyTabLogic* tab = getTabLogic(pane.id)) {
            out.append(tab);
        }
    }
    return out;
}

std::optional<QString> EditorBodyTabManagerLogic::openingPaneFor(const QString& chapterId) const {
    if (!_openingPaneByChapterId.contains(chapterId)) {
        return std::nullopt;
    }
    return _openingPaneByChapterId.value(chapterId);
}

// A pane still loading the chapter counts as well, so a second request during the load is led to
// that pane instead of opening the chapter twice.
std::optional<EditorPaneSession> EditorBodyTabManagerLogic::findPaneByChapterId(const QString& chapterId) const {
    if (_openingPaneByChapterId.contains(chapterId)) {
        // The mark may name a pane that was closed during its load. The search then goes on among
        // the chapters actually shown.
        const int i = _indexOf(_openingPaneByChapterId.value(chapterId));
        if (i >= 0) {
            return _panes[i];
        }
    }
    for (const EditorPaneSession& pane : _panes) {
        EditorBodyTabLogic* tab = getTabLogic(pane.id);
        if (tab && tab->currentChapterId() == chapterId) {
            return pane;
        }
    }
    return std::nullopt;
}

// Also does its work for the pane that is already active: reading aloud goes on, but the active
// chapter is announced again and the views rebuild.
void EditorBodyTabManagerLogic::switchPane(const QString& paneId) {
    if (_indexOf(paneId) < 0) {
        return;
    }
    LogUtil::d(QStringLiteral("切换编辑分栏: ") + paneId);
    if (paneId != _activePaneId) {
        // Reading aloud stops when it was reading the pane that is no longer active.
        auto* sidebar = ServiceLocator::instance().find<RightSidebarLogic>();
        // Has to be fetched before _activePaneId is overwritten below, or it would be the new pane
        // and the wrong reading would be stopped.
        EditorBodyTabLogic* previous = getActiveTabLogic();
        if (sidebar && previous) {
            sidebar->closeSpeechFor(&previous->contentController());
        }
    }
    _activePaneId = paneId;
    _syncActiveChapter();
    Q_EMIT changed();
}

void EditorBodyTabManagerLogic::_syncActiveChapter() {
    EditorBodyTabLogic* tab = getActiveTabLogic();
    if (!tab) {
        return;
    }
    // The find box's matches follow the active pane.
    if (auto* box = ServiceLocator::instance().find<EditorSearchBoxLogic>()) {
        box->detectSearchAnnotations(true);
    }
    // A pane without a chapter announces nothing, so listeners keep the chapter they were last
    // told of.
    if (const auto id = tab->currentChapterId()) {
        Q_EMIT activeChapterChanged(*id);
    }
}

// Loads the chapter into the pane at its entry position. A failing load is rethrown after
// the opening mark is cleared; a chapter renamed by a sync meanwhile counts under its new id.
QCoro::Task<EditorBodyTabManagerLogic::PaneLoad> EditorBodyTabManagerLogic::_loadIntoPane(QString paneId,
                                                                                         QString chapterId) {
    QPointer<EditorBodyTabManagerLogic> self(this);
    // Set before the first suspension, so findPaneByChapterId knows of the load from its very
    // start.
    _openingPaneByChapterId.insert(chapterId, paneId);
    QPointer<EditorBodyTabLogic> guard(getTabLogic(paneId));
    std::exception_ptr failure;
    EditorChapterLoadOptions options;
    options.isOpenChapter = true;
    try {
        if (guard) {
            co_await guard->updateEditChapterInfo(chapterId, options);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return PaneLoad::gone;
    }
    // A sync may have renamed the chapter during the load, and replaceOpenChapterIdentities then
    // moved the mark to the new id. If a became b, the mark stands under b, and removing a would
    // leave it behind for good.
    chapterId = _currentChapterIdOf(chapterId);
    // Only this pane's own mark is removed; another pane may have begun loading the same chapter
    // since.
    if (_openingPaneByChapterId.value(chapterId) == paneId) {
        _openingPaneByChapterId.remove(chapterId);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The pane was closed while its chapter loaded. The weak pointer alone does not show this,
    // since a closed tab lives on until its deferred deletion.
    if (!guard || _indexOf(paneId) < 0 || getTabLogic(paneId) != guard) {
        co_return PaneLoad::gone;
    }
    // The load ended without an error, yet the pane may show another chapter or none, for example
    // when a later load into the same pane took over.
    co_return guard->currentChapterId() == chapterId ? PaneLoad::shown : PaneLoad::other;
}

// False means there was no pane to load into, or the pane did not end up showing the chapter. An
// error of the load itself goes on to the caller.
QCoro::Task<bool> EditorBodyTabManagerLogic::openChapterInActivePane(QString chapterId) {
    if (const auto found = findPaneByChapterId(chapterId)) {
        switchPane(found->id);
        co_return true;
    }
    // A copy, because the writer may activate another pane during the load. The chapter still goes
    // to the pane chosen here, which then becomes active again.
    const QString p = _activePaneId;
    if (!getTabLogic(p)) {
        co_return false;
    }
    QCoro::Task<PaneLoad> loading = _loadIntoPane(p, chapterId);
    const PaneLoad result = co_await std::move(loading);
    if (result == PaneLoad::shown) {
        switchPane(p);
        co_return true;
    }
    co_return false;
}

QCoro::Task<bool> EditorBodyTabManagerLogic::openChapterInNewPane(QString chapterId) {
    if (const auto found = findPaneByChapterId(chapterId)) {
        switchPane(found->id);
        co_return true;
    }
    // The new pane goes to the right of the active one. If the active id matches no pane, the last
    // pane is split instead; with no panes at all the index stays -1 and the new pane takes the
    // full width.
    int a = _indexOf(_activePaneId);
    if (a < 0) {
        a = int(_panes.size()) - 1;
    }
    EditorPaneSession pane;
    if (a < 0) {
        pane = _createPane(1.0);
        _panes.append(pane);
    } else {
        // The split shares out the fraction of one pane and leaves the others alone: 0.5 becomes
        // 0.25 and 0.25. The old pane gets the remainder after the new one's half, so the sum
        // stays as it was.
        const double f = _panes[a].widthFraction;
        pane = _createPane(f / 2);
        _panes[a].widthFraction = f - f / 2;
        _panes.insert(a + 1, pane);
    }
    const QString id = pane.id;
    // Active before the load starts, so the views can show the new pane while its chapter is still
    // being read.
    _activePaneId = id;
    Q_EMIT changed();
    QCoro::Task<PaneLoad> loading = _loadIntoPane(id, chapterId);
    const PaneLoad result = co_await std::move(loading);
    // Has to be tested first: this result can mean the manager itself is destroyed, and the code
    // below uses its members.
    if (result == PaneLoad::gone) {
        co_return false;
    }
    if (result == PaneLoad::shown) {
        switchPane(id);
        co_return true;
    }
    // The pane did not get the chapter, so it is taken away again and its width returns to a
    // neighbour. A sole pane stays, since the editor keeps at least one.
    if (_panes.size() >= 2) {
        co_await closePane(id);
    }
    co_return false;
}

// Saves the pane, then removes it. The last pane is never closed, and a second request for a pane
// already being closed returns at once.
QCoro::Task<void> EditorBodyTabManagerLogic::closePane(QString paneId) {
    QPointer<EditorBodyTabManagerLogic> self(this);
    if (_panes.size() < 2 || _closingPaneIds.contains(paneId)) {
        co_return;
    }
    _closingPaneIds.insert(paneId);
    if (_indexOf(paneId) < 0) {
        _closingPaneIds.remove(paneId);
        co_return;
    }
    try {
        if (EditorBodyTabLogic* tab = getTabLogic(paneId)) {
            co_await tab->flushPendingSave();
        }
    } catch (...) {
        // A failed save leaves the pane open with its text and passes the error to the caller.
        // Clearing the mark lets the close be tried again.
        if (self) {
            self->_closingPaneIds.remove(paneId);
        }
        throw;
    }
    if (!self) {
        co_return;
    }
    // Panes may have opened or closed during the save, so the index and the count from before it
    // no longer hold.
    const int a = _indexOf(paneId);
    if (a < 0 || _panes.size() < 2) {
        _closingPaneIds.remove(paneId);
        co_return;
    }
    const double share = _panes[a].widthFraction;
    // The left neighbour takes over the freed width, or the right one when the first pane closes.
    // With 0.5, 0.25 and 0.25, closing the middle pane gives 0.75 and 0.25.
    _panes[a == 0 ? 1 : a - 1].widthFraction += share;
    _panes.removeAt(a);
    if (_activePaneId == paneId) {
        // After the removal the same index is the former right neighbour. If the last pane was
        // closed, the index is cut back: closing index 2 of three panes gives min(2, 1), the new
        // last pane.
        _activePaneId = _panes[std::min(a, int(_panes.size()) - 1)].id;
    }
    // Emitted while the closed pane's controllers still exist, so views can let go of them before
    // they are torn down.
    Q_EMIT changed();
    _removePaneControllers(paneId);
    _syncActiveChapter();
    _closingPaneIds.remove(paneId);
}

// Without a set of ids the panes are all flushed, otherwise those showing one of the chapters.
// They are saved one after another, and a failure does not keep the rest from being saved; the
// first error is thrown at the end.
QCoro::Task<void> EditorBodyTabManagerLogic::saveOpenChaptersNow(std::optional<QSet<QString>> chapterIds) {
    // A pane may be closed while an earlier one is being saved, so the list holds weak pointers
    // and each is checked just before its turn.
    QList<QPointer<EditorBodyTabLogic>> tabs;
    for (EditorBodyTabLogic* tab : allTabLogics()) {
        tabs.append(tab);
    }
    std::exception_ptr first;
    for (const QPointer<EditorBodyTabLogic>& tab : tabs) {
        if (!tab || tab->isClosed()) {
            continue;
        }
        if (chapterIds) {
            const auto id = tab->currentChapterId();
            if (!id || !chapterIds->contains(*id)) {
                continue;
            }
        }
        try {
            co_await tab->flushPendingSave();
        } catch (...) {
            if (!first) {
                first = std::current_exception();
            }
        }
    }
    if (first) {
        std::rethrow_exception(first);
    }
}

// Flushes the panes showing these chapters, runs the delete, then empties the panes and announces
// each deleted id. Errors are logged and answered with false, not thrown.
QCoro::Task<bool> EditorBodyTabManagerLogic::deleteChapters(QSet<QString> chapterIds,
                                                            std::function<QCoro::Task<bool>()> deleteAction) {
    QPointer<EditorBodyTabManagerLogic> self(this);
    // One deletion at a time: a second call answers false without running its action.
    if (_isDeletingChapters) {
        co_return false;
    }
    _isDeletingChapters = true;
    try {
        // If this save fails, the jump to the handler skips the action, so nothing is deleted. If
        // the action then declines, the panes stay as they are with their texts stored.
        co_await saveOpenChaptersNow(chapterIds);
        QCoro::Task<bool> deleting = deleteAction();
        const bool ok = co_await std::move(deleting);
        if (!self) {
            co_return false;
        }
        if (!ok) {
            _isDeletingChapters = false;
            co_return false;
        }
        const QList<EditorBodyTabLogic*> tabs = allTabLogics();
        for (EditorBodyTabLogic* tab : tabs) {
            for (const QString& id : chapterIds) {
                tab->clearDeletedChapter(id);
            }
        }
        for (const QString& id : chapterIds) {
            // Without this a later search for the id could still lead to a pane that was loading
            // the deleted chapter.
            _openingPaneByChapterId.remove(id);
            eventBus().fire(EditorDeleteChapterEvent(id));
        }
        _isDeletingChapters = false;
        co_return true;
    } catch (...) {
        LogUtil::e(QStringLiteral("删除章节失败：") + ErrorZone::describe(std::current_exception()), std::nullopt, false);
        if (self) {
            self->_isDeletingChapters = false;
        }
        co_return false;
    }
}

QCoro::Task<void> EditorBodyTabManagerLogic::reloadResolvedConflictChapters(QSet<QString> chapterIds) {
    QPointer<EditorBodyTabManagerLogic> self(this);
    if (chapterIds.isEmpty()) {
        co_return;
    }
    QList<QPointer<EditorBodyTabLogic>> tabs;
    for (EditorBodyTabLogic* tab : allTabLogics()) {
        tabs.append(tab);
    }
    for (const QPointer<EditorBodyTabLogic>& tab : tabs) {
        if (!tab) {
            continue;
        }
        const auto id = tab->currentChapterId();
        if (id && chapterIds.contains(*id)) {
            // Loaded with the default options: this is not an opening, so the configured entry
            // position is not applied.
            co_await tab->updateEditChapterInfo(*id);
        }
    }
    // The open book's copies take the resolved rows, shown or not.
    for (const QString& id : chapterIds) {
        if (!self || self->_closed) {
            co_return;
        }
        TBChapter chapters;
        const std::optional<ChapterEntity> row = co_await chapters.findChapter(id);
        if (row && self && !self->_closed) {
            EditorChapterServices::instance().updateExistsChapter(*row);
        }
    }
    if (self) {
        self->_syncActiveChapter();
    }
}

QCoro::Task<void> EditorBodyTabManagerLogic::refreshAllCharacterHighlights(bool reloadCharacters) {
    QList<QPointer<EditorBodyTabLogic>> tabs;
    for (EditorBodyTabLogic* tab : allTabLogics()) {
        tabs.append(tab);
    }
    // The panes are worked through one after another. One closed and destroyed meanwhile is
    // skipped, and one opened meanwhile is not in the list.
    for (const QPointer<EditorBodyTabLogic>& tab : tabs) {
        if (tab) {
            co_await tab->refreshCharacterHighlights(reloadCharacters);
        }
    }
}

QCoro::Task<void> EditorBodyTabManagerLogic::refreshAllForeshadowHighlights() {
    QList<QPointer<EditorBodyTabLogic>> tabs;
    for (EditorBodyTabLogic* tab : allTabLogics()) {
        tabs.append(tab);
    }
    for (const QPointer<EditorBodyTabLogic>& tab : tabs) {
        if (tab) {
            co_await tab->refreshForeshadowHighlights(true);
        }
    }
}

void EditorBodyTabManagerLogic::replaceOpenChapterIdentities(
    const EditorBodyTabLogic::IdentityReplacements& replacements) {
    if (_closed) {
        return;
    }
    const QHash<QString, QString> chapters = replacements.value(QStringLiteral("chapter"));
    for (auto it = chapters.cbegin(); it != chapters.cend(); ++it) {
        // An id mapped to itself is left out, as it would send _currentChapterIdOf round until its
        // bound.
        if (!it.key().isEmpty() && it.key() != it.value()) {
            _replacedChapterIds.insert(it.key(), it.value());
        }
    }
    const QList<EditorBodyTabLogic*> tabs = allTabLogics();
    for (EditorBodyTabLogic* tab : tabs) {
        tab->replaceShownChapterIdentities(replacements);
    }
    // A second pass, so that by the time the first pane renews its highlights each pane already
    // carries its new chapter ids.
    for (EditorBodyTabLogic* tab : tabs) {
        tab->replaceReferenceIdentities(replacements);
    }
    QHash<QString, QString> opening;
    for (auto it = _openingPaneByChapterId.cbegin(); it != _openingPaneByChapterId.cend(); ++it) {
        // The ids are the keys here, so the map is built anew; a chapter without a replacement
        // keeps its key. _loadIntoPane relies on this when it looks for its mark under the new id.
        opening.insert(chapters.value(it.key(), it.key()), it.value());
    }
    _openingPaneByChapterId = opening;
    _syncActiveChapter();
    Q_EMIT changed();
}

QString EditorBodyTabManagerLogic::_currentChapterIdOf(const QString& chapterId) const {
    QString id = chapterId;
    // Repairs may chain (a to b, later b to c); the bound stops a cycle.
    for (int i = 0; i < 8 && _replacedChapterIds.contains(id); ++i) {
        id = _replacedChapterIds.value(id);
    }
    return id;
}

// The caller does not wait for the write. Nobody awaits the task, so its standard exceptions are
// caught and logged inside it.
void EditorBodyTabManagerLogic::updateBookRecentChapterId(const QString& bookId, const QString& chapterId) {
    // The ids are parameters, not captures: the closure is gone before the write resumes.
    auto write = [](QString book, QString chapter) -> QCoro::Task<void> {
        try {
            TBBook books;
            const int changed = co_await books.updateBookRecentChapterId(book, chapter);
            // Zero changed rows means nothing was stored, so the new recent chapter is not
            // announced.
            if (changed > 0) {
                EditorChapterServices::instance().recentChapterChanged(chapter);
            }
        } catch (const std::exception& e) {
            LogUtil::e(QStringLiteral("更新最近章节失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
        }
    };
    write(bookId, chapterId);
}

// ---- widths ----

void EditorBodyTabManagerLogic::_applyWidths(const QList<double>& widths) {
    double total = 0;
    for (double w : widths) {
        total += w;
    }
    // Widths measured before a pane opened or closed no longer match the list and are dropped. The
    // test of the total also keeps the division below from dividing by zero.
    if (total <= 0 || widths.size() != _panes.size()) {
        return;
    }
    for (int i = 0; i < _panes.size(); ++i) {
        // Turns measured widths into shares that add up to one: 300 and 900 become 0.25 and 0.75.
        _panes[i].widthFraction = widths[i] / total;
    }
    Q_EMIT changed();
}

void EditorBodyTabManagerLogic::resizeDivider(int index, QList<double> widths, double delta) {
    // Divider i lies between panes i and i + 1, so three panes have the dividers 0 and 1.
    if (index < 0 || index >= _panes.size() - 1 || widths.size() != _panes.size()) {
        return;
    }
    const double left = widths[index];
    const double right = widths[index + 1];
    // The limits of the drag: lo is how far left it may go and hi how far right before a pane
    // falls below the minimum. If the minimum were 200, panes of 300 and 500 would give -100 and
    // 300, and a drag of -150 would stop at -100, leaving 200 and 600.
    const double lo = minPaneWidth - left;
    const double hi = right - minPaneWidth;
    // When both panes together are narrower than two minimums, lo exceeds hi, which std::clamp
    // does not allow; the divider then stays where it is.
    const double clamped = lo > hi ? 0 : std::clamp(delta, lo, hi);
    if (clamped == 0) {
        return;
    }
    widths[index] += clamped;
    widths[index + 1] -= clamped;
    _applyWidths(widths);
}

void EditorBodyTabManagerLogic::equalizeAdjacentPanes(int index, QList<double> widths) {
    if (index < 0 || index >= _panes.size() - 1 || widths.size() != _panes.size()) {
        return;
    }
    // The pair shares its own sum, so the other panes keep their widths: 300 and 500 become 400
    // each.
    const double half = (widths[index] + widths[index + 1]) / 2;
    widths[index] = half;
    widths[index + 1] = half;
    _applyWidths(widths);
}
