/*
 * Models the points features as four independent flat records, none of which contains another.
 * Goods, the exchange reply and the order repeat some of the same keys, such as goodsName and
 * deliveryType, so a change to a shared key has to be made in each class that lists it. Each class
 * maps its keys in a static fields() template and leaves all interpretation, such as which status
 * counts as done, to its users. Dates are kept as text and are not parsed here.
 */
#pragma once
// The points features' records: the log of balance changes, the mall's goods, the reply to an
// exchange and the user's exchange orders. Every field may be absent and starts absent.
#include "generated/json/json_fields.h"

class PointsLogEntity : public JsonRecord<PointsLogEntity> {
public:
    static constexpr const char* typeName = "PointsLogEntity";

    std::optional<qint64> id;
    std::optional<qint64> userId;
    // So 30 is a gain, while -10 and 0 are not. An absent value orders below any number:
    // changeValue > 0 is then false, which puts it with the spends unless presence is tested
    // first.
    std::optional<qint64> changeValue; // above 0 a gain, anything else a spend or no change
    std::optional<QString> reason;
    std::optional<QString> createdAt;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("userId", s.userId);
        v("changeValue", s.changeValue);
        v("reason", s.reason);
        v("createdAt", s.createdAt);
    }
};

class PointsGoodsEntity : public JsonRecord<PointsGoodsEntity> {
public:
    static constexpr const char* typeName = "PointsGoodsEntity";

    std::optional<qint64> id;
    std::optional<QString> goodsCode;
    std::optional<QString> goodsName;
    // An absent category falls on the virtual side, since only the text "physical" selects
    // physical goods.
    std::optional<QString> goodsCategory; // "physical", else virtual goods
    std::optional<QString> virtualType;   // "avatar_frame", "badge", "danmaku_bubble"
    std::optional<QString> deliveryType;  // "physical" or "decoration"
    std::optional<qint64> targetItemId;
    std::optional<qint64> validityDays;
    std::optional<qint64> priceGold;
    std::optional<qint64> effectValue;
    std::optional<QString> effectConfig;
    std::optional<QString> description;
    std::optional<QString> badge;
    std::optional<QString> iconUrl;
    // Absence is not zero stock: stock == 0 is false without a value, yet stock < 1 is true,
    // because an empty optional orders below any number. Test for presence before treating the
    // goods as sold out.
    std::optional<qint64> stock;
    std::optional<qint64> limitPerUser;
    // Read it with value_or(false) or compare it with true. Testing the optional itself would let
    // a stored false pass as exchangeable.
    std::optional<bool> canExchange; // absent reads as false
    std::optional<QString> disabledReason;

    // Pairs keys with members only; stock, limitPerUser and canExchange are passed on without
    // being checked against one another.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("id", s.id);
        v("goodsCode", s.goodsCode);
        v("goodsName", s.goodsName);
        v("goodsCategory", s.goodsCategory);
        v("virtualType", s.virtualType);
        v("deliveryType", s.deliveryType);
        v("targetItemId", s.targetItemId);
        v("validityDays", s.validityDays);
        v("priceGold", s.priceGold);
        v("effectValue", s.effectValue);
        v("effectConfig", s.effectConfig);
        v("description", s.description);
        v("badge", s.badge);
        v("iconUrl", s.iconUrl);
        v("stock", s.stock);
        v("limitPerUser", s.limitPerUser);
        v("canExchange", s.canExchange);
        v("disabledReason", s.disabledReason);
    }
};

// Describes a finished request, not a full order: it has no receiver, shipment or date members,
// which only PointsExchangeOrderEntity carries.
class PointsExchangeResultEntity : public JsonRecord<PointsExchangeResultEntity> {
public:
    static constexpr const char* typeName = "PointsExchangeResultEntity";

    std::optional<QString> orderNo;
    // A balance of 0 is a real value and must be shown. Falling back with value_or(0) would turn a
    // missing balance into an empty account on screen, so test for presence instead.
    std::optional<qint64> gold; // the balance after the exchange; absent keeps the shown one
    std::optional<qint64> costGold;
    std::optional<QString> goodsCode;
    std::optional<QString> goodsName;
    std::optional<QString> goodsCategory;
    std::optional<QString> virtualType;
    std::optional<QString> deliveryType;
    std::optional<qint64> effectValue;
    // The same idea goes under the key "status" in PointsExchangeOrderEntity; the two keys are not
    // interchangeable when reading.
    std::optional<qint64> orderStatus;
    std::optional<QString> message;

    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("orderNo", s.orderNo);
        v("gold", s.gold);
        v("costGold", s.costGold);
        v("goodsCode", s.goodsCode);
        v("goodsName", s.goodsName);
        v("goodsCategory", s.goodsCategory);
        v("virtualType", s.virtualType);
        v("deliveryType", s.deliveryType);
        v("effectValue", s.effectValue);
        v("orderStatus", s.orderStatus);
        v("message", s.message);
    }
};

// One type serves shipped and virtual goods alike, so the receiver and shipment members may lack a
// value even in a complete record.
class PointsExchangeOrderEntity : public JsonRecord<PointsExchangeOrderEntity> {
public:
    static constexpr const char* typeName = "PointsExchangeOrderEntity";

    std::optional<QString> orderNo;
    std::optional<QString> goodsName;
    std::optional<QString> goodsCategory;
    std::optional<QString> virtualType;
    std::optional<QString> deliveryType; // "physical": shipped goods with receiver and shipment
    std::optional<qint64> priceGold;
    // An absent status also counts as in progress, as does an unlisted number such as 7. Compare
    // with 3, 4 and 5 explicitly; a range test such as status >= 4 would wrongly take 7 as done.
    std::optional<qint64> status; // 3 failed, 4 and 5 done, anything else in progress
    // Arrives as its own text and is not derived from status, so changing status in place leaves
    // the old wording behind.
    std::optional<QString> statusText;
    std::optional<QString> receiverName;
    std::optional<QString> receiverMobile;
    std::optional<QString> receiverAddress;
    std::optional<QString> logisticsCompany;
    std::optional<QString> logisticsNo;
    std::optional<QString> processRemark;
    std::optional<QString> failReason;
    std::optional<QString> createdAt;
    std::optional<QString> shippedAt;
    std::optional<QString> completedAt;

    // The order has no goodsCode key, unlike the goods and the exchange reply, so an order cannot
    // be matched to its goods by code from this record.
    template <class Self, class V> static void fields(Self& s, const V& v) {
        v("orderNo", s.orderNo);
        v("goodsName", s.goodsName);
        v("goodsCategory", s.goodsCategory);
        v("virtualType", s.virtualType);
        v("deliveryType", s.deliveryType);
        v("priceGold", s.priceGold);
        v("status", s.status);
        v("statusText", s.statusText);
        v("receiverName", s.receiverName);
        v("receiverMobile", s.receiverMobile);
        v("receiverAddress", s.receiverAddress);
        v("logisticsCompany", s.logisticsCompany);
        v("logisticsNo", s.logisticsNo);
        v("processRemark", s.processRemark);
        v("failReason", s.failReason);
        v("createdAt", s.createdAt);
        v("shippedAt", s.shippedAt);
        v("completedAt", s.completedAt);
    }
};
