/*
 * Holds the points mall's balance, goods, tasks and selections, and runs the home load and the
 * exchange against the server. loadHome replaces the lists from one reply and then corrects the
 * selected filter; exchangeGoods sends one purchase, refreshes the account and calls loadHome
 * again. State changes are announced through notify, and the static helpers derive filters, texts
 * and button states from the records passed in. Both coroutines hold a shared pointer to the
 * object, so it must be owned by one, as create arranges.
 */
#include "services/points/points_mall_logic.h"

#include "data/account/account.h"
#include "data/http/http.h"
#include "event/event_bus.h"
#include "event/events.h"
#include "services/navigation/app_jump_util.h"
#include "utils/hud_util.h"
#include "utils/id_util.h"
#include "utils/log_util.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace {
const QString pmlAll = QStringLiteral("all");
const QString pmlPhysical = QStringLiteral("physical");

// Zero without a signed-in user or a known amount.
qint64 pmlAccountGold() {
    const std::optional<UserEntity>& user = Account::instance().user();
    return user ? user->gold.value_or(0) : 0;
}

QString pmlText(const std::optional<QString>& s) {
    return s.value_or(QString());
}
} // namespace

// The constructor is private and shared_from_this needs an owning shared_ptr, so this is the way
// to get an instance. The account's gold serves as the balance until the first load answers.
std::shared_ptr<PointsMallLogic> PointsMallLogic::create() {
    std::shared_ptr<PointsMallLogic> logic(new PointsMallLogic());
    logic->balance = pmlAccountGold();
    return logic;
}

void PointsMallLogic::notify() {
    if (shown)
        Q_EMIT changed();
}

// The key is stored unchecked; the next successful load replaces it if the goods no longer offer
// it.
void PointsMallLogic::selectExchangeFilter(const QString& key) {
    selectedFilter = key;
    notify();
}

void PointsMallLogic::selectTab(int tab) {
    selectedTab = tab == 1 ? 1 : 0;
    notify();
}

QCoro::Task<void> PointsMallLogic::loadHome(bool showErrorToast) {
    // Keeps the object alive while the request waits; otherwise the members used after the
    // co_await could already be destroyed.
    std::shared_ptr<PointsMallLogic> keep = shared_from_this();
    // Each load takes the next number and compares it once its reply is in. With loads 1 and 2
    // under way, reply 1 finds the counter at 2 and leaves without touching anything, loading
    // included, which load 2 clears.
    const quint64 generation = ++_homeGeneration;
    loading = true;
    notify();
    HttpRequestArgs args;
    args.queryParameters = Json{{"clientFamily", "desktop"}};
    QCoro::Task<ResponseEntity> requesting = Http::request(API::getPointsMallHome(), args);
    const ResponseEntity reply = co_await std::move(requesting);
    if (generation != _homeGeneration)
        co_return; // a newer load owns the state
    loading = false;
    // A failed reply, or one whose data is not an object, leaves balance, lists and filter as they
    // were.
    if (reply.isSuccess() && reply.data.is_object()) {
        const Json& data = reply.data;
        const std::optional<qint64> gold = data.contains("gold") ? toInt(data["gold"]) : std::nullopt;
        // A missing or unreadable amount falls back to the account's gold, so callers that want a
        // current fallback must refresh the account before loading.
        balance = gold ? *gold : pmlAccountGold();
        QList<PointsGoodsEntity> goods;
        if (data.contains("goodsList") && data["goodsList"].is_array()) {
            for (const Json& item : data["goodsList"]) {
                if (item.is_object())
                    goods << PointsGoodsEntity::fromJson(item);
            }
        }
        goodsList = goods;
        // Must follow the assignment of goodsList, because the filters come from the new goods. If
        // "badge" was selected and the new list has no badge, the selection becomes "all".
        selectedFilter = syncedFilter(selectedFilter, availableExchangeFilters(goodsList));
        QList<TaskEntity> daily, once;
        if (data.contains("taskList") && data["taskList"].is_array()) {
            for (const Json& item : data["taskList"]) {
                if (!item.is_object())
                    continue;
                // Tasks of a type other than "1" or "2" appear in neither list.
                const TaskEntity task = TaskEntity::fromJson(item);
                if (task.taskType == QStringLiteral("1"))
                    daily << task;
                else if (task.taskType == QStringLiteral("2"))
                    once << task;
            }
        }
        dailyTasks = daily;
        oneTimeTasks = once;
    } else if (!reply.isSuccess() && showErrorToast) {
        HUDUtil::showToast(reply.message);
    }
    notify();
}

