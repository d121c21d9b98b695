/*
 * Derives the name, package id, version and build number from QCoreApplication and keeps them in
 * one shared object. The application's identity must be set before init, as later changes are not
 * picked up, and the getters go through checked(), which throws until init has finished.
 */
#include "utils/package_util.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace {
// Shown as the window title when the platform gives no name.
const QString kFallbackAppName = QStringLiteral("Tavlio");
}  // namespace

PackageUtil& PackageUtil::instance() {
    static PackageUtil shared;
    return shared;
}

void PackageUtil::init() {
    if (_initialized) {
        throw std::logic_error("PackageUtil.init called twice");
    }
    const QString name = QCoreApplication::applicationName().trimmed();
    _appName = name.isEmpty() ? kFallbackAppName : name;

    // The domain is reversed and the name lowered and stripped of spaces: domain "a.b" and name
    // "My App" give "b.a.myapp". Without a domain the id is just "myapp".
    QString id = _appName.toLower();
    id.remove(QLatin1Char(' '));
    QStringList domain = QCoreApplication::organizationDomain().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    std::reverse(domain.begin(), domain.end());
    _packageName = domain.isEmpty() ? id : domain.join(QLatin1Char('.')) + QLatin1Char('.') + id;

    const QString version = QCoreApplication::applicationVersion().trimmed();
    // The first plus sign splits the text: "1.4.0+27" gives version "1.4.0" and build number "27".
    // Without one the build number is empty.
    const qsizetype plus = version.indexOf(QLatin1Char('+'));
    _version = plus < 0 ? version : version.left(plus);
    _buildNumber = plus < 0 ? QString() : version.mid(plus + 1);
    _initialized = true;
}

const QString& PackageUtil::checked(const QString& value) const {
    if (!_initialized) {
        throw std::logic_error("PackageUtil read before init");
    }
    return value;
}

const QString& PackageUtil::appName() const { return checked(_appName); }
const QString& PackageUtil::packageName() const { return checked(_packageName); }
const QString& PackageUtil::version() const { return checked(_version); }
const QString& PackageUtil::buildNumber() const { return checked(_buildNumber); }

QString PackageUtil::runningVersion() {
    const PackageUtil& package = instance();
    // Before init this is the raw text, with any "+N" suffix still on it.
    return package.isInitialized() ? package.version() : QCoreApplication::applicationVersion();
}
