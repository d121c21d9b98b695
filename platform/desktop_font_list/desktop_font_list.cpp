/*
 * Lists the installed font families from a cache, the host's channel or Qt's font database.
 * DesktopFontList::getFontEntries() returns the cached list if it has entries; otherwise it awaits
 * the platform object, turns each map into an entry and drops those without a family or a name.
 * The standard platform asks the host channel when one is registered and reads QFontDatabase only
 * without it. A swap of the platform has to empty the cache too, or the old platform's fonts would
 * still be returned.
 */
#include "platform/desktop_font_list/desktop_font_list.h"

#include "platform/desktop_font_list/desktop_font_list_channel.h"
#include "platform/host_channels/host_channel_registry.h"

#include <QFontDatabase>
#include <QVariantMap>
#include <stdexcept>

namespace {
std::unique_ptr<DesktopFontListPlatform>& platform() {
    static std::unique_ptr<DesktopFontListPlatform> p = std::make_unique<DesktopFontListPlatform>();
    return p;
}
QList<DesktopFontEntry>& cache() {
    static QList<DesktopFontEntry> c;
    return c;
}
}  // namespace

DesktopFontEntry DesktopFontEntry::fromMap(const QVariant& element) {
    if (element.typeId() != QMetaType::QVariantMap) {
        return {};
    }
    const QVariantMap map = element.toMap();
    DesktopFontEntry entry;
    entry.fontFamily = map.value(QStringLiteral("fontFamily")).toString();
    // Only a missing name falls back to the family. A map with just the family "Arial" gives
    // "Arial" twice, while a name that is present but empty stays empty, and getFontEntries()
    // drops that entry.
    entry.fontName = map.contains(QStringLiteral("fontName")) ? map.value(QStringLiteral("fontName")).toString()
                                                               : entry.fontFamily;
    return entry;
}

QCoro::Task<QVariantList> DesktopFontListPlatform::getFontEntries() {
    // Under the host program, its channel answers (fontconfig's names, cleaned).
    if (HostChannelRegistry* host = HostChannelRegistry::current();
        host && host->hasChannel(QString::fromLatin1(DesktopFontListChannel::kChannel))) {
        const HostAnswer answer = host->callNow(QString::fromLatin1(DesktopFontListChannel::kChannel),
                                                QStringLiteral("getFontEntries"));
        // Only an error throws; another kind of answer goes on as its value, and a value that
        // cannot become a list counts as an empty one.
        if (answer.kind == HostAnswer::Error) {
            throw std::runtime_error(answer.message.toStdString());
        }
        co_return answer.value.toList();
    }
    QVariantList out;
    const QStringList families = QFontDatabase::families();
    for (const QString& family : families) {
        if (QFontDatabase::isPrivateFamily(family)) {
            continue;
        }
        out.append(QVariantMap{{QStringLiteral("fontFamily"), family},
                               {QStringLiteral("fontName"), family},
                               {QStringLiteral("platform"), QStringLiteral("linux")},
                               {QStringLiteral("source"), QStringLiteral("fontconfig")}});
    }
    co_return out;
}

QCoro::Task<QList<DesktopFontEntry>> DesktopFontList::getFontEntries() {
    // Copies on purpose: g++ 12 moves from a co_return operand that names an object.
    if (!cache().isEmpty()) {
        QList<DesktopFontEntry> copy = cache();
        co_return copy;
    }
    const QVariantList answer = co_await platform()->getFontEntries();
    QList<DesktopFontEntry> entries;
    for (const QVariant& element : answer) {
        DesktopFontEntry e = DesktopFontEntry::fromMap(element);
        if (!e.fontFamily.isEmpty() && !e.fontName.isEmpty()) {
            entries.append(e);
        }
    }
    // An empty result leaves the cache empty, so the next call asks the platform again.
    cache() = entries;
    co_return entries;
}

void DesktopFontList::setPlatform(std::unique_ptr<DesktopFontListPlatform> p) {
    platform() = std::move(p);
    cache().clear();
}

void DesktopFontList::clearCacheForTesting() {
    cache().clear();
}