// The body with an empty request number serves as the key, so it depends on the goods code and the
// trimmed receiver fields alone. A trailing space in the address keeps the key; another remark
// makes a new one.
QString PointsMallLogic::requestKey(const PointsGoodsEntity& goods,
                                    const std::optional<PointsReceiverInfo>& receiverInfo) {
    return JsonUtil::dumpQ(exchangeBody(goods, QString(), receiverInfo));
}

QString PointsMallLogic::requestNoFor(const PointsGoodsEntity& goods,
                                      const std::optional<PointsReceiverInfo>& receiverInfo) {
    const QString key = requestKey(goods, receiverInfo);
    auto it = _uncertainRequestNos.constFind(key);
    if (it != _uncertainRequestNos.constEnd())
        return *it;
    const QString fresh = IDUtil::getId();
    // Stored before anything is sent, so the number is still there when the reply gets lost.
    // exchangeGoods removes it once the server has answered.
    _uncertainRequestNos.insert(key, fresh);
    return fresh;
}

Json PointsMallLogic::exchangeBody(const PointsGoodsEntity& goods, const QString& requestNo,
                                   const std::optional<PointsReceiverInfo>& receiverInfo) {
    Json body = Json::object();
    // A missing code is sent as an explicit null, whereas the receiver keys are left out entirely
    // when no receiver is given.
    body["goodsCode"] = goods.goodsCode ? Json(JsonUtil::s(*goods.goodsCode)) : Json(nullptr);
    body["requestNo"] = JsonUtil::s(requestNo);
    body["clientFamily"] = "desktop";
    if (receiverInfo) {
        body["receiverName"] = JsonUtil::s(receiverInfo->receiverName.trimmed());
        body["receiverMobile"] = JsonUtil::s(receiverInfo->receiverMobile.trimmed());
        body["receiverAddress"] = JsonUtil::s(receiverInfo->receiverAddress.trimmed());
        body["receiverRemark"] = JsonUtil::s(receiverInfo->receiverRemark.trimmed());
    }
    return body;
}

QCoro::Task<void> PointsMallLogic::exchangeGoods(PointsGoodsEntity goods,
                                                 std::optional<PointsReceiverInfo> receiverInfo) {
    // No suspension lies between this check and the assignment of exchangingGoodsCode, so a second
    // click cannot slip in and send another request.
    if (exchangeUnderWay())
        co_return;
    std::shared_ptr<PointsMallLogic> keep = shared_from_this();
    // A missing code is stored as an empty string, not as nullopt, so that exchangeUnderWay still
    // reports the exchange.
    exchangingGoodsCode = goods.goodsCode.value_or(QString());
    notify();
    HUDLoadingArgs loadingArgs;
    loadingArgs.msg = QStringLiteral("兑换处理中");
    HUDUtil::showLoading(loadingArgs);
    const QString key = requestKey(goods, receiverInfo);
    try {
        HttpRequestArgs args;
        args.data = exchangeBody(goods, requestNoFor(goods, receiverInfo), receiverInfo);
        QCoro::Task<ResponseEntity> requesting = Http::request(API::exchangePointsGoods(), args);
        const ResponseEntity reply = co_await std::move(requesting);
        // Only a reply the server gave settles the attempt; after a time-out or a dropped
        // reply the same number goes out again.
        if (reply.failureKind == HttpFailureKind::none)
            _uncertainRequestNos.remove(key);
        if (reply.isSuccess()) {
            // The number has already been removed here, since the server did answer; the exception
            // goes to the handler below.
            if (!reply.data.is_object())
                throw std::runtime_error("exchange reply data is not an object");
            const PointsExchangeResultEntity result = PointsExchangeResultEntity::fromJson(reply.data);
            if (result.gold)
                balance = *result.gold;
            // The account is refreshed before both the event and the reload: listeners of the
            // event then read the account after its update, and loadHome may fall back to its
            // gold.
            QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
            co_await std::move(updating);
            eventBus().fire(UserInfoUpdatedEvent{});
            QCoro::Task<void> reloading = loadHome(false);
            co_await std::move(reloading);
            const QString message = exchangeResultMessage(goods, result);
            QCoro::Task<void> toasting = HUDUtil::showToast(message);
            // Waiting for the toast's task puts the opening of the exchange records after it.
            co_await std::move(toasting);
            if (isPhysicalGoods(goods) && onPhysicalExchanged)
                onPhysicalExchanged();
        } else {
            // A refusal by the server has dropped its number above, so the next attempt gets a new
            // one; after a transport failure the number is kept and goes out again.
            HUDUtil::showToast(reply.message);
            if (reply.failureKind != HttpFailureKind::none) {
                // No answer came: the server may have taken the points all the same, so the
                // balance and the account are read again, as after an exchange.
                QCoro::Task<std::optional<QString>> updating = Account::instance().updateUserInfo();
                co_await std::move(updating);
                eventBus().fire(UserInfoUpdatedEvent{});
                QCoro::Task<void> reloading = loadHome(false);
                co_await std::move(reloading);
            }
        }
    } catch (const std::exception& e) {
        // Catching here lets control reach the reset below. If exchangingGoodsCode stayed set,
        // later exchanges in this mall would be ignored and their buttons stay disabled.
        LogUtil::e(QStringLiteral("Exchange points goods failed: ") + QString::fromUtf8(e.what()) +
                       QStringLiteral("\n"),
                   QStringLiteral("PointsMallLogic::exchangeGoods"));
        HUDUtil::showToast(QStringLiteral("兑换失败，请稍后再试"));
    }
    exchangingGoodsCode.reset();
    notify();
}

