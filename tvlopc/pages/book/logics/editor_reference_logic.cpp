/*
 * Drives a side panel with three tabs: memos and the user's own books, read from the local
 * database, and learning favourites, fetched over HTTP. A tab loads when it is first needed, and
 * each loader is a coroutine that fills public state and then emits changed for the view to read
 * again. Replies may arrive late, so loaders take generation counters before they wait and compare
 * them afterwards; a reply whose counter has moved is dropped. Methods that throw state away bump
 * these counters first. Login, logout, sync, visibility and unlock events subscribed in onInit
 * reset or reload the parts they touch, until onClose ends both events and signals.
 */
#include "pages/book/logics/editor_reference_logic.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "data/local/database_operation_gate.h"
#include "data/local/mapper/writer/tb_book.h"
#include "data/local/mapper/writer/tb_chapter.h"
#include "data/local/mapper/writer/tb_memo_asset.h"
#include "data/local/mapper/writer/tb_memo_group.h"
#include "data/local/mapper/writer/tb_memo_note.h"
#include "event/events.h"
#include "pages/book/logics/book_editor_logic.h"
#include "pages/learning/utils/learning_article_actions.h"
#include "pages/learning/utils/learning_display_util.h"
#include "pages/learning/utils/learning_unlock_broadcast.h"
#include "platform/router/service_locator.h"
#include "services/visibility/content_visibility_service.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"
#include "utils/log_util.h"

#include <QPointer>
#include <algorithm>

