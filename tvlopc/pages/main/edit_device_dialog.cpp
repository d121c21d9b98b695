/*
 * Lists the account's devices as rows and sends renames and removals. load() fetches the list,
 * lets ordered() put this machine first and rebuilds the rows; it runs when the card is made and
 * again after each accepted change. A row's menu leads to rename() or confirmRemoval(), which
 * prepare a request body and pass it to change(). No edit is applied locally: _devices is replaced
 * only by a fetched list, so a failed change leaves the rows as they were. Callbacks hold the
 * widget through a QPointer, because the dialog can close while a menu, a question or a request is
 * still open.
 */
#include "pages/main/edit_device_dialog.h"

#include "data/http/device_util.h"
#include "data/http/http.h"
#include "pages/main/account_form.h"
#include "platform/overlay/overlay_manager.h"
#include "utils/error_zone.h"
#include "utils/hud_util.h"
#include "utils/theme_util.h"
#include "widget/custom_alert_dialog.h"
#include "widget/custom_popover_menu.h"
#include "widget/dialog_frame.h"
#include "widget/mouse_hover.h"
#include "widget/single_field_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {
// The leading FF is the alpha byte. QColor::fromRgba() takes alpha from the value, so without it
// the colour would be fully transparent.
constexpr QRgb activeBlue = 0xFF0099FF;

void showExplanation() {
    CustomAlertDialog alert;
    alert.title = QStringLiteral("登录设备");
    alert.content =
        QStringLiteral("系统会限制同时登陆的设备数量，后登录的设备会自动顶下之前登录的设备，被顶下的设备需要"
                       "重新登陆后才可以使用同步数据功能");
    alert.confirmText = QStringLiteral("知道了");
    alert.singleButton = true;
    alert.dismissible = false;
    alert.show();
}

class EditDeviceContent : public QWidget {
public:
    EditDeviceContent() {
        setObjectName(QStringLiteral("editDeviceDialog"));
        auto* warning = new MouseHover;
        warning->setObjectName(QStringLiteral("deviceWarning"));
        warning->setAccessibleName(QStringLiteral("登录设备说明"));
        warning->setFixedSize(22, 22);
        warning->setCursor(Qt::PointingHandCursor);
        warning->setPainter([](QPainter& p, const QRect& r, bool) {
            AccountForm::drawIcon(p, QStringLiteral("assets/svgs/warning.svg"), 16,
                                  ThemeUtil::subtitleColor(), QRectF(r).center());
        });
        // The explanation uses nothing of this widget, so the callback needs no QPointer.
        warning->setOnTap([](QWidget*, QPoint) { showExplanation(); });
        // close() is called without a tag, as this dialog is also shown without one of its own.
        _rows = AccountForm::panel(
            this, QStringLiteral("editDeviceCard"), QStringLiteral("设备管理"),
            [] { OverlayManager::instance().close(); }, warning);
        // Must come after _rows is set, since load() ends in rebuild(). Until the answer arrives
        // the card has no device rows.
        ErrorZone::spawn(load());
    }

private:
    void rebuild() {
        AccountForm::clearRows(_rows);
        const QString own = DeviceUtil::instance().deviceUuid;
        for (const DeviceEntity& device : _devices) {
            // A device without a uuid is read as having an empty one, so without the isEmpty()
            // check it would be marked as this machine whenever the own uuid is empty too.
            _rows->addWidget(row(device, !own.isEmpty() && device.uuid.value_or(QString()) == own));
        }
    }

