/*
 * Reads and writes the feed preferences through static functions over the key-value store, while
 * the single instance holds nothing but the change counter. A read failure falls back to the
 * default, and a save compares with the current reading, starts the write, raises the counter and
 * then waits.
 */
#include "services/community/circle_feed_preferences.h"

#include "utils/hive/hive_util.h"

CircleFeedPreferences& CircleFeedPreferences::instance() {
    static CircleFeedPreferences preferences;
    return preferences;
}

QString CircleFeedPreferences::normalizeSortType(const QString& sortType) {
    if (sortType == QLatin1String("replyTime") || sortType == QLatin1String("publishTime")) {
        return sortType;
    }
    return QStringLiteral("default");
}

QString CircleFeedPreferences::sortType() {
    try {
        return normalizeSortType(HiveUtil().getString(QString::fromLatin1(sortTypeKey)));
    } catch (const std::exception&) {
        return normalizeSortType(QString()); // a stored value of another type
    }
}

bool CircleFeedPreferences::simpleMode() {
    try {
        return HiveUtil().getBool(QString::fromLatin1(simpleModeKey), false);
    } catch (const std::exception&) {
        return false;
    }
}

void CircleFeedPreferences::raise() {
    ++_version;
    Q_EMIT versionChanged(_version);
}

QCoro::Task<void> CircleFeedPreferences::saveSortType(QString sortType) {
    const QString normalized = normalizeSortType(sortType);
    // Both sides are normalized, so saving an unknown sort type while nothing is stored compares
    // "default" with "default" and neither writes nor notifies.
    if (normalized == CircleFeedPreferences::sortType()) {
        co_return;
    }
    // The store's memory changes at once; listeners read it while the frame is written.
    QCoro::Task<void> writing = HiveUtil().setBool(QString::fromLatin1(sortTypeKey), HiveValue(normalized));
    instance().raise();
    co_await writing;
}

QCoro::Task<void> CircleFeedPreferences::saveSimpleMode(bool simpleMode) {
    if (simpleMode == CircleFeedPreferences::simpleMode()) {
        co_return;
    }
    QCoro::Task<void> writing = HiveUtil().setBool(QString::fromLatin1(simpleModeKey), HiveValue(simpleMode));
    // Listeners hear of the change before the write has finished, so a write that fails later does
    // not take the notification back.
    instance().raise();
    co_await writing;
}
