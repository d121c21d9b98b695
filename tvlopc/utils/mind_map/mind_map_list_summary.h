#pragma once
// What the catalogue's mind-map rows say of a stored document: its node count, or nothing when
// the document cannot be read (not a JSON object, no "data"."nodeData" object, a "children"
// that is not a list of objects, or nested past the parser's limit).
#include <QString>
#include <optional>

struct MindMapListSummary {
    std::optional<int> nodeCount;

    bool isReadable() const { return nodeCount.has_value(); }
    bool operator==(const MindMapListSummary&) const = default;

    // Never throws; the root counts. The walk uses an explicit stack.
    static MindMapListSummary parse(const QString& documentJson);
};
