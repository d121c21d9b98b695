#pragma once
// Shared helpers of the engine's tests: documents go in as JSON text and come out as text,
// through the application's JSON module.
#include "extension/json_util.h"
#include "mindmap_engine/src/models/mind_map_data.h"

#include <QString>
#include <gtest/gtest.h>
#include <string>

namespace mindmap::test {

inline MindMapData read(const std::string& text) {
    return MindMapData::fromJson(JsonUtil::parse(text));
}
inline std::string write(const MindMapData& data) {
    return JsonUtil::dump(data.toJson());
}
inline std::string write(const NodeData& node) {
    return JsonUtil::dump(node.toJson());
}

// A node with a fixed id and the given children.
inline NodePtr node(const QString& id, NodeList children = {}, bool expanded = true) {
    NodeData::Fields fields;
    fields.id = id;
    fields.topic = id;
    fields.children = std::move(children);
    fields.expanded = expanded;
    return NodeData::make(std::move(fields));
}

inline MindMapData document(NodePtr root) {
    MindMapData data;
    data.nodeData = std::move(root);
    return data;
}

} // namespace mindmap::test
