/*
 * Reads and writes the stored switch for flying comments and passes on the moments at which it
 * should be read again. setDanmakuEnabled() stores the value and raises the shared revision; each
 * SpellingDisplaySettingLogic listens to that revision, to account events and to the application
 * state, and turns them all into its own changed(). The signal carries no value, so listeners
 * query the setting themselves.
 */
#include "pages/spelling/utils/spelling_display_setting_util.h"

#include "event/events.h"
#include "utils/hive/hive_util.h"

#include <QGuiApplication>

void SpellingDisplaySettingChanges::increment() {
    ++_value;
    Q_EMIT changed(_value);
}

bool SpellingDisplaySettingUtil::danmakuEnabled() {
    // Before the storage is ready the answer is the same as for a preference that was not set.
    if (!HiveUtil::isInitialized()) {
        return true;
    }
    return HiveUtil().getBool(danmakuEnabledKey, true);
}

QCoro::Task<bool> SpellingDisplaySettingUtil::setDanmakuEnabled(bool enabled) {
    const QString key = danmakuEnabledKey;
    QCoro::Task<void> write = HiveUtil().setBool(key, enabled);
    co_await write;
    // Raised only after the write has finished, so a listener that reads danmakuEnabled() in
    // response gets the new value.
    changes().increment();
    co_return true;
}

SpellingDisplaySettingChanges& SpellingDisplaySettingUtil::changes() {
    // Created on first use and not deleted, so it stays valid for objects destroyed at process
    // exit.
    static SpellingDisplaySettingChanges* revision = new SpellingDisplaySettingChanges;
    return *revision;
}

SpellingDisplaySettingLogic::SpellingDisplaySettingLogic(QObject* parent) : QObject(parent) {
    // The pointer argument only carries the event type to the template; it is null and not read.
    auto refreshOn = [this]<class E>(E*) {
        _accountSubscription.push_back(eventBus().on<E>([this](const E&) { refresh(); }));
    };
    refreshOn(static_cast<AccountSessionChangedEvent*>(nullptr));
    refreshOn(static_cast<LogoutSuccessEvent*>(nullptr));
    refreshOn(static_cast<LoginSuccessEvent*>(nullptr));
    refreshOn(static_cast<AccountSessionReadyEvent*>(nullptr));
    refreshOn(static_cast<TokenInvalidEvent*>(nullptr));
    refreshOn(static_cast<UserInfoUpdatedEvent*>(nullptr));
    _changesConnection = connect(&SpellingDisplaySettingUtil::changes(),
                                 &SpellingDisplaySettingChanges::changed, this, [this] { refresh(); });
    _lifecycleConnection = connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
                                   [this](Qt::ApplicationState state) { didChangeAppLifecycleState(state); });
}

SpellingDisplaySettingLogic::~SpellingDisplaySettingLogic() {
    dispose();
}

void SpellingDisplaySettingLogic::refresh() {
    if (!_disposed) {
        Q_EMIT changed();
    }
}

void SpellingDisplaySettingLogic::didChangeAppLifecycleState(Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) {
        refresh();
    }
}

void SpellingDisplaySettingLogic::dispose() {
    if (_disposed) {
        return;
    }
    _disposed = true;
    _accountSubscription.clear();
    disconnect(_changesConnection);
    disconnect(_lifecycleConnection);
}
