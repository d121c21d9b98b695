/*
 * Fetches the promotion the server runs for desktop clients and shows its picture if a chain of
 * checks passes. showCurrentPromotion starts the coroutine runShowCurrentPromotion, which tests
 * the reply with isDisplayable and then frequencyAllows. The picture load and a time limit then
 * race on one shared completion signal. Display times live in the Hive store under
 * displayRecordKey: frequencyAllows reads the record, and the coroutine writes it after the
 * display. Failures on this path end in a log line, not in an exception for the caller.
 */
#include "pages/main/launch_promotion_util.h"

#include "data/http/http.h"
#include "entity/app/launch_promotion_entity.h"
#include "platform/clock/clock.h"
#include "platform/clock/completion_signal.h"
#include "utils/error_zone.h"
#include "utils/hive/hive_util.h"
#include "utils/log_util.h"
#include "widget/launch_promotion_dialog.h"

#include <memory>

namespace {
// Shared by the loading coroutine, the timer callback and the waiting coroutine. Shared ownership
// matters because after a timeout the waiter returns while the load may still be running.
struct PromotionPreload {
    std::shared_ptr<CompletionSignal> signal = std::make_shared<CompletionSignal>();
    QImage image;
    bool timedOut = false;
};

// The source is taken by value so that the coroutine frame keeps its own copy while the load is
// suspended. A load error is handed to the signal and rethrown where the waiter awaits it.
QCoro::Task<void> promotionPreload(LaunchPromotionImageSource source, std::shared_ptr<PromotionPreload> state) {
    try {
        QCoro::Task<QImage> loading = source.load();
        QImage image = co_await loading;
        // A picture that arrives after the limit has completed the signal is dropped.
        if (!state->signal->isDone()) {
            state->image = image;
        }
        state->signal->complete();
    } catch (...) {
        state->signal->complete(std::current_exception());
    }
}

// The recorded display time; a value of another type counts as never shown.
qint64 promotionRecordedAt(const QString& key) {
    const HiveValue value = HiveUtil().get(key);
    return value.type() == HiveValue::Type::integer ? value.toInt() : 0;
}
}  // namespace

// Empty text and unreadable text both give nullopt, which isDisplayable treats as outside the time
// window. Text without a UTC offset is read as local time.
std::optional<QDateTime> LaunchPromotionUtil::parseDateTime(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        QString withT = text;
        const qsizetype blank = withT.indexOf(QLatin1Char(' '));
        if (blank >= 0) {
            withT[blank] = QLatin1Char('T');
            parsed = QDateTime::fromString(withT, Qt::ISODateWithMs);
        }
    }
    return parsed.isValid() ? std::optional<QDateTime>(parsed) : std::nullopt;
}

bool LaunchPromotionUtil::isDisplayable(const LaunchPromotionEntity& p, qint64 nowMs) {
    if (!p.id || p.status.value_or(QString()) != QLatin1String("1")) {
        return false;
    }
    // A missing type passes as an image; a type that is present must be exactly "image".
    if (p.promotionType && *p.promotionType != QLatin1String("image")) {
        return false;
    }
    if (p.imageUrl.value_or(QString()).isEmpty()) {
        return false;
    }
    const std::optional<QDateTime> start = parseDateTime(p.startAt.value_or(QString()));
    const std::optional<QDateTime> end = parseDateTime(p.endAt.value_or(QString()));
    // Both ends are required and inclusive: a promotion still counts at the very millisecond of
    // its start or end.
    if (!start || !end || start->toMSecsSinceEpoch() > nowMs || end->toMSecsSinceEpoch() < nowMs) {
        return false;
    }
    const QString clients = p.visibleClients.value_or(QString());
    if (clients.isEmpty()) {
        return true;
    }
    // The value is compared as a whole, so " Desktop " matches after trimming and lower-casing.
    const QString family = clients.trimmed().toLower();
    return family == QLatin1String("all") || family == QLatin1String("desktop");
}

// The version is updatedAt, else createdAt, else "unknown". With id 7, no updatedAt and createdAt
// "v3" the key is "launchPromotionDisplayed_7_v3". Changing this format makes existing records
// unreachable, so promotions would count as not yet shown.
QString LaunchPromotionUtil::displayRecordKey(const LaunchPromotionEntity& p) {
    QString version = p.updatedAt.value_or(QString());
    if (version.isEmpty()) {
        version = p.createdAt.value_or(QString());
    }
    if (version.isEmpty()) {
        version = QStringLiteral("unknown");
    }
    return QStringLiteral("launchPromotionDisplayed_") + QString::number(p.id.value_or(0)) + QLatin1Char('_') + version;
}

