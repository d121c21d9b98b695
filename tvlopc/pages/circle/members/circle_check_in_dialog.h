#pragma once
// The community's daily check-in centre: the member's streaks, total days and rank, checking
// in, making up missed days for points, and the continuous and total rankings with the
// member's own place.
#include "entity/circle/circle_member_records.h"
#include "entity/circle/circle_post_entity.h"
#include "pages/circle/members/circle_member_kit.h"

#include <functional>
#include <optional>
#include <qcoro/qcorotask.h>

class AccountRefreshMixin;
class QScrollArea;

class CircleCheckInDialog {
public:
    static constexpr const char* tag = "circle_check_in_dialog";
    static constexpr const char* makeupConfirmTag = "circle_check_in_makeup_confirm_dialog";
    static constexpr qint64 defaultMakeupCost = 10;

    std::optional<CircleCheckInStatusEntity> status;
    std::function<void()> onChanged;
    std::function<void(const CircleTopicEntity&)> onTopicSelected;

    void show() const;
    // Red, orange and #0099FF for ranks 1 to 3, the action colour for any other.
    static QColor _rankColor(qint64 rankNo);
    static qint64 makeupCost(const std::optional<CircleCheckInStatusEntity>& status);
    static QString makeupCostLine(qint64 cost);
    static QString makeupConfirmText(qint64 cost, const QString& date);
    // "第 <n> 名", or "未上榜" without a rank.
    static QString myRankText(const CircleCheckInRankItemEntity& mine);
};

class CircleCheckInDialogContent : public CircleMemberDialogFrame {
    Q_OBJECT
public:
    CircleCheckInDialogContent(std::optional<CircleCheckInStatusEntity> status,
                               std::function<void()> onChanged,
                               std::function<void(const CircleTopicEntity&)> onTopicSelected);

    const std::optional<CircleCheckInStatusEntity>& status() const { return _status; }
    const std::optional<CircleCheckInRankEntity>& rank() const { return _rank; }
    QString rankType() const { return _rankType; }
    bool isStatusLoading() const { return _statusLoading; }
    bool isRankLoading() const { return _rankLoading; }
    bool isCheckingIn() const { return _checkingIn; }
    std::optional<QString> makeupDate() const { return _makeupDate; }

    QCoro::Task<void> _loadStatus();
    QCoro::Task<void> _loadRank();
    void _refreshAll();
    QCoro::Task<void> _doCheckIn();
    void _confirmMakeup(const QString& date, qint64 cost);
    QCoro::Task<void> _doMakeup(QString date);
    void _selectRankType(const QString& type);
    void _openUserProfile(qint64 userId);
    void _handleChildChanged();

private:
    void rebuild();
    void rebuildStatus();
    void rebuildRank();
    QWidget* rankRow(const CircleCheckInRankItemEntity& item);
    QWidget* myRankBar(const CircleCheckInRankItemEntity& mine);

    std::function<void()> _onChanged;
    std::function<void(const CircleTopicEntity&)> _onTopicSelected;
    QString _rankType = QStringLiteral("continuous");
    std::optional<CircleCheckInStatusEntity> _status;
    std::optional<CircleCheckInRankEntity> _rank;
    int _statusGeneration = 0;
    int _rankGeneration = 0;
    bool _statusLoading = false;
    bool _rankLoading = true;
    bool _checkingIn = false;
    std::optional<QString> _makeupDate;
    AccountRefreshMixin* _mixin = nullptr;

    QWidget* _statusPanel = nullptr;
    QVBoxLayout* _statusLayout = nullptr;
    QWidget* _rankPanel = nullptr;
    QVBoxLayout* _rankLayout = nullptr;
};
