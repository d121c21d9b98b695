#pragma once
// A member's page in the community: the profile record with its counters and relation rows,
// the member's posts and comments (and, on one's own page, favourites and liked posts) paged
// in tabs, and follow, block and report. Changes are reported through onChanged.
#include "entity/circle/circle_comment_entity.h"
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/utils/circle_post_action_util.h"
#include "services/community/circle_list_loader.h"

#include <QSet>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;
class CircleMemberDialogFrame;

class CircleUserProfileDialog {
public:
    static constexpr const char* tagPrefix = "circle_user_profile_dialog_";
    static constexpr const char* moreActionsTagPrefix = "circle_user_profile_more_actions_dialog_";
    static constexpr const char* statsTagPrefix = "circle_user_profile_stats_dialog_";

    qint64 userId = 0;
    std::function<void()> onChanged;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;

    void show() const;
    static QString tagFor(qint64 userId);

    // "管理员" for "1", "版主" for "2", else empty.
    static QString _roleText(const std::optional<QString>& role);
    // "男" for "1"/"male", "女" for "2"/"female", else empty.
    static QString _genderText(const std::optional<QString>& gender);
    // The most of a bio its four lines measure; past it a bio ends in "…".
    static constexpr qsizetype maxBioUnits = 400;
    static QString _bioText(const std::optional<QString>& bio);
    // A relation row's count: formatted above 0, "-" otherwise.
    static QString relationCountText(std::optional<qint64> count);
};

// A small titled dialog: an icon, a title, a close button closing its tag, then rows.
class CircleSmallInfoDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr int shadowRoom = 16;
    CircleSmallInfoDialog(const QString& title, const QString& icon, const QString& tag,
                          QList<QWidget*> rows);
    QSize sizeHint() const override;
    // Shows one under that tag: a black mask (22 % unless given), centred, a mask click closes it.
    static void show(const QString& title, const QString& icon, const QString& tag,
                     std::function<QList<QWidget*>()> rows, double maskOpacity = 0.22);
};

class CircleUserProfileDialogContent : public QWidget {
    Q_OBJECT
public:
    CircleUserProfileDialogContent(qint64 userId, std::function<void()> onChanged,
                                   std::function<void(const CircleTopicEntity&)> onTopicSelected);
    ~CircleUserProfileDialogContent() override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return false; }

    const std::optional<CircleUserProfileEntity>& profile() const { return _profile; }
    int tabIndex() const { return _tabIndex; }
    QStringList _tabs() const;
    const QList<CirclePostRecord>& posts() const { return _posts; }
    const QList<CircleCommentEntity>& comments() const { return _comments; }
    bool isProfileLoading() const { return _profileLoading; }
    bool isListLoading() const { return _listLoading; }
    bool isLoadingMore() const { return _loadingMore; }
    bool isFollowPending() const { return _followPending; }
    bool isBlockPending() const { return _blockPending; }
    bool isLikePending(qint64 postId) const { return _pendingLikePostIds.contains(postId); }
    QString sortType() const { return _sortType; }
    bool simpleMode() const { return _simpleMode; }

    void _refreshAll();
    QCoro::Task<void> _loadProfile();
    QCoro::Task<void> _loadList(bool reset);
    void _selectTab(int index);
    void _onFilterMenuSelected(const QString& value);
    void _handleFeedPreferenceChanged();
    QCoro::Task<void> _toggleFollow();
    QCoro::Task<void> _toggleBlock();
    void _reportUser();
    void _showMoreActions();
    void _showReceivedStats();
    void _showBadgeList();
    enum class Relation { following, followers, friends };
    void _showUserList(Relation relation);
    QCoro::Task<void> _togglePostLike(CirclePostRecord post);
    void _openDetail(std::optional<qint64> postId, bool scrollToComments = false);
    void _syncPostFromDetail(CirclePostRecord post);
    bool _shouldKeepInCurrentPostList(const CirclePostEntity& post) const;
    void _handleTopicSelected(const CircleTopicEntity& topic);

private:
    QCoro::Task<void> _showFilterMenu(QWidget* anchor);
    void _openUserProfile(qint64 id);
    void rebuild();
    void rebuildActions();
    void rebuildProfilePanel();
    void rebuildTabs();
    void rebuildList();
    QWidget* postItem(const CirclePostRecord& post);
    QWidget* commentCard(const CircleCommentEntity& comment);
    bool isSelf() const { return _profile && _profile->self == true; }
    QString tag() const { return CircleUserProfileDialog::tagFor(_userId); }

    qint64 _userId;
    std::function<void()> _onChanged;
    std::function<void(const CircleTopicEntity&)> _onTopicSelected;
    std::optional<CircleUserProfileEntity> _profile;
    int _tabIndex = 0;
    QList<CirclePostRecord> _posts;
    QList<CircleCommentEntity> _comments;
    qint64 _currentPage = 1;
    qint64 _totalPage = 1;
    bool _profileLoading = true;
    bool _listLoading = true;
    bool _loadingMore = false;
    CircleListLoader _listLoader;
    QString _sortType;
    bool _simpleMode = false;
    bool _followPending = false;
    bool _blockPending = false;
    QSet<qint64> _pendingLikePostIds;
    AccountRefreshMixin* _mixin = nullptr;

    CircleMemberDialogFrame* _frame = nullptr;
    QWidget* _moreButton = nullptr;
    QScrollArea* _profileScroll = nullptr;
    QScrollArea* _listScroll = nullptr;
    QWidget* _profileContent = nullptr;
    QVBoxLayout* _profileLayout = nullptr;
    QWidget* _listContent = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QHBoxLayout* _tabBar = nullptr;
    QWidget* _tabHost = nullptr;
};
