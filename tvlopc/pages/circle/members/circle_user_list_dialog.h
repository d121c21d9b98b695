#pragma once
// One paged list of members: a member's friends, followers or followed members, the likers of
// a post, or the viewer's block list. Rows open the member's profile and carry a follow button
// (an unblock button in the block list); every change is reported through onChanged.
#include "data/http/api.h"
#include "entity/circle/circle_author_entity.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/members/circle_member_kit.h"
#include "services/community/circle_list_loader.h"

#include <QSet>
#include <functional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class QScrollArea;

class CircleUserListDialog {
public:
    static constexpr const char* tagPrefix = "circle_user_list_dialog_";
    QString title;
    API api;
    QString emptyText;
    bool blockMode = false;
    std::function<void()> onChanged;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;

    // The tag the dialog was opened under.
    QString show() const;

    // The openers of the lists.
    static QString showBlockList(std::function<void()> onChanged);
    static QString showFriends(qint64 userId, std::function<void()> onChanged,
                               std::function<void(const CircleTopicEntity&)> onTopicSelected);
    static QString showFollowers(qint64 userId, std::function<void()> onChanged,
                                 std::function<void(const CircleTopicEntity&)> onTopicSelected);
    static QString showFollowing(qint64 userId, std::function<void()> onChanged,
                                 std::function<void(const CircleTopicEntity&)> onTopicSelected);
    static QString showPostLikers(qint64 postId,
                                  std::function<void(const CircleTopicEntity&)> onTopicSelected);

    // City, "好友" or "关注了你", bio, joined by " · "; "暂无简介" without any.
    static QString _userMeta(const CircleAuthorEntity& user);
};

class CircleUserListDialogContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    CircleUserListDialogContent(CircleUserListDialog dialog, QString tag);
    ~CircleUserListDialogContent() override;

    const QList<CircleAuthorEntity>& users() const { return _users; }
    bool isLoading() const { return _loading; }
    bool isLoadingMore() const { return _loadingMore; }
    bool isPending(qint64 id) const { return _pending.contains(id); }

    QCoro::Task<void> _loadList(bool reset);
    QCoro::Task<void> _toggleFollow(qint64 userId);
    QCoro::Task<void> _toggleBlock(qint64 userId);
    void _refreshAfterChildChanged();
    void _handleTopicSelected(const CircleTopicEntity& topic);

private:
    void rebuild();
    QWidget* rowView(const CircleAuthorEntity& user);
    CircleAuthorEntity* userById(qint64 id);

    CircleUserListDialog _dialog;
    CircleListLoader _loader;
    AccountRefreshMixin* _mixin = nullptr;
    QList<CircleAuthorEntity> _users;
    qint64 _page = 1;
    qint64 _totalPage = 1;
    bool _loading = true;
    bool _loadingMore = false;
    QSet<qint64> _pending;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
};
