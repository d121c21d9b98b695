// Device identity: which platform values are used, and the install id that replaces the rest.
#include "data/http/device_util.h"
#include "support/coro.h"
#include "support/prerequisite.h"
#include "support/temp_app_support.h"
#include "utils/hive/hive_util.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

namespace {

// Lower-case hex SHA-256 of the UTF-8 bytes, worked out here apart from the code under test to
// check rawDeviceIdHash.
QString sha(const QString& s) {
    return QString::fromLatin1(QCryptographicHash::hash(s.toUtf8(), QCryptographicHash::Sha256).toHex());
}

class DeviceIdentityTest : public AppSupportTest {
protected:
    void SetUp() override { tvlo::test::runSync(HiveUtil::init()); }
    // The platform value and the device facts outlive the fixture, so both are cleared or the next
    // test would see them.
    void TearDown() override {
        HiveUtil::closeForTesting();
        PlatformDeviceId::setValueForTesting(std::nullopt);
        DeviceUtil::instance().resetForTesting();
    }
    // Waits for the result. nullopt stands for a platform that gave no value at all.
    static DeviceIdentifierResult resolve(std::optional<QString> v) {
        return tvlo::test::runSync(DeviceIdentifierUtil::resolve(std::move(v)));
    }
};

} // namespace

TEST(DeviceIdentifierUtil, FallbackReasons) {
    // Each value stands beside the reason for refusing it. Length is refused at 129 characters,
    // and letter case does not matter for the literals or the row of f digits. The value ending in
    // U+FFFD has the 36 characters of a UUID but is still refused as non-printable. Bare hex
    // digits without hyphens do not pass as a desktop UUID.
    const std::vector<std::pair<QString, QString>> cases = {
        {"", "blank"},
        {"N/A", "literal_unknown"},
        {"Undefined", "literal_unknown"},
        {QString(129, 'a'), "too_long"},
        {QString("abc") + QChar(1) + "def", "non_printable"},
        {QString("12345678-1234-1234-1234-12345678901") + QChar(0xFFFD), "non_printable"},
        {"00000000-0000-0000-0000-000000000000", "all_zero"},
        {"FFFFFFFF-ffff-FFFF-FFFF-FFFFFFFFFFFF", "all_f"},
        {"00:00:00:00:00:00:00:00", "all_zero"},
        {"000000000000000", "invalid_desktop_uuid"},
        {"0123456789abcdef0123456789abcdef", "invalid_desktop_uuid"},
        {"4C4C4544-0051-3510-8052-B4C04F4D4E32", ""},
    };
    for (const auto& [value, reason] : cases) {
        SCOPED_TRACE(value.toStdString());
        EXPECT_EQ(DeviceIdentifierUtil::fallbackReasonOf(value), reason);
    }
}

TEST_F(DeviceIdentityTest, APlausibleUuidIsUsedTrimmed) {
    const QString uuid = QStringLiteral("4C4C4544-0051-3510-8052-B4C04F4D4E32");
    // The spaces and the line break go before anything is derived: rawId, the Base64 deviceId and
    // the hash all come from the trimmed text.
    const DeviceIdentifierResult r = resolve("  " + uuid + "\n");
    EXPECT_EQ(r.rawId, uuid);
    EXPECT_EQ(r.deviceId, QString::fromLatin1(uuid.toUtf8().toBase64()));
    EXPECT_EQ(r.source, "macos_ioplatform_uuid");
    EXPECT_EQ(r.quality, "stable");
    EXPECT_EQ(r.fallbackReason, "");
    EXPECT_EQ(r.rawDeviceIdHash, sha(uuid));
    // An install id is made only when it is needed; a usable platform value leaves the store
    // without one.
    EXPECT_FALSE(HiveUtil().containsKey("deviceInstallId"));
}

