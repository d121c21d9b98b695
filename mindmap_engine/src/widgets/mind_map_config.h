#pragma once
// The engine's options, given to the view and held by the controller. The member defaults
// are the application's one configuration.
#include "mindmap_engine/src/i18n/mind_map_strings.h"
#include "mindmap_engine/src/utils/hash_combine.h"

namespace mindmap {

struct MindMapConfig {
    bool enableAnimation = true;
    int maxHistorySize = 50;
    double minZoom = 0.1;
    double maxZoom = 5.0;
    bool enableZoom = true;
    bool enableContextMenu = false;
    bool enablePan = true;
    bool readOnly = false;
    bool enableKeyboardShortcuts = true;
    bool enableDragDrop = true;
    double defaultFontSize = 16.0;
    int maxTopicLength = 500;
    double minEditingZoom = 0.75;
    MindMapLocale locale = MindMapLocale::zh;

    // The texts of the configured locale, taken anew at each use.
    const MindMapStrings& strings() const { return MindMapStrings::resolve(locale); }

    bool operator==(const MindMapConfig&) const = default;
    std::size_t hash() const {
        return hashFields(enableAnimation, static_cast<std::int64_t>(maxHistorySize), minZoom, maxZoom,
                          enableZoom, enableContextMenu, enablePan, readOnly, enableKeyboardShortcuts,
                          enableDragDrop, defaultFontSize, static_cast<std::int64_t>(maxTopicLength),
                          minEditingZoom, locale);
    }
};

} // namespace mindmap
