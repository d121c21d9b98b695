/*
 * Builds the card for the drawn pattern and decides what happens to each pattern the view reports.
 * onFinished hands it to verify or setUp according to verificationMode, and _busy stays set until
 * that coroutine ends, so one pattern is handled at a time. Verification counts failures in
 * _attempts, while set-up holds the first drawing in _first and goes on to store the pattern once
 * a later one matches it. The card may be destroyed during a co_await, so code that touches
 * members after one first looks at a QPointer to itself.
 */
#include "widget/gesture_password_dialog.h"

#include "gesture_recognition_v2/gesture_view.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/app_lock_util.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/dialog_frame.h"
#include "widget/lock_dialog_kit.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace {
class GesturePasswordContent : public DialogCard {
public:
    explicit GesturePasswordContent(GesturePasswordDialog dialog)
        : DialogCard(420), _dialog(std::move(dialog)) {
        setObjectName(QStringLiteral("gesturePasswordDialog"));
        const bool verify = _dialog.verificationMode;
        if (verify) {
            column()->addSpacing(10);
        } else {
            column()->addWidget(LockDialogKit::setupTopBar(QStringLiteral("设置手势密码"), this));
        }
        GestureViewStyle style;
        style.size = 400;
        style.selectedColor = ThemeUtil::accentColor();
        style.unselectedColor = ThemeUtil::placeholderColor();
        auto* view = new GestureView(
            style, [this](QList<int> indexes) { ErrorZone::spawn(onFinished(std::move(indexes))); }, this);
        ThemeUtil::follow(view, [view] { view->setUnselectedColor(ThemeUtil::placeholderColor()); });
        auto* row = new QHBoxLayout;
        row->setContentsMargins(10, 0, 10, 0);
        row->addWidget(view);
        column()->addLayout(row);
        if (verify) {
            auto* link = new QHBoxLayout;
            link->addStretch(1);
            link->addWidget(LockDialogKit::forgotLink(this));
            link->addStretch(1);
            column()->addLayout(link);
            column()->addSpacing(16);
        } else {
            column()->addSpacing(10);
        }
    }

private:
    QCoro::Task<void> onFinished(QList<int> pattern) {
        // A pattern drawn while an earlier one is still being handled is dropped, not queued. Only
        // verify adds failures, so the attempts check does not hold up set-up.
        if (_busy || _attempts.exhausted()) {
            co_return;
        }
        _busy = true;
        QPointer<GesturePasswordContent> self(this);
        QCoro::Task<void> handled =
            _dialog.verificationMode ? verify(std::move(pattern)) : setUp(std::move(pattern));
        co_await handled;
        // The card may be gone once the handler has closed it; writing _busy then would touch
        // freed memory.
        if (self) {
            _busy = false;
        }
    }

    QCoro::Task<void> verify(QList<int> pattern) {
        QPointer<GesturePasswordContent> self(this);
        QCoro::Task<bool> check = AppLockUtil::verifyGesturePassword(std::move(pattern));
        const bool ok = co_await check;
        if (!self) {
            co_return;
        }
        if (!ok) {
            _attempts.fail();
            co_return;
        }
        QCoro::Task<void> closed = LockDialogKit::closeThen(_dialog.onVerified);
        co_await closed;
    }

    QCoro::Task<void> setUp(QList<int> pattern) {
        // A short pattern is turned away before _first is looked at, so four points leave an
        // earlier first drawing in place.
        if (pattern.size() < GesturePasswordDialog::minimumPoints) {
            toast(QStringLiteral("至少连接5个点"));
            co_return;
        }
        if (_first.isEmpty()) {
            _first = pattern;
            toast(QStringLiteral("请再一次连线"));
            co_return;
        }
        if (!AppLockUtil::isSamePassword(_first, pattern)) {
            // The first pattern stays: the next one is compared with it again.
            toast(QStringLiteral("两次连线不一致"));
            co_return;
        }
        // The lambda keeps its own copy of the pattern, and nothing here touches a member after
        // the await, so the card may close during it.
        QCoro::Task<void> done =
            LockDialogKit::storeAndClose([pattern] { return AppLockUtil::setGesturePassword(pattern); },
                                         QPointer<QWidget>(this), _dialog.onSet);
        co_await done;
    }

    static void toast(const QString& text) { ErrorZone::spawn(HUDUtil::showToast(text)); }

    GesturePasswordDialog _dialog;
    LockAttempts _attempts;
    QList<int> _first;
    bool _busy = false;
};
} // namespace

OverlayEntry* GesturePasswordDialog::show() const {
    // The factory captures a copy, so it does not reach back to the caller's object, which may be
    // a temporary.
    const GesturePasswordDialog copy = *this;
    return OverlayManager::instance().show([copy] { return new GesturePasswordContent(copy); },
                                           LockDialogKit::overlayOptions());
}
