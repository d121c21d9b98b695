#pragma once
// The community's message centre: the member's messages in three tabs (all, interaction,
// system) with unread counts. Opening a message marks it read at once (taken back when the
// server refuses) and opens its post, or a small detail view; "全部已读" marks the shown tab.
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/members/circle_member_kit.h"
#include "services/community/circle_list_loader.h"

#include <functional>
#include <memory>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class QScrollArea;

using CircleMessageRecord = std::shared_ptr<CircleMessageEntity>;

class CircleMessageDialog {
public:
    static constexpr const char* tag = "circle_message_dialog";
    static constexpr const char* detailTagPrefix = "circle_message_detail_dialog_";
    // The most of a message's content a row measures (more than its three lines show); the
    // detail reads it whole.
    static constexpr qsizetype maxRowUnits = 400;

    int initialType = 0;
    std::function<void()> onChanged;
    std::function<void()> onUnreadChanged;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;

    void show() const;

    static QString tabLabel(int type);
    // The message is about a post ("post" with a related id).
    static bool isAboutPost(const CircleMessageEntity& message);
    static bool _canOpenRelatedPost(const CircleMessageEntity& message, bool manager);
    static bool _shouldScrollToComments(const CircleMessageEntity& message);
    static bool _shouldOpenPostInManageMode(bool manager);
    static bool _shouldRefreshPostListAfterOpen(const CircleMessageEntity& message);
    // An integer as it is; anything else read as decimal text, 0 when that is no integer.
    static qint64 _toInt(const Json& value);
    // The badge of a tab: the count, "99+" from 100 on, empty at 0.
    static QString badgeText(qint64 count);
};

class CircleMessageDialogContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    CircleMessageDialogContent(int initialType, std::function<void()> onChanged,
                               std::function<void()> onUnreadChanged,
                               std::function<void(const CircleTopicEntity&)> onTopicSelected);
    ~CircleMessageDialogContent() override;

    const QList<CircleMessageRecord>& messages() const { return _messages; }
    int type() const { return _type; }
    qint64 interactionUnread() const { return _interactionUnread; }
    qint64 systemUnread() const { return _systemUnread; }
    bool isLoading() const { return _loading; }
    bool isLoadingMore() const { return _loadingMore; }

    QCoro::Task<void> _loadUnreadCounts();
    QCoro::Task<void> _loadMessages(bool reset);
    void _selectType(int type);
    void _tapMessage(CircleMessageRecord message);
    QCoro::Task<void> _markMessageRead(CircleMessageRecord message);
    void _showMessageDetail(const CircleMessageRecord& message);
    QCoro::Task<void> _readAll();
    void _handleTopicSelected(const CircleTopicEntity& topic);
    qint64 _unreadCountForType(int type) const;
    void _decreaseUnreadCount(int type);
    void _increaseUnreadCount(int type);
    void _clearUnreadCount(int type);

private:
    int countingType(const CircleMessageEntity& message) const;
    void rebuild();
    QWidget* rowView(const CircleMessageRecord& message);

    std::function<void()> _onChanged;
    std::function<void()> _onUnreadChanged;
    std::function<void(const CircleTopicEntity&)> _onTopicSelected;
    CircleListLoader _loader;
    AccountRefreshMixin* _mixin = nullptr;
    QList<CircleMessageRecord> _messages;
    QList<int> _tabTypes = {0, 1, 2};
    int _type = 0;
    qint64 _page = 1;
    qint64 _totalPage = 1;
    qint64 _interactionUnread = 0;
    qint64 _systemUnread = 0;
    bool _loading = true;
    bool _loadingMore = false;

    QHBoxLayout* _tabRow = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _list = nullptr;
    QVBoxLayout* _listLayout = nullptr;
};
