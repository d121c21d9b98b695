/*
 * Looks up the machine's identifier in a list of id files and answers it, with the kernel release,
 * over a host channel; the files are read again for each getDeviceId call.
 */
#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"

#include "platform/host_channels/host_channel_registry.h"

#include <QFile>
#include <QRegularExpression>
#include <cstdio>
#include <sys/utsname.h>

namespace {
QString readTrimmedMachineIdFile(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(f.read(4096)).trimmed();
}
}  // namespace

// A file that is missing or blank passes the turn to the next; if none has text, the id stays
// empty.
QString PlatformDeviceIdReader::read(const QStringList& files) {
    QString id;
    for (const QString& path : files) {
        id = readTrimmedMachineIdFile(path);
        if (!id.isEmpty()) {
            break;
        }
    }
    static const QRegularExpression hex32(QStringLiteral("^[0-9A-Fa-f]{32}$"));
    // 0123456789abcdef0123456789abcdef becomes 01234567-89ab-cdef-0123-456789abcdef; the case of
    // the letters is kept.
    if (hex32.match(id).hasMatch()) {
        id = id.left(8) + '-' + id.mid(8, 4) + '-' + id.mid(12, 4) + '-' + id.mid(16, 4) + '-' + id.mid(20);
    }
    return id;
}

QString PlatformDeviceIdReader::platformVersion() {
    struct utsname u {};
    return QStringLiteral("Linux ") + (::uname(&u) == 0 ? QString::fromLocal8Bit(u.release) : QString());
}

void PlatformDeviceIdReader::registerChannel(HostChannelRegistry& registry, QStringList files) {
    registry.registerChannel(QString::fromLatin1(kChannel), [files](const QString& method, const QVariant&,
                                                                   HostReply reply) {
        if (method == QLatin1String("getPlatformVersion")) {
            reply.value(platformVersion());
        } else if (method == QLatin1String("getDeviceId")) {
            // An empty list stands for the default files of read(); handed on as it is, it would
            // read nothing.
            const QString id = files.isEmpty() ? read() : read(files);
            if (id.isEmpty()) {
                std::printf("platform_device_id: 无法读取本机标识（machine-id），返回空标识。\n");
                std::fflush(stdout);
            }
            reply.value(id);
        } else {
            reply.notImplemented();
        }
    });
}
