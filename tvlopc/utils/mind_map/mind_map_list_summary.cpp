/*
 * Counts the nodes of a stored mind-map document by walking its parsed tree, and gives an empty
 * summary as soon as a part of it has the wrong shape.
 */
#include "utils/mind_map/mind_map_list_summary.h"

#include "utils/mind_map/mind_map_document_util.h"

#include <vector>

MindMapListSummary MindMapListSummary::parse(const QString& documentJson) {
    try {
        std::optional<Json> doc = MindMapDocumentUtil::_decode(documentJson);
        const Json* root = doc ? MindMapDocumentUtil::_root(*doc) : nullptr;
        if (!root) return {};
        int count = 0;
        std::vector<const Json*> pending{root};
        while (!pending.empty()) {
            const Json* node = pending.back();
            pending.pop_back();
            ++count;
            auto children = node->find("children");
            if (children == node->end() || children->is_null()) continue;
            // Stricter than _visitNodes: a malformed list or child discards the count reached so
            // far, so a partial number is never returned.
            if (!children->is_array()) return {};
            for (const Json& child : *children) {
                if (!child.is_object()) return {};
                pending.push_back(&child);
            }
        }
        return {count};
    } catch (...) {
        // Keeps the promise not to throw.
        return {};
    }
}
