#pragma once
// Reading and repairing stored mind-map documents: the root node sits under
// "data"."nodeData", children in each node's "children" list, a chapter binding in a node's
// "binding" map and marker tags in its "tags" list. Nothing here fails on a bad document: a
// text that is not a JSON object, or has no root, is simply left alone.
#include "extension/json_util.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <optional>
#include <vector>

class MindMapDocumentUtil {
public:
    // Calls visit on every object node of the tree, parents before children and children in
    // order, on an explicit stack: a document may nest far deeper than the call stack allows.
    // Elements of "children" that are not objects are skipped; a "children" that is not a
    // list ends the descent there.
    template <typename Visit> static void _visitNodes(Json& root, const Visit& visit) {
        std::vector<Json*> pending{&root};
        while (!pending.empty()) {
            Json& node = *pending.back();
            pending.pop_back();
            visit(node);
            auto children = node.find("children");
            if (children != node.end() && children->is_array()) {
                for (auto it = children->rbegin(); it != children->rend(); ++it) {
                    if (it->is_object()) {
                        pending.push_back(&*it);
                    }
                }
            }
        }
    }
    // The marker id after "tvlo-node-marker:", or nothing for no text or another class.
    static std::optional<QString> _markerId(const std::optional<QString>& className);
    // Drops the look a marker gives a node (background, color, fontWeight; the style itself
    // when left empty); true when one of them was set.
    static bool _clearMarkerStyle(Json& node);

    // The parsed document when the text is a JSON object, else nothing.
    static std::optional<Json> _decode(const QString& text);
    // The map at "data"."nodeData" when both levels are maps, else nullptr. Points into doc.
    static Json* _root(Json& doc);
    // Removes, in place, every "binding" of the subtree whose "targetId" as text equals the
    // id; true when anything was removed.
    static bool _clearTargetBindingFromNode(Json& node, const QString& targetId);
    // The same for several targets at once, so that a batch of deleted chapters walks each
    // document once.
    static bool _clearTargetBindingFromNode(Json& node, const QSet<QString>& targetIds);
    // The document without any binding to the target, or nothing when none was removed (or
    // the document is unreadable or has no root).
    static std::optional<QString> clearTargetBinding(const QString& text, const QString& targetId);

    // The number of nodes carrying at least one marker tag of the ids; 0 for an empty set or
    // an unreadable document.
    static int countNodeMarkers(const QString& text, const QSet<QString>& markerIds);
    // Removes the marker tags of the ids; a node left without any marker tag also loses the
    // marker's look (background, color, fontWeight). The new document text, or nothing when
    // no node changed (or the set is empty, or the document unreadable).
    static std::optional<QString> clearNodeMarkers(const QString& text, const QSet<QString>& markerIds);

    // Before a push: each node keeps at most one marker tag, the last whose id is a key of the
    // map, with the map's name as its text; tags of unknown ids go, and a node left without a
    // marker loses the marker's look. The new text, or nothing when nothing changed (or the
    // document is unreadable).
    static std::optional<QString> sanitizeNodeMarkers(const QString& text,
                                                      const QMap<QString, QString>& markerNames);

    // Whether a stored document keeps the limits every stored map must: at most 2 MiB of
    // UTF-8, schemaVersion 1, a root node, at most 32 levels and 1,000 nodes, non-blank
    // unique text ids of at most 64 code points, text topics of at most 500, and bindings of
    // type chapter or outline with a target id. Never fails.
    static bool isValidDocument(const QString& text);
    // The archive form: each binding's "targetId" becomes "targetRef" with the target's ref;
    // a binding whose target has no ref is removed. Nothing when unreadable or without root.
    static std::optional<QString> toArchiveJson(const QString& text, const QHash<QString, QString>& refsById);
    // The reverse, with the new ids of the imported items; unknown refs lose their binding,
    // and so does a binding that is not a map (an archive may carry one; no stored document
    // may), counted in droppedMalformed.
    static std::optional<QString> fromArchiveJson(const QString& text,
                                                  const QHash<QString, QString>& idsByRef,
                                                  int* droppedMalformed = nullptr);
    // Rewrites each node binding whose "targetId" (as text) is a key of the map to the mapped
    // id. The new document text when a binding was rewritten; nothing for an empty map
    // (without parsing), an unreadable document or one without root, or when no binding
    // matched.
    static std::optional<QString> replaceTargetBindings(const QString& text,
                                                        const QMap<QString, QString>& replacements);

    static inline const QString markerClassPrefix = QStringLiteral("tvlo-node-marker:");
};
