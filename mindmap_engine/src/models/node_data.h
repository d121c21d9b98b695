#pragma once
// One topic of the tree. Nodes are immutable and shared between document versions: children
// are held as shared pointers to const nodes, so an edit rebuilds only the path to the change.
// Each node's hash is computed once, when it is made, from its children's hashes.
#include "mindmap_engine/src/models/mind_map_records.h"

#include <QString>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace mindmap {

class NodeData;
using NodePtr = std::shared_ptr<const NodeData>;
using NodeList = std::vector<NodePtr>;

class NodeData {
    struct Key {};

public:
    // Every field of a node; building one from all fields is the only way to clear the
    // fields copyWith keeps (link, image, note, colour, side).
    struct Fields {
        QString id{};
        QString topic{};
        std::optional<NodeStyle> style{};
        NodeList children{};
        std::vector<TagData> tags{};
        std::vector<QString> icons{};
        std::optional<QString> hyperLink{};
        bool expanded = true;
        std::optional<LayoutDirection> direction{};
        std::optional<ImageData> image{};
        std::vector<ImageData> images{};
        std::optional<Color> branchColor{};
        std::optional<QString> note{};
        std::optional<NodeBindingData> binding{};
    };

    struct CreateArgs {
        NodeList children{};
        std::optional<NodeStyle> style{};
        std::vector<TagData> tags{};
        std::vector<QString> icons{};
        std::optional<QString> hyperLink{};
        bool expanded = true;
        std::optional<LayoutDirection> direction{};
        std::optional<ImageData> image{};
        std::vector<ImageData> images{};
        std::optional<Color> branchColor{};
        std::optional<QString> note{};
    };

    // A field left out keeps its value; the clear flags win over a given style or binding.
    struct Changes {
        std::optional<QString> topic{};
        std::optional<NodeStyle> style{};
        bool clearStyle = false;
        std::optional<NodeList> children{};
        std::optional<std::vector<TagData>> tags{};
        std::optional<std::vector<QString>> icons{};
        std::optional<QString> hyperLink{};
        std::optional<bool> expanded{};
        std::optional<LayoutDirection> direction{};
        std::optional<ImageData> image{};
        std::optional<Color> branchColor{};
        std::optional<QString> note{};
        std::optional<NodeBindingData> binding{};
        bool clearBinding = false;
    };

    NodeData(Key, Fields fields);

    static NodePtr make(Fields fields);
    // A new node with a fresh id and no binding.
    static NodePtr create(const QString& topic);
    static NodePtr create(const QString& topic, CreateArgs args);
    // A random version-4 UUID in its 36-character form.
    static QString generateId();

    NodePtr copyWith(const Changes& changes) const;
    NodePtr addChild(NodePtr child) const;
    NodePtr removeChild(const QString& childId) const;
    NodePtr updateChild(const QString& childId, NodePtr replacement) const;

    // images when not empty, else the single image, else nothing. Layout, drawing, equality
    // and hashing use this, never image or images alone.
    std::vector<ImageData> effectiveImages() const;

    const Fields& fields() const { return _f; }
    const QString& id() const { return _f.id; }
    const QString& topic() const { return _f.topic; }
    const std::optional<NodeStyle>& style() const { return _f.style; }
    const NodeList& children() const { return _f.children; }
    const std::vector<TagData>& tags() const { return _f.tags; }
    const std::vector<QString>& icons() const { return _f.icons; }
    const std::optional<QString>& hyperLink() const { return _f.hyperLink; }
    bool expanded() const { return _f.expanded; }
    const std::optional<LayoutDirection>& direction() const { return _f.direction; }
    const std::optional<ImageData>& image() const { return _f.image; }
    const std::vector<ImageData>& images() const { return _f.images; }
    const std::optional<Color>& branchColor() const { return _f.branchColor; }
    const std::optional<QString>& note() const { return _f.note; }
    const std::optional<NodeBindingData>& binding() const { return _f.binding; }

    std::size_t hash() const { return _hash; }
    // Whole subtrees, without recursion; shared subtrees compare by pointer.
    bool operator==(const NodeData& other) const;
    static bool equal(const NodePtr& a, const NodePtr& b);

    // Both walk the tree on an explicit stack. fromJson refuses, as a format error, a tree
    // deeper than maxDepth levels (the node itself is level 1).
    nlohmann::ordered_json toJson() const;
    static NodePtr fromJson(const nlohmann::ordered_json& json);
    static constexpr int maxDepth = 1000;

private:
    bool sameOwnFields(const NodeData& other) const;

    Fields _f;
    std::size_t _hash;
};

} // namespace mindmap
