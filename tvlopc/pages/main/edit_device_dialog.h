#pragma once
// "设备管理": the devices signed in to the account, this machine's first, each of which can be
// renamed or removed (a removed device has to sign in again before it syncs).
#include "entity/user/device_entity.h"

#include <QList>
#include <qcoro/qcorotask.h>

class EditDeviceDialog {
public:
    // Completes once the dialog has closed.
    static QCoro::Task<void> show();

    // This machine's device (the first whose uuid matches) moved to the front; the others
    // keep their order.
    static QList<DeviceEntity> ordered(QList<DeviceEntity> devices, const QString& ownUuid);
    // The badge icon of a platform code; any unknown code shows the Apple icon.
    static QString platformIcon(const QString& platform);
};
