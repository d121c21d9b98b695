#pragma once
// The thread of a test peer: its TCP server lives there, listening on 127.0.0.1, so that the
// test's event loop and the peer never wait on each other.
#include <QHostAddress>
#include <QMetaObject>
#include <QString>
#include <QTcpServer>
#include <QThread>
#include <functional>
#include <memory>

namespace tvlo::test {

// Starts the thread, moves the server there and starts listening; returns the port.
inline quint16 startPeerThread(QThread& thread, const QString& name, QTcpServer* server) {
    thread.setObjectName(name);
    thread.start();
    server->moveToThread(&thread);
    quint16 port = 0;
    QMetaObject::invokeMethod(
        server,
        [server, &port] {
            server->listen(QHostAddress::LocalHost, 0);
            port = server->serverPort();
        },
        Qt::BlockingQueuedConnection);
    return port;
}

// Runs `beforeDelete` and deletes the server on its thread, then ends the thread.
inline void stopPeerThread(QThread& thread, QTcpServer* server,
                           const std::function<void()>& beforeDelete = {}) {
    QMetaObject::invokeMethod(
        server,
        [server, &beforeDelete] {
            if (beforeDelete) {
                beforeDelete();
            }
            delete server;
        },
        Qt::BlockingQueuedConnection);
    thread.quit();
    thread.wait();
}

} // namespace tvlo::test
