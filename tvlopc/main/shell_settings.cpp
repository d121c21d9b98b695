/*
 * Holds the settings as QVariant values in one map shared by the whole process. Setters write to
 * it directly, and the typed getters read through value(), so a key has one value whatever type it
 * was stored with.
 */
#include "main/shell_settings.h"

#include <QVariant>
#include <map>

namespace {
std::map<QString, QVariant>& store() {
    static std::map<QString, QVariant> s;
    return s;
}
QVariant value(const QString& key) {
    auto it = store().find(key);
    // An invalid QVariant stands for a missing key, so a stored false or 0 is not mistaken for
    // absence.
    return it == store().end() ? QVariant() : it->second;
}
}  // namespace

QCoro::Task<void> ShellSettings::init() {
    co_return;
}
bool ShellSettings::getBool(const QString& key, bool defaultValue) {
    QVariant v = value(key);
    // The default serves a missing key alone; a stored value of another type is converted, so an
    // integer 5 reads as true.
    return v.isValid() ? v.toBool() : defaultValue;
}
qint64 ShellSettings::getInt(const QString& key, qint64 defaultValue) {
    QVariant v = value(key);
    return v.isValid() ? v.toLongLong() : defaultValue;
}
QString ShellSettings::getString(const QString& key) {
    return value(key).toString();
}
QStringList ShellSettings::getStringList(const QString& key) {
    return value(key).toStringList();
}
bool ShellSettings::containsKey(const QString& key) {
    return store().count(key) > 0;
}
QCoro::Task<void> ShellSettings::setBool(const QString& key, bool v) {
    store()[key] = v;
    co_return;
}
QCoro::Task<void> ShellSettings::setInt(const QString& key, qint64 v) {
    store()[key] = v;
    co_return;
}
QCoro::Task<void> ShellSettings::setString(const QString& key, const QString& v) {
    store()[key] = v;
    co_return;
}
QCoro::Task<void> ShellSettings::setStringList(const QString& key, const QStringList& v) {
    store()[key] = v;
    co_return;
}
QCoro::Task<void> ShellSettings::remove(const QString& key) {
    store().erase(key);
    co_return;
}
void ShellSettings::clearForTesting() {
    store().clear();
}
