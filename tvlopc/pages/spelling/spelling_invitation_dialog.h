#pragma once
// A friend's invitation into a writing room: who invites, which room, the time left (counted
// down every second; at zero the dialog asks to be closed), and accept and decline, each
// showing a busy state while it runs and its error text afterwards.
#include "entity/room/room_records.h"
#include "platform/clock/clock.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class DesktopDialogActionButton;

class SpellingInvitationDialog : public QWidget {
    Q_OBJECT
public:
    // Gives the error text to show, or none when done.
    using Action = std::function<QCoro::Task<std::optional<QString>>()>;

    SpellingInvitationDialog(RoomInvitationEntity invitation, Action accept, Action decline, std::function<void()> close,
                             QWidget* parent = nullptr);
    ~SpellingInvitationDialog() override;

    bool isBusy() const { return _busy; }
    // "mm:ss" of the time left (minutes not capped at 59), "00:00" once it has passed.
    static QString remainingText(qint64 remainingMs);
    // The room's target with its unit: minutes for a timed race, words otherwise.
    static QString targetText(const RoomInvitationEntity& invitation);

private:
    void tick();
    qint64 _remainingMs() const;
    void _showRemaining();
    QCoro::Task<void> run(Action action);
    void refresh();

    RoomInvitationEntity _invitation;
    Action _accept;
    Action _decline;
    std::function<void()> _close;
    bool _busy = false;
    QLabel* _countdown = nullptr;
    QLabel* _error = nullptr;
    DesktopDialogActionButton* _acceptButton = nullptr;
    DesktopDialogActionButton* _declineButton = nullptr;
    std::unique_ptr<ClockTimer> _timer;
};
