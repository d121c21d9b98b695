#pragma once
// The writer's mutual friends, page by page, to mention in a post: friends already mentioned
// read "已添加" and are refused; a pick goes to the editor, which closes the dialog once the
// mention is written.
#include "entity/circle/circle_author_entity.h"
#include "pages/circle/members/circle_member_kit.h"
#include "services/community/circle_list_loader.h"

#include <QList>
#include <QSet>
#include <functional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class QVBoxLayout;

class CircleMentionFriendDialog {
public:
    static constexpr const char* tag = "circle_mention_friend_dialog";
    static constexpr int loadMoreDistance = 120;

    QSet<qint64> selectedUserIds;
    std::function<void(const CircleAuthorEntity&)> onSelected;

    void show() const;
};

class CircleMentionFriendDialogContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    explicit CircleMentionFriendDialogContent(CircleMentionFriendDialog dialog);
    ~CircleMentionFriendDialogContent() override;

    const QList<CircleAuthorEntity>& friends() const { return _friends; }
    bool isRefreshing() const { return _refreshing; }
    bool isLoadingMore() const { return _loadingMore; }
    qint64 currentPage() const { return _currentPage; }
    qint64 totalPage() const { return _totalPage; }
    QScrollArea* scrollArea() const { return _scroll; }

    QCoro::Task<void> _loadList(bool reset);
    void _pick(const CircleAuthorEntity& friendRecord);

private:
    void _handleScroll();
    void rebuild();
    QWidget* rowView(const CircleAuthorEntity& friendRecord);

    CircleMentionFriendDialog _dialog;
    CircleListLoader _listLoader;
    QList<CircleAuthorEntity> _friends;
    qint64 _currentPage = 1;
    qint64 _totalPage = 1;
    bool _refreshing = true;
    bool _loadingMore = false;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
};
