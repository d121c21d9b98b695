#pragma once
// "邀请有礼": the writer's own code and link, the inviter-code binding, the invited users and
// the reward stages claimed by hand.
#include "entity/invite/invite_records.h"
#include "pages/main/dialogs/points_dialog_kit.h"

#include <QList>
#include <QPointer>
#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class CenteredSingleLineTextField;
class QLineEdit;

class InviteDialogContent : public QWidget {
    Q_OBJECT
public:
    explicit InviteDialogContent(QWidget* parent = nullptr);

    QCoro::Task<void> _loadHome();
    QCoro::Task<void> _loadInvitees(bool refresh = false);
    QCoro::Task<void> _refreshAll();
    QCoro::Task<void> _bindInviteCode();
    QCoro::Task<void> _claimReward(InviteRewardStageEntity stage);
    void _copyInviteCode();
    void _copyInviteLink();
    void _showPoster();
    void selectTab(int index);

    const std::optional<InviteHomeEntity>& home() const { return _home; }
    const QList<InviteUserEntity>& invitees() const { return _invitees; }
    bool isClaiming() const { return _claiming; }
    bool isBinding() const { return _binding; }
    QLineEdit* codeEdit() const;
    int selectedTab() const { return _tab; }
    // The named buttons of the page shown ("复制邀请码", "提交", "加载更多", "领取"…), in order.
    QList<PointsButton*> buttons(const QString& text) const;

    // Opens a member's profile; the community views register it.
    static std::function<void(qint64 userId)>& profileOpener();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuild();
    QWidget* codePage();
    QWidget* inviteesPage();
    QWidget* rewardsPage();

    std::optional<InviteHomeEntity> _home;
    QList<InviteUserEntity> _invitees;
    qint64 _currentPage = 1;
    qint64 _totalPages = 1;
    bool _homeLoading = false;
    // Why the home record could not be read, while none is held.
    QString _homeError;
    bool _inviteesLoading = false;
    bool _binding = false;
    bool _claiming = false;
    int _tab = 0;
    CenteredSingleLineTextField* _codeField = nullptr;
    QPointer<QWidget> _body;
    QWidget* _tabBar = nullptr;
};

class InviteDialog {
public:
    static constexpr const char* tag = "invite_dialog";
    static void show();
};
