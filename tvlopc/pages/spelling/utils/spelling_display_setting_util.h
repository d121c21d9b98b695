#pragma once
// Whether the writing rooms' flying comments and entry notices show, and the notifiers that
// tell the views and the flying-comment manager when anything deciding that may have changed.
#include "event/event_bus.h"

#include <QObject>
#include <qcoro/qcorotask.h>

// A process-wide revision: every saved display setting raises it by one.
class SpellingDisplaySettingChanges : public QObject {
    Q_OBJECT
public:
    int value() const { return _value; }
    void increment();

Q_SIGNALS:
    void changed(int value);

private:
    int _value = 0;
};

class SpellingDisplaySettingUtil {
public:
    static inline const QString danmakuEnabledKey = QStringLiteral("spellingDanmakuEnabled");

    static bool danmakuEnabled();
    // What decides whether flying comments and entry notices show: the stored preference.
    static bool effectiveDanmakuEnabled() { return danmakuEnabled(); }
    // Stores the preference and raises changes(); true once stored.
    static QCoro::Task<bool> setDanmakuEnabled(bool enabled);
    static SpellingDisplaySettingChanges& changes();
};

// Notifies its listeners (changed()) after a display-setting write, an account event or the
// application's return to the foreground, until disposed.
class SpellingDisplaySettingLogic : public QObject {
    Q_OBJECT
public:
    explicit SpellingDisplaySettingLogic(QObject* parent = nullptr);
    ~SpellingDisplaySettingLogic() override;

    void refresh();
    void didChangeAppLifecycleState(Qt::ApplicationState state);
    void dispose();
    bool isDisposed() const { return _disposed; }

Q_SIGNALS:
    void changed();

private:
    std::vector<EventSubscription> _accountSubscription;
    QMetaObject::Connection _changesConnection;
    QMetaObject::Connection _lifecycleConnection;
    bool _disposed = false;
};
