/*
 * Builds the app lock control for the settings page: a check box, the status text and an arrow,
 * which open a dropdown of lock types. The picked entry leads to the gesture dialog, the digit
 * dialog or a confirmation for switching the lock off. The caller's rebuild callback travels along
 * the whole path and runs once the change is made, because a built control keeps the state it was
 * created with. install hands the builder to the page.
 */
#include "pages/settings/app_lock_control.h"

#include "pages/settings/settings_general_me_page.h"
#include "utils/app_lock_util.h"
#include "utils/error_zone.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/digit_password_dialog.h"
#include "widget/dropdown_dialog.h"
#include "widget/gesture_password_dialog.h"
#include "widget/mouse_hover.h"
#include "widget/settings_list_item_widget.h"
#include "widget/svg_asset_widget.h"

#include <QPainter>
#include <QPointer>

namespace {
constexpr int box = 16;
constexpr int gap = 6;
const QString gestureEntry = QStringLiteral("手势密码");
const QString digitEntry = QStringLiteral("6位数字密码");
const QString offEntry = QStringLiteral("关闭应用锁");

void confirmSwitchOff(const std::function<void()>& rebuild) {
    CustomAlertDialog alert;
    alert.title = offEntry;
    alert.content = QStringLiteral("确定关闭应用锁吗？");
    alert.cancelText = QStringLiteral("取消");
    alert.confirmText = QStringLiteral("关闭");
    alert.dismissible = false;
    alert.onConfirm = [rebuild] {
        // The callback is passed as a parameter because a coroutine keeps its parameters, while
        // captures would die with the temporary lambda. It runs after clear() has finished, so the
        // rebuilt control reads the new state.
        ErrorZone::spawn([](std::function<void()> then) -> QCoro::Task<void> {
            co_await AppLockUtil::clear();
            then();
        }(rebuild));
    };
    alert.show();
}

// Entries are matched by their text, so the list and these branches must share the same constants.
// An unknown text does nothing.
void choose(const QString& entry, const std::function<void()>& rebuild) {
    if (entry == gestureEntry) {
        GesturePasswordDialog dialog;
        dialog.onSet = rebuild;
        dialog.show();
    } else if (entry == digitEntry) {
        DigitPasswordDialog dialog;
        dialog.onSet = rebuild;
        dialog.show();
    } else if (entry == offEntry) {
        confirmSwitchOff(rebuild);
    }
}

void openDropdown(QWidget* anchor, const std::function<void()>& rebuild) {
    DropdownDialog d;
    d.anchor = anchor;
    d.width = AppLockControl::dropdownWidth;
    d.items = AppLockControl::entries();
    d.maxVisibleItems = static_cast<int>(d.items.size());
    const AppLockType type = AppLockUtil::type();
    // These numbers depend on entries() putting gesture first and digit second; -1 selects
    // nothing.
    d.selectedIndex = type == AppLockType::gesture ? 0 : type == AppLockType::digit ? 1 : -1;
    // The callback keeps its own copy, so an index is resolved against the list that was shown,
    // even if the lock state has changed since.
    const QStringList items = d.items;
    d.onSelected = [items, rebuild](int index) {
        if (index >= 0 && index < items.size()) {
            choose(items[index], rebuild);
        }
    };
    d.show();
}
} // namespace

// The switch-off entry comes last and only while a lock is set, which keeps the first two indices
// fixed.
QStringList AppLockControl::entries() {
    QStringList items = {gestureEntry, digitEntry};
    if (AppLockUtil::isEnabled()) {
        items << offEntry;
    }
    return items;
}

MouseHover* AppLockControl::build(std::function<void()> rebuild) {
    auto* control = new MouseHover();
    control->setObjectName(QStringLiteral("appLockControl"));
    const bool enabled = AppLockUtil::isEnabled();
    const QString status = AppLockUtil::statusText();
    control->setAccessibleName(status);
    control->setCursor(Qt::PointingHandCursor);
    QFont f = control->font();
    f.setPixelSize(12);
    control->setFont(f);
    constexpr int arrowWidth = 10;
    // Must agree with the offsets in the painter below. For a 36 px text the width is 16 + 6 + 36
    // + 6 + 10 + 2 = 76; the text starts at 22 and the arrow covers 64 to 74.
    control->setFixedSize(box + gap + QFontMetrics(f).horizontalAdvance(status) + gap + arrowWidth + 2, 30);
    control->setPainter([control, enabled, status](QPainter& p, const QRect& r, bool) {
        SettingsCheckBox::paintBox(p, QRectF(0.5, (r.height() - box) / 2.0 + 0.5, box - 1, box - 1), enabled);
        p.setFont(control->font());
        p.setPen(ThemeUtil::titleColor());
        const int textWidth = QFontMetrics(control->font()).horizontalAdvance(status);
        p.drawText(QRect(box + gap, 0, textWidth + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, status);
        const QString arrow = QStringLiteral("assets/svgs/arrow_down.svg");
        const QImage icon =
            SvgAssetWidget::render(arrow, QSizeF(arrowWidth, SvgAssetWidget::heightFor(arrow, arrowWidth)),
                                   ThemeUtil::subtitleColor(), p.device()->devicePixelRatioF());
        const QSizeF s = icon.deviceIndependentSize();
        p.drawImage(QPointF(box + gap + textWidth + gap, (r.height() - s.height()) / 2), icon);
    });
    control->setOnTap(
        [control, rebuild = std::move(rebuild)](QWidget*, QPoint) { openDropdown(control, rebuild); });
    return control;
}

void AppLockControl::install() {
    // The lock state is read when the page calls this factory, not at installation.
    SettingsGeneralMePage::setAppLockControl(
        [](std::function<void()> rebuild) -> QWidget* { return AppLockControl::build(std::move(rebuild)); });
}
