/*
 * Defines plain aggregates for what hangs on a node (style, tags, images, binding) and for the
 * arrows and summaries that refer to nodes by id. Optional members separate "not set" from a real
 * value and leave the fallback to the reader of the record. Each record pairs a defaulted
 * operator== with a hash that names its fields by hand, and the two must be kept in step. The
 * hashes feed into those of the nodes and the document, so a changed record makes its owner
 * compare unequal.
 */
#pragma once
// The small records of a mind-map document: values compared and hashed over every field.
#include "mindmap_engine/src/models/mind_map_types.h"

#include <QString>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

namespace mindmap {

// Per-node overrides; none means the depth or theme default applies.
struct NodeStyle {
    std::optional<double> fontSize{};
    std::optional<QString> fontFamily{};
    std::optional<Color> color{};
    std::optional<Color> background{};
    std::optional<FontWeight> fontWeight{};
    std::optional<double> width{};
    std::optional<TextDecorationLine> textDecoration{};

    bool operator==(const NodeStyle&) const = default;
    // Each field that operator== compares is repeated here; a new member needs adding by hand.
    std::size_t hash() const {
        return hashFields(fontSize, fontFamily, color, background, fontWeight, width, textDecoration);
    }
    nlohmann::ordered_json toJson() const;
    static NodeStyle fromJson(const nlohmann::ordered_json& json);
};

// The display-only fields still take part in equality and hashing. Two tags with the same text but
// different colours are unequal, and so are the nodes that hold them.
struct TagData {
    QString text{};
    std::optional<TextStyle> style{}; // display only, never stored
    std::optional<Color> color{};     // display only, never stored
    std::optional<QString> className{};

    bool operator==(const TagData&) const = default;
    std::size_t hash() const { return hashFields(text, style, color, className); }
    nlohmann::ordered_json toJson() const;
    static TagData fromJson(const nlohmann::ordered_json& json);
};

// Reaches readers through NodeData::effectiveImages, which merges a node's single image with its
// list.
struct ImageData {
    QString url{};
    double width = 100;
    double height = 100;
    ImageFit fit = ImageFit::contain;

    bool operator==(const ImageData&) const = default;
    std::size_t hash() const { return hashFields(url, width, height, fit); }
    nlohmann::ordered_json toJson() const;
    static ImageData fromJson(const nlohmann::ordered_json& json);
};

// Flipping unavailable changes equality and hash, so a node whose target disappears compares as a
// changed node. displayLabel then adds a suffix to the label without altering the stored text.
struct NodeBindingData {
    QString type{};
    QString targetId{};
    QString label{};
    bool unavailable = false; // set by the application when the target is gone; not stored

    // Only these two change; type and target stay.
    NodeBindingData copyWith(bool newUnavailable, const QString& newLabel) const {
        // Filled by position: type, targetId and label are all strings, so reordering the fields
        // would still compile but mix them up.
        return {type, targetId, newLabel, newUnavailable};
    }
    QString displayLabel() const;

    bool operator==(const NodeBindingData&) const = default;
    std::size_t hash() const { return hashFields(type, targetId, label, unavailable); }
    nlohmann::ordered_json toJson() const;
    static NodeBindingData fromJson(const nlohmann::ordered_json& json);
};

// The arrow renderer fills unset fields with the theme's accent colour, a width of 2, the dash
// pattern 6, 4 and full opacity. A width or opacity that is not finite gets the same fallback.
struct ArrowStyle {
    std::optional<Color> strokeColor{};
    std::optional<double> strokeWidth{};
    std::optional<std::vector<double>> dashPattern{};
    std::optional<double> opacity{};

    bool operator==(const ArrowStyle&) const = default;
    std::size_t hash() const { return hashFields(strokeColor, strokeWidth, dashPattern, opacity); }
    nlohmann::ordered_json toJson() const;
    static ArrowStyle fromJson(const nlohmann::ordered_json& json);
};

// The ends are node ids, not pointers, so an arrow can outlive its nodes; the renderer draws
// nothing while either end has no layout.
struct ArrowData {
    QString id{};
    QString fromNodeId{};
    QString toNodeId{};
    std::optional<QString> label{};
    // Offset of the first curve control point from the centre of the source node; delta2 does the
    // same from the target's centre. Both at exactly zero means not set, and defaults are
    // calculated.
    Offset delta1{};
    Offset delta2{};
    bool bidirectional = false;
    std::optional<ArrowStyle> style{};

    static ArrowData create(const QString& fromNodeId, const QString& toNodeId, Offset delta1 = {},
                            Offset delta2 = {});
    // An unset entry keeps the old value, so there is no way to express "remove the label".
    struct Changes {
        std::optional<QString> label{};
        std::optional<Offset> delta1{};
        std::optional<Offset> delta2{};
    };
    // Ends, direction and style always stay.
    ArrowData copyWith(const Changes& changes) const;

    bool operator==(const ArrowData&) const = default;
    std::size_t hash() const {
        return hashFields(id, fromNodeId, toNodeId, label, delta1, delta2, bidirectional, style);
    }
    nlohmann::ordered_json toJson() const;
    static ArrowData fromJson(const nlohmann::ordered_json& json);
};

struct SummaryStyle {
    std::optional<Color> stroke{};
    std::optional<Color> labelColor{};

    bool operator==(const SummaryStyle&) const = default;
    std::size_t hash() const { return hashFields(stroke, labelColor); }
    nlohmann::ordered_json toJson() const;
    static SummaryStyle fromJson(const nlohmann::ordered_json& json);
};

// Covers a run of children of one parent. Both ends are included, so equal indices stand for a
// single child.
struct SummaryData {
    QString id{};
    QString parentNodeId{};
    // Inclusive child indices; never range-checked, a stored document may hold anything.
    std::int64_t startIndex = 0;
    std::int64_t endIndex = 0;
    std::optional<QString> label{};
    std::optional<SummaryStyle> style{};

    static SummaryData create(const QString& parentNodeId, std::int64_t startIndex, std::int64_t endIndex,
                              const std::optional<QString>& label);
    // The label is always given (none clears it); everything else stays.
    SummaryData copyWith(const std::optional<QString>& newLabel) const {
        // Positional, like the factory: the two indices share a type, so swapping them would
        // compile unnoticed.
        return {id, parentNodeId, startIndex, endIndex, newLabel, style};
    }

    bool operator==(const SummaryData&) const = default;
    std::size_t hash() const { return hashFields(id, parentNodeId, startIndex, endIndex, label, style); }
    nlohmann::ordered_json toJson() const;
    static SummaryData fromJson(const nlohmann::ordered_json& json);
};

} // namespace mindmap
