#pragma once
// A room member's card ("成员资料", overlay "spellingMemberProfileDialog"): who they are, how
// the user relates to them, their state in the room; follow or unfollow, and, when the server
// allows it, removal from the room after SpellingKickMemberDialog confirms it.
#include "entity/room/room_entity.h"
#include "entity/room/room_records.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class SpellingLogic;

class SpellingMemberProfileDialog : public QWidget {
    Q_OBJECT
public:
    static inline const QString tag = QStringLiteral("spellingMemberProfileDialog");
    // The spinner while the card loads, centred in the 250 px high body.
    static constexpr int loadingIndicatorSize = 22;

    explicit SpellingMemberProfileDialog(RoomUserEntity member, QWidget* parent = nullptr);

    // Centred over the nested-dialog mask; a click on the mask closes it.
    static void show(const RoomUserEntity& member);

    static QString roomUserStatusText(const std::optional<QString>& status);
    // The user's nick, else the member's, else the fallback.
    QString displayName(const QString& fallback) const;
    const std::optional<RoomMemberProfileEntity>& profile() const { return _profile; }
    bool isLoading() const { return _loading; }
    bool isBusy() const { return _busy; }

    QCoro::Task<void> _load();
    QCoro::Task<void> _toggleFollow();
    QCoro::Task<void> _confirmKick();
    QCoro::Task<void> _kick(bool forbidRejoin, bool isRoomRunning);

private:
    void _rebuild();
    QWidget* _profileContent();

    RoomUserEntity _member;
    QPointer<SpellingLogic> _logic;
    std::optional<RoomMemberProfileEntity> _profile;
    bool _loading = true;
    bool _busy = false;
    std::optional<QString> _errorMessage;
    QVBoxLayout* _body = nullptr;
    QWidget* _current = nullptr;
};

class SpellingKickMemberDialog : public QWidget {
    Q_OBJECT
public:
    static inline const QString tag = QStringLiteral("spellingKickMemberDialog");

    SpellingKickMemberDialog(QString name, bool isMemberReady, bool isRoomRunning,
                             std::function<void()> onCancel, std::function<void(bool)> onConfirm,
                             QWidget* parent = nullptr);

    // The confirmed forbidRejoin, or none for "取消", the close control or any other dismissal.
    static QCoro::Task<std::optional<bool>> show(const QString& name, bool isMemberReady, bool isRoomRunning);

    static QString message(const QString& name, bool isMemberReady, bool isRoomRunning);
    bool forbidRejoin() const { return _forbidRejoin; }
    void setForbidRejoin(bool on);

private:
    bool _forbidRejoin = true;
    QWidget* _option = nullptr;
};
