/*
 * Controls one open book editor: it loads the book, opens a chapter or search hit, saves on
 * leaving, handles the editor's keys and swaps ids after a sync repair. onInit only unpacks the
 * route arguments; onReady starts the loads and attaches the listeners, and onClose detaches them.
 * The book record is the shared state, and changed() tells the views about it. Menu, tabs, search
 * and bottom bar are looked up when needed and may be absent. Many steps are coroutines during
 * which the page can disappear, so they hold a QPointer and test it after waiting.
 */
#include "pages/book/logics/book_editor_logic.h"

#include "data/account/account.h"
#include "data/account/account_session_state.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_sync.h"
#include "pages/book/logics/book_full_search_logic.h"
#include "pages/book/logics/book_menu_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "pages/book/logics/editor_fishing_reminder_logic.h"
#include "pages/book/logics/editor_search_box_logic.h"
#include "pages/book/logics/right_sidebar_logic.h"
#include "pages/book/utils/book_search_loader.h"
#include "platform/router/app_router.h"
#include "platform/router/service_locator.h"
#include "platform/window/window_manager.h"
#include "services/hot_key/hot_key_util.h"
#include "services/sync/sync_util.h"
#include "utils/app_exit_hook.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"
#include "widget/custom_alert_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

namespace {
const QString editorRoute = QStringLiteral("/bookEditor");

// An id without a replacement comes back unchanged, so this can run over every record: with {a→b},
// "a" gives "b" and "c" stays "c".
QString mapped(const QHash<QString, QString>& map, const QString& id) {
    return map.value(id, id);
}

// Callers test the result for null before use, because a service may not be registered at that
// moment.
template <class T> T* find() {
    return ServiceLocator::instance().find<T>();
}

// The book's first body chapter in the catalogue's order (volumes, then loose chapters).
QString firstChapterOf(const BookEntity& book) {
    // Only chapters of type 0 count. A volume without one is passed over and the search goes on,
    // so an empty result means that neither the volumes nor the loose chapters hold any.
    for (const VolumeEntity& v : book.volumeList) {
        for (const ChapterEntity& c : v.chapterList) {
            if (c.type == 0) return c.id.value();
        }
    }
    for (const ChapterEntity& c : book.chapterList) {
        if (c.type == 0) return c.id.value();
    }
    return {};
}

// Until the account's first pull has finished, a chapter the book remembers may simply not be
// here yet: no row at all (a deleted one keeps its row) while signed in with no pull completed.
QCoro::Task<bool> chapterStillArriving(QString chapterId) {
    // The cheapest test comes first, and the sync position is read only when the row is missing.
    // Signed in, no row and a last USN of 0 gives true; the same with a USN of 57 gives false, and
    // the chapter is then opened the normal way.
    if (!AccountSessionState::instance().isLogin()) co_return false;
    const TBBase base;
    const TBBase::SqlRows rows =
        co_await base.rawQuery("SELECT 1 FROM book_chapter WHERE id=?", tvlo::db::sqlArgs(JsonUtil::s(chapterId)));
    if (!rows.empty()) co_return false;
    TBSync sync;
    const qint64 lastSyncUsn = co_await sync.findLastSyncUsn();
    co_return lastSyncUsn == 0;
}
} // namespace

// The window manager's listener interface uses names the controller already has for its
// coroutines; this adapter forwards to them.
struct BookEditorLogic::WindowHook : WindowListener {
    // The pointer is guarded because the close handler is a coroutine started from a callback;
    // each callback does nothing once the controller is gone.
    explicit WindowHook(BookEditorLogic* logic) : logic(logic) {}
    void onWindowClose() override {
        if (logic) {
            ErrorZone::spawn(logic->onWindowClose());
        }
    }
    void onWindowFocus() override {
        if (logic) {
            logic->onWindowFocus();
        }
    }
    QPointer<BookEditorLogic> logic;
};