    QWidget* row(const DeviceEntity& device, bool own) {
        // Only status "1" gets the blue badge and the title colour; any other status, or none, is
        // drawn in the disabled colour.
        const bool active = device.status.value_or(QString()) == QLatin1String("1");
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("deviceRow"));
        box->setAccessibleName(device.name.value_or(QString()));
        box->setFixedHeight(56);
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);

        auto* badge = new MouseHover(box);
        badge->setObjectName(QStringLiteral("deviceBadge"));
        badge->setAccessibleName(device.platform.value_or(QString()));
        badge->setFixedSize(36, 36);
        const QString icon = EditDeviceDialog::platformIcon(device.platform.value_or(QString()));
        // The painter runs at later repaints, after row() has returned, so it keeps its own copies
        // of the icon path and the active flag.
        badge->setPainter([icon, active](QPainter& p, const QRect& r, bool) {
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(active ? QColor::fromRgba(activeBlue) : ThemeUtil::disabledTextColor());
            p.drawEllipse(QRectF(r));
            AccountForm::drawIcon(p, icon, 18, Qt::white, QRectF(r).center());
        });
        layout->addWidget(badge);

        auto* name = DialogFrame::themedLabel(device.name.value_or(QString()), 14, box,
                                              active ? ThemeUtil::titleColor : ThemeUtil::disabledTextColor);
        name->setObjectName(QStringLiteral("deviceName"));
        layout->addWidget(name);
        if (own) {
            auto* mark = DialogFrame::themedLabel(QStringLiteral("本机"), 12, box,
                                                  [] { return QColor::fromRgba(activeBlue); });
            mark->setObjectName(QStringLiteral("thisDeviceMark"));
            layout->addWidget(mark);
        }
        layout->addStretch(1);

        auto* more = new MouseHover(box);
        more->setObjectName(QStringLiteral("deviceMore"));
        more->setAccessibleName(QStringLiteral("更多"));
        more->setFixedSize(30, 30);
        more->setCursor(Qt::PointingHandCursor);
        more->setPainter([](QPainter& p, const QRect& r, bool hovering) {
            if (hovering) {
                p.fillRect(r, ThemeUtil::pageBgColor());
            }
            AccountForm::drawIcon(p, QStringLiteral("assets/svgs/more.svg"), 16, ThemeUtil::subtitleColor(),
                                  QRectF(r).center());
        });
        QPointer<EditDeviceContent> self(this);
        // The device is copied into the callbacks, because load() can replace _devices while the
        // menu is open. The menu entries check self again, since the dialog may close between
        // opening the menu and choosing from it.
        more->setOnTap([self, device](QWidget* context, QPoint) {
            if (!self) {
                return;
            }
            CustomPopoverMenu menu;
            menu.anchorContext = context;
            menu.items.append({QStringLiteral("修改备注"), std::nullopt, QString(),
                               [self, device] {
                                   if (self) {
                                       self->rename(device);
                                   }
                               },
                               std::nullopt});
            menu.items.append({QStringLiteral("删除设备"), ThemeUtil::errorColor(), QString(),
                               [self, device] {
                                   if (self) {
                                       self->confirmRemoval(device);
                                   }
                               },
                               std::nullopt});
            menu.show();
        });
        layout->addWidget(more);
        return box;
    }

    QCoro::Task<void> load() {
        QPointer<EditDeviceContent> self(this);
        QCoro::Task<ResponseEntity> request = Http::request(API::getDeviceList());
        const ResponseEntity response = co_await std::move(request);
        // A failed request shows its message and leaves the present rows, also when load() was
        // called to refresh them after a change.
        if (!response.isSuccess()) {
            HUDUtil::showToast(response.message);
            co_return;
        }
        if (!response.data.is_array()) {
            co_return; // not a list: the last one stays
        }
        QList<DeviceEntity> devices;
        // Entries that are not objects are skipped. An empty array is a valid answer and clears
        // the rows, unlike an answer that is no list at all.
        for (const Json& item : response.data) {
            if (item.is_object()) {
                devices.append(DeviceEntity::fromJson(item));
            }
        }
        // From here on the widget itself is touched, so it must still exist; the parsing above
        // used only locals.
        if (!self) {
            co_return;
        }
        self->_devices = EditDeviceDialog::ordered(std::move(devices), DeviceUtil::instance().deviceUuid);
        self->rebuild();
    }

    void rename(const DeviceEntity& device) {
        SingleFieldDialog dialog;
        dialog.title = QStringLiteral("修改设备名称");
        dialog.initialText = device.name.value_or(QString());
        dialog.hintText = QStringLiteral("请输入设备备注");
        dialog.confirmText = QStringLiteral("确定");
        dialog.maxLength = 20;
        QPointer<EditDeviceContent> self(this);
        // Only the uuid is needed later, so it alone is copied for the callback. It tells the
        // server which device the new name belongs to.
        const QString uuid = device.uuid.value_or(QString());
        dialog.onConfirm = [self, uuid](const QString& name) {
            if (!self) {
                return;
            }
            Json body = Json::object();
            body["deviceName"] = JsonUtil::s(name);
            body["deviceUuid"] = JsonUtil::s(uuid);
            ErrorZone::spawn(self->change(API::updateDevice(), std::move(body)));
        };
        dialog.show();
    }

    void confirmRemoval(const DeviceEntity& device) {
        CustomAlertDialog alert;
        alert.title = QStringLiteral("删除设备");
        alert.content = QStringLiteral("删除设备后，被删除的设备需要重新登陆才能同步数据，是否确认删除？");
        alert.cancelText = QStringLiteral("取消");
        alert.confirmText = QStringLiteral("确定");
        alert.dismissible = false;
        QPointer<EditDeviceContent> self(this);
        // The body is built before the question is shown, so a confirmation removes the device
        // whose menu was used, even if the list has been reloaded meanwhile.
        Json body = Json::object();
        body["deviceName"] = JsonUtil::s(device.name.value_or(QString()));
        body["deviceUuid"] = JsonUtil::s(device.uuid.value_or(QString()));
        alert.onConfirm = [self, body] {
            if (self) {
                ErrorZone::spawn(self->change(API::deleteDevice(), body));
            }
        };
        alert.show();
    }

    // A rename or removal; success reloads the list.
    QCoro::Task<void> change(const API& api, Json body) {
        QPointer<EditDeviceContent> self(this);
        QCoro::Task<ResponseEntity> request = AccountForm::postWithLoading(api, std::move(body));
        const ResponseEntity response = co_await std::move(request);
        if (!response.isSuccess()) {
            co_return;
        }
        // Comes before the check of self, so it also runs when the dialog was closed while the
        // request was under way.
        co_await HUDUtil::dismiss();
        if (self) {
            // The list is fetched again rather than patched, so names and order come from the
            // server's answer.
            QCoro::Task<void> reload = self->load();
            co_await std::move(reload);
        }
    }

    QVBoxLayout* _rows = nullptr;
    // In display order. load() replaces the whole list and rebuild() reads it.
    QList<DeviceEntity> _devices;
};
} // namespace

