#pragma once
// The process-wide watcher of the network connection: the last connection kind the system
// reported and its Chinese label (sent as "X-DEVICE-NET"). While it reports no connection the
// request road turns every transport failure into status 600 "无网络连接".
//
// Reports come from NetworkManager through Qt's backend, else from the kernel's default routes,
// else from another Qt backend. A machine without any (not Linux, a sandbox) is taken as
// connected with an unknown kind, so that a failure there is told as what it is and not as
// "无网络连接".
#include <QList>
#include <QObject>
#include <QString>

class DefaultRouteWatcher;

enum class ConnectivityResult { wifi, mobile, ethernet, bluetooth, vpn, none, other };

class NetworkStateUtil : public QObject {
    Q_OBJECT
public:
    static NetworkStateUtil& instance();

    ConnectivityResult lastResult() const { return _lastResult; }
    QString netLabel() const { return _netLabel; }
    bool hasSystemBackend() const { return _hasBackend; }

    // Handles one report (several kinds at once are possible; the first counts, an empty
    // report is none). The system backend calls it; tests call it to set the state.
    void _networkStateListener(const QList<ConnectivityResult>& report);
    // Stops listening to the system backend, so that only _networkStateListener moves the
    // state (tests).
    void detachSystemBackend();

Q_SIGNALS:
    // The connection was lost: the shell shows this text as a toast.
    void toastRequested(const QString& text);
    // The connection came back: the content-visibility sync starts (not awaited).
    void connectionRestored();

private:
    NetworkStateUtil();
    void attachSystemBackend();
    void reportFromSystem();
    void reportFromRoutes();

    ConnectivityResult _lastResult = ConnectivityResult::none;
    QString _netLabel = QStringLiteral("无网络");
    bool _hasBackend = false;
    DefaultRouteWatcher* _routes = nullptr;
    bool _detached = false;
};
