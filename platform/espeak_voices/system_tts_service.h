#pragma once
// The system text-to-speech service as read-aloud's system speaker drives it: one text at a
// time, a voice given by the host's fields, volume and a rate on a 0 … 1 scale, and events that
// tell when speaking started and how it ended. All calls and events are on the UI thread.
#include <QMap>
#include <QObject>
#include <QString>
#include <qcoro/qcorotask.h>
#include <stdexcept>

// The service could not be reached at all (as opposed to refusing a request).
class SystemTtsChannelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SystemTtsService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Accepted or refused; speaking itself is told by the events.
    virtual QCoro::Task<bool> speak(QString text) = 0;
    virtual QCoro::Task<bool> setVoice(QMap<QString, QString> values) = 0;
    virtual QCoro::Task<void> setVolume(double volume) = 0;
    virtual QCoro::Task<void> setSpeechRate(double rate) = 0;
    virtual QCoro::Task<void> stop() = 0;

Q_SIGNALS:
    void started();
    void completed();
    void paused();
    void cancelled();
    void failed(const QString& message);
};