BookEditorLogic::BookEditorLogic(QVariant routeArguments) : _routeArguments(std::move(routeArguments)) {}

BookEditorLogic::~BookEditorLogic() {
    // onClose returns at once if it already ran, so closing explicitly and then destroying is
    // fine.
    onClose();
}

void BookEditorLogic::onInit() {
    const QVariant& args = _routeArguments;
    // Two shapes are accepted: a bare book, or a map with the book under "book" and optionally a
    // search target and session. The exact metatype is compared, so a value that could merely be
    // converted is not taken.
    if (args.metaType() == QMetaType::fromType<BookEntity>()) {
        _book = args.value<BookEntity>();
    } else if (args.metaType() == QMetaType::fromType<QVariantMap>() &&
               args.toMap().value(QStringLiteral("book")).metaType() == QMetaType::fromType<BookEntity>()) {
        const QVariantMap map = args.toMap();
        _book = map.value(QStringLiteral("book")).value<BookEntity>();
        const QVariant target = map.value(QStringLiteral("searchTarget"));
        // A target or session of the wrong type is dropped silently, leaving the optional empty.
        // Without a target the editor opens as for a plain book.
        if (target.metaType() == QMetaType::fromType<BookSearchTarget>()) {
            _searchTarget = target.value<BookSearchTarget>();
        }
        const QVariant session = map.value(QStringLiteral("searchSession"));
        if (session.metaType() == QMetaType::fromType<BookSearchSession>()) {
            _searchSession = session.value<BookSearchSession>();
        }
    } else {
        // A caller bug: the editor then finds no book and leaves with the missing-book alert.
        LogUtil::e(QStringLiteral("编辑器路由参数类型错误: ") + QString::fromLatin1(args.typeName()),
                   std::nullopt, false);
    }
}

void BookEditorLogic::onReady() {
    // Runs its body once, and not at all after closing, so the listeners below can't be attached
    // twice.
    if (_closed || _ready) {
        return;
    }
    _ready = true;
    // A load whose database answers at once can leave the editor (and delete this
    // controller) before spawn returns.
    QPointer<BookEditorLogic> alive(this);
    if (!_searchTarget) {
        ErrorZone::spawn(getBook(true));
    } else {
        ErrorZone::spawn(_openInitialSearchTarget());
    }
    // The pointer must be tested before _closed, since reading a member of a deleted controller
    // would be undefined. The same pair follows the next spawn.
    if (!alive || _closed) {
        return;
    }
    ErrorZone::spawn(getQuickInputList());
    if (!alive || _closed) {
        return;
    }
    syncFishingReminderTimer();
    _windowHook = std::make_unique<WindowHook>(this);
    WindowManager::instance().addListener(_windowHook.get());
    QPointer<BookEditorLogic> self(this);
    // A null focus window means no window of this application has the focus. Moving from the
    // editor to one of the application's own dialogs passes a non-null window, so the hot keys
    // stay registered.
    _focusWindowConnection = connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [self](QWindow* w) {
        if (self && !w) {
            self->onWindowBlur();
        }
    });
    // The repair result reaches this controller through a guarded pointer and is ignored after
    // closing. The registration is keyed by this, which is how onClose removes it.
    SyncUtil::registerIdentityRepairListener(this, [self](SyncIdentityRepairResult result) -> QCoro::Task<void> {
        if (self && !self->_closed) {
            self->replaceEditorIdentities(result.toHash());
        }
        co_return;
    });
}

void BookEditorLogic::onClose() {
    if (_closed) {
        return;
    }
    // Set before anything is detached: registerEditorHotKey refuses once it is true, so a late
    // focus event or a finished load can't register the keys again after they were removed.
    _closed = true;
    unregisterEditorHotKey();
    SyncUtil::unregisterIdentityRepairListener(this);
    disconnect(_focusWindowConnection);
    if (_windowHook) {
        // The listener is removed before the hook is destroyed; otherwise the window manager would
        // keep a dangling pointer.
        WindowManager::instance().removeListener(_windowHook.get());
        _windowHook.reset();
    }
}

