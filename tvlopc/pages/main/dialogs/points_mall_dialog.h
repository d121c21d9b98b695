#pragma once
// The points mall "我的积分": the balance, the goods to exchange points for and the points
// tasks; the goods detail, the receiver form of physical goods and the confirmation.
#include "event/event_bus.h"
#include "pages/main/dialogs/points_dialog_kit.h"
#include "services/points/points_mall_logic.h"

#include <QLabel>
#include <QPointer>
#include <memory>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

class PointsMallContent : public PointsDialogCard {
    Q_OBJECT
public:
    explicit PointsMallContent(QWidget* parent = nullptr);
    ~PointsMallContent() override;
    PointsMallLogic& logic() const { return *_logic; }
    std::shared_ptr<PointsMallLogic> sharedLogic() const { return _logic; }

    void _showGoodsDetail(const PointsGoodsEntity& goods);
    void _confirmExchange(const PointsGoodsEntity& goods);
    void _handleTaskTap(const TaskEntity& task);

    // What is shown now, for tests and accessibility.
    PointsButton* exchangeButton(int filteredIndex) const { return _exchangeButtons.value(filteredIndex); }
    QList<PointsButton*> filterChips() const { return _chips; }
    QList<PointsButton*> taskPills() const { return _taskPills; }
    QList<QLabel*> taskSubtitles() const { return _taskSubtitles; }
    QLabel* balanceLabel() const { return _balance; }

private:
    void rebuild();
    QWidget* goodsTab(QWidget* parent);
    QWidget* tasksTab(QWidget* parent);
    QWidget* goodsCard(const PointsGoodsEntity& goods, QWidget* parent);

    std::shared_ptr<PointsMallLogic> _logic;
    QList<PointsButton*> _exchangeButtons;
    QList<PointsButton*> _chips;
    QList<PointsButton*> _taskPills;
    QList<QLabel*> _taskSubtitles;
    QPointer<QLabel> _balance;
    EventSubscription _logout;
};

class PointsMallDialog {
public:
    static void show();
};

// The goods picture: the icon through the image cache, 60 square with rounded corners, or
// the gift tile; the badge tag over its corner.
QWidget* pointsGoodsIcon(const PointsGoodsEntity& goods, QWidget* parent);

struct PointsGoodsDetailInputs {
    PointsGoodsEntity goods;
    QString description;
    bool canExchange = false; // canExchange and no exchange under way
    bool underWay = false;    // an exchange of any goods of the mall runs
};

class PointsGoodsDetailContent : public PointsDialogCard {
    Q_OBJECT
public:
    PointsGoodsDetailContent(PointsGoodsDetailInputs inputs, std::function<void()> onExchange,
                             QWidget* parent = nullptr);
    PointsButton* actionButton() const { return _action; }
    QString noteText() const;

private:
    PointsButton* _action = nullptr;
    QLabel* _note = nullptr;
};

class PointsGoodsDetailDialog {
public:
    static constexpr const char* tag = "points_goods_detail_dialog";
    // done(true) after the exchange button, done(false) on any other close.
    static void show(PointsGoodsDetailInputs inputs, std::function<void(bool)> done);
};

class PointsReceiverContent : public PointsDialogCard {
    Q_OBJECT
public:
    static constexpr const char* tag = "points_goods_receiver_dialog";
    PointsReceiverContent(const PointsGoodsEntity& goods,
                          std::function<void(std::optional<PointsReceiverInfo>)> close,
                          QWidget* parent = nullptr);
    void _submit();
    QLineEdit* nameField() const { return _name; }
    QLineEdit* mobileField() const { return _mobile; }
    QPlainTextEdit* addressField() const { return _address; }
    QPlainTextEdit* remarkField() const { return _remark; }

private:
    std::function<void(std::optional<PointsReceiverInfo>)> _close;
    QLineEdit* _name;
    QLineEdit* _mobile;
    QPlainTextEdit* _address;
    QPlainTextEdit* _remark;
};
