/*
 * Turns what the system says about the network into one connection kind, a label and two signals,
 * a toast when the network is lost and a notice when it returns. The source is picked at
 * construction, in this order: a Qt backend already loaded, NetworkManager's, the kernel's default
 * route, then a backend Qt finds by feature. Changes in the source arrive through reportFromSystem
 * or reportFromRoutes, and both end in _networkStateListener, which compares the new kind with the
 * last one. The chosen source is also read once right after connecting, so the state doesn't wait
 * for a first change.
 */
#include "data/http/network_state_util.h"

#include "platform/network_routes/default_route_watcher.h"
#include "utils/log_util.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkInformation>

namespace {
// Whether NetworkManager holds its name on the system bus. Asked here rather than by loading
// Qt's backends: Qt loads every backend plugin to pick one, and its glib one maps GIO.
bool networkManagerRunning() {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        return false;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"),
                                                      QStringLiteral("NameHasOwner"));
    ask << QStringLiteral("org.freedesktop.NetworkManager");
    // A bus that does not answer within a second must not hold the start.
    const QDBusMessage reply = bus.call(ask, QDBus::Block, 1000);
    // The type is checked first because an error reply, such as the one for a time-out, can carry
    // its message as an argument, and a non-empty text would convert to true.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().constFirst().toBool();
}
} // namespace

NetworkStateUtil& NetworkStateUtil::instance() {
    // Created on first use and not deleted here, so no static destructor touches Qt objects during
    // exit.
    static NetworkStateUtil* watcher = new NetworkStateUtil();
    return *watcher;
}

NetworkStateUtil::NetworkStateUtil() {
    // The first report runs inside the constructor, before anyone can connect to the signals, so
    // it only sets the state.
    attachSystemBackend();
}

void NetworkStateUtil::attachSystemBackend() {
    const auto features = QNetworkInformation::Feature::Reachability;
    // Qt keeps one backend per process; if one is loaded already, it is taken as it is and the
    // routes are not tried.
    QNetworkInformation* info = QNetworkInformation::instance();
    // NetworkManager tells the connection's kind. Without it, the kernel's routes tell whether
    // there is a way out; Qt's own fallback for that loads GIO to watch the same routes.
    if (info == nullptr && networkManagerRunning() && QNetworkInformation::loadBackendByName(u"networkmanager")) {
        info = QNetworkInformation::instance();
    }
    if (info == nullptr) {
        auto* routes = new DefaultRouteWatcher(this);
        if (routes->isValid()) {
            // Set only for a valid watcher; the other methods take null to mean that routes are
            // not the source.
            _routes = routes;
            _hasBackend = true;
            connect(routes, &DefaultRouteWatcher::defaultRouteChanged, this, [this] { reportFromRoutes(); });
            reportFromRoutes();
            return;
        }
        delete routes;
        if (QNetworkInformation::loadBackendByFeatures(features)) {
            info = QNetworkInformation::instance();
        }
    }
    // A backend loaded elsewhere may lack reachability. With no usable source the network is
    // assumed to be there, so no toast claims otherwise.
    if (info == nullptr || !info->supports(features)) {
        _hasBackend = false;
        _networkStateListener({ConnectivityResult::other});
        return;
    }
    _hasBackend = true;
    // One switch of network can fire both signals; a second report of the same kind emits nothing.
    connect(info, &QNetworkInformation::reachabilityChanged, this, [this] { reportFromSystem(); });
    connect(info, &QNetworkInformation::transportMediumChanged, this, [this] { reportFromSystem(); });
    reportFromSystem();
}

void NetworkStateUtil::detachSystemBackend() {
    // Reports that still get called after this return early, since nothing here clears the flag.
    _detached = true;
    if (QNetworkInformation* info = QNetworkInformation::instance()) {
        disconnect(info, nullptr, this, nullptr);
    }
    if (_routes != nullptr) {
        disconnect(_routes, nullptr, this, nullptr);
    }
}

void NetworkStateUtil::reportFromRoutes() {
    if (_detached || _routes == nullptr) {
        return;
    }
    // Routes say nothing of the medium.
    _networkStateListener({_routes->hasDefaultRoute() ? ConnectivityResult::other : ConnectivityResult::none});
}

void NetworkStateUtil::reportFromSystem() {
    QNetworkInformation* info = QNetworkInformation::instance();
    if (_detached || info == nullptr) {
        return;
    }
    using R = QNetworkInformation::Reachability;
    const R reach = info->reachability();
    // Only Disconnected counts as no network; Local and Site go on to the medium just as Online
    // does.
    if (reach == R::Disconnected) {
        _networkStateListener({ConnectivityResult::none});
        return;
    }
    if (reach == R::Unknown) {
        _networkStateListener({ConnectivityResult::other});
        return;
    }
    ConnectivityResult kind = ConnectivityResult::other;
    // The backend was chosen for reachability alone, so it may not know the medium; the kind then
    // stays other.
    if (info->supports(QNetworkInformation::Feature::TransportMedium)) {
        switch (info->transportMedium()) {
        case QNetworkInformation::TransportMedium::Ethernet:
            kind = ConnectivityResult::ethernet;
            break;
        case QNetworkInformation::TransportMedium::WiFi:
            kind = ConnectivityResult::wifi;
            break;
        case QNetworkInformation::TransportMedium::Cellular:
            kind = ConnectivityResult::mobile;
            break;
        case QNetworkInformation::TransportMedium::Bluetooth:
            kind = ConnectivityResult::bluetooth;
            break;
        default:
            kind = ConnectivityResult::other;
            break;
        }
    }
    _networkStateListener({kind});
}

void NetworkStateUtil::_networkStateListener(const QList<ConnectivityResult>& report) {
    const ConnectivityResult kind = report.isEmpty() ? ConnectivityResult::none : report.first();
    const char* label = nullptr;
    const char* line = nullptr;
    switch (kind) {
    case ConnectivityResult::wifi:
        label = "WiFi";
        line = "处于WiFi";
        break;
    case ConnectivityResult::mobile:
        label = "蜂窝移动网络";
        line = "处于手机网络";
        break;
    case ConnectivityResult::ethernet:
        label = "以太网";
        line = "处于以太网连接";
        break;
    case ConnectivityResult::bluetooth:
        label = "蓝牙";
        line = "处于蓝牙连接";
        break;
    case ConnectivityResult::vpn:
        label = "VPN";
        line = "处于VPN连接";
        break;
    case ConnectivityResult::none:
        label = "无网络";
        line = "没有网络";
        break;
    case ConnectivityResult::other:
        break;
    }
    if (label != nullptr) {
        _netLabel = QString::fromUtf8(label);
        LogUtil::d(QString::fromUtf8(line));
    }
    // Only the change to none raises the toast: wifi, none, none shows it once.
    if (kind == ConnectivityResult::none && kind != _lastResult) {
        Q_EMIT toastRequested(QStringLiteral("无网络连接"));
    }
    // Worked out before _lastResult is overwritten: none, wifi, ethernet gives true at wifi only.
    const bool restored = _lastResult == ConnectivityResult::none && kind != ConnectivityResult::none;
    _lastResult = kind;
    if (restored) {
        Q_EMIT connectionRestored();
    }
}
