#pragma once
// Lays a node tree out as one rectangle per visible node, in canvas coordinates with the
// root's top-left corner at the origin.
#include "mindmap_engine/src/layout/text_measure.h"
#include "mindmap_engine/src/models/mind_map_theme.h"
#include "mindmap_engine/src/models/node_data.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QHash>
#include <QString>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mindmap {

struct NodeLayout {
    QPointF position{};
    QSizeF size{};
    QRectF bounds() const { return {position, size}; }
    bool operator==(const NodeLayout&) const = default;
    std::size_t hash() const;
    QString toString() const;
};

// Insertion-ordered: the root first, then the left side, then the right side, each in
// document pre-order.
class LayoutMap {
public:
    // Returns the entry's place, for setSubtreeBounds.
    std::size_t insert(const QString& id, const NodeLayout& layout);
    void reserve(std::size_t count);
    const NodeLayout* find(const QString& id) const;
    // The area a laid-out subtree takes: its nodes' bounds and the room a link mark beside a
    // node takes. Recorded by the layout engine, so painting can pass over subtrees off
    // screen; none in maps built without it.
    void setSubtreeBounds(std::size_t entry, const QRectF& bounds);
    struct Found {
        const NodeLayout* layout = nullptr;
        const QRectF* subtree = nullptr;
    };
    Found findWithSubtree(const QString& id) const;
    bool contains(const QString& id) const { return _index.contains(id); }
    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }
    const std::vector<std::pair<QString, NodeLayout>>& entries() const { return _entries; }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }

private:
    std::vector<std::pair<QString, NodeLayout>> _entries;
    std::vector<QRectF> _subtrees; // by entry; a null rectangle where none was recorded
    QHash<QString, std::size_t> _index;
};
using LayoutMapPtr = std::shared_ptr<const LayoutMap>;

// Padding, default font size and weight of a depth; shared with the node renderer.
struct DepthStyle {
    Insets padding;
    double fontSize;
    FontWeight weight;
};
DepthStyle depthStyle(int depth, const ThemeVariables& theme);
// The depth style with the node's own font size, weight and family.
TextSpec topicTextSpec(const NodeData& node, const ThemeVariables& theme, int depth);
// Tag text: its style, or size 12.
TextSpec tagTextSpec(const TagData& tag);
TextSpec bindingTextSpec();

struct ImageFlow {
    std::vector<QRectF> rects; // relative to the content origin
    double width = 0;
    double height = 0;
};
ImageFlow flowImages(const std::vector<ImageData>& images, double limit);

// Remembers measured node sizes by everything the measuring reads, so a relayout after a
// small edit measures only what changed. Results equal fresh measuring.
class NodeSizeCache {
public:
    // Drops every entry when the measurer or the default font changed since the last call.
    void begin();
    QSizeF size(const NodeData& node, const ThemeVariables& theme, int depth, std::optional<double> maxWidth);

private:
    // Found by the node's address, then checked field by field: a freed node's address may
    // come back with other content.
    struct Entry {
        QString topic;
        std::optional<NodeStyle> style;
        std::vector<QString> icons;
        std::vector<TagData> tags;
        std::optional<ImageData> image;
        std::vector<ImageData> images;
        std::optional<QString> bindingLabel;
        std::optional<double> maxWidth;
        Insets padding;
        QSizeF size;
    };
    std::unordered_map<const NodeData*, Entry> _sizes[3]; // by depth: root, main, deeper
    std::uint64_t _generation = ~std::uint64_t{0};
    QString _font;
};

class LayoutEngine {
public:
    LayoutMap calculateLayout(const NodeData& root, const MindMapTheme& theme, LayoutDirection direction,
                              const QHash<QString, double>& maxNodeWidths = {}) const;
    static QSizeF measureNodeSize(const NodeData& node, const ThemeVariables& theme, int depth,
                                  std::optional<double> maxWidth = {});

private:
    // A node's measured size and the height of the band its visible subtree needs.
    struct Measured {
        const NodeData* node = nullptr; // ids may repeat in a damaged document
        QSizeF size;
        double band = 0;
    };
    using MeasuredMap = QHash<QString, Measured>;

    QSizeF measure(const NodeData& node, const ThemeVariables& theme, int depth,
                   const QHash<QString, double>& maxNodeWidths) const;
    double subtreeHeights(const NodeData& node, const ThemeVariables& theme, int depth, bool isRoot,
                          const QHash<QString, double>& maxNodeWidths, MeasuredMap& measured) const;
    // Lays children out beside their parent; returns the area their subtrees take.
    QRectF layoutSide(const std::vector<const NodeData*>& children, const NodeLayout& parent, bool left,
                      bool parentIsRoot, int childDepth, const ThemeVariables& theme,
                      const QHash<QString, double>& maxNodeWidths, const MeasuredMap& measured,
                      LayoutMap& result) const;

    mutable NodeSizeCache _cache;
    mutable qsizetype _lastCount = 0; // nodes laid out last time, to size the maps ahead
};

// Measures the texts a layout of a tree measures, into this thread's cache of laid-out texts,
// a slice at a time: the first layout of a large map whose texts were never measured took
// 10 ms and more, and can so be spread over turns of the event loop. Holds the tree.
class LayoutPremeasure {
public:
    LayoutPremeasure(NodePtr root, ThemeVariables theme);
    // Measures for about `budgetMs` at most; true once every node a layout visits is measured.
    bool step(double budgetMs);

private:
    NodePtr _root;
    ThemeVariables _theme;
    std::vector<std::pair<const NodeData*, int>> _pending; // with the node's depth
};

} // namespace mindmap
