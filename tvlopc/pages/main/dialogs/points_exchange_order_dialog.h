#pragma once
// "兑换记录": the writer's points-mall orders, with the delivery of physical goods.
#include "entity/points/points_records.h"
#include "pages/main/dialogs/points_dialog_kit.h"

#include <QList>
#include <qcoro/qcorotask.h>

class PointsExchangeOrderContent : public PointsDialogCard {
    Q_OBJECT
public:
    explicit PointsExchangeOrderContent(QWidget* parent = nullptr);
    QCoro::Task<void> _loadOrders();
    const QList<PointsExchangeOrderEntity>& orders() const { return _orders; }
    bool isLoading() const { return _loading; }
    // The status colour of an order (red, green or the subtitle colour).
    static QColor statusColor(std::optional<qint64> status);

private:
    void rebuild();
    QList<PointsExchangeOrderEntity> _orders;
    bool _loading = false;
};

class PointsExchangeOrderDialog {
public:
    static void show();
};