// Either field is enough to make goods physical; anything else, including goods with both fields
// absent, counts as virtual.
QString PointsMallLogic::goodsCategory(const PointsGoodsEntity& goods) {
    return goods.goodsCategory == pmlPhysical || goods.deliveryType == pmlPhysical
               ? pmlPhysical
               : QStringLiteral("virtual");
}

bool PointsMallLogic::isPhysicalGoods(const PointsGoodsEntity& goods) {
    return goodsCategory(goods) == pmlPhysical;
}

QString PointsMallLogic::goodsVirtualType(const PointsGoodsEntity& goods) {
    return pmlText(goods.virtualType);
}

QString PointsMallLogic::goodsDescription(const PointsGoodsEntity& goods) {
    const QString description = pmlText(goods.description).trimmed();
    if (!description.isEmpty())
        return description;
    if (isPhysicalGoods(goods))
        return QStringLiteral("兑换后由客服处理，可在兑换记录跟踪状态");
    if (goods.deliveryType == QStringLiteral("decoration"))
        return QStringLiteral("兑换后可在我的装饰中佩戴使用");
    return pmlText(goods.virtualType);
}

// The order is "all", the fixed types, other types as first met, then physical. Goods of types
// badge, title, physical and avatar_frame give all, avatar_frame, badge, title, physical. Virtual
// goods without a type add no filter and are found under "all" only.
QStringList PointsMallLogic::availableExchangeFilters(const QList<PointsGoodsEntity>& goods) {
    if (goods.isEmpty())
        return {};
    QStringList keys{pmlAll};
    QStringList virtualTypes;
    bool physical = false;
    for (const PointsGoodsEntity& g : goods) {
        if (isPhysicalGoods(g)) {
            physical = true;
            // A physical item's virtualType is ignored, matching filteredGoodsList, which would
            // not list it under that type.
            continue;
        }
        const QString type = goodsVirtualType(g);
        if (!type.isEmpty() && !virtualTypes.contains(type))
            virtualTypes << type;
    }
    const QStringList fixed{QStringLiteral("avatar_frame"), QStringLiteral("badge"),
                            QStringLiteral("danmaku_bubble")};
    for (const QString& f : fixed) {
        if (virtualTypes.contains(f))
            keys << f;
    }
    for (const QString& t : virtualTypes) {
        if (!fixed.contains(t))
            keys << t;
    }
    if (physical)
        keys << pmlPhysical;
    return keys;
}

QString PointsMallLogic::exchangeFilterName(const QString& key) {
    if (key == pmlAll)
        return QStringLiteral("全部");
    if (key == pmlPhysical)
        return QStringLiteral("实体物品");
    if (key == QLatin1String("avatar_frame"))
        return QStringLiteral("头像框");
    if (key == QLatin1String("badge"))
        return QStringLiteral("徽章");
    if (key == QLatin1String("danmaku_bubble"))
        return QStringLiteral("弹幕气泡");
    // A type without a name here is shown by its raw key.
    return key;
}

QList<PointsGoodsEntity> PointsMallLogic::filteredGoodsList(const QList<PointsGoodsEntity>& goods,
                                                            const QString& key) {
    if (key == pmlAll)
        return goods;
    QList<PointsGoodsEntity> out;
    for (const PointsGoodsEntity& g : goods) {
        const bool physical = isPhysicalGoods(g);
        if (key == pmlPhysical ? physical : (!physical && goodsVirtualType(g) == key))
            out << g;
    }
    return out;
}

QString PointsMallLogic::syncedFilter(const QString& selected, const QStringList& keys) {
    // With no goods there are no keys, and the selection is kept for a later load that may offer
    // it again.
    if (keys.isEmpty() || keys.contains(selected))
        return selected;
    return keys.contains(pmlAll) ? pmlAll : keys.first();
}

