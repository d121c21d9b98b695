/*
 * Splits the search into a small options value and a QWidget that holds the whole state of a
 * running search. The content widget keeps callbacks, results and page counters in its own
 * members, with separate lists, counters and loaders for posts and users. Requests are coroutines,
 * so control returns to the event loop while they wait and the members can change before they
 * resume. Read-only accessors expose that state to the owner.
 */
#pragma once
// The community search: one keyword over posts, topics and members. Posts and members come
// page by page, topics in one reply; results open posts and profiles, like posts, follow
// members, pick a topic for the feed or hand the searched keyword back to it.
#include "entity/circle/circle_author_entity.h"
#include "entity/circle/circle_post_entity.h"
#include "services/community/circle_list_loader.h"

#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

// Forward declarations are enough because these types appear here only as pointers; code that
// calls into them needs their full headers.
class AccountRefreshMixin;
class CircleKeyedColumn;
class OverflowTooltipText;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

using CirclePostRecord = std::shared_ptr<CirclePostEntity>;

// A plain value rather than a widget: the caller fills in the fields and calls show(), which is
// const and so leaves them as they were. The content takes its options by value, so later edits to
// the caller's object do not reach a dialog that already exists.
class CircleSearchDialog {
public:
    static constexpr const char* tag = "circle_search_dialog";
    QString keyword;
    // Each of these callbacks may be left empty, and calling an empty std::function throws, so
    // test it before use.
    std::function<void(const QString&)> onApplyKeyword;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;
    std::function<void()> onChanged;

    void show() const;
};

class CircleSearchDialogContent : public QWidget {
    Q_OBJECT
public:
    enum class SearchType { posts, topics, users };
    static constexpr int shadowRoom = 16;
    static constexpr int postPageSize = 10;
    static constexpr int userPageSize = 20;
    static constexpr int loadMoreDistance = 160;

    explicit CircleSearchDialogContent(CircleSearchDialog options);
    ~CircleSearchDialogContent() override;
    QSize sizeHint() const override;

protected:
    // Qt sends a show event every time the widget is shown, not just the first, which is why work
    // meant to happen once needs the _focused flag.
    void showEvent(QShowEvent* event) override;

public:

    void _submitSearch();
    void _search(bool reset);
    QCoro::Task<void> _searchPosts(bool reset);
    QCoro::Task<void> _searchUsers(bool reset);
    QCoro::Task<void> _searchTopics();
    void _clearResults();
    void _clearSearch();
    void _handleScroll();
    void _selectType(SearchType type);
    // The post is passed by value so that the coroutine frame holds its own shared pointer; a
    // reference could dangle once the caller returns while the request is still waiting.
    QCoro::Task<void> _togglePostLike(CirclePostRecord post);
    // Here the copy is of the whole entity, so edits made to it do not reach the element in
    // _users; a new relation has to be written into the list as well.
    QCoro::Task<void> _toggleUserFollow(CircleAuthorEntity user);
    void _openDetail(const CirclePostRecord& post, bool scrollToComments = false);
    void _syncPostFromDetail(CirclePostRecord post);
    static bool _shouldKeepInSearchResult(const CirclePostEntity& post);
    void _openUserProfile(const CircleAuthorEntity& user);
    void _refreshUsersAfterProfileChanged();
    void _handleTopicSelected(const CircleTopicEntity& topic);
    void _applyKeywordToFeed();
    void _onFilterMenuSelected(const QString& value);

    // What the dialog holds, for its owner's checks.
    SearchType type() const { return _type; }
    QString keyword() const { return _keyword; }
    bool searched() const { return _searched; }
    bool isLoadingFirstPage() const { return _loadingFirstPage; }
    bool isLoadingMore() const { return _loadingMore; }
    // The list is read-only but its elements are shared pointers to mutable posts, so a caller can
    // still alter a post through it.
    const QList<CirclePostRecord>& posts() const { return _posts; }
    const QList<CircleTopicEntity>& topics() const { return _topics; }
    const QList<CircleAuthorEntity>& users() const { return _users; }
    QLineEdit* field() const { return _field; }
    QScrollArea* resultScroll() const { return _scroll; }
    CircleKeyedColumn* postColumn() const { return _postColumn; }
    CircleKeyedColumn* userColumn() const { return _userColumn; }

private:
    void onAccountInvalidated();
    void onAccountRefresh();
    void _handleFeedPreferenceChanged();
    void _showFilterMenu(QPoint position);
    void rebuild();
    void rebuildResults();
    QWidget* footer(bool more);
    QWidget* topicRow(const CircleTopicEntity& topic, QWidget* parent);
    bool activeHasMore() const;

    std::function<void(const QString&)> _onApplyKeyword;
    std::function<void(const CircleTopicEntity&)> _onTopicSelected;
    std::function<void()> _onChanged;

    // Keyed by id rather than by row or pointer, so a mark outlives a rebuilt list. Adding the
    // same id twice leaves one entry, and one removal clears it.
    QSet<qint64> _pendingLikePostIds;
    QSet<qint64> _pendingFollowUserIds;
    QList<CirclePostRecord> _posts;
    QList<CircleTopicEntity> _topics;
    QList<CircleAuthorEntity> _users;
    SearchType _type = SearchType::posts;
    // Counting starts at page 1 of 1, so comparing the two finds no further page until a total is
    // stored.
    qint64 _postPage = 1;
    qint64 _postTotalPage = 1;
    qint64 _userPage = 1;
    qint64 _userTotalPage = 1;
    int _generation = 0;
    CircleListLoader _postLoader;
    CircleListLoader _userLoader;
    QString _keyword;
    QString _sortType;
    bool _searched = false;
    bool _focused = false;  // the field took the focus on the first show
    bool _loadingFirstPage = false;
    bool _loadingMore = false;
    bool _simpleMode = false;

    AccountRefreshMixin* _mixin = nullptr;
    // Destroying this handle does not disconnect the signal; the connection ends by an explicit
    // disconnect or with its sender or receiver.
    QMetaObject::Connection _preferenceConnection;

    QLineEdit* _field = nullptr;
    QWidget* _clearButton = nullptr;
    QWidget* _applyButton = nullptr;
    QList<QWidget*> _typeChips;
    OverflowTooltipText* _keywordLabel = nullptr;
    QWidget* _filterButton = nullptr;
    QStackedWidget* _area = nullptr;
    QWidget* _updatingRow = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _empty = nullptr;
    CircleKeyedColumn* _postColumn = nullptr;
    CircleKeyedColumn* _userColumn = nullptr;
    QWidget* _topicList = nullptr;
    QVBoxLayout* _topicLayout = nullptr;
};
