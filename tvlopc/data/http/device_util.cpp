/*
 * Works out which id stands for this computer and gathers its name, model and system version.
 * DeviceUtil::init() reads the platform value, DeviceIdentifierUtil::resolve() checks it with
 * fallbackReasonOf() and turns to installId() only when a reason comes back, and init() copies the
 * result into the fields of the shared DeviceUtil. Until init() has run, the id, name, model and
 * version fields hold "unknown", so it has to finish before deviceParameters() or
 * checkDeviceStatus() can report real values. For tests, an override kept in a function-local
 * static can take the place of the platform value.
 */
#include "data/http/device_util.h"

#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"

#include "data/account/account_session_state.h"
#include "data/http/http.h"
#include "extension/text_ext.h"
#include "utils/hive/hive_util.h"
#include "utils/log/long_log_util.h"
#include "utils/log_util.h"
#include "utils/platform_util.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>

namespace {

const QString kInstallIdKey = QStringLiteral("deviceInstallId");
const QString kLegacyInstallIdKey = QStringLiteral("deviceUuid");

// nullopt means no override. An empty string is an override of its own and leads to the "blank"
// fallback, so tests can play a machine without an id.
std::optional<QString>& platformValueOverride() {
    static std::optional<QString> value;
    return value;
}

QString sha256Hex(const QString& text) {
    return TextExt::sha256HexOfUtf8(text);
}

QString base64(const QString& text) {
    return QString::fromLatin1(TextExt::toUtf8(text).toBase64());
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-'));
}

QString readTrimmed(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    // At most 4096 bytes are read. An unreadable file and an empty one both give the empty text,
    // which init() later turns into "unknown".
    return QString::fromUtf8(f.read(4096)).trimmed();
}

QString orUnknown(const QString& v) {
    return v.trimmed().isEmpty() ? QStringLiteral("unknown") : v;
}

} // namespace

// The first matching check names the reason, so the order matters:
// 00000000-0000-0000-0000-000000000000 fits the UUID pattern at the end and is refused only
// because all_zero is tested before it. The caller must trim first, or a text of blanks would not
// count as "blank".
QString DeviceIdentifierUtil::fallbackReasonOf(const QString& v) {
    if (v.isEmpty()) {
        return QStringLiteral("blank");
    }
    static const QStringList literals = {"unknown", "null", "nil", "undefined", "none", "n/a", "na"};
    if (literals.contains(v.toLower())) {
        return QStringLiteral("literal_unknown");
    }
    if (v.size() > 128) {
        return QStringLiteral("too_long");
    }
    static const QRegularExpression nonPrintable(
        QStringLiteral("[\\x{0}-\\x{8}\\x{B}\\x{C}\\x{E}-\\x{1F}\\x{7F}\\x{FFFD}]"));
    if (nonPrintable.match(v).hasMatch()) {
        return QStringLiteral("non_printable");
    }
    // Separators and white space do not make an id; \s here must also catch U+3000 and U+00A0.
    QString compact = v;
    compact.remove(QRegularExpression(QStringLiteral("[-:\\s\\x{A0}\\x{3000}\\x{FEFF}]"),
                                      QRegularExpression::UseUnicodePropertiesOption));
    // A UUID leaves 32 digits here. Under 16 characters the repeat tests are skipped, so "0000"
    // ends as invalid_desktop_uuid and not as all_zero.
    if (compact.size() >= 16) {
        if (compact.count(QLatin1Char('0')) == compact.size()) {
            return QStringLiteral("all_zero");
        }
        if (compact.count(QLatin1Char('f'), Qt::CaseInsensitive) == compact.size()) {
            return QStringLiteral("all_f");
        }
    }
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    if (!uuid.match(v).hasMatch()) {
        return QStringLiteral("invalid_desktop_uuid");
    }
    return {};
}

QCoro::Task<QString> DeviceIdentifierUtil::installId() {
    HiveUtil hive;
    QString id = hive.getString(kInstallIdKey);
    if (id.isEmpty()) {
        id = hive.getString(kLegacyInstallIdKey);
    }
    if (id.isEmpty()) {
        id = newId();
    }
    co_await hive.setBool(kInstallIdKey, id);
    co_return id;
}

