#pragma once
// The 网文社区 tab: the public feed with its tabs, sort, simple cards, topic focus and keyword,
// the pinned announcements and tops, the hot topics, the check-in card and the unread count.
// Built once with the main page; its state survives tab switches and every change of account
// empties what belongs to the account and reloads it.
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "event/event_bus.h"
#include "pages/circle/circle_page_openers.h"
#include "pages/circle/widgets/circle_post_list_item.h"
#include "services/community/circle_list_loader.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class CircleKeyedColumn;
class MouseHover;
class OverflowTooltipText;
class QLabel;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;

class CirclePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabIndex = 3;
    static constexpr int compactWidth = 980;
    static constexpr int pageSize = 12;
    static constexpr int loadMoreDistance = 180;
    static constexpr int sidePanelWidth = 320;
    struct FeedTab {
        QString label;
        QString code;
    };
    static const QList<FeedTab>& feedTabs();

    explicit CirclePage(QWidget* parent = nullptr);
    ~CirclePage() override;

    // Reloads pinned posts, topic rank, check-in, unread counts and the feed from page 1.
    void _refreshAll();
    QCoro::Task<void> _loadPostList(bool force);
    QCoro::Task<void> _loadPinnedData();
    QCoro::Task<void> _loadTopicRank();
    QCoro::Task<void> _loadCheckInStatus();
    QCoro::Task<void> _loadMessageUnreadCounts();
    QCoro::Task<void> _loadActiveTopicDetail();
    void _selectTopic(const CircleTopicEntity& topic);
    void _leaveTopic();
    void _selectTab(int index);
    void _applySearchKeyword(const QString& text);
    void _clearSearch();
    void _onFilterMenuSelected(const QString& value);
    QCoro::Task<void> _togglePostLike(CirclePostRecord post);
    void _openDetailDialog(const CirclePostRecord& post, bool scrollToComments = false);
    void _syncPostFromDetail(CirclePostRecord post);
    bool _shouldKeepInPublicFeed(const CirclePostEntity& post) const;
    bool _shouldKeepInCurrentFeed(const CirclePostEntity& post) const;
    QCoro::Task<void> _doCheckIn();
    void _handleCheckInChanged();
    void _handlePostSubmitted(const CirclePostEditorSubmitResult& result);
    void _handleScroll();

    void _showSearchDialog();
    void _showFilterMenu();
    void _showPublishDialog();
    void _showMessageDialog();
    void _handleCheckInAction();
    void _showCheckInDialog();
    void _focusTopicPanel();
    void _showMyProfileDialog();
    void _showMyBlockListDialog();

    QString _subtitleText() const;
    QString _currentTabCode() const;
    // The first 3 announcements, then the first 5 tops, each post once.
    QList<CirclePostRecord> _pinnedPosts() const;
    static QString _postTitle(const CirclePostEntity& post);
    // "99+" from 100 on; empty when there is nothing unread.
    static QString badgeText(qint64 count);

    // What the page holds, for its owner's checks.
    const QList<CirclePostRecord>& posts() const { return _posts; }
    const QList<CirclePostRecord>& announcements() const { return _announcements; }
    const QList<CirclePostRecord>& tops() const { return _tops; }
    const QList<CircleTopicEntity>& hotTopics() const { return _hotTopics; }
    const std::optional<CircleTopicEntity>& focusedTopic() const { return _topic; }
    const std::optional<CircleCheckInStatusEntity>& checkInStatus() const { return _checkInStatus; }
    QString keyword() const { return _keyword; }
    QString sortType() const { return _sortType; }
    bool simpleMode() const { return _simpleMode; }
    int selectedTab() const { return _tabIndex; }
    qint64 unreadTotal() const { return _unreadTotal; }
    bool isLoadingFirst() const { return _loadingFirst; }
    bool isLoadingMore() const { return _loadingMore; }
    bool isCheckInBusy() const { return _checkInBusy; }
    bool isTopicLoading() const { return _topicLoading; }
    bool isCompact() const { return _compact; }
    const CircleListLoader& feedLoader() const { return _feedLoader; }
    QScrollArea* feedScroll() const { return _feedScroll; }
    CircleKeyedColumn* feedColumn() const { return _feedColumn; }
    QWidget* sidePanel() const { return _side; }

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void onAccountInvalidated();
    void _handleFeedPreferenceChanged();
    void rebuild();
    void rebuildTopBar();
    void rebuildFilterBar();
    void rebuildBanner();
    void rebuildFeed();
    void rebuildSide();
    void updateCompact();
    QWidget* pinnedCard(QWidget* parent);
    QWidget* hotTopicsCard(QWidget* parent);
    QWidget* checkInCard(QWidget* parent);
    QWidget* profileCard(QWidget* parent);
    QWidget* signInCard(QWidget* parent);
    QWidget* feedFooter();
    QWidget* buildCard(const CirclePostRecord& post, QWidget* parent);
    // The cut texts of a feed card: those read with the page, or made now for a record that
    // changed since.
    const CirclePostCardTexts& cardTextsOf(const CirclePostRecord& post);

    // feed state
    int _tabIndex = 0;
    QString _sortType;
    bool _simpleMode = false;
    QString _keyword;
    std::optional<CircleTopicEntity> _topic;
    int _topicRequest = 0;
    bool _topicLoading = false;
    QList<CirclePostRecord> _posts;
    qint64 _currentPage = 1;
    qint64 _totalPage = 1;
    bool _loadingFirst = true;
    bool _loadingMore = false;
    CircleListLoader _feedLoader;
    int _feedRequest = 0; // raised by every fresh start of the feed and every account change
    struct CardTexts {
        std::weak_ptr<CirclePostEntity> record;
        QByteArray source;
        CirclePostCardTexts texts;
    };
    QHash<const CirclePostEntity*, CardTexts> _cardTexts;
    QList<CirclePostRecord> _announcements;
    QList<CirclePostRecord> _tops;
    QList<CircleTopicEntity> _hotTopics;
    std::optional<CircleCheckInStatusEntity> _checkInStatus;
    bool _checkInBusy = false;
    qint64 _unreadTotal = 0;
    QSet<qint64> _pendingLikePostIds;
    std::optional<qint64> _lastOpenedPostId;
    bool _compact = false;

    AccountRefreshMixin* _mixin = nullptr;
    EventSubscription _tabSubscription;
    QMetaObject::Connection _preferenceConnection;

    // views
    QWidget* _topBar = nullptr;
    OverflowTooltipText* _subtitle = nullptr;
    MouseHover* _searchBox = nullptr;
    OverflowTooltipText* _searchText = nullptr;
    QWidget* _searchClear = nullptr;
    QList<QWidget*> _toolbarButtons;
    QWidget* _messageButton = nullptr;
    QList<QWidget*> _chips;
    QWidget* _filterButton = nullptr;
    QVBoxLayout* _bannerSlot = nullptr;
    QPointer<QWidget> _banner;
    QStackedWidget* _feedStack = nullptr;
    QScrollArea* _feedScroll = nullptr;
    CircleKeyedColumn* _feedColumn = nullptr;
    QScrollArea* _sideScroll = nullptr;
    QWidget* _side = nullptr;
    QVBoxLayout* _sideColumn = nullptr;
};
