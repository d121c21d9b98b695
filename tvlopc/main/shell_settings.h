#pragma once
// The shell's narrow road to the settings store. It forwards to HiveUtil once the store is
// built into the library; until then values live in memory for the process.
#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

class ShellSettings {
public:
    static QCoro::Task<void> init();
    static bool getBool(const QString& key, bool defaultValue = false);
    static qint64 getInt(const QString& key, qint64 defaultValue = 0);
    static QString getString(const QString& key);
    static QStringList getStringList(const QString& key);
    static bool containsKey(const QString& key);
    static QCoro::Task<void> setBool(const QString& key, bool value);
    static QCoro::Task<void> setInt(const QString& key, qint64 value);
    static QCoro::Task<void> setString(const QString& key, const QString& value);
    static QCoro::Task<void> setStringList(const QString& key, const QStringList& value);
    static QCoro::Task<void> remove(const QString& key);
    static void clearForTesting();
};