QCoro::Task<DeviceIdentifierResult> DeviceIdentifierUtil::resolve(std::optional<QString> platformValue) {
    // A missing value and a blank one both become the empty text and so get the reason "blank".
    const QString v = platformValue.value_or(QString()).trimmed();
    const QString reason = fallbackReasonOf(v);
    DeviceIdentifierResult r;
    r.rawId = v;
    if (reason.isEmpty()) {
        r.deviceId = base64(v);
        r.source = QString::fromLatin1(primarySource);
        r.quality = QStringLiteral("stable");
        r.rawDeviceIdHash = sha256Hex(v);
        co_return r;
    }
    const QString id = co_await installId();
    r.deviceId = base64(id);
    r.source = QString::fromLatin1(installIdSource);
    r.quality = QStringLiteral("fallback");
    r.fallbackReason = reason;
    // The hash describes the rejected platform value, not the install id in use: for "null" it is
    // the hash of "null". A blank value keeps it empty, because hashing the empty text would give
    // a constant that looks like a real hash.
    r.rawDeviceIdHash = v.isEmpty() ? QString() : sha256Hex(v);
    co_return r;
}

void PlatformDeviceId::setValueForTesting(std::optional<QString> value) {
    platformValueOverride() = std::move(value);
}

QCoro::Task<QString> PlatformDeviceId::getDeviceId() {
    if (platformValueOverride()) {
        co_return *platformValueOverride();
    }
    QString id = PlatformDeviceIdReader::read();
    co_return id;
}

DeviceUtil& DeviceUtil::instance() {
    static DeviceUtil* device = new DeviceUtil();
    return *device;
}

QCoro::Task<void> DeviceUtil::init() {
    const QString platformValue = co_await PlatformDeviceId::getCompatibleDeviceId();
    const DeviceIdentifierResult r = co_await DeviceIdentifierUtil::resolve(platformValue);
    deviceUuid = r.deviceId;
    deviceIdSource = r.source;
    deviceIdQuality = r.quality;
    fallbackReason = r.fallbackReason;
    rawDeviceIdHash = r.rawDeviceIdHash;
    LogUtil::d(
        QStringLiteral(
            "deviceUuid=%1, deviceIdSource=%2, deviceIdQuality=%3, fallbackReason=%4, rawDeviceIdHash=%5")
            .arg(deviceUuid, deviceIdSource, deviceIdQuality, fallbackReason, rawDeviceIdHash));

    deviceName = QSysInfo::machineHostName().trimmed();
    deviceModel = readTrimmed(QStringLiteral("/sys/class/dmi/id/product_name"));
    deviceVersion = QSysInfo::productVersion().trimmed();
    // QSysInfo answers "unknown" when it cannot tell the product version; the kernel version then
    // stands in.
    if (deviceVersion == QLatin1String("unknown")) {
        deviceVersion = QSysInfo::kernelVersion().trimmed();
    }
    LongLogUtil::d(QStringLiteral("hostName=%1, productName=%2, productVersion=%3, kernel=%4 %5, cpu=%6")
                       .arg(QSysInfo::machineHostName(), deviceModel, QSysInfo::prettyProductName(),
                            QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                            QSysInfo::currentCpuArchitecture()));
    // Blank values are replaced only after both log lines, which therefore show what was actually
    // read.
    deviceUuid = orUnknown(deviceUuid);
    deviceName = orUnknown(deviceName);
    deviceModel = orUnknown(deviceModel);
    deviceVersion = orUnknown(deviceVersion);
    // Set last, so isInitialized() stays false while the awaits above are pending.
    _initialized = true;
}

Json DeviceUtil::deviceParameters() const {
    Json j = Json::object();
    j["deviceName"] = JsonUtil::s(deviceName);
    j["deviceModel"] = JsonUtil::s(deviceModel);
    j["deviceUuid"] = JsonUtil::s(deviceUuid);
    j["deviceVersion"] = JsonUtil::s(deviceVersion);
    j["deviceIdSource"] = JsonUtil::s(deviceIdSource);
    j["deviceIdQuality"] = JsonUtil::s(deviceIdQuality);
    j["fallbackReason"] = JsonUtil::s(fallbackReason);
    j["rawDeviceIdHash"] = JsonUtil::s(rawDeviceIdHash);
    j["platform"] = PlatformUtil::getPlatform();
    return j;
}

void DeviceUtil::resetForTesting() {
    *this = DeviceUtil();
}

QCoro::Task<QString> DeviceUtil::checkDeviceStatus() {
    if (!AccountSessionState::instance().isLogin()) {
        co_return QStringLiteral("您还未登陆");
    }
    const DeviceUtil& device = instance();
    HttpRequestArgs args;
    args.data =
        Json{{"deviceName", JsonUtil::s(device.deviceName)}, {"deviceUuid", JsonUtil::s(device.deviceUuid)}};
    const API& api = API::checkDevice();
    const ResponseEntity response = co_await Http::request(api, std::move(args));
    // Any status but 200 returns the message. That includes local results such as -1 or 600 (no
    // network), so a non-empty answer is not always a refusal by the server.
    co_return response.status == 200 ? QString() : response.message;
}