bool PointsMallLogic::isTaskCompleted(const TaskEntity& task) {
    return task.currentCount == task.count;
}

bool PointsMallLogic::taskHasRedDot(const TaskEntity& task) {
    return task.redDotRemind == true && !isTaskCompleted(task);
}

bool PointsMallLogic::isTaskJumpable(const TaskEntity& task) {
    return !isTaskCompleted(task) && AppJumpUtil::hasTaskJump(task);
}

QString PointsMallLogic::taskSubtitle(const TaskEntity& task) {
    // The target is at least 1, which also avoids a zero total, and progress is held within it.
    // Count 5, current count 7 and reward 10 read "今日进度 5/5 · 每次 +10积分"; an absent count gives 1
    // and the shorter text below.
    const qint64 target = std::clamp<qint64>(task.count.value_or(1), 1, 999999);
    const qint64 progress = std::clamp<qint64>(task.currentCount.value_or(0), 0, target);
    const qint64 reward = task.awardGold.value_or(0);
    if (target > 1) {
        return QStringLiteral("今日进度 %1/%2 · 每次 +%3积分").arg(progress).arg(target).arg(reward);
    }
    return (isTaskCompleted(task) ? QStringLiteral("已获得") : QStringLiteral("可获得")) +
           QString::number(reward) + QStringLiteral("积分");
}

bool PointsMallLogic::hasTaskRedDot() const {
    return std::any_of(dailyTasks.begin(), dailyTasks.end(), taskHasRedDot) ||
           std::any_of(oneTimeTasks.begin(), oneTimeTasks.end(), taskHasRedDot);
}

std::optional<qint64> PointsMallLogic::toInt(const Json& value) {
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d))
            return std::nullopt;
        // Truncation goes toward zero: 12.9 gives 12 and -12.9 gives -12.
        return static_cast<qint64>(std::trunc(d));
    }
    if (value.is_null())
        return std::nullopt;
    QString text;
    if (value.is_string())
        text = JsonUtil::q(value.get<std::string>());
    else if (value.is_boolean())
        text = value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    else
        return std::nullopt;
    bool ok = false;
    // The whole trimmed text must be a decimal integer: " 42 " gives 42, while "4.5", an empty
    // text and the "true" or "false" of a boolean give none.
    const qint64 n = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString PointsMallLogic::exchangeResultMessage(const PointsGoodsEntity& goods,
                                               const PointsExchangeResultEntity& result) {
    // The server's own message wins. Otherwise physical goods get the notice about handling, and
    // virtual goods a text with the name from the result, then from the goods, then a general
    // word.
    const QString message = pmlText(result.message);
    if (!message.isEmpty())
        return message;
    if (isPhysicalGoods(goods) || result.deliveryType == pmlPhysical)
        return QStringLiteral("兑换已提交，客服将尽快处理");
    QString name = pmlText(result.goodsName);
    if (name.isEmpty())
        name = pmlText(goods.goodsName);
    if (name.isEmpty())
        name = QStringLiteral("该道具");
    if (result.deliveryType == QStringLiteral("decoration") ||
        goods.deliveryType == QStringLiteral("decoration")) {
        return QStringLiteral("已获得") + name + QStringLiteral("，可在我的装饰中佩戴使用");
    }
    return QStringLiteral("已获得") + name;
}

QString PointsMallLogic::exchangeButtonText(const PointsGoodsEntity& goods) const {
    // Both codes must be present to match, so goods without a code never show the processing text.
    if (exchangingGoodsCode && goods.goodsCode && *exchangingGoodsCode == *goods.goodsCode)
        return QStringLiteral("处理中");
    // An absent canExchange counts as not exchangeable.
    if (goods.canExchange == true)
        return QStringLiteral("兑换");
    const QString reason = pmlText(goods.disabledReason);
    return reason.isEmpty() ? QStringLiteral("不可兑") : reason;
}

bool PointsMallLogic::exchangeButtonEnabled(const PointsGoodsEntity& goods) const {
    // One running exchange disables the buttons of all goods, though only the matching card shows
    // the processing text.
    return goods.canExchange == true && !exchangeUnderWay();
}

std::optional<PointsGoodsEntity> PointsMallLogic::findGoods(const std::optional<QString>& goodsCode) const {
    for (const PointsGoodsEntity& g : goodsList) {
        // Returns a copy, which stays usable when a reload replaces goodsList.
        if (g.goodsCode == goodsCode)
            return g;
    }
    return std::nullopt;
}
