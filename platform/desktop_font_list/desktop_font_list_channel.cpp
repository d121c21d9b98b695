/*
 * Builds the font list that the host hands out over its channel. buildFontEntries() walks the
 * families of QFontDatabase, skips the private ones, asks fontconfig for each family's Chinese and
 * PostScript names, and strips style words from the name to be shown. The family itself stays
 * unchanged in fontFamily and familyName. The list is built anew for each getFontEntries request,
 * with one fontconfig match per family.
 */
#include "platform/desktop_font_list/desktop_font_list_channel.h"

#include "platform/host_channels/host_channel_registry.h"
#include "platform/tvlo_platform_device_id/platform_device_id_channel.h"

#include <QFontDatabase>
#include <QVariantMap>
#include <fontconfig/fontconfig.h>

namespace {
// Order matters: " Plain:1.0" goes before " Plain".
const char* const kFontStyleSuffixes[] = {" 细体",  " 常规体",  " 粗体",   " 中黑体", " 纤黑", " Plain:1.0",
                                          " Plain", " Regular", " Bold",   " Italic", " Medium", " W3",
                                          " W4",    "-W3",      "-W4",     " Inline", " Extrabold"};

struct FontconfigNames {
    QString displayName;
    QString postScriptName;
};

// The matched face of the family: its Chinese name when it has one (zh-cn before other zh),
// and its PostScript name. A match that is another family (a fallback) gives nothing.
FontconfigNames fontconfigNamesOf(const QString& family) {
    FontconfigNames out;
    FcPattern* pattern = FcPatternCreate();
    const QByteArray utf8 = family.toUtf8();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(utf8.constData()));
    // Both substitutions have to run before FcFontMatch, which expects a pattern already completed
    // by the configuration and the defaults.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // The match is the nearest font, even when the family is not installed, so its names are
    // compared with the requested one below.
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) {
        return out;
    }
    bool sameFamily = false;
    QString zhName;
    int zhRank = 0;
    // A face can carry several family names, with the language of each at the same index; the loop
    // ends at the first index without a name.
    for (int i = 0;; ++i) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, i, &name) != FcResultMatch) {
            break;
        }
        const QString n = QString::fromUtf8(reinterpret_cast<const char*>(name));
        sameFamily = sameFamily || n == family;
        FcChar8* lang = nullptr;
        const QString l = FcPatternGetString(match, FC_FAMILYLANG, i, &lang) == FcResultMatch
                              ? QString::fromLatin1(reinterpret_cast<const char*>(lang)).toLower()
                              : QString();
        // Only a higher rank replaces the name found so far, so the first of equals stays.
        // Languages en, zh-tw, zh-cn rank 0, 1, 2 and the third name wins; with en alone zhName
        // stays empty.
        const int rank = l == QLatin1String("zh-cn") ? 2 : l.startsWith(QLatin1String("zh")) ? 1 : 0;
        if (rank > zhRank) {
            zhRank = rank;
            zhName = n;
        }
    }
    if (sameFamily) {
        out.displayName = zhName;
        FcChar8* ps = nullptr;
        if (FcPatternGetString(match, FC_POSTSCRIPT_NAME, 0, &ps) == FcResultMatch) {
            out.postScriptName = QString::fromUtf8(reinterpret_cast<const char*>(ps));
        }
    }
    // The strings belong to the match, so they had to be copied into QStrings before this.
    FcPatternDestroy(match);
    return out;
}
}  // namespace

QString DesktopFontListChannel::normalizeFontDisplayName(QString name) {
    for (const char* suffix : kFontStyleSuffixes) {
        // Each word is removed in table order: "Foo Plain:1.0" becomes "Foo", while trying "
        // Plain" first would leave "Foo:1.0". Several words can go from one name, as "Foo Bold
        // Italic" also ends as "Foo".
        name.remove(QString::fromUtf8(suffix), Qt::CaseSensitive);
    }
    return name;
}

QVariantList DesktopFontListChannel::buildFontEntries() {
    QVariantList out;
    for (const QString& family : QFontDatabase::families()) {
        if (QFontDatabase::isPrivateFamily(family)) {
            continue;
        }
        const FontconfigNames names = fontconfigNamesOf(family);
        // A family without a Chinese name is shown under its own name.
        const QString display = names.displayName.isEmpty() ? family : names.displayName;
        out.append(QVariantMap{{QStringLiteral("fontFamily"), family},
                               {QStringLiteral("fontName"), normalizeFontDisplayName(display)},
                               {QStringLiteral("familyName"), family},
                               {QStringLiteral("postScriptName"), names.postScriptName},
                               {QStringLiteral("platform"), QStringLiteral("linux")},
                               {QStringLiteral("source"), QStringLiteral("system")}});
    }
    return out;
}

void DesktopFontListChannel::registerChannel(HostChannelRegistry& registry) {
    registry.registerChannel(QString::fromLatin1(kChannel), [](const QString& method, const QVariant&, HostReply reply) {
        if (method == QLatin1String("getPlatformVersion")) {
            reply.value(PlatformDeviceIdReader::platformVersion());
        } else if (method == QLatin1String("getFontEntries")) {
            reply.value(buildFontEntries());
        } else {
            reply.notImplemented();
        }
    });
}
