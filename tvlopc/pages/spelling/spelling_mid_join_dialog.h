#pragma once
// The confirmation before joining a race that already runs: the race's facts and rules from
// the server's preview, a refresh, and the choice to join or not.
#include "services/rooms/room_join_confirmation.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLabel;
class QVBoxLayout;
class DesktopDialogActionButton;

class SpellingMidJoinDialog : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* tag = "spellingMidJoinDialog";

    SpellingMidJoinDialog(RoomJoinPreviewEntity preview, RoomJoinReload reload, std::function<void(bool)> complete,
                          std::function<bool()> relevant, QWidget* parent = nullptr);
    ~SpellingMidJoinDialog() override;

    // Opens the confirmation and completes with the user's choice; false when it is closed
    // any other way or the user is no longer signed in.
    static QCoro::Task<bool> show(RoomJoinPreviewEntity preview, RoomJoinReload reload, std::function<bool()> relevant);

    const RoomJoinPreviewEntity& preview() const { return _preview; }
    bool isReloading() const { return _reloading; }

    // The lines of facts shown for a preview.
    static QStringList factLines(const RoomJoinPreviewEntity& preview);

private:
    void fill();
    QCoro::Task<void> refreshPreview();

    RoomJoinPreviewEntity _preview;
    RoomJoinReload _reload;
    std::function<void(bool)> _complete;
    std::function<bool()> _relevant;
    bool _reloading = false;
    QLabel* _title = nullptr;
    QLabel* _facts = nullptr;
    QLabel* _notices = nullptr;
    QLabel* _error = nullptr;
    DesktopDialogActionButton* _refresh = nullptr;
    struct Subscriptions;
    std::unique_ptr<Subscriptions> _subscriptions;
};
