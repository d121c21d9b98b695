#pragma once
// The device identity sent to the server with every request (the "X-DEVICE-*" headers), with
// every sign-in and in the realtime sign-in: an identifier, where it came from, how far it can
// be trusted, why a fallback was used, a hash of the raw platform value, and the computer's
// name, model and system release. Resolved once at start-up.
//
// The identifier is the machine's platform id (on Linux /etc/machine-id, written as a UUID)
// when it looks real; otherwise an install id generated once and kept in the settings store.
#include "extension/json_util.h"

#include <QString>
#include <optional>
#include <qcoro/qcorotask.h>

struct DeviceIdentifierResult {
    QString rawId;    // the trimmed platform value
    QString deviceId; // Base64 of the chosen id, the form that is sent
    QString source;
    QString quality;
    QString fallbackReason;
    QString rawDeviceIdHash;
};

class DeviceIdentifierUtil {
public:
    static constexpr const char* primarySource = "macos_ioplatform_uuid";
    static constexpr const char* installIdSource = "install_id";

    // The identity for one platform value (missing = nullopt).
    static QCoro::Task<DeviceIdentifierResult> resolve(std::optional<QString> platformValue);
    // Why a trimmed platform value cannot be used, or the empty text when it can.
    static QString fallbackReasonOf(const QString& trimmedValue);
    // The install id: "deviceInstallId", else an id kept by earlier versions under
    // "deviceUuid", else a new one; stored under "deviceInstallId" every time.
    static QCoro::Task<QString> installId();
};

class PlatformDeviceId {
public:
    // The machine's platform id: /etc/machine-id as 8-4-4-4-12, or its text as it stands when
    // it is not 32 hex digits; the empty text when it cannot be read.
    static QCoro::Task<QString> getDeviceId();
    static QCoro::Task<QString> getCompatibleDeviceId() { return getDeviceId(); }
    // Tests: the value getDeviceId answers instead of the machine's (nullopt restores it).
    static void setValueForTesting(std::optional<QString> value);
};

class DeviceUtil {
public:
    static DeviceUtil& instance();

    // Resolves the identifier and collects the device facts. Needs the settings store.
    QCoro::Task<void> init();
    bool isInitialized() const { return _initialized; }

    // {"deviceName", "deviceModel", "deviceUuid", "deviceVersion", "deviceIdSource",
    //  "deviceIdQuality", "fallbackReason", "rawDeviceIdHash", "platform"}: the sign-in bodies.
    Json deviceParameters() const;

    QString deviceUuid = QStringLiteral("unknown");
    QString deviceName = QStringLiteral("unknown");
    QString deviceModel = QStringLiteral("unknown");
    QString deviceVersion = QStringLiteral("unknown");
    QString deviceIdSource = QStringLiteral("unknown");
    QString deviceIdQuality = QStringLiteral("unknown");
    QString fallbackReason;
    QString rawDeviceIdHash;

    // Asks the server whether this device is still admitted: empty when it is, else the
    // server's message; "您还未登陆" without a request while signed out. A refusal takes effect
    // through the request road (a 401 for the current token signs out).
    static QCoro::Task<QString> checkDeviceStatus();

    // Back to the values before init (tests).
    void resetForTesting();

private:
    DeviceUtil() = default;
    bool _initialized = false;
};
