/*
 * Draws the list of points exchange orders as a dialog card and requests that list as soon as the
 * card is constructed. Two fields hold the state: the request coroutine sets the loading flag and
 * the order list, and rebuild() turns them into a spinner, an empty notice or a scrolled column of
 * order cards. A theme change runs the same rebuild() without a new request. The coroutine may
 * outlive the card, so it checks that the card still exists before it writes to it.
 */
#include "pages/main/dialogs/points_exchange_order_dialog.h"

#include "data/http/http.h"
#include "pages/learning/dialogs/learning_book_dialogs.h"
#include "services/points/points_format.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/small_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// The caption column is fixed at 56 px so that the values of stacked rows start at the same x; the
// value takes the rest and wraps. The label goes into the object name and tells the rows of a card
// apart.
QWidget* peoInfoLine(const QString& label, const QString& value, QWidget* parent) {
    auto* line = new QWidget(parent);
    line->setObjectName(QStringLiteral("orderInfo-") + label);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    QLabel* caption = pointsLabel(label, 12, ThemeUtil::subtitleColor, QFont::Normal, line);
    caption->setFixedWidth(56);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    row->addWidget(caption);
    QLabel* text = pointsLabel(value, 12, ThemeUtil::titleColor, QFont::Normal, line);
    text->setObjectName(QStringLiteral("orderInfoValue"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    return line;
}
} // namespace

PointsExchangeOrderContent::PointsExchangeOrderContent(QWidget* parent)
    : PointsDialogCard(QStringLiteral("兑换记录"), pointsCardSize(520, pointsDialogMaxHeight()), {}, parent) {
    setObjectName(QStringLiteral("pointsExchangeOrderContent"));
    ThemeUtil::follow(this, [this] { rebuild(); });
    // A QCoro task starts running when it is called, so the spinner is in place before the
    // constructor returns.
    ErrorZone::spawn(_loadOrders());
}

QColor PointsExchangeOrderContent::statusColor(std::optional<qint64> status) {
    switch (pointsOrderTone(status)) {
    case PointsOrderTone::failed:
        return QColor(Qt::red);
    case PointsOrderTone::done:
        return QColor::fromRgba(pointsGreen);
    case PointsOrderTone::neutral:
        break;
    }
    return ThemeUtil::subtitleColor();
}

void PointsExchangeOrderContent::rebuild() {
    // Orders already in hand win over the loading flag: a second load keeps the old cards on
    // screen, and the spinner appears only while the list is empty.
    if (_orders.isEmpty()) {
        setBody(_loading ? pointsSpinner(this)
                         : new EmptyDataPlaceholder(QStringLiteral("暂无兑换记录"), this));
        return;
    }
    QVBoxLayout* col = nullptr;
    QWidget* content = pointsColumn(&col, 10, nullptr);
    for (const PointsExchangeOrderEntity& order : _orders) {
        auto* card = new QWidget(content);
        card->setObjectName(QStringLiteral("orderCard"));
        // The #orderCard selector limits the border to the card; a bare rule would also apply to
        // the widgets inside it.
        card->setStyleSheet(QStringLiteral("QWidget#orderCard{border:1px solid %1;border-radius:8px;}")
                                .arg(ThemeUtil::containerSeparatorColor().name(QColor::HexArgb)));
        auto* cardCol = new QVBoxLayout(card);
        cardCol->setContentsMargins(12, 10, 12, 10);
        cardCol->setSpacing(8);
        auto* first = new QHBoxLayout;
        first->setSpacing(10);
        auto* coinBox = new QWidget(card);
        coinBox->setObjectName(QStringLiteral("orderCoin"));
        coinBox->setFixedSize(36, 36);
        coinBox->setStyleSheet(
            QStringLiteral("QWidget#orderCoin{background:%1;border:1px solid %2;border-radius:18px;}")
                .arg(pointsAccentTint().name(QColor::HexArgb), pointsAccentOutline().name(QColor::HexArgb)));
        auto* coin = new PointsCoin(20, coinBox);
        // Centres the coin in its circle: (36 - 20) / 2 = 8 on both axes.
        coin->move(8, 8);
        first->addWidget(coinBox);
        QVBoxLayout* texts = nullptr;
        QWidget* textBox = pointsColumn(&texts, 2, card);
        const QString name = order.goodsName.value_or(QString());
        texts->addWidget(pointsLabel(name.isEmpty() ? QStringLiteral("-") : name, 14, ThemeUtil::titleColor,
                                     QFont::Medium, textBox));
        const QString created = order.createdAt.value_or(QString());
        texts->addWidget(pointsLabel(created.isEmpty() ? QStringLiteral("-") : created, 12,
                                     ThemeUtil::subtitleColor, QFont::Normal, textBox));
        first->addWidget(textBox, 1);
        // The sign marks points spent: a price of 50 reads -50, and a missing price reads -0.
        QLabel* price = pointsLabel(QStringLiteral("-") + QString::number(order.priceGold.value_or(0)), 14,
                                    ThemeUtil::titleColor, QFont::DemiBold, card);
        price->setObjectName(QStringLiteral("orderPrice"));
        first->addWidget(price);
        const std::optional<qint64> status = order.status;
        const QString statusText = order.statusText.value_or(QString());
        QLabel* statusLabel = pointsLabel(
            statusText.isEmpty() ? QStringLiteral("-") : statusText, 12,
            [status] { return statusColor(status); }, QFont::Medium, card);
        statusLabel->setObjectName(QStringLiteral("orderStatus"));
        statusLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        statusLabel->setMinimumWidth(56);
        first->addWidget(statusLabel);
        cardCol->addLayout(first);
        // Goods of another delivery type end with the first row. Physical ones get the receiver
        // line in any case and the lines below only when there is text for them.
        if (order.deliveryType == QStringLiteral("physical")) {
            cardCol->addWidget(new DialogSeparatorLine(card));
            cardCol->addWidget(peoInfoLine(QStringLiteral("收货方式"), pointsOrderReceiverText(order), card));
            const QString logistics = pointsOrderLogisticsText(order);
            if (!order.logisticsCompany.value_or(QString()).isEmpty() ||
                !order.logisticsNo.value_or(QString()).isEmpty()) {
                cardCol->addWidget(peoInfoLine(QStringLiteral("物流信息"), logistics, card));
            }
            // An absent remark becomes an empty string here, so the dereference below is reached
            // only with a value; the fail reason works the same way.
            if (!order.processRemark.value_or(QString()).isEmpty()) {
                cardCol->addWidget(peoInfoLine(QStringLiteral("处理备注"), *order.processRemark, card));
            }
            if (!order.failReason.value_or(QString()).isEmpty()) {
                cardCol->addWidget(peoInfoLine(QStringLiteral("失败原因"), *order.failReason, card));
            }
        }
        col->addWidget(card);
    }
    col->addStretch(1);
    setBody(pointsScroll(content, this));
}

QCoro::Task<void> PointsExchangeOrderContent::_loadOrders() {
    _loading = true;
    rebuild();
    // Held in the coroutine frame, so it can still be read after the card is gone, when the
    // members cannot.
    QPointer<PointsExchangeOrderContent> self(this);
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getPointsExchangeOrderList());
    const ResponseEntity reply = co_await std::move(requesting);
    if (!self)
        co_return;
    _loading = false;
    // A failed reply leaves the orders as they were. Null data counts as an empty list, and data
    // of another type gives a toast and also leaves the orders alone.
    if (!reply.isSuccess()) {
        HUDUtil::showToast(reply.message);
    } else if (reply.data.is_null() || reply.data.is_array()) {
        _orders = learningDialogRecords<PointsExchangeOrderEntity>(reply.data.is_null() ? Json::array()
                                                                                        : reply.data);
    } else {
        HUDUtil::showToast(QStringLiteral("加载失败，请稍后重试"));
    }
    rebuild();
}

void PointsExchangeOrderDialog::show() {
    showPointsDialog([] { return new PointsExchangeOrderContent(); }, QString(), 0.25, false);
}
