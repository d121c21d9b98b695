/*
 * Parses a stored mind-map text, walks its node tree and edits bindings and marker tags in place
 * in the parsed JSON. The methods that return a new text share one path: _decode, _root, then
 * _visitNodes with an edit, and a dump only if some node changed, so an empty result means the
 * caller's text still stands. The root pointer and the node references point into the decoded
 * document, which has to outlive them. The edits touch "binding", "tags" and "style" but not
 * "children", which the walk reads after each visit.
 */
#include "utils/mind_map/mind_map_document_util.h"

#include "generated/json/json_convert.h"

#include <vector>

namespace {

// A binding's target as text, so that a numeric 12 matches the id "12".
std::optional<QString> bindingTarget(const Json& node) {
    auto it = node.find("binding");
    if (it == node.end() || !it->is_object()) {
        return std::nullopt;
    }
    auto target = it->find("targetId");
    // A binding without a target gives nothing rather than an empty text, so clearing never
    // matches it, not even for an empty id.
    if (target == it->end()) {
        return std::nullopt;
    }
    return JsonConvert::textForm(*target);
}

// Decodes a document, lets edit change its nodes (true when it changed one) and writes the
// document again only when something changed.
template <typename Edit> std::optional<QString> rewriteNodes(const QString& text, const Edit& edit) {
    std::optional<Json> doc = MindMapDocumentUtil::_decode(text);
    Json* root = doc ? MindMapDocumentUtil::_root(*doc) : nullptr;
    if (!root) {
        return std::nullopt;
    }
    bool changed = false;
    // The edit stands to the left of the "or" on purpose: the other way round, short-circuiting
    // would skip the edit of every node after the first change.
    MindMapDocumentUtil::_visitNodes(*root, [&](Json& node) { changed = edit(node) || changed; });
    if (!changed) {
        return std::nullopt;
    }
    return JsonUtil::dumpQ(*doc);
}

// Removes the whole binding, its type included, since a binding without a target has no use. The
// walk goes on after a hit, as several nodes may point to the same target.
template <typename Match> bool clearBindings(Json& root, const Match& matches) {
    bool removed = false;
    MindMapDocumentUtil::_visitNodes(root, [&](Json& node) {
        if (auto target = bindingTarget(node); target && matches(*target)) {
            node.erase("binding");
            removed = true;
        }
    });
    return removed;
}

// The marker id of a marker tag ("tvlo-node-marker:<id>" as its className), else nothing.
std::optional<QString> markerIdOf(const Json& tag) {
    if (!tag.is_object()) {
        return std::nullopt;
    }
    auto cls = tag.find("className");
    if (cls == tag.end() || cls->is_null()) {
        return std::nullopt;
    }
    return MindMapDocumentUtil::_markerId(JsonConvert::textForm(*cls));
}

bool isMarkerTagOf(const Json& tag, const QSet<QString>& ids) {
    const std::optional<QString> id = markerIdOf(tag);
    return id && ids.contains(*id);
}

bool isAnyMarkerTag(const Json& tag) {
    return markerIdOf(tag).has_value();
}

} // namespace

std::optional<Json> MindMapDocumentUtil::_decode(const QString& text) {
    std::optional<Json> doc = JsonUtil::tryParse(text);
    if (!doc || !doc->is_object()) {
        return std::nullopt;
    }
    return doc;
}

Json* MindMapDocumentUtil::_root(Json& doc) {
    if (!doc.is_object()) {
        return nullptr;
    }
    auto data = doc.find("data");
    if (data == doc.end() || !data->is_object()) {
        return nullptr;
    }
    auto root = data->find("nodeData");
    if (root == data->end() || !root->is_object()) {
        return nullptr;
    }
    return &*root;
}

// The prefix is matched by case. A class that is exactly the prefix yields an empty id, not
// nothing, so its tag still counts as a marker tag.
std::optional<QString> MindMapDocumentUtil::_markerId(const std::optional<QString>& className) {
    if (!className || !className->startsWith(markerClassPrefix)) {
        return std::nullopt;
    }
    return className->mid(markerClassPrefix.size());
}

bool MindMapDocumentUtil::_clearMarkerStyle(Json& node) {
    auto style = node.find("style");
    if (style == node.end() || !style->is_object()) {
        return false;
    }
    bool had = false;
    for (const char* member : {"background", "color", "fontWeight"}) {
        auto it = style->find(member);
        if (it != style->end()) {
            // A member set to null is erased as well but does not count as a look. False therefore
            // does not prove that the node is unchanged; the same holds for an already empty
            // style, which is dropped below.
            had = had || !it->is_null();
            style->erase(it);
        }
    }
    if (style->empty()) {
        node.erase("style");
    }
    return had;
}

// Here an untouched document and an unreadable one give the same empty result; a caller cannot
// tell them apart.
std::optional<QString> MindMapDocumentUtil::clearTargetBinding(const QString& text, const QString& targetId) {
    std::optional<Json> doc = _decode(text);
    Json* root = doc ? _root(*doc) : nullptr;
    if (!root || !_clearTargetBindingFromNode(*root, targetId)) {
        return std::nullopt;
    }
    return JsonUtil::dumpQ(*doc);
}

bool MindMapDocumentUtil::_clearTargetBindingFromNode(Json& node, const QString& targetId) {
    return clearBindings(node, [&targetId](const QString& t) { return t == targetId; });
}

