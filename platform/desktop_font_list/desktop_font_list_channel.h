#pragma once
// The host's font-list channel: the installed families with their display names (the Chinese
// name first), cleaned of style words, and the regular face's PostScript name.
#include <QString>
#include <QVariantList>

class HostChannelRegistry;

namespace DesktopFontListChannel {
inline constexpr char kChannel[] = "desktop_font_list";
// Removes the style words (" Bold", "-W3", " 粗体", ...) wherever they stand; literal and
// case-sensitive, nothing else changes.
QString normalizeFontDisplayName(QString name);
// One map per family as the font database lists them: fontFamily, fontName, familyName,
// postScriptName, platform "linux", source "system".
QVariantList buildFontEntries();
void registerChannel(HostChannelRegistry& registry);
}  // namespace DesktopFontListChannel

