#pragma once
// The owner's form for changing a room that has not started: target (chosen from the allowed
// targets in a challenge room), name, remark, password, auto-start and challenge difficulty,
// checked against the room's mode before the update is sent.
#include "entity/room/room_entity.h"

#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QHBoxLayout;
class QLineEdit;
class QScrollArea;
class DesktopDialogActionButton;
class MouseHover;

class SpellingUpdateRoomDialog : public QWidget {
    Q_OBJECT
public:
    using Updated = std::function<void(RoomEntity)>;

    SpellingUpdateRoomDialog(RoomEntity room, Updated onUpdated, QWidget* parent = nullptr);
    ~SpellingUpdateRoomDialog() override;

    // Opens the form over a 25 % mask that does not close it.
    static void show(RoomEntity room, Updated onUpdated);

    static const QList<int>& challengeTargets();
    // The listed challenge target the form shows and previews: the record's, or 3000.
    int selectedChallengeTarget() const;
    // The challenge difficulty sent: the record's or the chosen one, 2 when off the list.
    int challengeDifficulty() const;
    int autoStartMax() const { return _autoStartMax; }
    bool isSubmitting() const { return _submitting; }

    // The first failing check's toast, or the request body.
    struct Submission {
        std::optional<QString> error;
        Json body;
    };
    Submission submission() const;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> _updateRoom();
    QCoro::Task<void> _previewChallengeConfig();
    void _refreshButtons();
    void _rebuildChallengeBoxes();
    void _fitToWindow();

    RoomEntity _room;
    Updated _onUpdated;
    MouseHover* _close = nullptr;
    QScrollArea* _scroll = nullptr;
    QWidget* _rows = nullptr;
    QLineEdit* _target = nullptr;
    QHBoxLayout* _targetRow = nullptr;
    QHBoxLayout* _difficultyRow = nullptr;
    QString _challengeTargetText;
    int _challengeDifficulty = 2;
    QLineEdit* _name = nullptr;
    QLineEdit* _remark = nullptr;
    QLineEdit* _password = nullptr;
    QLineEdit* _autoStart = nullptr;
    DesktopDialogActionButton* _cancel = nullptr;
    DesktopDialogActionButton* _submit = nullptr;
    int _autoStartMax = 60;
    bool _measured = false;
    bool _submitting = false;
};