// 1 shows at every start, 4 once per record key, 3 after an interval in hours. Other values, and a
// missing one (read as 2), allow one display per local calendar day.
bool LaunchPromotionUtil::frequencyAllows(const LaunchPromotionEntity& p, qint64 nowMs) {
    const qint64 frequency = p.showFrequency.value_or(2);
    if (frequency == 1) {
        return true;
    }
    const qint64 recorded = promotionRecordedAt(displayRecordKey(p));
    if (recorded <= 0) {
        return true;
    }
    if (frequency == 4) {
        return false;
    }
    if (frequency == 3) {
        // A missing, zero or negative interval becomes 24 hours. With 6 hours, 6 * 3600 * 1000 =
        // 21,600,000 ms must have passed.
        const qint64 hours = p.showIntervalHours.value_or(0) > 0 ? *p.showIntervalHours : 24;
        return nowMs - recorded >= hours * 3600 * 1000;
    }
    // Calendar dates are compared, not elapsed time: shown at 23:50, it may show again at 00:10.
    return QDateTime::fromMSecsSinceEpoch(recorded).date() != QDateTime::fromMSecsSinceEpoch(nowMs).date();
}

void LaunchPromotionUtil::showCurrentPromotion(QSizeF windowSize, double devicePixelRatio) {
    [[maybe_unused]] QCoro::Task<void> running = runShowCurrentPromotion(windowSize, devicePixelRatio);
}

QCoro::Task<void> LaunchPromotionUtil::runShowCurrentPromotion(QSizeF windowSize, double devicePixelRatio) {
    try {
        HttpRequestArgs args;
        args.queryParameters = Json{{"clientFamily", "desktop"}};
        const API& api = API::getCurrentLaunchPromotion();
        QCoro::Task<ResponseEntity> exchange = Http::request(api, std::move(args));
        const ResponseEntity response = co_await exchange;
        if (response.status != 200 || !response.data.is_object()) {
            co_return;
        }
        const LaunchPromotionEntity promotion = LaunchPromotionEntity::fromJson(response.data);
        const qint64 now = Clock::instance().nowMs();
        if (!isDisplayable(promotion, now) || !frequencyAllows(promotion, now)) {
            co_return;
        }
        const LaunchPromotionImageSource source =
            LaunchPromotionDialog::createImageProvider(promotion.imageUrl.value_or(QString()), windowSize, devicePixelRatio);
        auto preload = std::make_shared<PromotionPreload>();
        [[maybe_unused]] QCoro::Task<void> loading = promotionPreload(source, preload);
        const std::unique_ptr<ClockTimer> limit = Clock::instance().singleShot(preloadTimeoutMs, [preload] {
            // The flag must be set before the signal completes, since afterwards isDone could no
            // longer tell a timeout from a finished load.
            preload->timedOut = !preload->signal->isDone();
            preload->signal->complete();
        });
        try {
            CompletionSignal::Awaiter waiting = CompletionSignal::wait(preload->signal);
            co_await waiting;
        } catch (...) {
            LogUtil::w(QStringLiteral("启动推广图片预加载失败，跳过展示：") + ErrorZone::describe(std::current_exception()));
            co_return;
        }
        // A timeout completes the signal without an error, so the flag is what separates it from a
        // loaded picture.
        if (preload->timedOut) {
            LogUtil::w(QStringLiteral("启动推广图片预加载超时，跳过展示"));
            co_return;
        }
        LaunchPromotionDialog(promotion, preload->image, windowSize).show();
        // Frequency 1 returns before reading a record, so none is written. The clock is read again
        // because the preload may have taken seconds since the first reading.
        if (promotion.showFrequency.value_or(2) != 1) {
            QCoro::Task<void> stored = HiveUtil().setInt(displayRecordKey(promotion), Clock::instance().nowMs());
            co_await stored;
        }
    } catch (...) {
        LogUtil::w(QStringLiteral("启动推广展示失败：") + ErrorZone::describe(std::current_exception()));
    }
}
