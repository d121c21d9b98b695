#include "platform/desktop_kiosk_mode/desktop_kiosk_mode.h"

#include <stdexcept>

namespace {
std::unique_ptr<DesktopKioskModePlatform>& kioskPlatform() {
    static std::unique_ptr<DesktopKioskModePlatform> p = std::make_unique<DesktopKioskModePlatform>();
    return p;
}

void failUnlessDone(const QVariant& answer) {
    if (answer.typeId() == QMetaType::Bool && !answer.toBool()) {
        throw std::runtime_error("锁定全屏正在切换中，请稍后再试");
    }
}
} // namespace

QCoro::Task<QVariant> DesktopKioskModePlatform::enableKioskMode() {
    throw std::runtime_error("锁定全屏暂不可用");
    co_return QVariant();
}

QCoro::Task<QVariant> DesktopKioskModePlatform::disableKioskMode() {
    throw std::runtime_error("锁定全屏暂不可用");
    co_return QVariant();
}

QCoro::Task<void> DesktopKioskMode::enableKioskMode() {
    QCoro::Task<QVariant> call = kioskPlatform()->enableKioskMode();
    const QVariant answer = co_await call;
    failUnlessDone(answer);
}

QCoro::Task<void> DesktopKioskMode::disableKioskMode() {
    QCoro::Task<QVariant> call = kioskPlatform()->disableKioskMode();
    const QVariant answer = co_await call;
    failUnlessDone(answer);
}

void DesktopKioskMode::setPlatform(std::unique_ptr<DesktopKioskModePlatform> platform_) {
    kioskPlatform() = platform_ ? std::move(platform_) : std::make_unique<DesktopKioskModePlatform>();
}