void BookEditorLogic::setImmersive(bool on) {
    if (_isImmersive == on) {
        return;
    }
    _isImmersive = on;
    if (on) {
        // Only entering the mode closes the speech panel; leaving it does not open the panel
        // again.
        if (auto* sidebar = find<RightSidebarLogic>()) {
            sidebar->closeSpeechPanel();
        }
    }
    Q_EMIT changed();
}

bool BookEditorLogic::_isEditorRouteCurrent() const {
    AppRouter* router = AppRouter::current();
    return router && router->currentRouteName() == editorRoute;
}

void BookEditorLogic::_showBookGoneAlert(const QString& bookId) {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("温馨提示");
    alert.content = QString::fromUtf8(BookEditorText::bookGonePrefix) + bookId;
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("确定");
    alert.dismissible = false;
    alert.show();
}

// ---- the book ----

QCoro::Task<void> BookEditorLogic::getBook(bool isInit) {
    // The first load takes the book from the route without reading the database, while a reload
    // fetches the live record and excludes deleted and expunged ones. An empty id at the start, or
    // no record on a reload, takes the same way out: alert, then leave.
    QPointer<BookEditorLogic> self(this);
    const QString bookId = _book.id.value();
    std::optional<BookEntity> candidate;
    if (isInit) {
        if (!bookId.isEmpty()) {
            candidate = _book;
        }
    } else {
        BookFindOptions options;
        options.isDeleted = false;
        options.isExpunged = false;
        TBBook books;
        candidate = co_await books.findBook(bookId, true, options);
        if (!self || _closed) {
            co_return;
        }
    }
    if (!candidate) {
        _showBookGoneAlert(bookId);
        // Exits without saving, and touches no member afterwards, because leaving the page deletes
        // this controller.
        co_await exitEditor(false);
        co_return;
    }
    if (isInit) {
        const QString recent = candidate->recentChapterId;
        if (!recent.isEmpty()) {
            if (auto* menu = find<BookMenuLogic>()) {
                menu->updateActiveChapter(recent);
            }
            auto* manager = find<EditorBodyTabManagerLogic>();
            if (EditorBodyTabLogic* tab = manager ? manager->getActiveTabLogic() : nullptr) {
                // Started rather than awaited, so the book is stored and announced below without
                // waiting for the chapter. The candidate is passed by value and remains valid for
                // as long as that coroutine runs.
                ErrorZone::spawn(_openFirstChapter(tab, recent, *candidate));
            }
        }
    } else {
        // A reload keeps the catalogue's open volumes open.
        for (VolumeEntity& v : candidate->volumeList) {
            // Volumes are matched by id, not position, so reordering them does not mix up their
            // open state. A volume new in this reload has no match and keeps the value it was
            // loaded with.
            for (const VolumeEntity& old : std::as_const(_book.volumeList)) {
                if (old.id.value() == v.id.value()) {
                    v.isExpanded = old.isExpanded;
                }
            }
        }
    }
    _book = *candidate;
    // The catalogue is refreshed only after _book has been replaced, and only on a reload.
    if (!isInit) {
        if (auto* menu = find<BookMenuLogic>()) {
            menu->refreshCatalog();
        }
    }
    Q_EMIT changed();
}

void BookEditorLogic::updateExistsChapter(const ChapterEntity& chapter) {
    // Copies just these five fields into the record the book holds, so its other fields, such as
    // its volume, keep their values. A chapter the book doesn't contain changes nothing here,
    // though changed() still goes out.
    if (ChapterEntity* c = _book.getChapterEntity(chapter.id)) {
        c->title = chapter.title;
        c->content = chapter.content;
        c->wordCount = chapter.wordCount;
        c->dirty = chapter.dirty;
        c->updatedAt = chapter.updatedAt;
        // The catalogue's layouts hold copies of the records: its rows of this chapter follow.
        if (auto* menu = find<BookMenuLogic>()) {
            menu->refreshChapterRows(chapter.id.value());
        }
    }
    Q_EMIT changed();
}

