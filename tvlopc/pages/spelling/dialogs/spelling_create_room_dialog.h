#pragma once
// The form that sets up a new writing room: mode and target (each mode keeps its own), single
// or multi room with its member limit, automatic start, name, remark, password, joining
// midway and friends to invite; checked field by field before the room is created.
#include "entity/circle/circle_author_entity.h"
#include "entity/room/room_entity.h"
#include "pages/spelling/logics/spelling_room_target_draft.h"

#include <QWidget>
#include <functional>
#include <qcoro/qcorotask.h>

class QLineEdit;
class QVBoxLayout;
class DesktopDialogActionButton;

class SpellingCreateRoomDialog : public QWidget {
    Q_OBJECT
public:
    using Created = std::function<void(RoomEntity)>;
    static constexpr const char* tag = "spellingCreateRoomDialog";
    static constexpr qint64 invitationToastDelayMs = 220;

    explicit SpellingCreateRoomDialog(Created onCreated, QWidget* parent = nullptr);
    ~SpellingCreateRoomDialog() override;

    // Opens the form; completes when it has closed.
    static QCoro::Task<void> show(Created onCreated);

    static const QStringList& remarkSlogans();

    // ---- the form ----
    int mode = 1;     // 1 word race, 2 timed race, 3 challenge
    int roomType = 2; // 1 single, 2 multi
    int challengeDifficulty = 2;
    bool allowMidJoin = false;
    SpellingRoomTargetDraft draft;
    QString memberCountText;
    QString nameText;
    QString remarkText;
    QString passwordText;
    QString autoStartText;
    QList<CircleAuthorEntity> selectedFriends;

    bool isCreating() const { return _creating; }
    QString maxUserCountHintText() const;

    struct Submission {
        std::optional<QString> error; // the first failing check's toast
        Json body;
    };
    Submission submission() const;

    void changeMode(int newMode);
    void changeRoomType(int type);
    void switchAllowMidJoin(bool value);
    void setChallengeTarget(int target);
    void setChallengeDifficulty(int difficulty);
    QCoro::Task<void> createRoom();
    QCoro::Task<void> previewChallengeConfig();
    QCoro::Task<void> selectInviteFriends();

private:
    void _rebuild();
    QLineEdit* _field(const QString& name, QString* text, const QString& hint, int maxLength, bool digits);
    void _refreshFooter();

    Created _onCreated;
    bool _creating = false;
    QWidget* _body = nullptr;
    DesktopDialogActionButton* _cancel = nullptr;
    DesktopDialogActionButton* _create = nullptr;
};
