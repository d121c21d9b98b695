/*
 * Passes named method calls to the handler registered for their channel and returns the answer
 * through a callback. invoke wraps that callback in a HostReply, through which the handler can
 * answer once; a channel without a handler is answered as not implemented. Every answer goes
 * through give, which drops repeats and counts them.
 */
#include "platform/host_channels/host_channel_registry.h"

#include <QtGlobal>

namespace {
HostChannelRegistry*& currentHostRegistry() {
    static HostChannelRegistry* registry = nullptr;
    return registry;
}
}  // namespace

// The state lies behind a shared pointer, so copies of a reply count as the same call.
HostReply::HostReply(std::function<void(const HostAnswer&)> sink, int* repeatCounter)
    : _state(std::make_shared<State>()) {
    _state->sink = std::move(sink);
    _state->repeats = repeatCounter;
}

bool HostReply::give(HostAnswer answer) {
    if (_state->answered) {
        if (_state->repeats) {
            ++*_state->repeats;
        }
        qWarning("host channel: a call was answered twice; the second answer is dropped");
        return false;
    }
    // Set before the sink runs, so that an answer given from inside the sink already counts as a
    // repeat.
    _state->answered = true;
    if (_state->sink) {
        _state->sink(answer);
    }
    return true;
}

bool HostReply::value(const QVariant& v) {
    return give({HostAnswer::Value, v, {}, {}});
}

bool HostReply::error(const QString& code, const QString& message) {
    return give({HostAnswer::Error, {}, code, message});
}

bool HostReply::notImplemented() {
    return give({});
}

bool HostReply::answered() const {
    return _state->answered;
}

void HostChannelRegistry::registerChannel(const QString& channel, HostMethodHandler handler) {
    _handlers.insert(channel, std::move(handler));
}

void HostChannelRegistry::invoke(const QString& channel, const QString& method, const QVariant& arguments,
                                 std::function<void(const HostAnswer&)> done) {
    HostReply reply(std::move(done), &_repeats);
    const auto it = _handlers.constFind(channel);
    if (it == _handlers.constEnd()) {
        reply.notImplemented();
        return;
    }
    (*it)(method, arguments, reply);
}

HostAnswer HostChannelRegistry::callNow(const QString& channel, const QString& method, const QVariant& arguments) {
    HostAnswer out;
    invoke(channel, method, arguments, [&out](const HostAnswer& a) { out = a; });
    return out;
}

HostChannelRegistry* HostChannelRegistry::current() {
    return currentHostRegistry();
}

// Keeps the bare pointer: the registry must outlive its time as the current one, or be replaced
// first.
void HostChannelRegistry::setCurrent(HostChannelRegistry* registry) {
    currentHostRegistry() = registry;
}