QCoro::Task<void> BookEditorLogic::updateBookRecentChapterId(QString chapterId, tvlo::db::SqlExecutor* txn) {
    // The record in memory changes before the database write is awaited, so readers see the new
    // chapter at once. Passing an executor makes the write go through it, which lets a caller
    // include it in its own transaction.
    _book.recentChapterId = chapterId;
    const QString bookId = _book.id.value();
    TBBook books(txn);
    co_await books.updateBookRecentChapterId(bookId, chapterId);
}

// ---- the cross-book search target ----

bool BookEditorLogic::_isSearchStillCurrent() const {
    // False as well when the editor was opened without a search session.
    return !_closed && _searchSession && _searchSession->isCurrent();
}

// The book opens on its chapter with the keyboard in the body.
QCoro::Task<void> BookEditorLogic::_openFirstChapter(QPointer<EditorBodyTabLogic> tab, QString chapterId,
                                                    BookEntity book) {
    // Uses no member of this controller: the id and book are its own copies and the tab is
    // guarded. It can therefore finish even if the controller is deleted while it waits.
    QCoro::Task<bool> asking = chapterStillArriving(chapterId);
    const bool arriving = co_await asking;
    if (!tab) {
        co_return;
    }
    if (arriving) {
        BookFindOptions live;
        live.isDeleted = false;
        live.isExpunged = false;
        TBBook books;
        // The book is read afresh because the copy passed in came from the route and may list
        // chapters that haven't been downloaded. Only a chapter found in this reading is opened
        // instead.
        QCoro::Task<std::optional<BookEntity>> reading = books.findBook(book.id.value(), true, live);
        const std::optional<BookEntity> here = co_await reading;
        if (!tab) {
            co_return;
        }
        const QString first = here ? firstChapterOf(*here) : QString();
        const QString name = book.name.value().trimmed();
        const char* text =
            first.isEmpty() ? BookEditorText::chapterArrivingNoneHere : BookEditorText::chapterArriving;
        ErrorZone::spawn(HUDUtil::showToast(QString::fromUtf8(text).arg(name)));
        LogUtil::i(QStringLiteral("首次同步尚未完成，上次打开的章节还未下载: chapterId=") + chapterId);
        // With no chapter here at all, the toast is the whole result and the tab is left as it is.
        if (first.isEmpty()) {
            co_return;
        }
        if (auto* menu = find<BookMenuLogic>()) {
            menu->updateActiveChapter(first);
        }
        // From here on the substitute counts as the requested chapter, both for loading and for
        // the focus test at the end.
        chapterId = first;
    }
    EditorChapterLoadOptions options;
    options.isOpenChapter = true;
    // Taken before the chapter goes in: the entry then shows its place as it would without.
    tab->focusContentAfterOpen();
    QCoro::Task<void> loading = tab->updateEditChapterInfo(chapterId, options);
    co_await std::move(loading);
    // Loading can take a while, so focus is asked for again only if this chapter is still the open
    // one and no widget holds the keyboard. A user who has meanwhile clicked into a search field
    // keeps the focus there.
    if (tab && tab->currentChapterId() == chapterId && !QApplication::focusWidget()) {
        tab->focusContentAfterOpen();
    }
}

