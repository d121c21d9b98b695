#pragma once
// The points mall's state and its two operations, the home load and the exchange. The mall
// dialog only displays it; an exchange keeps its state alive until it has finished, also when
// the dialog closed meanwhile.
#include "entity/points/points_records.h"
#include "entity/user/task_entity.h"
#include "extension/json_util.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

// The four receiver keys of a physical exchange, in their sending order.
struct PointsReceiverInfo {
    QString receiverName;
    QString receiverMobile;
    QString receiverAddress;
    QString receiverRemark;
};

class PointsMallLogic : public QObject, public std::enable_shared_from_this<PointsMallLogic> {
    Q_OBJECT
public:
    static std::shared_ptr<PointsMallLogic> create();

    // --- state
    qint64 balance = 0;
    QList<PointsGoodsEntity> goodsList;
    QList<TaskEntity> dailyTasks;
    QList<TaskEntity> oneTimeTasks;
    int selectedTab = 0;
    QString selectedFilter = QStringLiteral("all");
    bool loading = false;
    bool detailOpen = false;
    std::optional<QString> exchangingGoodsCode;
    // False once the dialog has gone: replies still update the state but nothing is shown.
    bool shown = true;

    bool exchangeUnderWay() const { return exchangingGoodsCode.has_value(); }

    // Reloads from the server. Overlapping loads each send a request; only the newest one's
    // reply is applied, so a slow earlier reply cannot put back the goods of before.
    QCoro::Task<void> loadHome(bool showErrorToast = true);
    // One exchange; ignored while another runs in this mall.
    QCoro::Task<void> exchangeGoods(PointsGoodsEntity goods,
                                    std::optional<PointsReceiverInfo> receiverInfo = std::nullopt);
    void selectExchangeFilter(const QString& key);
    void selectTab(int tab);

    // The body of one exchange attempt.
    static Json exchangeBody(const PointsGoodsEntity& goods, const QString& requestNo,
                             const std::optional<PointsReceiverInfo>& receiverInfo);
    // The request number of the next attempt for this goods and receiver: the one of an attempt
    // whose outcome is unknown (time-out, dropped reply) is sent again, so the server can tell
    // a retry from a second purchase; otherwise a new one.
    QString requestNoFor(const PointsGoodsEntity& goods,
                         const std::optional<PointsReceiverInfo>& receiverInfo);

    // Opens the exchange records after a physical exchange (the view layer sets it).
    std::function<void()> onPhysicalExchanged;

    // --- derived values
    static QString goodsCategory(const PointsGoodsEntity& goods);
    static bool isPhysicalGoods(const PointsGoodsEntity& goods);
    static QString goodsVirtualType(const PointsGoodsEntity& goods);
    static QString goodsDescription(const PointsGoodsEntity& goods);
    static QStringList availableExchangeFilters(const QList<PointsGoodsEntity>& goods);
    static QString exchangeFilterName(const QString& key);
    static QList<PointsGoodsEntity> filteredGoodsList(const QList<PointsGoodsEntity>& goods,
                                                      const QString& key);
    // The key kept after a load: the selected one when listed (or when nothing is), else "all".
    static QString syncedFilter(const QString& selected, const QStringList& keys);
    static bool isTaskCompleted(const TaskEntity& task);
    static bool taskHasRedDot(const TaskEntity& task);
    static bool isTaskJumpable(const TaskEntity& task);
    static QString taskSubtitle(const TaskEntity& task);
    bool hasTaskRedDot() const;
    // An integer, a truncated number, or a decimal integer text; none otherwise.
    static std::optional<qint64> toInt(const Json& value);
    static QString exchangeResultMessage(const PointsGoodsEntity& goods,
                                         const PointsExchangeResultEntity& result);
    // The card's exchange button: its text, and whether it acts.
    QString exchangeButtonText(const PointsGoodsEntity& goods) const;
    bool exchangeButtonEnabled(const PointsGoodsEntity& goods) const;
    // The first goods of the current list with the code, for the detail's follow-up.
    std::optional<PointsGoodsEntity> findGoods(const std::optional<QString>& goodsCode) const;

Q_SIGNALS:
    void changed();

private:
    PointsMallLogic() = default;
    void notify();
    static QString requestKey(const PointsGoodsEntity& goods,
                              const std::optional<PointsReceiverInfo>& receiverInfo);

    quint64 _homeGeneration = 0;
    QMap<QString, QString> _uncertainRequestNos;
};
