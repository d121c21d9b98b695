#pragma once
// The writing-room tab: a top bar (records, rules, settings, reload and the next page), the
// four ways into a room (create, search by number, random match, the organizer's level) and
// the rooms below, loaded page by page; while the user has a room that is not over, only that
// room shows and the ways into another one are refused.
#include "entity/room/room_entity.h"
#include "event/event_bus.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>
#include <vector>

class QLabel;
class SpellingLogic;
class SpellingPageContent;
class MouseHover;

class SpellingPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int tabIndex = 2;
    static constexpr int pageSize = 20;

    explicit SpellingPage(SpellingLogic* logic = nullptr, QWidget* parent = nullptr);
    ~SpellingPage() override;

    // The records and display-setting dialogs, bound by the program; unset does nothing.
    static std::function<void()>& recordDialog();
    static std::function<void()>& settingDialog();

    const QList<RoomEntity>& rooms() const { return _rooms; }
    int pageNumber() const { return _page; }
    bool isCreatingRoom() const { return _creating; }
    SpellingPageContent* content() const { return _content; }
    QString subtitleText() const;

    QCoro::Task<void> refreshRoomListWithTip();
    QCoro::Task<void> loadMoreRoomListWithTip();
    void showSearchRoomDialog();
    void showRandomJoinRoomDialog();
    QCoro::Task<void> showCreateRoomDialog();
    QCoro::Task<void> showOrganizerInfoDialog();
    void showRecordDialog();
    void showSettingDialog();
    void openRules();
    QCoro::Task<void> randomSearchRoom(int mode);
    void onRefresh(bool showTip = false);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> _getData(bool showTip, int page);
    QCoro::Task<void> _getRoomList(bool showTip, int page);
    // True when the user may enter a room from here; else it tells why (sign-in or toast).
    bool _mayEnterRoom();
    bool _inRoom() const;
    void _openLogin();
    void _tryJoinRoomById(qint64 id);
    void _onRoomCreated(const RoomEntity& room);
    void _redrawTopBar();
    void _layoutForWidth();

    SpellingLogic* _logic;
    QList<RoomEntity> _rooms;
    int _page = 1;
    bool _creating = false;
    QLabel* _subtitle = nullptr;
    QWidget* _barButtons = nullptr;
    QList<MouseHover*> _signedInButtons;
    QList<MouseHover*> _allButtons;
    QList<QWidget*> _tiles;
    SpellingPageContent* _content = nullptr;
    std::vector<EventSubscription> _subscriptions;
};
