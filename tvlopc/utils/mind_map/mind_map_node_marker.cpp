/*
 * Works out how marked nodes of a mind map look and which nodes a marker filter dims. A node's
 * marker is the id in the class name of one of its tags: markerId reads it, definition resolves it
 * among the built-in and configured items, and apply turns the result into a tag and colours.
 * decorateTree runs that chain over a tree, while the filter and count methods only read ids.
 * Changed nodes come from copyWith, and a subtree without changes keeps its pointers, which is how
 * decorateTree detects that a parent needs no copy.
 */
#include "utils/mind_map/mind_map_node_marker.h"

#include "utils/mind_map/mind_map_document_util.h"

#include <cmath>
#include <vector>

using namespace mindmap;

namespace {

bool isNodeMarkerTag(const TagData& tag) {
    return tag.className && tag.className->startsWith(MindMapDocumentUtil::markerClassPrefix);
}

Color markerArgb(const QColor& color) {
    return static_cast<Color>(color.rgba());
}

// Turns a gamma-encoded sRGB channel between 0 and 1 into linear light, which the luminance
// weights need; 0.5 becomes about 0.214.
double markerLinearChannel(double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

// The colours are opaque, as this QColor constructor ignores the alpha byte. nextCustomColor
// compares alpha too, so a configured colour with another alpha does not use up its palette entry.
const QList<QColor>& MindMapNodeMarker::palette() {
    static const QList<QColor> colors{QColor(0x5B7FA3), QColor(0xA06E78), QColor(0x7D7A4E), QColor(0x4F8C8A),
                                      QColor(0x9B704C), QColor(0x6E78A7), QColor(0x8C6B94), QColor(0x557D62),
                                      QColor(0xA0645A), QColor(0x5E7480)};
    return colors;
}

// The first marker tag decides when a node carries several, whereas sanitizeNodeMarkers keeps the
// last one defined.
std::optional<QString> MindMapNodeMarker::markerId(const NodeData& node) {
    for (const TagData& tag : node.tags()) {
        if (isNodeMarkerTag(tag)) {
            return tag.className->mid(MindMapDocumentUtil::markerClassPrefix.size());
        }
    }
    return std::nullopt;
}

std::optional<MindMapNodeMarkerDefinition> MindMapNodeMarker::definition(const QString& id,
                                                                          const MindMapNodeMarkerConfig& config) {
    // Built-in items are searched first, so a configured item with the same id cannot replace one.
    for (const auto& builtin : MindMapNodeMarkerDefinition::builtins()) {
        if (builtin.id == id) {
            return builtin;
        }
    }
    for (const auto& item : config.items) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

bool MindMapNodeMarker::_isDarkCanvas(const MindMapTheme& theme) {
    const QColor bg = QColor::fromRgba(theme.variables.bgColor);
    const double luminance =
        0.2126 * markerLinearChannel(bg.redF()) + 0.7152 * markerLinearChannel(bg.greenF()) + 0.0722 * markerLinearChannel(bg.blueF());
    // The limit applies to linear light, so it lies higher than a middle grey: a grey of 173 per
    // channel gives about 0.418 and counts as dark, 174 gives about 0.423 and counts as light. The
    // canvas colour's alpha plays no part.
    return luminance < 0.42;
}

// Keeps the four members a marker does not set and drops the others, so a colour or weight the
// node had before is not restored when its marker goes. Nothing is returned when none of the four
// is set, which avoids storing an empty style.
std::optional<NodeStyle> MindMapNodeMarker::_withoutMarkerStyle(const std::optional<NodeStyle>& style) {
    if (!style || (!style->fontSize && !style->fontFamily && !style->width && !style->textDecoration)) {
        return std::nullopt;
    }
    NodeStyle kept;
    kept.fontSize = style->fontSize;
    kept.fontFamily = style->fontFamily;
    kept.width = style->width;
    kept.textDecoration = style->textDecoration;
    return kept;
}

NodePtr MindMapNodeMarker::apply(const NodePtr& node, const std::optional<MindMapNodeMarkerDefinition>& definition,
                                 const MindMapTheme& theme) {
    std::vector<TagData> tags;
    bool hadMarker = false;
    for (const TagData& tag : node->tags()) {
        if (isNodeMarkerTag(tag)) {
            hadMarker = true;
        } else {
            tags.push_back(tag);
        }
    }
    NodeData::Changes changes;
    if (!definition) {
        if (!hadMarker) {
            // Returns the same pointer, so the caller sees that nothing changed.
            return node;
        }
        changes.tags = std::move(tags);
        changes.style = _withoutMarkerStyle(node->style());
        // Removal has to be asked for: the change in decorateTree that sets only the children
        // leaves the style empty as well and must not lose it.
        changes.clearStyle = !changes.style;
        return node->copyWith(changes);
    }
    const bool dark = _isDarkCanvas(theme);
    const Color text = markerArgb(dark ? definition->darkText : definition->lightText);
    const Color background = markerArgb(dark ? definition->darkBackground : definition->lightBackground);
    TagData marker;
    marker.text = definition->name;
    marker.className = MindMapDocumentUtil::markerClassPrefix + definition->id;
    marker.style = TextStyle{text, 12.0, FontWeight::w500, 1.0};
    marker.color = background;
    // All earlier marker tags were left out above, so the node ends with exactly one, placed after
    // its other tags, which keep their order.
    tags.push_back(std::move(marker));
    NodeStyle style = _withoutMarkerStyle(node->style()).value_or(NodeStyle{});
    style.color = text;
    style.background = background;
    style.fontWeight = static_cast<FontWeight>(definition->fontWeight);
    changes.tags = std::move(tags);
    changes.style = style;
    return node->copyWith(changes);
}

NodePtr MindMapNodeMarker::decorateTree(const NodePtr& root, const MindMapNodeMarkerConfig& config,
                                        const MindMapTheme& theme) {
    // Post-order on an explicit stack: documents may nest deeper than the call stack allows.
    struct Frame {
        NodePtr node;
        // The finished children in order; its size is also the index of the next child to visit.
        NodeList done;
    };
    std::vector<Frame> stack{{root, {}}};
    NodePtr result;
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.done.size() < top.node->children().size()) {
            NodePtr child = top.node->children()[top.done.size()];
            // The push may move the stack's storage and leave top dangling, so the loop starts
            // over and fetches it again.
            stack.push_back({std::move(child), {}});
            continue;
        }
        NodePtr node = top.node;
        bool changedChildren = false;
        for (std::size_t i = 0; i < top.done.size(); ++i) {
            // Compares pointers, not contents, and has to run before the finished list is moved
            // out below.
            changedChildren = changedChildren || top.done[i] != node->children()[i];
        }
        if (changedChildren) {
            NodeData::Changes changes;
            changes.children = std::move(top.done);
            node = node->copyWith(changes);
        }
        // The marker is applied after the new children are in place, so that its copy of the node
        // carries them. An id without a definition reaches apply as nothing, which strips the
        // marker tag and its look.
        if (const auto id = markerId(*node)) {
            node = apply(node, definition(*id, config), theme);
        }
        stack.pop_back();
        if (stack.empty()) {
            result = std::move(node);
        } else {
            stack.back().done.push_back(std::move(node));
        }
    }
    return result;
}

QStringList MindMapNodeMarker::allFilterIds(const MindMapNodeMarkerConfig& config) {
    QStringList ids = MindMapNodeMarkerConfig::builtinIds();
    for (const auto& item : config.items) {
        ids.append(item.id);
    }
    // Nodes without a marker are filtered under an id of their own, which comes last, after the
    // built-in and the configured ones.
    ids.append(unmarkedFilterId);
    return ids;
}

QHash<QString, double> MindMapNodeMarker::buildOpacityMap(const NodePtr& root, const QSet<QString>& selected,
                                                          const QSet<QString>& all) {
    QHash<QString, double> opacity;
    // An empty map means that nothing is dimmed, so a full selection costs no walk.
    if (selected == all || !root) {
        return opacity;
    }
    // Post-order: a node needs to know whether anything below it matched.
    struct Frame {
        const NodeData* node;
        std::size_t next = 0;
        bool below = false;
    };
    std::vector<Frame> stack{{root.get()}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next < top.node->children().size()) {
            // The index moves on before the push, because top may dangle after it.
            const NodeData* child = top.node->children()[top.next++].get();
            stack.push_back({child});
            continue;
        }
        const bool matches = selected.contains(markerId(*top.node).value_or(unmarkedFilterId));
        // Example: with only a selected, an unmarked root above a node marked a gets 0.62, that
        // node 1.0 and its own unmarked child 0.28. A match lifts the nodes above it, not those
        // below.
        opacity.insert(top.node->id(), matches ? 1.0 : (top.below ? 0.62 : 0.28));
        const bool any = matches || top.below;
        stack.pop_back();
        if (!stack.empty() && any) {
            stack.back().below = true;
        }
    }
    return opacity;
}

// Each node is counted once, under its first marker or the unmarked id, so the values add up to
// the number of nodes. Ids that occur nowhere are absent from the result rather than 0.
QHash<QString, int> MindMapNodeMarker::counts(const NodePtr& root) {
    QHash<QString, int> result;
    if (!root) {
        return result;
    }
    std::vector<const NodeData*> pending{root.get()};
    while (!pending.empty()) {
        const NodeData* node = pending.back();
        pending.pop_back();
        ++result[markerId(*node).value_or(unmarkedFilterId)];
        for (const NodePtr& child : node->children()) {
            pending.push_back(child.get());
        }
    }
    return result;
}

QColor MindMapNodeMarker::nextCustomColor(const MindMapNodeMarkerConfig& config) {
    for (const QColor& color : palette()) {
        bool used = false;
        for (const auto& item : config.items) {
            used = used || item.color.rgba() == color.rgba();
        }
        if (!used) {
            return color;
        }
    }
    // Reached only when all ten colours are taken. The number of items then picks the repeat: with
    // 12 items, 12 % 10 = 2 gives the third colour.
    return palette().at(config.items.size() % palette().size());
}
