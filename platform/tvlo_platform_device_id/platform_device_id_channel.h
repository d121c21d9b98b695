#pragma once
// The machine's platform id, read once here for both the App's device identifier and the
// host's device-id channel.
#include <QString>
#include <QStringList>

class HostChannelRegistry;

namespace PlatformDeviceIdReader {
inline constexpr char kChannel[] = "com.tavlio.native/platform_device_id";
// The first readable file of /etc/machine-id and /var/lib/dbus/machine-id, trimmed: 32 hex
// digits as 8-4-4-4-12, other text as it stands; "" when none can be read.
QString read(const QStringList& files = {QStringLiteral("/etc/machine-id"),
                                          QStringLiteral("/var/lib/dbus/machine-id")});
// "Linux " and the kernel release.
QString platformVersion();
// getDeviceId (a missing id answers "" and writes one diagnostic line to standard output),
// getPlatformVersion; other methods are not implemented.
void registerChannel(HostChannelRegistry& registry, QStringList files = {});
}  // namespace PlatformDeviceIdReader
