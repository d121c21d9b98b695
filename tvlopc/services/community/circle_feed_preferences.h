#pragma once
// The community feed's two stored preferences, the sort type and simple cards, with a change
// counter that every view showing a feed listens to (the tab, the search, a member profile),
// so a change made in one of them reaches the others.
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>

class CircleFeedPreferences : public QObject {
    Q_OBJECT
public:
    static constexpr const char* sortTypeKey = "circle_feed_sort_type";
    static constexpr const char* simpleModeKey = "circle_feed_simple_mode";

    // The process-wide counter's owner; versionChanged fires after every stored change.
    static CircleFeedPreferences& instance();
    static int version() { return instance()._version; }

    // "replyTime" and "publishTime" as they are; anything else (absent, other) is "default".
    static QString normalizeSortType(const QString& sortType);
    static QString sortType();
    static bool simpleMode();
    // Store and raise the counter, unless the value is the stored one.
    static QCoro::Task<void> saveSortType(QString sortType);
    static QCoro::Task<void> saveSimpleMode(bool simpleMode);

Q_SIGNALS:
    void versionChanged(int version);

private:
    CircleFeedPreferences() = default;
    void raise();
    int _version = 0;
};
