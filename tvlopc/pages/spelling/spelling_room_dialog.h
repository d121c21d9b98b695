#pragma once
// The live room view of the joined room (overlay "roomDialog"): its title bar with the room
// number, the room menu (information, settings, invitation, report, exit), the invitation
// text, the room information dialog, the owner's start request and the exit with the warning
// that fits the room's state. The room's body (members, chat, the race buttons) fills the
// slot under the title bar.
#include "entity/room/room_entity.h"
#include "event/event_bus.h"

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class MouseHover;
class SpellingLogic;
struct CustomPopoverMenuItem;

class SpellingRoomDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* tag = "roomDialog";
    static constexpr const char* roomInfoTag = "spellingRoomInfoDialog";
    static constexpr int maxWidth = 400;

    explicit SpellingRoomDialog(SpellingLogic& logic, QWidget* parent = nullptr);
    ~SpellingRoomDialog() override;

    // Opens the view (one at a time) over a 25 % mask that does not close it.
    static void show(SpellingLogic& logic);

    // Where the room's body goes, under the title bar.
    QVBoxLayout* bodySlot() const { return _body; }

    // The room menu's entries for the joined room, in order.
    QList<CustomPopoverMenuItem> menuItems();
    // POST /app/room/start for the joined room (the owner's start button); a refusal toasts.
    QCoro::Task<void> startPk();
    // Puts the room's invitation text on the clipboard ("已拷贝邀请链接").
    void copyShareLink() { _copyShareLink(); }
    bool isExitPreparing() const { return _exitPreparing; }
    bool isExiting() const { return _exiting; }

    // ---- texts ----
    static QString roomModeText(const std::optional<QString>& mode);
    static QString roomTargetText(const RoomEntity& room);
    static QString roomShareUrl(qint64 roomId);
    static QString shareText(const QString& nick, const RoomEntity& room);
    static QString safeText(const std::optional<QString>& text, const QString& fallback = QString());
    // The stage plan, when the room's text is a small JSON object; none otherwise.
    static std::optional<Json> challengeConfigMap(const RoomEntity& room);
    static QString challengeDifficultyName(const RoomEntity& room);
    static QString challengeDifficultyName(const RoomEntity& room, const std::optional<Json>& plan);
    static QString challengeStageText(const RoomEntity& room);
    static QString challengeStageText(const std::optional<Json>& plan);
    static QList<QPair<QString, QString>> roomInfoRows(const RoomEntity& room);

private:
    void _moreFunction();
    void _copyShareLink();
    void _showRoomInfoDialog();
    QCoro::Task<void> _showUpdateRoomDialog();
    void _showReportDialog();
    QCoro::Task<void> _showExitRoomDialog();
    QCoro::Task<void> _exitRoom();
    bool _canInvite() const;
    void _refreshTitle();

    SpellingLogic& _logic;
    QLabel* _roomNumber = nullptr;
    MouseHover* _more = nullptr;
    QVBoxLayout* _body = nullptr;
    bool _exitPreparing = false;
    bool _exiting = false;
    EventSubscription _roomEvents;
};