QCoro::Task<void> BookEditorLogic::_openInitialSearchTarget() {
    QPointer<BookEditorLogic> self(this);
    if (!_searchSession || !_searchTarget) {
        co_return;
    }
    // This test is repeated after each wait and also handed to the loader, the menu and the tab,
    // so a search that was replaced or closed stops having effects at any of these stages. It
    // checks the guarded pointer first and can outlive the controller.
    auto stillCurrent = [self]() { return self && self->_isSearchStillCurrent(); };
    const BookSearchTarget target = *_searchTarget;
    try {
        // Open edits are written first, so the load that follows finds the current text in the
        // database.
        co_await flushPendingEdits();
        if (!stillCurrent()) {
            co_return;
        }
        QCoro::Task<std::optional<BookSearchLoadedTarget>> loading = BookSearchLoader::load(target, stillCurrent);
        std::optional<BookSearchLoadedTarget> hit = co_await std::move(loading);
        if (!stillCurrent()) {
            co_return;
        }
        // The hit no longer exists, so the editor is left without another save; the edits were
        // already flushed above.
        if (!hit) {
            HUDUtil::showToast(QString::fromUtf8(BookEditorText::searchHitGone));
            co_await self->exitEditor(false);
            co_return;
        }
        _book = hit->book;
        if (auto* menu = find<BookMenuLogic>()) {
            menu->refreshCatalog();
            // A hit without a chapter belongs to a volume: the catalogue reveals that volume and
            // no chapter is loaded into the tab.
            if (!hit->chapter) {
                menu->revealSearchVolume(hit->volumeId, stillCurrent);
            } else {
                menu->autoScrollToChapter(*hit->chapter, false, stillCurrent);
            }
        }
        Q_EMIT changed();
        if (!hit->chapter) {
            co_return;
        }
        const QString chapterId = hit->chapter->id.value();
        auto* manager = find<EditorBodyTabManagerLogic>();
        QPointer<EditorBodyTabLogic> tab = manager ? manager->getActiveTabLogic() : nullptr;
        if (!tab) {
            co_return;
        }
        EditorChapterLoadOptions options;
        // The tab receives the chapter already loaded for the hit along with the currency test.
        options.searchChapter = hit->chapter;
        options.searchIsCurrent = stillCurrent;
        co_await tab->updateEditChapterInfo(chapterId, options);
        // The tab may have closed or moved to another chapter during the load. Revealing the hit
        // then would apply its position to the wrong text.
        if (!stillCurrent() || !tab || tab->currentChapterId() != chapterId) {
            co_return;
        }
        if (auto* menu = find<BookMenuLogic>()) {
            menu->updateActiveChapter(chapterId);
        }
        tab->revealBookSearchTarget(target, *_searchSession);
    } catch (...) {
        const QString error = ErrorZone::describe(std::current_exception());
        // A failure in a search that is no longer current is only logged, so the user gets no
        // toast about something already left behind.
        if (stillCurrent()) {
            HUDUtil::showToast(QString::fromUtf8(BookEditorText::searchOpenFailed));
        }
        LogUtil::e(QStringLiteral("打开搜索章节失败：") + error, std::nullopt, false);
    }
}

// ---- saving and leaving ----

QCoro::Task<void> BookEditorLogic::flushPendingEdits() {
    // Without a tab manager there is nothing open to save and this finishes at once. A failing
    // save throws to the caller, and the exit and close paths rely on that to stay open.
    if (auto* manager = find<EditorBodyTabManagerLogic>()) {
        co_await manager->saveOpenChaptersNow();
    }
}

QCoro::Task<void> BookEditorLogic::exitEditor(bool savePendingEdits) {
    QPointer<BookEditorLogic> self(this);
    // A second request while the first is still saving is dropped, so the page can't be popped
    // twice.
    if (_isExiting) {
        co_return;
    }
    _isExiting = true;
    try {
        if (savePendingEdits) {
            co_await flushPendingEdits();
        }
        // Cleared before the pop, because afterwards this object no longer exists. If the route
        // isn't current nothing is popped, and a later exit can still run.
        if (self) {
            self->_isExiting = false;
        }
        // Checked after the save, since another page may have come on top meanwhile and pop()
        // would remove that one instead.
        if (self && self->_isEditorRouteCurrent()) {
            // Popping deletes the page and with it this controller.
            AppRouter::current()->pop();
        }
    } catch (...) {
        HUDUtil::showToast(QString::fromUtf8(BookEditorText::exitSaveFailed));
        LogUtil::e(QStringLiteral("退出编辑器前保存失败：") + ErrorZone::describe(std::current_exception()),
                   std::nullopt, false);
        if (self) {
            // A failed save keeps the editor open with its text, and clearing the flag allows
            // another attempt.
            self->_isExiting = false;
        }
    }
}

