#pragma once
// The document: root node, arrows, summaries, layout direction and theme.
#include "mindmap_engine/src/models/mind_map_theme.h"
#include "mindmap_engine/src/models/node_data.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace mindmap {

struct MindMapData {
    NodePtr nodeData{}; // never null in a document the engine made or read
    std::vector<ArrowData> arrows{};
    std::vector<SummaryData> summaries{};
    LayoutDirection direction = LayoutDirection::side;
    MindMapTheme theme = MindMapTheme::light();

    struct Changes {
        std::optional<NodePtr> nodeData{};
        std::optional<std::vector<ArrowData>> arrows{};
        std::optional<std::vector<SummaryData>> summaries{};
        std::optional<LayoutDirection> direction{};
        std::optional<MindMapTheme> theme{};
    };
    MindMapData copyWith(const Changes& changes) const;

    bool operator==(const MindMapData& other) const;
    std::size_t hash() const;

    // A value of the wrong JSON type fails the whole read with FormatException naming its
    // path; no partial document is returned.
    nlohmann::ordered_json toJson() const;
    static MindMapData fromJson(const nlohmann::ordered_json& json);
};

} // namespace mindmap
