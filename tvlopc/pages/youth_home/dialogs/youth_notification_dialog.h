/*
 * Pairs a small handle with the widget that holds the dialog's state. YouthNotificationDialog
 * carries the caller's two callbacks and a coroutine that shows the dialog;
 * _YouthNotificationContent keeps the current notices, the counts, the flags and the ids being
 * opened, and lets outside code read them through const getters. Its loading, marking and opening
 * steps are coroutines, so state can change while one of them waits.
 */
#pragma once
// "消息通知": the signed-in writer's portal notices, page by page, optionally unread only. A
// notice is marked read on screen at once and then on the server, and opens what it is about
// (a right, a registration, a content or a venue) over this dialog; one that leads nowhere
// known closes the dialog.
#include "entity/youth/youth_home_records.h"
#include "event/event_bus.h"

#include <QSet>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QVBoxLayout;
class YouthPager;
class YouthTextAction;
class YouthDesktopAction;

class YouthNotificationDialog {
public:
    static constexpr const char* tag = "youth_home_notification_dialog";

    // Both callbacks are empty until the caller sets them; calling an empty std::function throws
    // std::bad_function_call, so test before the call.
    std::function<void()> unreadChanged;
    std::function<void()> openRights;

    // Completes when the dialog has closed.
    QCoro::Task<void> show() const;
};

class _YouthNotificationContent : public QWidget {
    Q_OBJECT
public:
    _YouthNotificationContent(std::function<void()> unreadChanged, std::function<void()> openRights,
                              QWidget* parent = nullptr);
    ~_YouthNotificationContent() override;

    // The reference points into the widget: it ends with it and follows later changes of _items,
    // so take a copy before awaiting.
    const QList<YouthNotificationEntity>& items() const { return _items; }
    bool unreadOnly() const { return _unreadOnly; }
    qint64 unreadCount() const { return _unreadCount; }
    bool isLoading() const { return _loading; }
    bool isMarkingAll() const { return _markingAll; }
    bool isSignedOut() const { return _signedOut; }
    int page() const { return _page; }
    bool isOpening(qint64 id) const { return _opening.contains(id); }
    QWidget* listView() const { return _list; }
    YouthTextAction* unreadOnlyAction() const { return _unreadAction; }
    YouthTextAction* markAllAction() const { return _markAllAction; }
    YouthTextAction* refreshAction() const { return _refreshAction; }
    QList<YouthDesktopAction*> entries() const { return _entries; }

    QCoro::Task<bool> _load(int page, bool restoreFilterOnError = false);
    void toggleUnreadOnly();
    QCoro::Task<void> _markAllRead();
    // Takes the notice by value so that it lives in the coroutine frame; a reference into _items
    // could dangle if the list is replaced during a wait.
    QCoro::Task<void> _open(YouthNotificationEntity notice, int index);
    // Static and given a const notice, so it changes nothing in place: the caller must store the
    // returned copy.
    static YouthNotificationEntity _withReadAt(const YouthNotificationEntity& notice, const QDateTime& time);

private:
    QCoro::Task<void> _showContent(qint64 contentId);
    QCoro::Task<void> _showVenue(qint64 venueId);
    void _openContent(qint64 contentId);
    void _openVenue(qint64 venueId);
    void _handleLogout();
    bool isOpen() const;
    void notifyUnread();
    void rebuild();
    QWidget* _item(const YouthNotificationEntity& notice, int index);
    QWidget* _body();

    std::function<void()> _unreadChanged, _openRights;
    bool _unreadOnly = false;
    bool _appliedUnreadOnly = false;
    QList<YouthNotificationEntity> _items;
    int _page = 1, _pageCount = 1;
    qint64 _totalCount = 0;
    qint64 _unreadCount = 0;
    bool _loading = true;
    bool _markingAll = false;
    bool _signedOut = false;
    std::optional<QString> _error;
    // A set rather than one flag, so several notices can be opening at once, each tracked by its
    // id.
    QSet<qint64> _opening;
    qint64 _generation = 0;
    EventSubscription _logout;
    YouthTextAction* _unreadAction = nullptr;
    YouthTextAction* _markAllAction = nullptr;
    YouthTextAction* _refreshAction = nullptr;
    QVBoxLayout* _listLayout = nullptr;
    QWidget* _list = nullptr;
    QList<YouthDesktopAction*> _entries;
    YouthPager* _pager = nullptr;
};