QCoro::Task<void> BookEditorLogic::onWindowClose() {
    QPointer<BookEditorLogic> self(this);
    // Repeated close events during the saving are ignored until this run has finished.
    if (_isClosingWindow) {
        co_return;
    }
    _isClosingWindow = true;
    // Acts only when the window's close is being held back and the editor is the current page;
    // otherwise the close is left alone.
    if (!WindowManager::instance().isPreventClose() || !_isEditorRouteCurrent()) {
        _isClosingWindow = false;
        co_return;
    }
    try {
        co_await flushPendingEdits();
        // Asked after the flush, so edits just written count towards the unsynced data as well.
        const bool dirty = co_await SyncUtil::instance().refreshExistsDirtyData();
        if (dirty) {
            CustomAlertDialog dialog;
            dialog.title = QStringLiteral("温馨提示");
            dialog.content = QString::fromUtf8(AppExitHook::unsyncedCloseText);
            dialog.cancelText = QStringLiteral("直接关闭");
            dialog.confirmText = QStringLiteral("同步云端");
            dialog.dismissible = false;
            dialog.onCancel = [self] {
                // Cancel means closing without a sync, so it still saves the statistic and
                // destroys the window. Confirm only starts the sync and does not close the window
                // from here.
                if (self) {
                    ErrorZone::spawn(self->_destroyAfterSaving());
                }
            };
            dialog.onConfirm = [] {
                ErrorZone::spawn(SyncUtil::instance().doSync(SyncTriggerSource::beforeExit));
            };
            dialog.show();
        } else {
            if (auto* bottomBar = find<EditorBottomBarLogic>()) {
                // The statistic is saved before the sync and the destruction, as nothing here can
                // run once the window is gone.
                co_await bottomBar->saveStatistic();
            }
            // Signed out there is nothing to upload, and a sync would only prompt for sign-in
            // while the window goes.
            if (Account::instance().isLogin()) {
                co_await SyncUtil::instance().doSync(SyncTriggerSource::beforeExit);
            }
            co_await AppExitHook::destroyWindow();
        }
    } catch (...) {
        HUDUtil::showToast(QString::fromUtf8(BookEditorText::closeFailed));
        LogUtil::e(QStringLiteral("关闭编辑器窗口失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                   false);
    }
    if (self) {
        self->_isClosingWindow = false;
    }
}

// Shares the order of the close path without its sync. It reads no member, so it doesn't depend on
// the controller surviving its waits.
QCoro::Task<void> BookEditorLogic::_destroyAfterSaving() {
    try {
        if (auto* bottomBar = find<EditorBottomBarLogic>()) {
            co_await bottomBar->saveStatistic();
        }
        co_await AppExitHook::destroyWindow();
    } catch (...) {
        HUDUtil::showToast(QString::fromUtf8(BookEditorText::closeFailed));
        LogUtil::e(QStringLiteral("关闭编辑器窗口失败：") + ErrorZone::describe(std::current_exception()), std::nullopt,
                   false);
    }
}

// ---- keys ----

void BookEditorLogic::onWindowFocus() {
    LogUtil::d(QStringLiteral("editor.onWindowFocus"));
    // Registers on every focus and unregisters on blur, so the editor's keys are not held while
    // the user works in another application.
    registerEditorHotKey();
}

void BookEditorLogic::onWindowBlur() {
    LogUtil::d(QStringLiteral("editor.onWindowBlur"));
    unregisterEditorHotKey();
}

void BookEditorLogic::registerEditorHotKey() {
    if (_closed) {
        return;
    }
    QPointer<BookEditorLogic> self(this);
    // The number of phrases is passed along, so a changed list needs a new registration before its
    // keys match. The callback reports false once the controller is gone.
    ErrorZone::spawn(HotKeyUtil::instance().registerEditorHotKey(
        int(_quickInputs.size()), [self](std::optional<HotKeyType> type, std::optional<int> index) {
            return self && self->onEditorHotKey(type, index);
        }));
}

void BookEditorLogic::unregisterEditorHotKey() {
    ErrorZone::spawn(HotKeyUtil::instance().unregisterEditor());
}

// The result says whether the key was used here. A quick input index takes precedence over a key
// type, and with neither the answer is false.
bool BookEditorLogic::onEditorHotKey(std::optional<HotKeyType> type,
                                     std::optional<int> quickInputIndex) {
    // Keys act only while the editor is the page on screen.
    if (_closed || !_isEditorRouteCurrent()) {
        return false;
    }
    auto* manager = find<EditorBodyTabManagerLogic>();
    EditorBodyTabLogic* tab = manager ? manager->getTabLogic(manager->activePaneId()) : nullptr;
    const bool bodyFocus = tab && tab->contentHasFocus();
    if (quickInputIndex) {
        // The index is tested against the current list, which may have shrunk since the keys were
        // registered: with three phrases, 0 to 2 insert text and 3 gives false.
        if (!bodyFocus || *quickInputIndex < 0 || *quickInputIndex >= _quickInputs.size()) {
            return false;
        }
        tab->insertTextAtCurrentCursor(_quickInputs[*quickInputIndex]);
        return true;
    }
    if (!type) {
        return false;
    }
    switch (*type) {
    case HotKeyType::undo:
        // Undo, redo and indent need the cursor in the body; elsewhere false is returned and the
        // text stays untouched. Formatting, the search panels and immersive mode work without body
        // focus.
        if (!bodyFocus) {
            return false;
        }
        tab->undo();
        return true;
    case HotKeyType::redo:
        if (!bodyFocus) {
            return false;
        }
        tab->redo();
        return true;
    case HotKeyType::intent:
        if (!bodyFocus) {
            return false;
        }
        tab->insertTextAtCurrentCursor(QString::fromUtf8(BookEditorText::indent));
        return true;
    case HotKeyType::format:
        // Nothing to format without a chapter, and nothing to announce.
        if (tab && tab->currentChapter()) {
            tab->formatChapter();
            HUDUtil::showToast(QString::fromUtf8(BookEditorText::formatDone));
        }
        // Counts as used even when there was no chapter to format.
        return true;
    case HotKeyType::currentChapterFindReplace:
        if (auto* box = find<EditorSearchBoxLogic>()) {
            box->switchSearchBarDisplay();
        }
        return true;
    case HotKeyType::fullBookFindReplace:
        if (auto* search = find<BookFullSearchLogic>()) {
            search->switchFullSearchPanel();
        }
        return true;
    case HotKeyType::immersiveMode:
        setImmersive(!_isImmersive);
        return true;
    case HotKeyType::sync:
    case HotKeyType::boos:
        return false; // the key layer starts the sync; the boss key is the main page's
    }
    return false;
}

// ---- quick input and activity ----

QCoro::Task<void> BookEditorLogic::getQuickInputList() {
    QPointer<BookEditorLogic> self(this);
    const QString bookId = _book.id.value();
    // Without a book id there is nothing to query, and no hot keys are registered from here;
    // gaining window focus still registers them.
    if (bookId.isEmpty()) {
        co_return;
    }
    TBBook books;
    QStringList phrases = co_await books.findBookQuickInputList(bookId);
    if (!self || _closed) {
        co_return;
    }
    _quickInputs = phrases;
    // The book's copy holds the phrases as one string: "a" and "b" become "a;b".
    _book.quickInput = phrases.join(QLatin1Char(';'));
    if (auto* bottomBar = find<EditorBottomBarLogic>()) {
        bottomBar->notifyListeners();
    }
    // Comes after the list is replaced, so the registration gets the new count.
    registerEditorHotKey();
}

QCoro::Task<void> BookEditorLogic::addQuickInputText(QString text) {
    QPointer<BookEditorLogic> self(this);
    // The phrase is available at once, before the write finishes. The copy taken below keeps the
    // written list fixed even if another phrase is added during the wait.
    _quickInputs.append(text);
    const QString bookId = _book.id.value();
    const QStringList phrases = _quickInputs;
    TBBook books;
    co_await books.updateBookQuickInputList(bookId, phrases);
    if (self) {
        // Reading the list back brings the members in line with what was stored, informs the
        // bottom bar and registers the keys again for the longer list.
        ErrorZone::spawn(self->getQuickInputList());
    }
}

void BookEditorLogic::recordEditorInput() {
    if (auto* reminder = find<EditorFishingReminderLogic>()) {
        reminder->recordActivity(EditorActivityType::textChanged);
    }
}

void BookEditorLogic::syncFishingReminderTimer() {
    auto* reminder = find<EditorFishingReminderLogic>();
    auto* config = find<EditorConfigLogic>();
    if (reminder) {
        // A missing configuration counts as switched off.
        reminder->syncEnabled(config && config->isEnableFishingReminder());
    }
}

// ---- id repair ----

void BookEditorLogic::replaceEditorIdentities(const QHash<QString, QHash<QString, QString>>& replacements) {
    // A kind without replacements gives an empty map, and mapped() then leaves its ids alone, so
    // no branch is needed for partial repairs.
    const QHash<QString, QString> bookIds = replacements.value(QStringLiteral("book"));
    const QHash<QString, QString> volumeIds = replacements.value(QStringLiteral("volume"));
    const QHash<QString, QString> chapterIds = replacements.value(QStringLiteral("chapter"));
    if (auto* manager = find<EditorBodyTabManagerLogic>()) {
        manager->replaceOpenChapterIdentities(replacements);
    }
    auto repairChapter = [&](ChapterEntity& c) {
        // A chapter refers to its book and volume as well as itself; all three change together, or
        // it would point to a parent id that no longer exists. Outline entries go through the same
        // repair.
        c.id = mapped(chapterIds, c.id.value());
        c.bookId = mapped(bookIds, c.bookId.value());
        c.volumeId = mapped(volumeIds, c.volumeId);
    };
    for (ChapterEntity& c : _book.chapterList) {
        repairChapter(c);
    }
    for (ChapterEntity& c : _book.outlineList) {
        repairChapter(c);
    }
    for (VolumeEntity& v : _book.volumeList) {
        v.id = mapped(volumeIds, v.id.value());
        v.bookId = mapped(bookIds, v.bookId.value());
        for (ChapterEntity& c : v.chapterList) {
            repairChapter(c);
        }
    }
    // The remembered chapter is an id outside the lists, so it needs its own replacement;
    // otherwise the next opening would look for the old id.
    _book.recentChapterId = mapped(chapterIds, _book.recentChapterId);
    _book.id = mapped(bookIds, _book.id.value());
    if (auto* menu = find<BookMenuLogic>()) {
        // Both selections are optional, and an absent one stays absent instead of becoming an
        // empty id.
        if (const auto active = menu->activeChapterId()) {
            menu->setActiveChapterId(mapped(chapterIds, *active));
        }
        if (const auto mindMap = menu->selectedMindMapId()) {
            menu->setSelectedMindMapId(mapped(replacements.value(QStringLiteral("mindMap")), *mindMap));
        }
        menu->replaceCatalogIdentities(chapterIds, volumeIds);
        Q_EMIT menu->changed();
    }
    if (auto* search = find<BookFullSearchLogic>()) {
        search->handleIdentityRepair(replacements);
    }
    // Sent last, so listeners find the book, the tabs, the menu and the search already on the new
    // ids.
    Q_EMIT changed();
}
