/*
 * Shared pieces for lock dialogs: overlay options, the forgotten-password link, the top bar, and
 * the closing sequences that wait for the overlay before running a follow-up. The attempt counter
 * stands apart and destroys the window when it runs out.
 */
#include "widget/lock_dialog_kit.h"

#include "platform/overlay/overlay_manager.h"
#include "platform/router/app_router.h"
#include "utils/app_exit_hook.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"

#include <QPainter>

std::function<void()>& LockDialogKit::forgotPasswordHandler() {
    // One handler for the whole program, returned by reference so that callers can assign it; it
    // starts empty.
    static std::function<void()> handler;
    return handler;
}

OverlayOptions LockDialogKit::overlayOptions() {
    OverlayOptions o;
    o.maskColor = ThemeUtil::pageBgColor();
    o.maskClickCloses = false;
    o.backCloses = false;
    o.alignment = Qt::AlignCenter;
    if (AppRouter* router = AppRouter::current()) {
        if (const AppRoute* route = router->currentRoute()) {
            // Ties the overlay to the page on show; without a router or a current route the owner
            // keeps its default.
            o.owner = route->page;
        }
    }
    return o;
}

QWidget* LockDialogKit::forgotLink(QWidget* parent) {
    auto* link = new MouseHover(parent);
    link->setObjectName(QStringLiteral("forgotPasswordLink"));
    const QString text = QStringLiteral("忘记密码?");
    link->setAccessibleName(text);
    link->setCursor(Qt::PointingHandCursor);
    QFont f = link->font();
    f.setPixelSize(12);
    link->setFont(f);
    link->setFixedSize(QFontMetrics(f).horizontalAdvance(text) + 8, 24);
    link->setPainter([link, text](QPainter& p, const QRect& r, bool) {
        p.setFont(link->font());
        p.setPen(ThemeUtil::placeholderColor());
        p.drawText(r, Qt::AlignCenter, text);
    });
    link->setOnTap([](QWidget*, QPoint) {
        // Looked up at click time, so a handler set after the link was built still takes effect.
        if (const auto& handler = forgotPasswordHandler()) {
            handler();
        } else {
            ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("短信验证暂不可用")));
        }
    });
    return link;
}

QWidget* LockDialogKit::setupTopBar(const QString& title, QWidget* parent) {
    return DialogFrame::topBar(
        title, [] { OverlayManager::instance().close(); }, parent);
}

QCoro::Task<void> LockDialogKit::closeThen(std::function<void()> then) {
    co_await OverlayManager::instance().dismiss();
    if (then) {
        then();
    }
}

QCoro::Task<void> LockDialogKit::storeAndClose(std::function<QCoro::Task<void>()> store,
                                               QPointer<QWidget> dialog, std::function<void()> onSet) {
    QCoro::Task<void> stored = store();
    // If storing throws, the exception leaves here: the dialog stays open, and neither the success
    // toast nor onSet follows.
    co_await stored;
    // The dialog may have gone during the wait, and dismiss() is not told which one to close.
    if (dialog) {
        co_await OverlayManager::instance().dismiss();
    }
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("设置成功")));
    if (onSet) {
        onSet();
    }
}

bool LockAttempts::fail() {
    // Once used up, further calls return false without another toast or window teardown. With 2
    // left, the first failure returns true and the second destroys the window.
    if (_left <= 0) {
        return false;
    }
    --_left;
    ErrorZone::spawn(HUDUtil::showToast(QStringLiteral("验证失败")));
    if (_left > 0) {
        return true;
    }
    ErrorZone::spawn(AppExitHook::destroyWindow());
    return false;
}
