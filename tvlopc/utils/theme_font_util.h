#pragma once
// The font half of ThemeUtil: change notifications of the editor font list and the settings
// keys it keeps.
#include "entity/editor/dynamic_font_entity.h"
#include "utils/theme_util.h"

#include <QObject>

class FontListNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void revisionChanged(int revision);
};

namespace ThemeFontKeys {
inline constexpr const char* customFontFamily = "customFontFamily";
inline constexpr const char* importFontList = "importFontList";
inline constexpr const char* builtInFamily = "LXGWWenKai";
}  // namespace ThemeFontKeys
