#pragma once
// The confirmation before joining a race that already runs: how far the race has gone, with
// clocks that run every second and a preview read again every ten seconds, the rules of
// joining midway, and the choice to join or not.
#include "services/rooms/room_join_confirmation.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class DesktopDialogActionButton;
class RoomJoinPreviewController;

class SpellingMidJoinDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* tag = "spellingMidJoinDialog";

    SpellingMidJoinDialog(RoomJoinPreviewEntity preview, RoomJoinReload reload, std::function<void(bool)> complete,
                          std::function<bool()> relevant, QWidget* parent = nullptr);
    ~SpellingMidJoinDialog() override;

    // Opens the confirmation and completes with the user's choice; false when it is closed
    // any other way or the join is no longer wanted.
    static QCoro::Task<bool> show(RoomJoinPreviewEntity preview, RoomJoinReload reload, std::function<bool()> relevant);

    RoomJoinPreviewController& controller() const { return *_controller; }
    // The information rows as "label: value", top to bottom.
    QStringList infoRows() const;

private:
    void _redraw();
    void _addInfoRow(const QString& label, const QString& value, bool emphasized = false);

    std::function<void(bool)> _complete;
    RoomJoinPreviewController* _controller = nullptr;
    QLabel* _roomName = nullptr;
    QLabel* _raceLine = nullptr;
    QVBoxLayout* _rows = nullptr;
    QLabel* _note = nullptr;
    QLabel* _notices = nullptr;
    QLabel* _error = nullptr;
    QLabel* _status = nullptr;
    DesktopDialogActionButton* _refresh = nullptr;
    DesktopDialogActionButton* _join = nullptr;
};