namespace {
using Self = QPointer<EditorReferenceLogic>;

QString erlText(const char* text) {
    return QString::fromUtf8(text);
}

void erlToast(const QString& text) {
    HUDUtil::showToast(text);
}

// A page envelope and its items; none when the reply's data is not a page of such records.
template <class X> std::optional<std::pair<PageEntity, QList<X>>> erlReadPage(const Json& data) {
    // Data that is not an object ends here as "no page", without the exception and log entry that
    // a malformed object causes below.
    if (!data.is_object()) {
        return std::nullopt;
    }
    // One bad record rejects the whole page: the items are built in a local list, so a throw
    // halfway leaves nothing partly filled and the caller keeps what it showed before.
    try {
        PageEntity page = PageEntity::fromJson(data);
        QList<X> items;
        for (const Json& item : page.list) {
            items.append(X::fromJson(item));
        }
        return std::make_pair(std::move(page), std::move(items));
    } catch (const std::exception& e) {
        LogUtil::w(QStringLiteral("参考面板分页数据无法解析: ") + QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

// The page number to ask for when a list is reloaded in place. With no page loaded it is 1; a
// stored currentPage of 0 is raised to 1, and 3 stays 3.
int erlCurrentPage(const std::optional<PageEntity>& page) {
    return page ? int(std::max<qint64>(1, page->currentPage)) : 1;
}
} // namespace

QString EditorReferenceLogic::tabLabel(EditorReferenceTab tab) {
    switch (tab) {
    case EditorReferenceTab::memo:
        return QStringLiteral("备忘录");
    case EditorReferenceTab::favorite:
        return QStringLiteral("资料");
    case EditorReferenceTab::bookshelf:
        return QStringLiteral("书架");
    }
    // Reached only by a value outside the enumerators, for instance one cast from a number.
    return QString();
}

EditorReferenceLogic::EditorReferenceLogic() = default;
EditorReferenceLogic::~EditorReferenceLogic() {
    onClose();
}

// Connects the event handlers and restores the last tab. It loads nothing itself; ensureLoaded
// does that for whichever tab is current by then.
void EditorReferenceLogic::onInit() {
    _visibilitySubscription = eventBus().on<ContentVisibilityChangedEvent>([this](const ContentVisibilityChangedEvent& e) {
        // Visibility events that do not alter what is displayed are ignored, which spares a reload
        // of the memos and books.
        if (e.displayChanged) {
            _refreshVisibility();
        }
    });
    qint64 stored = 0;
    try {
        stored = HiveUtil().getInt(QString::fromUtf8(tabKey));
    } catch (const std::exception&) {
        stored = 0; // a value of another type counts as none
    }
    // The range check has to come before the cast, since the number is turned into an enumerator
    // unchecked. A stored 2 selects the third tab, while 5 or -1 leaves currentTab as it was.
    if (stored >= 0 && stored <= 2) {
        currentTab = EditorReferenceTab(stored);
    }
    _loginSubscription = eventBus().on<LoginSuccessEvent>([this](const LoginSuccessEvent&) { _handleAccountChanged(); });
    _logoutSubscription = eventBus().on<LogoutSuccessEvent>([this](const LogoutSuccessEvent&) { _handleAccountChanged(); });
    _syncStateSubscription =
        eventBus().on<SyncStateUpdateEvent>([this](const SyncStateUpdateEvent& e) { _handleSyncStateUpdate(e); });
    _articleUnlockedSubscription = connect(&learningArticleUnlockedStream(), &LearningArticleUnlockedStream::articleUnlocked,
                                           this, [this](qint64 id) { _handleArticleUnlocked(id); });
}

// Runs once, whether called by the owner or by the destructor. _closed is set before anything else
// so that a coroutine resuming later, or a late callback, finds the panel closed and changes
// nothing.
void EditorReferenceLogic::onClose() {
    if (_closed) {
        return;
    }
    _closed = true;
    _visibilitySubscription.cancel();
    ++_memoViewGeneration;
    _loginSubscription.cancel();
    _logoutSubscription.cancel();
    _syncStateSubscription.cancel();
    disconnect(_articleUnlockedSubscription);
}

// The one place that emits changed. After onClose it stays silent, so callers need no check of
// their own before notifying.
void EditorReferenceLogic::_notify() {
    if (!_closed) {
        Q_EMIT changed();
    }
}

// The toast text for a request that gave nothing usable. A successful reply gets here when its
// data could not be read; its message would describe a success, so the general failure text is
// used instead. A failed reply shows its own trimmed message, or the general text if that is
// blank.
QString EditorReferenceLogic::_failureText(const ResponseEntity& reply) {
    const QString message = reply.message.trimmed();
    if (reply.isSuccess() || message.isEmpty()) {
        return erlText(EditorReferenceText::requestFailed);
    }
    return message;
}

// Looks the editor up on each call instead of keeping a pointer to it. Without a registered editor
// the id is empty.
QString EditorReferenceLogic::_editorBookId() const {
    auto* editor = ServiceLocator::instance().find<BookEditorLogic>();
    return editor ? editor->book().id.value() : QString();
}

// ---- navigation -------------------------------------------------------------------------

QCoro::Task<void> EditorReferenceLogic::ensureLoaded() {
    // Loads the current tab only if that has not happened yet. The loading flags matter as much as
    // the loaded ones: without them, a second call during a slow read would start the same read
    // again. The favourites tab makes its own checks, because it holds two lists.
    if (currentTab == EditorReferenceTab::memo) {
        if (!memosLoaded && !loadingMemos) {
            QCoro::Task<void> loading = loadMemos();
            co_await std::move(loading);
        }
    } else if (currentTab == EditorReferenceTab::favorite) {
        QCoro::Task<void> loading = ensureFavoritesLoaded();
        co_await std::move(loading);
    } else if (!ownBooksLoaded && !loadingOwnBooks) {
        QCoro::Task<void> loading = loadOwnBooks();
        co_await std::move(loading);
    }
}

QCoro::Task<void> EditorReferenceLogic::switchTab(EditorReferenceTab tab) {
    if (tab == currentTab || _closed) {
        co_return;
    }
    // Must be set before ensureLoaded, which picks what to load from currentTab.
    currentTab = tab;
    // The choice is written in the background; showing and loading the tab do not wait for it.
    ErrorZone::spawn(HiveUtil().setInt(QString::fromUtf8(tabKey), int(tab)));
    _notify();
    QCoro::Task<void> running4 = ensureLoaded();
    co_await std::move(running4);
}

// Unlike ensureLoaded this reloads even when data is present. On the favourites tab it reloads
// what the learning view shows: the open article, the open book with its article page, or the
// favourites list of the chosen type.
QCoro::Task<void> EditorReferenceLogic::refreshCurrent() {
    if (currentTab == EditorReferenceTab::memo) {
        QCoro::Task<void> loading = loadMemos();
        co_await std::move(loading);
    } else if (currentTab == EditorReferenceTab::bookshelf) {
        QCoro::Task<void> loading = refreshOwnBooks();
        co_await std::move(loading);
    } else if (learningView == EditorReferenceLearningView::articleDetail) {
        QCoro::Task<void> loading = _refreshCurrentArticle();
        co_await std::move(loading);
    } else if (learningView == EditorReferenceLearningView::bookArticles) {
        // A QCoro task runs up to its first suspension as soon as it is called, so both requests
        // are under way before the first wait and the refresh takes about as long as the slower
        // one.
        QCoro::Task<void> book = loadBook();
        QCoro::Task<void> articles = loadBookArticles(erlCurrentPage(learningArticlePage));
        co_await std::move(book);
        co_await std::move(articles);
    } else {
        const QString type = favoriteTargetType;
        const int page = erlCurrentPage(type == QLatin1String("book") ? bookFavoritePage : articleFavoritePage);
        QCoro::Task<void> loading = loadFavorites(page, type);
        co_await std::move(loading);
    }
}

// ---- memos ------------------------------------------------------------------------------

bool EditorReferenceLogic::memoComesBefore(const MemoNoteEntity& a, const MemoNoteEntity& b) {
    // Pinned memos come first, the latest pin on top; the rest, and pins made at the same moment,
    // go by last update. With A pinned at 100, B pinned at 200 and C unpinned but updated last,
    // the order is B, A, C. Equal memos compare false both ways, as a sort predicate must.
    const bool pa = a.pinnedAt > 0;
    const bool pb = b.pinnedAt > 0;
    if (pa != pb) {
        return pa;
    }
    if (pa && a.pinnedAt != b.pinnedAt) {
        return a.pinnedAt > b.pinnedAt;
    }
    return a.updatedAt > b.updatedAt;
}

QCoro::Task<void> EditorReferenceLogic::loadMemos() {
    Self self(this);
    if (_closed) {
        co_return;
    }
    // Three counters guard this load: the view counter moves when visibility changes or the panel
    // closes, the account counter on login or logout, and the load counter with each new load, so
    // that of two overlapping loads only the later one is applied.
    const int view = _memoViewGeneration;
    const int account = _accountGeneration;
    const int load = ++_memoLoadGeneration;
    loadingMemos = true;
    _notify();
    const std::optional<QString> selectedId =
        selectedMemo ? std::optional<QString>(selectedMemo->id.value()) : std::nullopt;
    auto current = [self, view, account, load] {
        return self && !self->_closed && self->_memoViewGeneration == view && self->_accountGeneration == account &&
               self->_memoLoadGeneration == load;
    };
    // The scope is taken once, before the first wait. If the preferences change during the reads,
    // _refreshVisibility moves the view counter and the result read under the old scope is
    // discarded.
    const ContentVisibilityScope scope = ContentVisibilityPreferences::memos();
    QList<MemoGroupEntity> groups;
    QList<MemoNoteEntity> notes;
    QString failure;
    try {
        TBMemoGroup groupMapper;
        QCoro::Task<QList<MemoGroupEntity>> readingGroups = groupMapper.findMemoGroupList(std::nullopt, false);
        groups = co_await std::move(readingGroups);
        TBMemoNote noteMapper;
        MemoNoteListFilter filter;
        filter.visibility = scope;
        filter.isDeleted = false;
        filter.isExpunged = false;
        filter.sortField = MemoNoteSortField::updatedAt;
        filter.descending = true;
        QCoro::Task<QList<MemoNoteEntity>> readingNotes = noteMapper.findMemoNoteList(filter);
        notes = co_await std::move(readingNotes);
    } catch (const WriterDatabaseSessionChangedException&) {
        // A changed database session takes the same way out as a failed read but is not logged as
        // an error.
        failure = QStringLiteral("session");
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
        LogUtil::e(QStringLiteral("参考面板备忘录加载失败: ") + failure, std::nullopt, false);
    }
    // Comes before the failure branch on purpose: an outdated load must not clear loadingMemos,
    // because the flag may by now belong to a newer load.
    if (!current()) {
        co_return;
    }
    if (!failure.isEmpty()) {
        // What is shown stays; the header's refresh tries again.
        loadingMemos = false;
        _notify();
        co_return;
    }
    // The query already sorts by update time; this pass lifts the pinned memos to the top. Being
    // stable, it keeps the query's order among memos that compare equal.
    std::stable_sort(notes.begin(), notes.end(), &EditorReferenceLogic::memoComesBefore);
    memoGroups = std::move(groups);
    memoNotes = std::move(notes);
    memosLoaded = true;
    loadingMemos = false;
    if (selectedId) {
        const bool stillListed = std::any_of(memoNotes.cbegin(), memoNotes.cend(),
                                             [&](const MemoNoteEntity& n) { return n.id.value() == *selectedId; });
        if (stillListed) {
            MemoNoteEntity again = *selectedMemo;
            QCoro::Task<void> reselecting = selectMemo(again, false);
            co_await std::move(reselecting);
            if (!self) {
                co_return;
            }
        } else {
            selectedMemo.reset();
            selectedMemoAssets.clear();
        }
    }
    _notify();
}

// Takes only the id from the memo passed in and reads the record again under the current
// visibility scope. The result arrives in two steps, first the memo and then its assets, so the
// text can show before the images. With notifyLoading false the first step is not signalled, and
// the view hears of both together.
QCoro::Task<void> EditorReferenceLogic::selectMemo(MemoNoteEntity memo, bool notifyLoading) {
    Self self(this);
    // Each selection, and closing the preview, moves this counter. If memo A is clicked and then
    // B, the read for A finds the counter changed and cannot replace B.
    const int generation = ++_memoSelectGeneration;
    const QString id = memo.id.value();
    std::optional<MemoNoteEntity> fresh;
    try {
        TBMemoNote notes;
        QCoro::Task<std::optional<MemoNoteEntity>> reading = notes.findMemoNote(id, ContentVisibilityPreferences::memos());
        fresh = co_await std::move(reading);
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("参考面板备忘录读取失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
        co_return;
    }
    // A memo that is gone or no longer visible gives no record, and the previous selection then
    // stays as it is.
    if (!self || self->_closed || self->_memoSelectGeneration != generation || !fresh) {
        co_return;
    }
    selectedMemo = std::move(fresh);
    // The assets belong to the memo selected before. They are cleared together with the switch, or
    // the old images would show under the new memo until the second read ends.
    selectedMemoAssets.clear();
    if (notifyLoading) {
        _notify();
    }
    QList<MemoAssetEntity> assets;
    try {
        TBMemoAsset assetMapper;
        MemoAssetListFilter filter;
        filter.noteId = id;
        filter.isExpunged = false;
        QCoro::Task<QList<MemoAssetEntity>> reading = assetMapper.findMemoAssetList(filter);
        assets = co_await std::move(reading);
    } catch (const WriterDatabaseSessionChangedException&) {
        // From here on the memo stays selected with an empty asset list; a failure to read images
        // does not close the preview.
        co_return;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("参考面板备忘录图片读取失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
        co_return;
    }
    if (!self || self->_closed || self->_memoSelectGeneration != generation || !selectedMemo ||
        selectedMemo->id.value() != id) {
        co_return;
    }
    selectedMemoAssets = std::move(assets);
    _notify();
}

void EditorReferenceLogic::closeMemoPreview() {
    // Without this a selectMemo still reading would finish later and open the preview again.
    ++_memoSelectGeneration;
    selectedMemo.reset();
    selectedMemoAssets.clear();
    _notify();
}

// Sorts the memos into their groups for display. Groups follow the order of memoGroups, and the
// memos inside keep the order of memoNotes, pinned first. With groups A and B and memos n1 in B,
// n2 in no group and n3 in an unknown group X, the result is B with n1, then the ungrouped section
// with n2 and n3.
QList<EditorReferenceMemoSection> EditorReferenceLogic::memoSections() const {
    QHash<QString, int> groupIndex;
    groupIndex.reserve(memoGroups.size());
    for (int i = 0; i < memoGroups.size(); ++i) {
        groupIndex.insert(memoGroups[i].id.value(), i);
    }
    // Runs parallel to memoGroups: the position stored in groupIndex is valid for both lists.
    QList<QList<MemoNoteEntity>> grouped(memoGroups.size());
    QList<MemoNoteEntity> ungrouped;
    for (const MemoNoteEntity& note : memoNotes) {
        // A memo whose group was deleted or is not in the list is treated like one without a
        // group, so it stays reachable.
        const auto it = note.groupId.isEmpty() ? groupIndex.constEnd() : groupIndex.constFind(note.groupId);
        if (it == groupIndex.constEnd()) {
            ungrouped.append(note);
        } else {
            grouped[*it].append(note);
        }
    }
    QList<EditorReferenceMemoSection> sections;
    for (int i = 0; i < memoGroups.size(); ++i) {
        if (grouped[i].isEmpty()) {
            continue;
        }
        const QString name = memoGroups[i].name.trimmed();
        // Moving the list out is fine because no later step reads grouped[i] again.
        sections.append({name.isEmpty() ? QStringLiteral("未命名分组") : name, std::move(grouped[i])});
    }
    if (!ungrouped.isEmpty()) {
        sections.append({QStringLiteral("未分组"), std::move(ungrouped)});
    }
    return sections;
}

// ---- own books --------------------------------------------------------------------------

QCoro::Task<void> EditorReferenceLogic::loadOwnBooks() {
    Self self(this);
    if (_closed) {
        co_return;
    }
    const int account = _accountGeneration;
    // Makes an earlier load that is still reading outdated; only the newest one may fill ownBooks
    // and clear the loading flag.
    const int generation = ++_ownBooksGeneration;
    loadingOwnBooks = true;
    ownBooksError.clear();
    _notify();
    // Read before the wait, so the book left out of the list is the one open in the editor when
    // this load began.
    const QString editorBookId = _editorBookId();
    auto current = [self, account, generation] {
        return self && !self->_closed && self->_accountGeneration == account && self->_ownBooksGeneration == generation;
    };
    QList<BookEntity> books;
    bool failed = false;
    try {
        TBBook mapper;
        BookListFilter filter;
        filter.visibility = ContentVisibilityPreferences::books();
        filter.isDeleted = false;
        filter.isExpunged = false;
        QCoro::Task<QList<BookEntity>> reading = mapper.findBookList(filter);
        books = co_await std::move(reading);
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("参考面板书架加载失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
        failed = true;
    }
    if (!current()) {
        co_return;
    }
    // The list shown so far is kept next to the error text. ownBooksLoaded is not touched either:
    // if no load has succeeded yet, the next ensureLoaded tries again.
    if (failed) {
        loadingOwnBooks = false;
        ownBooksError = erlText(EditorReferenceText::ownBooksFailed);
        _notify();
        co_return;
    }
    // The book being edited is not offered as a reference to itself.
    books.erase(std::remove_if(books.begin(), books.end(),
                               [&](const BookEntity& b) { return b.id.value() == editorBookId; }),
                books.end());
    ownBooks = std::move(books);
    ownBooksLoaded = true;
    loadingOwnBooks = false;
    // The open book may have been deleted, hidden or opened in the editor since the last load. Its
    // chapter view is then left, so that no book stays open that the list does not contain.
    if (currentOwnBook) {
        const QString openId = currentOwnBook->id.value();
        const bool listed = std::any_of(ownBooks.cbegin(), ownBooks.cend(),
                                        [&](const BookEntity& b) { return b.id.value() == openId; });
        if (!listed) {
            _leaveOwnBook();
        }
    }
    _notify();
}

// Reloads the list, then the open book, then the open chapter, in that order, since each step
// needs the one before it to have confirmed that its parent still exists.
QCoro::Task<void> EditorReferenceLogic::refreshOwnBooks() {
    Self self(this);
    // Both are remembered before the reload because loadOwnBooks may leave the open book and reset
    // them.
    const std::optional<QString> bookId =
        currentOwnBook ? std::optional<QString>(currentOwnBook->id.value()) : std::nullopt;
    const std::optional<ChapterEntity> chapter = previewOwnChapter;
    QCoro::Task<void> running9 = loadOwnBooks();
    co_await std::move(running9);
    if (!self || self->_closed || !bookId) {
        co_return;
    }
    std::optional<BookEntity> entry;
    for (const BookEntity& b : ownBooks) {
        if (b.id.value() == *bookId) {
            entry = b;
            break;
        }
    }
    // The book is no longer in the list; loadOwnBooks has already closed it.
    if (!entry) {
        co_return;
    }
    QCoro::Task<void> running10 = openOwnBook(*entry);
    co_await std::move(running10);
    // During the waits another book may have been opened or this one left. The remembered chapter
    // is opened again only if its book is still the current one.
    if (!self || self->_closed || !chapter || !currentOwnBook || currentOwnBook->id.value() != *bookId) {
        co_return;
    }
    QCoro::Task<void> running11 = openOwnBookChapter(*chapter);
    co_await std::move(running11);
}

// Shows the entry it was given at once and replaces it with the record read from the database. If
// that read fails or finds nothing, the entry stays visible beside ownBookError.
QCoro::Task<void> EditorReferenceLogic::openOwnBook(BookEntity book) {
    Self self(this);
    if (_closed) {
        co_return;
    }
    const int account = _accountGeneration;
    const int generation = ++_ownBookGeneration;
    const QString id = book.id.value();
    // Opening another book drops the chapter preview, and the moved counter stops a chapter still
    // being read from appearing under the wrong book. When the same book is opened again, as a
    // refresh does, the preview is kept.
    if (!currentOwnBook || currentOwnBook->id.value() != id) {
        ++_ownChapterGeneration;
        previewOwnChapter.reset();
        openingOwnChapterId.clear();
    }
    currentOwnBook = book;
    loadingOwnBook = true;
    ownBookError.clear();
    _notify();
    std::optional<BookEntity> loaded;
    bool failed = false;
    try {
        TBBook mapper;
        BookFindOptions options;
        // The chapter texts are not needed here; openOwnBookChapter reads a chapter by itself when
        // it is opened.
        options.containsContent = false;
        options.isDeleted = false;
        options.isExpunged = false;
        options.visibility = ContentVisibilityPreferences::books();
        QCoro::Task<std::optional<BookEntity>> reading = mapper.findBook(id, true, options);
        loaded = co_await std::move(reading);
    } catch (const WriterDatabaseSessionChangedException&) {
        co_return;
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("参考面板章节列表加载失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
        failed = true;
    }
    if (!self || self->_closed || self->_accountGeneration != account || self->_ownBookGeneration != generation) {
        co_return;
    }
    loadingOwnBook = false;
    if (failed) {
        ownBookError = erlText(EditorReferenceText::ownBookFailed);
    } else if (!loaded) {
        ownBookError = erlText(EditorReferenceText::ownBookMissing);
    } else {
        currentOwnBook = std::move(loaded);
    }
    _notify();
}

QCoro::Task<void> EditorReferenceLogic::openOwnBookChapter(ChapterEntity chapter) {
    Self self(this);
    // One chapter opens at a time, and clicks made meanwhile are ignored rather than replacing the
    // first. The places that move _ownChapterGeneration from outside also clear
    // openingOwnChapterId; a new one has to do the same, or the abandoned opening would block
    // later ones.
    if (_closed || !openingOwnChapterId.isEmpty()) {
        co_return;
    }
    const int account = _accountGeneration;
    const int generation = ++_ownChapterGeneration;
    const QString id = chapter.id.value();
    openingOwnChapterId = id;
    _notify();
    auto current = [self, account, generation] {
        return self && !self->_closed && self->_accountGeneration == account &&
               self->_ownChapterGeneration == generation;
    };
    try {
        // The chapter may come from a list drawn before the visibility settings changed, so its
        // book is checked again. If it is hidden, nothing is read and the current preview stays.
        QCoro::Task<bool> checking = ContentVisibilityPolicy::isVisible(QStringLiteral("book"), chapter.bookId.value());
        const bool visible = co_await std::move(checking);
        if (visible && current()) {
            TBChapter mapper;
            QCoro::Task<std::optional<ChapterEntity>> reading = mapper.findChapter(id);
            const std::optional<ChapterEntity> found = co_await std::move(reading);
            if (!current()) {
                co_return; // whoever moved the counter has reset the preview
            }
            // Only a chapter that is neither deleted nor expunged and has type 0 can be previewed.
            // Anything else counts as missing, even though a record exists.
            if (found && found->deletedAt <= 0 && found->expunged <= 0 && found->type == 0) {
                previewOwnChapter = found;
            } else {
                previewOwnChapter.reset();
                erlToast(erlText(EditorReferenceText::chapterMissing));
                // The chapter list is evidently out of date, so the book is read again. As it is
                // the same book, openOwnBook leaves the chapter counter alone, and the check at
                // the end still passes and clears openingOwnChapterId.
                if (currentOwnBook) {
                    BookEntity book = *currentOwnBook;
                    QCoro::Task<void> reloading = openOwnBook(book);
                    co_await std::move(reloading);
                }
            }
        }
    } catch (const WriterDatabaseSessionChangedException&) {
        // the account change resets the tab
    } catch (const std::exception& e) {
        LogUtil::e(QStringLiteral("参考面板章节加载失败: ") + QString::fromUtf8(e.what()), std::nullopt, false);
        if (current()) {
            erlToast(erlText(EditorReferenceText::chapterFailed));
        }
    }
    // Also reached after the exceptions above, so a failed opening does not leave the panel
    // refusing further chapters. An outdated opening skips it, since the id may by then belong to
    // a newer one.
    if (current()) {
        openingOwnChapterId.clear();
        _notify();
    }
}

// Changes the state without signalling; callers notify when their own changes are complete.
// loadingOwnBook has to be cleared here because the read made outdated by the counter returns
// before it would clear the flag.
void EditorReferenceLogic::_leaveOwnBook() {
    ++_ownBookGeneration;
    ++_ownChapterGeneration;
    currentOwnBook.reset();
    previewOwnChapter.reset();
    loadingOwnBook = false;
    ownBookError.clear();
    openingOwnChapterId.clear();
}

void EditorReferenceLogic::backOwnBookList() {
    _leaveOwnBook();
    _notify();
}

// Closes only the chapter; currentOwnBook stays, so the view falls back to that book's chapters.
void EditorReferenceLogic::backOwnChapterList() {
    ++_ownChapterGeneration;
    previewOwnChapter.reset();
    openingOwnChapterId.clear();
    _notify();
}

// ---- learning: favourites ---------------------------------------------------------------

QCoro::Task<void> EditorReferenceLogic::ensureFavoritesLoaded() {
    // Favourites belong to an account, so nothing is requested without a login.
    if (_closed || !Account::instance().isLogin()) {
        co_return;
    }
    if (favoriteTargetType == QLatin1String("article")) {
        // A stored page marks the list as loaded, even when it came back empty; testing the items
        // instead would request an empty list again on each visit.
        if (!articleFavoritePage && !_loadingFavoriteTypes.contains(favoriteTargetType)) {
            QCoro::Task<void> running12 = loadFavorites(1, QStringLiteral("article"));
            co_await std::move(running12);
        }
        co_return;
    }
    if (favoriteTargetType == QLatin1String("book") && !bookFavoritePage &&
        !_loadingFavoriteTypes.contains(favoriteTargetType)) {
        QCoro::Task<void> running13 = loadFavorites(1, QStringLiteral("book"));
        co_await std::move(running13);
    }
}

QCoro::Task<void> EditorReferenceLogic::loadFavorites(int page, QString targetType) {
    Self self(this);
    if (_closed) {
        co_return;
    }
    // Logged out, both lists are emptied whichever type was asked for, and no request is sent.
    if (!Account::instance().isLogin()) {
        articleFavoritePage.reset();
        bookFavoritePage.reset();
        articleFavorites.clear();
        bookFavorites.clear();
        _notify();
        co_return;
    }
    const int account = _accountGeneration;
    // The serial is counted per type, so article and book requests do not cancel each other. If
    // articles stand at 3 and books at 1, a new article request becomes 4: the reply to 3 is
    // dropped while the one for books is still accepted.
    const int serial = _favoriteRequestSerials.value(targetType, 0) + 1;
    _favoriteRequestSerials.insert(targetType, serial);
    _loadingFavoriteTypes.insert(targetType);
    _notify();
    HttpRequestArgs args;
    args.data = Json{{"targetType", JsonUtil::s(targetType)}, {"page", page}, {"pageSize", favoritePageSize}};
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningFavoriteList(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || self->_closed || self->_accountGeneration != account ||
        self->_favoriteRequestSerials.value(targetType) != serial) {
        co_return;
    }
    // Only the latest request for the type gets this far. An older one returned above and left the
    // mark in place, because the newer request was still running.
    _loadingFavoriteTypes.remove(targetType);
    std::optional<std::pair<PageEntity, QList<LearningFavoriteEntity>>> read;
    if (reply.isSuccess()) {
        read = erlReadPage<LearningFavoriteEntity>(reply.data);
    }
    if (read) {
        if (targetType == QLatin1String("book")) {
            bookFavoritePage = std::move(read->first);
            bookFavorites = std::move(read->second);
        } else {
            articleFavoritePage = std::move(read->first);
            articleFavorites = std::move(read->second);
        }
    } else {
        // The page and items from before stay on screen; only a toast reports the failure.
        erlToast(_failureText(reply));
    }
    _notify();
}

QCoro::Task<void> EditorReferenceLogic::switchFavoriteTargetType(QString targetType) {
    if (_closed || targetType == favoriteTargetType) {
        co_return;
    }
    // Must precede ensureFavoritesLoaded, which reads it to choose the list. The other type's list
    // is kept, so switching back needs no new request.
    favoriteTargetType = targetType;
    _notify();
    QCoro::Task<void> running14 = ensureFavoritesLoaded();
    co_await std::move(running14);
}

// Going from favourites to a book and then to an article leaves favourites and the book view on
// the stack. Opening another article while one is shown pushes nothing, so one step back still
// leads to the book and not to a second article view.
void EditorReferenceLogic::_pushLearningView(EditorReferenceLearningView view) {
    if (view != learningView) {
        _learningViewStack.append(learningView);
    }
    learningView = view;
}

void EditorReferenceLogic::backLearningView() {
    if (_learningViewStack.isEmpty()) {
        return;
    }
    const EditorReferenceLearningView leaving = learningView;
    learningView = _learningViewStack.takeLast();
    // Stepping back from an article to a book keeps the book's articles and page, so the list
    // reappears as it was.
    if (leaving == EditorReferenceLearningView::articleDetail) {
        currentArticle.reset();
    }
    // Back at the favourites the book is dropped. Resetting learningBookId makes replies still on
    // their way fail their id check, and because they return before clearing the loading flags,
    // the flags are cleared here.
    if (learningView == EditorReferenceLearningView::favorites) {
        loadingLearningBook = false;
        loadingLearningArticles = false;
        learningBookId.reset();
        learningBook.reset();
        learningArticles.clear();
        learningArticlePage.reset();
    }
    _notify();
}

// Returns to the root view in one step and empties the stack. The favourites lists themselves are
// kept; a caller that wants them gone clears them first, as _handleAccountChanged does.
void EditorReferenceLogic::resetLearningToFavorites() {
    _learningViewStack.clear();
    _loadingFavoriteTypes.clear();
    loadingLearningBook = false;
    loadingLearningArticles = false;
    learningView = EditorReferenceLearningView::favorites;
    currentArticle.reset();
    learningBookId.reset();
    learningBook.reset();
    learningArticles.clear();
    learningArticlePage.reset();
    _notify();
}

// ---- learning: books --------------------------------------------------------------------

QCoro::Task<void> EditorReferenceLogic::openFavoriteBook(LearningFavoriteEntity favorite) {
    if (_closed) {
        co_return;
    }
    if (!favorite.targetId) {
        erlToast(erlText(EditorReferenceText::bookInfoInvalid));
        co_return;
    }
    _pushLearningView(EditorReferenceLearningView::bookArticles);
    learningBookId = favorite.targetId;
    // The previous book's data goes before the first signal, otherwise its title and articles
    // would show under the new book until the replies arrive.
    learningBook.reset();
    learningArticles.clear();
    learningArticlePage.reset();
    _notify();
    // Both loaders start here and run side by side. They read learningBookId as they start, so it
    // has to be set by now.
    QCoro::Task<void> book = loadBook();
    QCoro::Task<void> articles = loadBookArticles(1);
    co_await std::move(book);
    co_await std::move(articles);
}

QCoro::Task<void> EditorReferenceLogic::loadBook() {
    Self self(this);
    if (_closed || !learningBookId) {
        co_return;
    }
    const int account = _accountGeneration;
    const qint64 id = *learningBookId;
    const int generation = ++_learningBookGeneration;
    loadingLearningBook = true;
    _notify();
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningBook(id));
    const ResponseEntity reply = co_await std::move(requesting);
    // The counter catches a newer load of the same book, the id a switch to another book or a
    // return to the favourites, where learningBookId is empty and so equals no id.
    if (!self || self->_closed || self->_accountGeneration != account || self->_learningBookGeneration != generation ||
        self->learningBookId != id) {
        co_return;
    }
    loadingLearningBook = false;
    std::optional<LearningBookSummaryEntity> read;
    if (reply.isSuccess() && reply.data.is_object()) {
        read = LearningBookSummaryEntity::fromJson(reply.data);
    }
    if (read) {
        learningBook = std::move(read);
    } else {
        // A failed reload keeps the book loaded earlier, if there is one.
        erlToast(_failureText(reply));
    }
    _notify();
}

QCoro::Task<void> EditorReferenceLogic::loadBookArticles(int page) {
    Self self(this);
    if (_closed || !learningBookId) {
        co_return;
    }
    const int account = _accountGeneration;
    const qint64 id = *learningBookId;
    // Separate from the counter in loadBook, since the two run together and must not outdate each
    // other. Paging quickly from 1 to 2 to 3 leaves only the reply for page 3 to be shown.
    const int generation = ++_learningArticlesGeneration;
    loadingLearningArticles = true;
    _notify();
    HttpRequestArgs args;
    args.data = Json{{"page", page}, {"pageSize", articlePageSize}};
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningBookArticles(id), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self || self->_closed || self->_accountGeneration != account ||
        self->_learningArticlesGeneration != generation || self->learningBookId != id) {
        co_return;
    }
    loadingLearningArticles = false;
    std::optional<std::pair<PageEntity, QList<LearningArticleSummaryEntity>>> read;
    if (reply.isSuccess()) {
        read = erlReadPage<LearningArticleSummaryEntity>(reply.data);
    }
    if (read) {
        learningArticlePage = std::move(read->first);
        learningArticles = std::move(read->second);
    } else {
        erlToast(_failureText(reply));
    }
    _notify();
}

QCoro::Task<void> EditorReferenceLogic::toggleCurrentBookFavorite() {
    Self self(this);
    if (_closed || !learningBookId) {
        co_return;
    }
    if (!ensureLearningLogin()) {
        co_return;
    }
    const int account = _accountGeneration;
    const qint64 id = *learningBookId;
    HttpRequestArgs args;
    args.data = learningFavoriteTogglePayload(id, QStringLiteral("book"));
    QCoro::Task<ResponseEntity> requesting = Http::request(API::toggleLearningFavorite(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    // There is no counter here: the reply counts as long as the same account still has the same
    // book open.
    if (!self || self->_closed || self->_accountGeneration != account || self->learningBookId != id) {
        co_return;
    }
    if (reply.isSuccess()) {
        // The reply carries the new state as a plain boolean. The button follows that value and
        // not a local flip of the old one; data of another kind is taken as not favourited.
        const bool nowFavorite = reply.data.is_boolean() && reply.data.get<bool>();
        if (learningBook) {
            learningBook->favorited = nowFavorite;
        }
        erlToast(erlText(nowFavorite ? EditorReferenceText::favorited : EditorReferenceText::unfavorited));
        // The list of favourite books has gained or lost an entry, so its current page is read
        // again. If it was never loaded, this reads page 1.
        QCoro::Task<void> reloading = loadFavorites(erlCurrentPage(bookFavoritePage), QStringLiteral("book"));
        co_await std::move(reloading);
        if (!self) {
            co_return;
        }
    } else {
        erlToast(_failureText(reply));
    }
    _notify();
}

// Unlocking a book can change the lock state of the book, its articles and the favourites, so the
// three are fetched again at the same time, with lists staying on their current page.
QCoro::Task<void> EditorReferenceLogic::onBookUnlocked() {
    QCoro::Task<void> book = loadBook();
    QCoro::Task<void> articles = loadBookArticles(erlCurrentPage(learningArticlePage));
    QCoro::Task<void> favorites = _reloadFavoritePages();
    co_await std::move(book);
    co_await std::move(articles);
    co_await std::move(favorites);
}

// Reloads just the lists that have been loaded before; one never opened is left to
// ensureFavoritesLoaded. The tasks are held in optionals so that both can be started before either
// is awaited.
QCoro::Task<void> EditorReferenceLogic::_reloadFavoritePages() {
    std::optional<QCoro::Task<void>> articles;
    std::optional<QCoro::Task<void>> books;
    if (articleFavoritePage) {
        articles.emplace(loadFavorites(erlCurrentPage(articleFavoritePage), QStringLiteral("article")));
    }
    if (bookFavoritePage) {
        books.emplace(loadFavorites(erlCurrentPage(bookFavoritePage), QStringLiteral("book")));
    }
    if (articles) {
        co_await std::move(*articles);
    }
    if (books) {
        co_await std::move(*books);
    }
}

// ---- learning: articles -----------------------------------------------------------------

QCoro::Task<void> EditorReferenceLogic::openFavoriteArticle(LearningFavoriteEntity favorite) {
    if (_closed) {
        co_return;
    }
    if (!favorite.targetId) {
        erlToast(erlText(EditorReferenceText::articleInfoInvalid));
        co_return;
    }
    // The code that handles a tap works on article summaries, so the favourite is copied into one.
    // It counts as favourited because it comes from the favourites list.
    LearningArticleSummaryEntity summary;
    summary.id = favorite.targetId;
    summary.title = favorite.title;
    summary.summary = favorite.summary;
    summary.sectionId = favorite.sectionId;
    summary.sectionName = favorite.sectionName;
    summary.channelId = favorite.channelId;
    summary.channelName = favorite.channelName;
    summary.unlockGold = favorite.unlockGold;
    summary.locked = favorite.locked;
    summary.favorited = true;
    QCoro::Task<void> running15 = _openArticleInSidebar(summary);
    co_await std::move(running15);
}

QCoro::Task<void> EditorReferenceLogic::openBookArticle(LearningArticleSummaryEntity article) {
    if (_closed) {
        co_return;
    }
    if (!article.id) {
        erlToast(erlText(EditorReferenceText::articleInfoInvalid));
        co_return;
    }
    QCoro::Task<void> running16 = _openArticleInSidebar(article);
    co_await std::move(running16);
}

// Favourites and book lists both open their articles through here. The tap handler reports back
// through the callbacks, which hold a QPointer and check it and _closed, because a reply or dialog
// may outlast the panel.
QCoro::Task<void> EditorReferenceLogic::_openArticleInSidebar(LearningArticleSummaryEntity summary) {
    Self self(this);
    LearningArticleTapCallbacks callbacks;
    callbacks.onUnlocked = [self](const LearningArticleSummaryEntity& s) {
        if (self && !self->_closed && s.id) {
            // Marks the article as unlocked in the lists at once, without waiting for a reload.
            self->_applyArticleUnlocked(*s.id);
            self->_notify();
        }
    };
    callbacks.onChanged = [self] {
        if (self && !self->_closed) {
            ErrorZone::spawn(self->_refreshArticleSources());
        }
    };
    callbacks.onOpen = [self](const LearningArticleDetailEntity& detail) {
        if (self && !self->_closed) {
            // The view and its article are both set before the signal, so listeners do not meet a
            // detail view without its article.
            self->_pushLearningView(EditorReferenceLearningView::articleDetail);
            self->currentArticle = detail;
            self->_notify();
        }
    };
    QCoro::Task<void> tapping = handleLearningArticleTap(summary, callbacks);
    co_await std::move(tapping);
}

QCoro::Task<void> EditorReferenceLogic::_refreshArticleSources() {
    std::optional<QCoro::Task<void>> favorites;
    std::optional<QCoro::Task<void>> articles;
    if (articleFavoritePage) {
        favorites.emplace(loadFavorites(erlCurrentPage(articleFavoritePage), QStringLiteral("article")));
    }
    // The article list is reloaded only while a book is open, on the page being viewed; an article
    // opened from the favourites may have no book behind it.
    if (learningBookId) {
        articles.emplace(loadBookArticles(erlCurrentPage(learningArticlePage)));
    }
    if (favorites) {
        co_await std::move(*favorites);
    }
    if (articles) {
        co_await std::move(*articles);
    }
}

// Serves unlocks announced on the shared stream, including those made outside this panel.
void EditorReferenceLogic::_handleArticleUnlocked(qint64 articleId) {
    _applyArticleUnlocked(articleId);
    _notify();
}

// The same article can be in the favourites and in the open book, so both lists are updated. It
// does not signal; both callers do that afterwards.
void EditorReferenceLogic::_applyArticleUnlocked(qint64 articleId) {
    learningApplyArticleUnlockedStateInFavorites(articleFavorites, articleId);
    learningApplyArticleUnlockedStateInSummaries(learningArticles, articleId);
}

QCoro::Task<void> EditorReferenceLogic::_refreshCurrentArticle() {
    Self self(this);
    if (_closed || !currentArticle || !currentArticle->id) {
        co_return;
    }
    const int account = _accountGeneration;
    const qint64 id = *currentArticle->id;
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getLearningArticle(id));
    const ResponseEntity reply = co_await std::move(requesting);
    // While the request ran the article may have been closed or another one opened; its reply
    // would then overwrite the wrong article.
    if (!self || self->_closed || self->_accountGeneration != account || !self->currentArticle ||
        self->currentArticle->id != id) {
        co_return;
    }
    if (reply.isSuccess() && reply.data.is_object()) {
        LearningArticleDetailEntity detail = LearningArticleDetailEntity::fromJson(reply.data);
        // A detail that may not be read, or does not say so, does not replace the article on
        // screen.
        if (detail.canRead.value_or(false)) {
            currentArticle = std::move(detail);
        }
    } else {
        erlToast(_failureText(reply));
    }
    _notify();
}

// ---- events -----------------------------------------------------------------------------

void EditorReferenceLogic::_handleAccountChanged() {
    if (_closed) {
        return;
    }
    ++_accountGeneration;
    // selectMemo compares only this counter and not the account, so it has to be moved here as
    // well.
    ++_memoSelectGeneration;
    ++_ownBooksGeneration;
    ++_ownBookGeneration;
    ++_ownChapterGeneration;
    memosLoaded = false;
    ownBooksLoaded = false;
    // The loads just made outdated will not clear their flags any more. Left set, these would make
    // ensureLoaded below believe that a load is still running and skip it.
    loadingMemos = false;
    loadingOwnBooks = false;
    loadingOwnBook = false;
    memoGroups.clear();
    memoNotes.clear();
    selectedMemoAssets.clear();
    ownBooks.clear();
    articleFavorites.clear();
    bookFavorites.clear();
    selectedMemo.reset();
    currentOwnBook.reset();
    previewOwnChapter.reset();
    articleFavoritePage.reset();
    bookFavoritePage.reset();
    ownBooksError.clear();
    ownBookError.clear();
    openingOwnChapterId.clear();
    // Also sends the signal for all the clearing above, so it comes after it. The load follows
    // last, when the flags and the view are reset.
    resetLearningToFavorites();
    ErrorZone::spawn(ensureLoaded());
}

// Gathers what a sync run touched and reloads once at its end. If a run reports memoNote,
// memoAsset and chapter, the memos are loaded once and the books once when it finishes, not three
// times along the way.
void EditorReferenceLogic::_handleSyncStateUpdate(const SyncStateUpdateEvent& event) {
    switch (event.status) {
    case SyncStatus::syncing:
        if (event.syncDataCategory) {
            switch (*event.syncDataCategory) {
            case SyncDataCategory::memoGroup:
            case SyncDataCategory::memoNote:
            case SyncDataCategory::memoAsset:
                _memoSyncPending = true;
                break;
            case SyncDataCategory::book:
            case SyncDataCategory::volume:
            case SyncDataCategory::chapter:
                _ownBookSyncPending = true;
                break;
            default:
                break;
            }
        }
        break;
    case SyncStatus::finished: {
        const bool memos = _memoSyncPending;
        const bool books = _ownBookSyncPending;
        // The marks are taken over and cleared before the reloads start, so the next run begins
        // with none.
        _memoSyncPending = false;
        _ownBookSyncPending = false;
        // Data that has not been loaded yet needs no reload: its first load will read the synced
        // records.
        if (memos && memosLoaded) {
            ErrorZone::spawn(loadMemos());
        }
        if (books && ownBooksLoaded) {
            ErrorZone::spawn(refreshOwnBooks());
        }
        break;
    }
    case SyncStatus::error:
        // A failed run triggers no reload, and its marks are dropped so that they do not count
        // towards the next one.
        _memoSyncPending = false;
        _ownBookSyncPending = false;
        break;
    case SyncStatus::started:
        break;
    }
}

void EditorReferenceLogic::_refreshVisibility() {
    if (_closed) {
        return;
    }
    // Turns away a memo load that still reads under the old scope. closeMemoPreview then removes a
    // memo that may no longer be visible and signals at once, before the new lists are there.
    ++_memoViewGeneration;
    closeMemoPreview();
    ++_ownBookGeneration;
    ++_ownChapterGeneration;
    // The open chapter is closed for the same reason, but currentOwnBook is kept: refreshOwnBooks
    // opens it again if the new list still contains it.
    previewOwnChapter.reset();
    openingOwnChapterId.clear();
    // A load in progress counts too. It was made outdated above and will not clear loadingMemos,
    // so without a new load the flag would stay set and the list would never arrive.
    if (memosLoaded || loadingMemos) {
        ErrorZone::spawn(loadMemos());
    }
    if (ownBooksLoaded || loadingOwnBooks) {
        ErrorZone::spawn(refreshOwnBooks());
    }
}
