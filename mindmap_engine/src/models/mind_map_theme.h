#pragma once
// The theme of a map: branch palette and the layout and colour variables.
#include "mindmap_engine/src/models/mind_map_types.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <vector>

namespace mindmap {

struct ThemeVariables {
    double nodeGapX = 50;
    double nodeGapY = 20;
    double mainGapX = 80;
    double mainGapY = 30;
    Color mainColor = 0xFF000000;
    Color mainBgColor = 0xFFFFFFFF;
    Color color = 0xFF000000;
    Color bgColor = 0xFFFFFFFF;
    Color selectedColor = 0xFF2196F3;
    Color accentColor = 0xFFFF9800;
    Color rootColor = 0xFFFFFFFF;
    Color rootBgColor = 0xFF2196F3;
    Color rootBorderColor = 0xFF1976D2;
    double rootRadius = 8;
    double mainRadius = 4;
    Insets topicPadding = Insets::all(3);
    Color panelColor = 0xFF000000;
    Color panelBgColor = 0xFFFFFFFF;
    Color panelBorderColor = 0xFFE0E0E0;
    Insets mapPadding = Insets::all(50);
    // The member defaults above are what a stored variables object gives for a missing key,
    // not the light theme's values.

    bool operator==(const ThemeVariables&) const = default;
    std::size_t hash() const;
    nlohmann::ordered_json toJson() const;
    static ThemeVariables fromJson(const nlohmann::ordered_json& json);
};

struct MindMapTheme {
    QString name;
    std::vector<Color> palette;
    ThemeVariables variables;

    // The built-in theme, made once and shared.
    static const MindMapTheme& light();

    bool operator==(const MindMapTheme&) const = default;
    std::size_t hash() const { return hashFields(name, palette, variables); }
    nlohmann::ordered_json toJson() const;
    static MindMapTheme fromJson(const nlohmann::ordered_json& json);
};

} // namespace mindmap
