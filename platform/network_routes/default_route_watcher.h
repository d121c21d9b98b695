#pragma once
// Whether the machine has a way out: a default route (IPv4 or IPv6) in the kernel's routing
// table, read over rtnetlink and followed as routes come and go. This is what a reachability
// check can tell without a network manager; Qt's own fallback for that case loads GIO, some
// 2.5 MB resident, to watch the same routes.
#include <QByteArray>
#include <QObject>

#include <set>

class QSocketNotifier;

class DefaultRouteWatcher : public QObject {
    Q_OBJECT
public:
    // Opens a route socket in the process's network namespace and reads the table.
    explicit DefaultRouteWatcher(QObject* parent = nullptr);
    // Takes over an open NETLINK_ROUTE socket (tests: one opened in a namespace of their own).
    explicit DefaultRouteWatcher(int routeSocket, QObject* parent = nullptr);
    ~DefaultRouteWatcher() override;

    // False where the kernel gave no route socket or no table (not Linux, a sandbox refusing
    // netlink); nothing is then known.
    bool isValid() const { return _fd >= 0 && _tableRead; }
    bool hasDefaultRoute() const { return _reported; }

Q_SIGNALS:
    void defaultRouteChanged(bool hasDefaultRoute);

private:
    void start(int fd);
    bool requestTable();
    // Reads what the socket holds; waitForTable blocks (bounded) until the table is read.
    void readMessages(bool waitForTable);
    void handle(const char* data, qsizetype length);
    void closeSocket();

    int _fd = -1;
    QSocketNotifier* _notifier = nullptr;
    quint32 _dumpSequence = 0;
    bool _dumping = false;
    bool _tableRead = false;
    bool _reported = false;
    // One key per default route (family, table, metric, gateway, device), so a route deleted
    // while another default stays does not read as offline.
    std::set<QByteArray> _defaults;
};
