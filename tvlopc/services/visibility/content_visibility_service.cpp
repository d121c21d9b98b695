/*
 * Keeps the one backend that the header's facades forward to, and gives the answers used while
 * none is installed. instance creates the base class on first need, and install destroys whatever
 * was held, so a reference from instance must not be kept across an install.
 */
#include "services/visibility/content_visibility_service.h"

#include "utils/hive/hive_util.h"
#include "utils/hud_util.h"

#include <stdexcept>

namespace {
std::unique_ptr<ContentVisibilityBackend>& backend() {
    static std::unique_ptr<ContentVisibilityBackend> b;
    return b;
}
const QString kUnavailable = QStringLiteral("内容显隐功能暂不可用");
}  // namespace

ContentVisibilityBackend& ContentVisibilityBackend::instance() {
    if (!backend()) {
        backend() = std::make_unique<ContentVisibilityBackend>();
    }
    return *backend();
}

void ContentVisibilityBackend::install(std::unique_ptr<ContentVisibilityBackend> b) {
    backend() = std::move(b);
}

QCoro::Task<bool> ContentVisibilityBackend::isVisible(QString, QString) {
    // The co_return below makes this a coroutine, so the exception is stored in the task and
    // surfaces when the caller awaits it, not at the call.
    throw std::runtime_error(kUnavailable.toStdString());
    co_return false;
}

bool ContentVisibilityBackend::showHidden(bool memo) {
    // A plain setting per user, whichever backend answers the rest.
    if (!HiveUtil::isInitialized()) {
        // Before the settings store is ready, the answer is the same as the default: hidden items
        // stay hidden.
        return false;
    }
    return HiveUtil().getBool(ContentVisibilityPreferences::key(memo), false);
}

QCoro::Task<bool> ContentVisibilityBackend::setHidden(QString, QStringList, bool) {
    co_await HUDUtil::showToast(kUnavailable);
    co_return false;
}

QCoro::Task<void> ContentVisibilityBackend::toggleDisplay(bool) {
    co_await HUDUtil::showToast(kUnavailable);
}

QCoro::Task<void> ContentVisibilityBackend::retry() {
    co_await HUDUtil::showToast(kUnavailable);
}

bool ContentVisibilityBackend::hasBlockedChanges() {
    return false;
}

QString ContentVisibilityBackend::error() {
    return QString();
}

QCoro::Task<bool> ContentVisibilityBackend::run(bool) {
    co_return true;
}
