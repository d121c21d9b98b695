/*
 * Tells the caller whether to reduce motion, as the inverse of the desktop's "animations enabled"
 * value. The GTK settings files are read first, synchronously, then the portal is asked over the
 * session bus. apply may therefore run twice: once inside follow and once later from the event
 * loop, where the portal's answer replaces the file's.
 */
#include "platform/motion/desktop_motion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>

// The first matching line counts, whatever section it stands in. An unknown word gives the same
// empty result as a missing key.
std::optional<bool> DesktopMotion::animationsEnabledInGtkSettings(const QString& text) {
    static const QRegularExpression line(QStringLiteral("^\\s*gtk-enable-animations\\s*=\\s*(\\S+)\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch()) {
        return std::nullopt;
    }
    const QString v = m.captured(1).toLower();
    if (v == QLatin1String("true") || v == QLatin1String("1") || v == QLatin1String("yes")) {
        return true;
    }
    if (v == QLatin1String("false") || v == QLatin1String("0") || v == QLatin1String("no")) {
        return false;
    }
    return std::nullopt;
}

void DesktopMotion::follow(std::function<void(bool reduceMotion)> apply) {
    // A gtk-4.0 file without a usable value does not end the search; gtk-3.0 is then tried.
    for (const char* folder : {"gtk-4.0", "gtk-3.0"}) {
        QFile f(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
                QLatin1String(folder) + QStringLiteral("/settings.ini"));
        if (f.open(QIODevice::ReadOnly)) {
            if (const std::optional<bool> enabled = animationsEnabledInGtkSettings(QString::fromUtf8(f.readAll()))) {
                apply(!*enabled);
                break;
            }
        }
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    m << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m, 2000));
    // apply is captured by value because follow has returned by the time the reply arrives. An
    // error or the 2000 ms timeout leaves the file's answer standing.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, apply] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *watcher;
        if (!reply.isValid()) {
            return;
        }
        QVariant v = reply.value().variant();
        // The portal wraps the value once more.
        if (v.canConvert<QDBusVariant>()) {
            v = v.value<QDBusVariant>().variant();
        }
        // A value of another type is ignored, not converted, so it cannot pass for a setting.
        if (v.typeId() == QMetaType::Bool) {
            apply(!v.toBool());
        }
    });
}
