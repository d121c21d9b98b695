#pragma once
// The reference side panel's state: the memo notebook's memos, the writer's other books with
// one chapter's read-only text, and the learning centre's favourites with their books and
// articles. Each tab loads once and keeps its state for the page's life; sign-in and
// sign-out, syncs, show-hidden changes and unlocks elsewhere keep it consistent. Every
// asynchronous step captures the generation counters it depends on and drops its result when
// one has moved on. It writes nothing but the stored tab and a learning book's favourite flag.
#include "data/http/response_entity.h"
#include "entity/book/book_entity.h"
#include "entity/book/chapter_entity.h"
#include "entity/learning/learning_records.h"
#include "entity/memo/memo_asset_entity.h"
#include "entity/memo/memo_group_entity.h"
#include "entity/memo/memo_note_entity.h"
#include "event/event_bus.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

struct SyncStateUpdateEvent;

enum class EditorReferenceTab { memo = 0, favorite = 1, bookshelf = 2 };
enum class EditorReferenceLearningView { favorites = 0, bookArticles = 1, articleDetail = 2 };

struct EditorReferenceMemoSection {
    QString title;
    QList<MemoNoteEntity> notes;
};

namespace EditorReferenceText {
inline constexpr const char* ownBooksFailed = "书架加载失败，请稍后重试";
inline constexpr const char* ownBookFailed = "章节列表加载失败，请稍后重试";
inline constexpr const char* ownBookMissing = "书籍不存在，或已被删除";
inline constexpr const char* chapterMissing = "章节不存在，或已被删除";
inline constexpr const char* chapterFailed = "章节加载失败，请稍后重试";
inline constexpr const char* bookInfoInvalid = "书籍信息异常";
inline constexpr const char* articleInfoInvalid = "文章信息异常";
inline constexpr const char* favorited = "已收藏";
inline constexpr const char* unfavorited = "已取消收藏";
inline constexpr const char* requestFailed = "加载失败，请稍后重试";
} // namespace EditorReferenceText

class EditorReferenceLogic : public QObject {
    Q_OBJECT
public:
    static constexpr const char* tabKey = "editorReferenceTab";
    static constexpr int favoritePageSize = 10;
    static constexpr int articlePageSize = 20;

    static QString tabLabel(EditorReferenceTab tab);

    EditorReferenceLogic();
    ~EditorReferenceLogic() override;

    void onInit();
    void onClose();
    bool isClosed() const { return _closed; }

    // ---- navigation ----
    QCoro::Task<void> ensureLoaded();
    QCoro::Task<void> switchTab(EditorReferenceTab tab);
    QCoro::Task<void> refreshCurrent();

    // ---- memos ----
    QCoro::Task<void> loadMemos();
    QCoro::Task<void> selectMemo(MemoNoteEntity memo, bool notifyLoading = true);
    void closeMemoPreview();
    // Grouped for display in one pass over the notes.
    QList<EditorReferenceMemoSection> memoSections() const;

    // ---- own books ----
    QCoro::Task<void> loadOwnBooks();
    QCoro::Task<void> refreshOwnBooks();
    QCoro::Task<void> openOwnBook(BookEntity book);
    QCoro::Task<void> openOwnBookChapter(ChapterEntity chapter);
    void backOwnBookList();
    void backOwnChapterList();

    // ---- learning ----
    QCoro::Task<void> ensureFavoritesLoaded();
    QCoro::Task<void> loadFavorites(int page, QString targetType);
    QCoro::Task<void> switchFavoriteTargetType(QString targetType);
    bool loadingFavorites() const { return _loadingFavoriteTypes.contains(favoriteTargetType); }
    void resetLearningToFavorites();
    QCoro::Task<void> openFavoriteArticle(LearningFavoriteEntity favorite);
    QCoro::Task<void> openFavoriteBook(LearningFavoriteEntity favorite);
    QCoro::Task<void> loadBook();
    QCoro::Task<void> loadBookArticles(int page);
    QCoro::Task<void> openBookArticle(LearningArticleSummaryEntity article);
    void backLearningView();
    QCoro::Task<void> toggleCurrentBookFavorite();
    QCoro::Task<void> onBookUnlocked();

    // ---- state ----
    bool memosLoaded = false;
    bool ownBooksLoaded = false;
    EditorReferenceTab currentTab = EditorReferenceTab::memo;
    bool loadingMemos = false;
    QList<MemoGroupEntity> memoGroups;
    QList<MemoNoteEntity> memoNotes;
    std::optional<MemoNoteEntity> selectedMemo;
    QList<MemoAssetEntity> selectedMemoAssets;
    bool loadingOwnBooks = false;
    bool loadingOwnBook = false;
    QString ownBooksError;
    QString ownBookError;
    QString openingOwnChapterId;
    QList<BookEntity> ownBooks;
    std::optional<BookEntity> currentOwnBook;
    std::optional<ChapterEntity> previewOwnChapter;
    EditorReferenceLearningView learningView = EditorReferenceLearningView::favorites;
    QString favoriteTargetType = QStringLiteral("article");
    bool loadingLearningBook = false;
    bool loadingLearningArticles = false;
    std::optional<PageEntity> articleFavoritePage;
    std::optional<PageEntity> bookFavoritePage;
    QList<LearningFavoriteEntity> articleFavorites;
    QList<LearningFavoriteEntity> bookFavorites;
    std::optional<qint64> learningBookId;
    std::optional<LearningBookSummaryEntity> learningBook;
    std::optional<PageEntity> learningArticlePage;
    QList<LearningArticleSummaryEntity> learningArticles;
    std::optional<LearningArticleDetailEntity> currentArticle;

    // The orders of the memo list: pinned first (latest pin first), then latest change.
    static bool memoComesBefore(const MemoNoteEntity& a, const MemoNoteEntity& b);

Q_SIGNALS:
    void changed();

private:
    void _notify();
    // Back to the book list: the open book, its loading and its chapter preview end.
    void _leaveOwnBook();
    void _handleAccountChanged();
    void _handleSyncStateUpdate(const SyncStateUpdateEvent& event);
    void _handleArticleUnlocked(qint64 articleId);
    void _applyArticleUnlocked(qint64 articleId);
    void _refreshVisibility();
    QCoro::Task<void> _refreshCurrentArticle();
    QCoro::Task<void> _openArticleInSidebar(LearningArticleSummaryEntity summary);
    void _pushLearningView(EditorReferenceLearningView view);
    QCoro::Task<void> _refreshArticleSources();
    QCoro::Task<void> _reloadFavoritePages();
    QString _editorBookId() const;
    static QString _failureText(const ResponseEntity& reply);

    EventSubscription _loginSubscription;
    EventSubscription _logoutSubscription;
    EventSubscription _syncStateSubscription;
    QMetaObject::Connection _articleUnlockedSubscription;
    QList<EditorReferenceLearningView> _learningViewStack;
    QHash<QString, int> _favoriteRequestSerials;
    QSet<QString> _loadingFavoriteTypes;
    int _accountGeneration = 0;
    int _memoSelectGeneration = 0;
    int _memoLoadGeneration = 0;
    int _learningBookGeneration = 0;
    int _learningArticlesGeneration = 0;
    int _ownBooksGeneration = 0;
    int _ownBookGeneration = 0;
    int _ownChapterGeneration = 0;
    bool _memoSyncPending = false;
    bool _ownBookSyncPending = false;
    EventSubscription _visibilitySubscription;
    int _memoViewGeneration = 0;
    bool _closed = false;
};