// With the uuids a, b, c and the own uuid b the result is b, a, c. An empty own uuid ends the loop
// before its first step and returns the list unchanged.
QList<DeviceEntity> EditDeviceDialog::ordered(QList<DeviceEntity> devices, const QString& ownUuid) {
    for (qsizetype i = 0; !ownUuid.isEmpty() && i < devices.size(); ++i) {
        if (devices[i].uuid && *devices[i].uuid == ownUuid) {
            devices.move(i, 0);
            // Stops at the first match; otherwise a later device with the same uuid would be moved
            // in front of it.
            break;
        }
    }
    return devices;
}

QString EditDeviceDialog::platformIcon(const QString& platform) {
    if (platform == QLatin1String("1")) {
        return QStringLiteral("assets/svgs/device_android.svg");
    }
    if (platform == QLatin1String("3")) {
        return QStringLiteral("assets/svgs/device_mac.svg");
    }
    if (platform == QLatin1String("4")) {
        return QStringLiteral("assets/svgs/device_windows.svg");
    }
    // A device without a platform ends here as well, because row() passes an empty string for it.
    return QStringLiteral("assets/svgs/device_apple.svg");
}

QCoro::Task<void> EditDeviceDialog::show() {
    // The content widget is made by the factory passed here, and its constructor starts the first
    // load() itself.
    QCoro::Task<void> shown = AccountForm::show([] { return new EditDeviceContent; }, QString());
    co_await std::move(shown);
}
