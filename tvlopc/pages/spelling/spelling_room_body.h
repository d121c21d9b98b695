#pragma once
// The live room's body under its title bar: the seats with their status tags and caption,
// the chat, the race bar (prepare, urge, start) and the chat composer. Everything shown comes
// from the controller's joined room; actions change nothing here but wait for the server's
// room update.
#include "entity/room/room_entity.h"
#include "event/event_bus.h"

#include <QColor>
#include <QPointer>
#include <QWidget>
#include <qcoro/qcorotask.h>

class QLabel;
class QHBoxLayout;
class QScrollArea;
class RoomChatScrollController;
class SpellingChatComposer;
class SpellingChatMessageList;
class SpellingLogic;
class SpellingRoomDialog;

class SpellingRoomBody : public QWidget {
    Q_OBJECT
public:
    static constexpr int seatsPerRow = 5;
    static constexpr int functionBarHeight = 40;

    SpellingRoomBody(SpellingLogic& logic, SpellingRoomDialog* frame, QWidget* parent = nullptr);
    ~SpellingRoomBody() override;

    // ---- what the seats show ----
    // Waiting: the waiting and ready members; running: the writing, then the abandoned ones;
    // either way by seat order.
    static QList<RoomUserEntity> occupants(const RoomEntity& room);
    static int seatCount(const RoomEntity& room);
    // "房主", "已准备", "拼字中", "已弃权" or empty (no tag).
    static QString tagText(const RoomEntity& room, const RoomUserEntity& member);
    static QColor tagColor(const RoomEntity& room, const RoomUserEntity& member);
    static QString captionText(const SpellingLogic& logic, qint64 nowMs);
    // "HH:mm": an hour after the room was made, counted in whole minutes from now.
    static QString latestStartTime(const RoomEntity& room, qint64 nowMs);
    static double rowHeight(double width);
    // The seat grid's height in a list area of width × height; 0 hides the grid.
    static double gridHeight(double width, double height, int seats, bool expanded);
    static QString statusText(const SpellingLogic& logic);

    bool isUserListExpanded() const { return _expanded; }
    bool isSwitchingPrepare() const { return _switchingPrepare; }
    RoomChatScrollController* scrollController() const { return _scrollController; }
    SpellingChatComposer* composer() const { return _composer; }

    QCoro::Task<void> _switchPrepareStatus(bool isPrepared);
    void _urgingRoomOwner();
    bool _sendRoomMessage(const QString& text);

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void _rebuild();
    void _rebuildGrid();
    void _rebuildFunctionBar();
    void _layoutListArea();
    void _checkDevice();
    void _onRoomEvent(int type);
    QWidget* _seat(const RoomEntity& room, const RoomUserEntity* member, QWidget* parent);

    SpellingLogic& _logic;
    QPointer<SpellingRoomDialog> _frame;
    RoomChatScrollController* _scrollController = nullptr;
    EventSubscription _roomEvents;
    bool _expanded = false;
    bool _switchingPrepare = false;

    QWidget* _listArea = nullptr;
    QScrollArea* _grid = nullptr;
    QWidget* _captionLine = nullptr;
    QLabel* _caption = nullptr;
    QLabel* _expandControl = nullptr;
    SpellingChatMessageList* _chat = nullptr;
    QWidget* _functionBar = nullptr;
    QHBoxLayout* _functionRow = nullptr;
    SpellingChatComposer* _composer = nullptr;
};
