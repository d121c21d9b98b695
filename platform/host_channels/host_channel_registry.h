#pragma once
// The host program's native channels: handlers registered by channel name, each call answered
// with a value, an error {code, message} or not-implemented, exactly once.
#include <QHash>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>

struct HostAnswer {
    enum Kind { Value, Error, NotImplemented };
    Kind kind = NotImplemented;
    QVariant value;
    QString code;
    QString message;
};

// The reply handle a handler gets; copies share one answer. A second answer is refused.
class HostReply {
public:
    explicit HostReply(std::function<void(const HostAnswer&)> sink, int* repeatCounter = nullptr);
    bool value(const QVariant& v);
    bool error(const QString& code, const QString& message);
    bool notImplemented();
    bool answered() const;

private:
    bool give(HostAnswer answer);
    struct State {
        std::function<void(const HostAnswer&)> sink;
        int* repeats = nullptr;
        bool answered = false;
    };
    std::shared_ptr<State> _state;
};

using HostMethodHandler = std::function<void(const QString& method, const QVariant& arguments, HostReply reply)>;

class HostChannelRegistry {
public:
    void registerChannel(const QString& channel, HostMethodHandler handler);
    bool hasChannel(const QString& channel) const { return _handlers.contains(channel); }
    // Hands the call to the channel's handler; an unknown channel answers not-implemented.
    void invoke(const QString& channel, const QString& method, const QVariant& arguments,
                std::function<void(const HostAnswer&)> done);
    // For handlers that answer before they return, as the host's own do: the answer, or
    // not-implemented when none came.
    HostAnswer callNow(const QString& channel, const QString& method, const QVariant& arguments = {});
    // Answers refused because the call had been answered already.
    int repeatedAnswers() const { return _repeats; }

    // The registry the host handed the App, or null when the App runs without a host.
    static HostChannelRegistry* current();
    static void setCurrent(HostChannelRegistry* registry);

private:
    QHash<QString, HostMethodHandler> _handlers;
    int _repeats = 0;
};
