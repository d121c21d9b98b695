/*
 * Passes a request to lock or release the full screen to whoever can carry it out, and turns a
 * refusal into an exception. Both facade calls prefer the host channel and await it through
 * KioskHostCall; without that channel they await the platform object, whose default throws. Either
 * answer then goes through failUnlessDone().
 */
#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"

#include "platform/host_channels/host_channel_registry.h"

#include <coroutine>
#include <stdexcept>

namespace {
std::unique_ptr<DesktopKioskModePlatform>& kioskPlatform() {
    static std::unique_ptr<DesktopKioskModePlatform> p = std::make_unique<DesktopKioskModePlatform>();
    return p;
}

void failUnlessDone(const QVariant& answer) {
    // Only a bool that is false counts as a refusal; an empty answer or one of another type passes
    // as done.
    if (answer.typeId() == QMetaType::Bool && !answer.toBool()) {
        throw std::runtime_error("锁定全屏正在切换中，请稍后再试");
    }
}
// The host channel's answer, which may come after the call has returned.
class KioskHostCall {
public:
    KioskHostCall(HostChannelRegistry* registry, QString method)
        : _registry(registry), _method(std::move(method)), _state(std::make_shared<State>()) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        _state->handle = handle;
        std::shared_ptr<State> state = _state;
        _registry->invoke(QStringLiteral("desktop_kiosk_mode"), _method, {}, [state](const HostAnswer& answer) {
            state->answer = answer;
            state->done = true;
            // A reply that comes while invoke() is still running must not resume the coroutine
            // from in here. It only sets done, and await_suspend() then returns false, so the
            // coroutine goes straight on to await_resume(). A later reply finds inSuspend false
            // and resumes the coroutine itself.
            if (!state->inSuspend) {
                state->handle.resume();
            }
        });
        _state->inSuspend = false;
        return !_state->done; // answered at once: go on without suspending
    }
    QVariant await_resume() const {
        const HostAnswer& a = _state->answer;
        if (a.kind == HostAnswer::Error) {
            throw std::runtime_error(a.message.toStdString());
        }
        if (a.kind == HostAnswer::NotImplemented) {
            throw std::runtime_error("锁定全屏暂不可用");
        }
        return a.value;
    }

private:
    struct State {
        std::coroutine_handle<> handle;
        HostAnswer answer;
        bool done = false;
        bool inSuspend = true;
    };
    HostChannelRegistry* _registry;
    QString _method;
    std::shared_ptr<State> _state;
};

HostChannelRegistry* kioskHost() {
    HostChannelRegistry* host = HostChannelRegistry::current();
    return host && host->hasChannel(QStringLiteral("desktop_kiosk_mode")) ? host : nullptr;
}
} // namespace

QCoro::Task<QVariant> DesktopKioskModePlatform::enableKioskMode() {
    throw std::runtime_error("锁定全屏暂不可用");
    // Never reached, but it makes this function a coroutine, so the exception is kept in the task
    // and comes out at the caller's co_await instead of at the call.
    co_return QVariant();
}

QCoro::Task<QVariant> DesktopKioskModePlatform::disableKioskMode() {
    throw std::runtime_error("锁定全屏暂不可用");
    co_return QVariant();
}

QCoro::Task<void> DesktopKioskMode::enableKioskMode() {
    if (HostChannelRegistry* host = kioskHost()) {
        KioskHostCall hostCall(host, QStringLiteral("enableKioskMode"));
        const QVariant hostAnswer = co_await hostCall;
        failUnlessDone(hostAnswer);
        co_return;
    }
    QCoro::Task<QVariant> call = kioskPlatform()->enableKioskMode();
    const QVariant answer = co_await call;
    failUnlessDone(answer);
}

QCoro::Task<void> DesktopKioskMode::disableKioskMode() {
    if (HostChannelRegistry* host = kioskHost()) {
        KioskHostCall hostCall(host, QStringLiteral("disableKioskMode"));
        const QVariant hostAnswer = co_await hostCall;
        failUnlessDone(hostAnswer);
        co_return;
    }
    QCoro::Task<QVariant> call = kioskPlatform()->disableKioskMode();
    const QVariant answer = co_await call;
    failUnlessDone(answer);
}

void DesktopKioskMode::setPlatform(std::unique_ptr<DesktopKioskModePlatform> platform_) {
    // A null argument puts the refusing default back, so the facade can use the pointer without a
    // check.
    kioskPlatform() = platform_ ? std::move(platform_) : std::make_unique<DesktopKioskModePlatform>();
}
