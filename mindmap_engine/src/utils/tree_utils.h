#pragma once
// Which parent's children a summary over the picked nodes spans, and from which child to which.
#include "mindmap_engine/src/i18n/mind_map_strings.h"
#include "mindmap_engine/src/models/node_data.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace mindmap {

struct CommonParent {
    QString parentId;
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    bool operator==(const CommonParent&) const = default;
};

class TreeUtils {
public:
    // Throws StateError with the texts of strings: no ids, an id not in the tree (the first
    // in list order), or the root among the picks.
    static CommonParent findMinimumCommonParent(const NodeData& root, const QStringList& nodeIds,
                                                const MindMapStrings& strings);

    // One step of the path from the root down to a node.
    struct _ParentChainNode {
        const NodeData* node;
        std::int64_t childIndex;
    };
    // Depth-first pre-order, on an explicit stack.
    static const NodeData* _findNode(const NodeData& node, const QString& id);
    static const NodeData* _findParent(const NodeData& node, const QString& id);
    // Root down to the parent of the first node with the id; empty for the root or no match.
    static std::vector<_ParentChainNode> _buildParentChain(const NodeData& root, const QString& id);
};

} // namespace mindmap