TEST_F(DeviceIdentityTest, AnImplausibleValueFallsBackToOneInstallId) {
    const DeviceIdentifierResult zeros = resolve(QStringLiteral("00000000-0000-0000-0000-000000000000"));
    // The first fallback creates this id and stores it, and deviceId is its Base64 form.
    const QString installId = HiveUtil().getString("deviceInstallId");
    EXPECT_EQ(installId.size(), 32);
    EXPECT_EQ(zeros.deviceId, QString::fromLatin1(installId.toUtf8().toBase64()));
    EXPECT_EQ(zeros.source, "install_id");
    EXPECT_EQ(zeros.quality, "fallback");
    EXPECT_EQ(zeros.fallbackReason, "all_zero");
    // The hash is of the refused platform value, not of the install id that replaces it.
    EXPECT_EQ(zeros.rawDeviceIdHash, sha("00000000-0000-0000-0000-000000000000"));

    // With no value there is nothing to hash, but the device keeps the install id of the first
    // fallback.
    const DeviceIdentifierResult missing = resolve(std::nullopt);
    EXPECT_EQ(missing.fallbackReason, "blank");
    EXPECT_EQ(missing.rawDeviceIdHash, "");
    EXPECT_EQ(missing.deviceId, zeros.deviceId);

    // A restart keeps the id.
    HiveUtil::closeForTesting();
    tvlo::test::runSync(HiveUtil::init());
    // A third kind of bad value after the store was reopened still gives the same id, so the id
    // comes from the store and not from memory.
    EXPECT_EQ(resolve(QStringLiteral("n/a")).deviceId, zeros.deviceId);
}

TEST_F(DeviceIdentityTest, AnEarlierInstallIdIsAdopted) {
    // An id under the older key is taken over as it is and copied to deviceInstallId. A new random
    // one would make a known device look new.
    tvlo::test::runSync(HiveUtil().setBool("deviceUuid", QStringLiteral("0123456789abcdef0123456789abcdef")));
    const DeviceIdentifierResult r = resolve(QStringLiteral("unknown"));
    EXPECT_EQ(r.deviceId, QString::fromLatin1(QByteArray("0123456789abcdef0123456789abcdef").toBase64()));
    EXPECT_EQ(HiveUtil().getString("deviceInstallId"), "0123456789abcdef0123456789abcdef");
}

TEST_F(DeviceIdentityTest, InitFillsTheFactsAndTheParameters) {
    // A lower-case UUID is accepted as well as the upper-case one used above.
    PlatformDeviceId::setValueForTesting(QStringLiteral("4c4c4544-0051-3510-8052-b4c04f4d4e32"));
    DeviceUtil& d = DeviceUtil::instance();
    tvlo::test::runSync(d.init());
    EXPECT_EQ(d.deviceIdQuality, "stable");
    EXPECT_NE(d.deviceName, "");
    EXPECT_NE(d.deviceModel, "");
    EXPECT_NE(d.deviceVersion, "");
    const Json p = d.deviceParameters();
    QStringList keys;
    for (auto it = p.begin(); it != p.end(); ++it) {
        keys.append(QString::fromStdString(it.key()));
    }
    // The parameters keep the order in which they were added, so moving a field in
    // deviceParameters() breaks this check.
    EXPECT_EQ(keys, (QStringList{"deviceName", "deviceModel", "deviceUuid", "deviceVersion", "deviceIdSource",
                                 "deviceIdQuality", "fallbackReason", "rawDeviceIdHash", "platform"}));
    EXPECT_EQ(p["platform"], 3);
}

TEST(PlatformDeviceId, MachineIdIsWrittenAsAUuid) {
    // The value is read from the running system. Bare hex digits would be refused, as the table
    // above shows, so getDeviceId() must put in the hyphens.
    const QString id = tvlo::test::runSync(PlatformDeviceId::getDeviceId());
    TVLO_REQUIRE_PREREQUISITE(!id.isEmpty(), "no machine id on this system (/etc/machine-id)");
    // An id that cannot be shaped into a UUID is a trait of the machine, so it counts as an unmet
    // prerequisite and not as a failure.
    TVLO_REQUIRE_PREREQUISITE(DeviceIdentifierUtil::fallbackReasonOf(id) != "invalid_desktop_uuid",
                              "the machine id is not 32 hex digits here");
    EXPECT_EQ(DeviceIdentifierUtil::fallbackReasonOf(id), "");
}
