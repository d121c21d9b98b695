#pragma once
// The start-up promotion: fetches what the server currently runs for desktop clients and, when
// it is displayable and its frequency allows, preloads its picture (at most 5 s) and shows it
// once. The time of the last display is kept under "launchPromotionDisplayed_<id>_<version>",
// so a changed promotion (new updatedAt) counts as never shown. Nothing here is shown to the
// writer on failure.
#include <QDateTime>
#include <QSizeF>
#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

class LaunchPromotionEntity;

class LaunchPromotionUtil {
public:
    static constexpr qint64 preloadTimeoutMs = 5000;

    // Runs in the background; never fails.
    static void showCurrentPromotion(QSizeF windowSize, double devicePixelRatio);
    static QCoro::Task<void> runShowCurrentPromotion(QSizeF windowSize, double devicePixelRatio);

    // id, status "1", an image kind with a picture, an active time window, a fitting client.
    static bool isDisplayable(const LaunchPromotionEntity& promotion, qint64 nowMs);
    // The display frequency against the stored record.
    static bool frequencyAllows(const LaunchPromotionEntity& promotion, qint64 nowMs);
    static QString displayRecordKey(const LaunchPromotionEntity& promotion);
    // ISO date-time; failing that, once more with the first blank as "T".
    static std::optional<QDateTime> parseDateTime(const QString& text);
};