bool MindMapDocumentUtil::_clearTargetBindingFromNode(Json& node, const QSet<QString>& targetIds) {
    return clearBindings(node, [&targetIds](const QString& t) { return targetIds.contains(t); });
}

int MindMapDocumentUtil::countNodeMarkers(const QString& text, const QSet<QString>& markerIds) {
    // Spares the parse, as no tag can match an empty set.
    if (markerIds.isEmpty()) {
        return 0;
    }
    std::optional<Json> doc = _decode(text);
    Json* root = doc ? _root(*doc) : nullptr;
    if (!root) {
        return 0;
    }
    int count = 0;
    MindMapDocumentUtil::_visitNodes(*root, [&](Json& node) {
        auto tags = node.find("tags");
        if (tags == node.end() || !tags->is_array()) {
            return;
        }
        for (const Json& tag : *tags) {
            if (isMarkerTagOf(tag, markerIds)) {
                ++count;
                // Leaves the visit of this node at its first match, so a node with two matching
                // tags counts once.
                return;
            }
        }
    });
    return count;
}

std::optional<QString> MindMapDocumentUtil::clearNodeMarkers(const QString& text,
                                                             const QSet<QString>& markerIds) {
    if (markerIds.isEmpty()) {
        return std::nullopt;
    }
    return rewriteNodes(text, [&](Json& node) {
        auto tags = node.find("tags");
        if (tags == node.end() || !tags->is_array()) {
            return false;
        }
        // Example: with tags [marker a, plain x, marker b] and ids {a}, x and b are kept and the
        // colours stay because b is still a marker. With ids {a, b} only x is kept and the
        // marker's look goes too.
        Json kept = Json::array();
        bool lost = false;
        bool keepsMarker = false;
        for (const Json& tag : *tags) {
            if (isMarkerTagOf(tag, markerIds)) {
                lost = true;
                continue;
            }
            keepsMarker = keepsMarker || isAnyMarkerTag(tag);
            kept.push_back(tag);
        }
        // The copy is thrown away when nothing matched, which leaves the node as it was and lets
        // rewriteNodes report no change.
        if (!lost) {
            return false;
        }
        if (kept.empty()) {
            node.erase("tags");
        } else {
            *tags = std::move(kept);
        }
        if (!keepsMarker) {
            MindMapDocumentUtil::_clearMarkerStyle(node);
        }
        return true;
    });
}

std::optional<QString> MindMapDocumentUtil::sanitizeNodeMarkers(const QString& text,
                                                                const QMap<QString, QString>& markerNames) {
    // Example: with names for a and b, the tags [a, b, z] are walked from the end: z is unknown
    // and goes, b is kept and gets its name, a goes because a marker is already kept. Tags that
    // are not markers are passed over and keep their order.
    return rewriteNodes(text, [&](Json& node) {
        auto tags = node.find("tags");
        if (tags == node.end() || !tags->is_array()) {
            return false;
        }
        bool changed = false;
        bool removed = false;
        bool kept = false;
        // From the last tag back, so that the marker kept is the last one still defined.
        for (std::size_t i = tags->size(); i-- > 0;) {
            Json& tag = (*tags)[i];
            const std::optional<QString> id = markerIdOf(tag);
            if (!id) {
                continue;
            }
            auto name = markerNames.constFind(*id);
            if (name == markerNames.constEnd() || kept) {
                // Erasing shifts only the tags behind i, which are already handled, so the indexes
                // still to come stay right. The reference to the tag is no longer valid
                // afterwards, hence the continue.
                tags->erase(tags->begin() + static_cast<std::ptrdiff_t>(i));
                removed = true;
                changed = true;
                continue;
            }
            kept = true;
            auto current = tag.find("text");
            // Written only when it differs, so a second run over the result finds nothing to
            // change. The comparison is on the text form, so a numeric 5 already equals the name
            // "5".
            if (current == tag.end() || JsonConvert::textForm(*current) != *name) {
                tag["text"] = JsonUtil::s(*name);
                changed = true;
            }
        }
        // This alone does not count as a change: a list that was already empty in the stored text
        // causes no rewrite.
        if (tags->empty()) {
            node.erase("tags");
        }
        // The look goes only when this run took a marker away and none is left, so a node that
        // never had a marker keeps colours of its own.
        if (removed && !kept && MindMapDocumentUtil::_clearMarkerStyle(node)) {
            changed = true;
        }
        return changed;
    });
}

// Each binding is looked up once, against its old id, so replacements do not chain: with "1" to
// "2" and "2" to "1" the two targets swap. A binding whose id is not in the map stays, unlike in
// the archive conversions, which remove it.
std::optional<QString>
MindMapDocumentUtil::replaceTargetBindings(const QString& text, const QMap<QString, QString>& replacements) {
    if (replacements.isEmpty()) {
        return std::nullopt;
    }
    return rewriteNodes(text, [&](Json& node) {
        auto binding = node.find("binding");
        if (binding == node.end() || !binding->is_object()) {
            return false;
        }
        auto target = binding->find("targetId");
        // A binding without "targetId" is looked up as a null string and so matches only an empty
        // key.
        const QString current = target == binding->end() ? QString() : JsonConvert::textForm(*target);
        auto it = replacements.find(current);
        if (it == replacements.end()) {
            return false;
        }
        (*binding)["targetId"] = JsonUtil::s(it.value());
        // Counts as a change even when the mapped id equals the old one.
        return true;
    });
}
