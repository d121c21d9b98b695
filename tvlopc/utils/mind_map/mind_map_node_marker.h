#pragma once
// Markers on engine nodes: a node carries at most one, as a tag whose class name is
// "tvlo-node-marker:" + the marker id, plus the marker's colours and weight in its style.
#include "mindmap_engine/src/models/mind_map_theme.h"
#include "mindmap_engine/src/models/node_data.h"
#include "utils/mind_map/mind_map_node_marker_config.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

class MindMapNodeMarker {
public:
    static inline const QString unmarkedFilterId = QStringLiteral("filter:unmarked");
    static const QList<QColor>& palette();

    static bool isCustomId(const QString& id) { return MindMapNodeMarkerConfig::isCustomId(id); }
    // The id of the node's first marker tag.
    static std::optional<QString> markerId(const mindmap::NodeData& node);
    // A built-in first, then the book's own.
    static std::optional<MindMapNodeMarkerDefinition> definition(const QString& id,
                                                                 const MindMapNodeMarkerConfig& config);
    // The node with the definition's marker in place of any it had, or with no marker for none.
    static mindmap::NodePtr apply(const mindmap::NodePtr& node,
                                  const std::optional<MindMapNodeMarkerDefinition>& definition,
                                  const mindmap::MindMapTheme& theme);
    // Refreshes every marker of the tree with the current name and the canvas's colours; a
    // marker the configuration does not define goes, with its look.
    static mindmap::NodePtr decorateTree(const mindmap::NodePtr& root, const MindMapNodeMarkerConfig& config,
                                         const mindmap::MindMapTheme& theme);
    // Built-ins, the book's own in order, then the unmarked filter.
    static QStringList allFilterIds(const MindMapNodeMarkerConfig& config);
    // Empty when everything is selected; else 1.0 for a matching node, 0.62 for one with a
    // match below it, 0.28 for the rest.
    static QHash<QString, double> buildOpacityMap(const mindmap::NodePtr& root, const QSet<QString>& selected,
                                                  const QSet<QString>& all);
    static QHash<QString, int> counts(const mindmap::NodePtr& root);
    // The first palette colour no marker uses yet; when all are used, the one at count mod 10.
    static QColor nextCustomColor(const MindMapNodeMarkerConfig& config);

    static bool _isDarkCanvas(const mindmap::MindMapTheme& theme);
    static std::optional<mindmap::NodeStyle> _withoutMarkerStyle(const std::optional<mindmap::NodeStyle>& style);
};
