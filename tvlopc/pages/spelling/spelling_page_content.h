#pragma once
// The writing-room page below its top bar: the placeholder when signed out or when there are
// no rooms, the user's own room alone when there is one, otherwise the grid of room cards;
// and joining from a card, with the room read afresh and its password asked for first.
#include "entity/room/room_entity.h"
#include "event/event_bus.h"

#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QScrollArea;
class SpellingLogic;

// One room card; `isJoined` for the user's own room, the compact shadow in narrow grids.
class SpellingRoomCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 230;
    static constexpr QRgb runningJoinColor = 0xFFF59E0B;
    static constexpr QRgb waitingJoinColor = 0xFF2F6FDB;

    SpellingRoomCard(const RoomEntity& room, bool isJoined, bool useCompactShadow, std::function<void()> onJoin,
                     std::function<void()> onJoinedAction, QWidget* parent = nullptr);

    const RoomEntity& room() const { return _room; }
    bool usesCompactShadow() const { return _compactShadow; }

    // ---- the card's parts ----
    static QColor roomAccentColor(const RoomEntity& room);
    static double roomContentAlpha(const RoomEntity& room);
    static double roomWatermarkAlpha(const RoomEntity& room);
    // Where the mode icon's watermark lies on a card of that size: whole, in the top-right
    // corner inside the rounded edge.
    static QRectF watermarkRect(QSizeF card);
    static QString statusText(const RoomEntity& room);
    static QString roomModeText(const std::optional<QString>& mode);
    static QString roomTargetText(const RoomEntity& room);
    static bool shouldShowOwnerOrganizerBadge(const RoomEntity& room);
    // The organizer badge's gradient (top-left to bottom-right), border and shadow by level.
    struct OrganizerBadgeStyle {
        QColor from, to, border, shadow;
    };
    static OrganizerBadgeStyle organizerBadgeStyle(qint64 level);
    static bool canJoinRoom(const RoomEntity& room);
    static QString roomJoinButtonText(const RoomEntity& room);
    static QColor roomJoinActionColor(const RoomEntity& room);
    static QColor softColor(const QColor& color);
    // The members the card shows and their count line, by the room's status.
    static QList<RoomUserEntity> cardMembers(const RoomEntity& room);
    static QString memberCountText(const RoomEntity& room);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QWidget* _participantFooter(std::function<void()> onJoin);
    QWidget* _joinedRoomFooter(const RoomUserEntity& member, bool onThisDevice, std::function<void()> onAction);

    RoomEntity _room;
    bool _compactShadow;
};

class SpellingPageContent : public QWidget {
    Q_OBJECT
public:
    static constexpr double gap = 18;

    explicit SpellingPageContent(SpellingLogic& logic, QWidget* parent = nullptr);
    ~SpellingPageContent() override;

    // The sign-in dialog, bound by the program.
    static std::function<QCoro::Task<void>()>& loginDialog();

    void setRooms(QList<RoomEntity> rooms);
    // Reloads the page's data (the room list); unset does nothing.
    void setReload(std::function<void()> reload) { _reload = std::move(reload); }
    bool isJoining() const { return _joining; }

    struct Grid {
        int columns = 1;
        double cardWidth = 0;
        bool compactShadow = true;
    };
    static Grid gridFor(double width);

    // Joins the card's room (the page's one join at a time).
    QCoro::Task<void> tryJoinRoom(RoomEntity room);

    QList<SpellingRoomCard*> cards() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void _rebuild();
    void _layoutGrid();
    void _getData();
    void _joinedRoomAction(const RoomEntity& room);

    SpellingLogic& _logic;
    QList<RoomEntity> _rooms;
    std::function<void()> _reload;
    bool _joining = false;
    QScrollArea* _scroll = nullptr;
    QWidget* _current = nullptr;
    QWidget* _grid = nullptr;
    std::vector<EventSubscription> _subscriptions;
};
