// The archive side of mind-map documents: the stored limits a document must keep, and the
// rewriting of node bindings between database ids and archive refs. Walks use an explicit
// stack so that a deep tree cannot exhaust the thread's stack.
#include "extension/text_ext.h"
#include "generated/json/json_convert.h"
#include "utils/mind_map/mind_map_document_util.h"

#include <QSet>
#include <vector>

namespace {

// 2 × 1024 × 1024, compared with the UTF-8 size and not with the count of UTF-16 units in the
// QString.
constexpr qsizetype kMaxDocumentBytes = 2'097'152;
constexpr int kMaxDocumentDepth = 32;
constexpr int kMaxDocumentNodes = 1000;

// The type test has to come first because get_ref throws on a value that is not a string. A
// character outside the basic plane counts as 1 here although QString holds it as two units.
bool isTextWithin(const Json& value, qsizetype maxLength) {
    return value.is_string() &&
           TextExt::codePointLength(JsonUtil::q(value.get_ref<const std::string&>())) <= maxLength;
}

bool isNonBlankTextWithin(const Json& value, qsizetype maxLength) {
    return isTextWithin(value, maxLength) &&
           !JsonUtil::q(value.get_ref<const std::string&>()).trimmed().isEmpty();
}

bool isAbsentOrTextWithin(const Json& doc, const char* key, qsizetype maxLength) {
    auto it = doc.find(key);
    return it == doc.end() || it->is_null() || isTextWithin(*it, maxLength);
}

// An absent or null binding is valid. One that carries only "targetRef" is not, so an archived
// document has to go through fromArchiveJson before it can pass this check.
bool isValidBinding(const Json& node) {
    auto binding = node.find("binding");
    if (binding == node.end() || binding->is_null()) {
        return true;
    }
    if (!binding->is_object()) {
        return false;
    }
    auto type = binding->find("type");
    if (type == binding->end() || !type->is_string() || (*type != "chapter" && *type != "outline")) {
        return false;
    }
    auto target = binding->find("targetId");
    return target != binding->end() && isNonBlankTextWithin(*target, 64);
}

// Serves both directions by swapping one key for another. With "12" mapped to "c1", the binding
// {"type":"chapter","targetId":12} becomes {"type":"chapter","targetRef":"c1"}; its other members
// stay.
std::optional<QString> rewriteBindings(const QString& text, const QHash<QString, QString>& map,
                                       const char* fromKey, const char* toKey, int* droppedMalformed) {
    std::optional<Json> doc = MindMapDocumentUtil::_decode(text);
    Json* root = doc ? MindMapDocumentUtil::_root(*doc) : nullptr;
    if (!root) {
        return std::nullopt;
    }
    MindMapDocumentUtil::_visitNodes(*root, [&](Json& node) {
        auto binding = node.find("binding");
        // Without a counter a binding of another type, such as a plain string, stays in the
        // output; with one it is removed and counted. A null binding is left alone either way.
        if (droppedMalformed && binding != node.end() && !binding->is_object() && !binding->is_null()) {
            node.erase(binding);
            ++*droppedMalformed;
        } else if (binding != node.end() && binding->is_object()) {
            auto from = binding->find(fromKey);
            // A binding without the key is looked up as a null string, so it goes the way of an
            // unknown target unless the map holds an empty key.
            const QString key = from == binding->end() ? QString() : JsonConvert::textForm(*from);
            auto mapped = map.constFind(key);
            if (mapped == map.constEnd()) {
                node.erase("binding");
            } else {
                binding->erase(fromKey);
                (*binding)[toKey] = JsonUtil::s(*mapped);
            }
        }
    });
    return JsonUtil::dumpQ(*doc);
}

} // namespace

// The size is checked before parsing, so an oversized text costs no parse.
bool MindMapDocumentUtil::isValidDocument(const QString& text) {
    if (TextExt::toUtf8(text).size() > kMaxDocumentBytes) {
        return false;
    }
    std::optional<Json> doc = _decode(text);
    if (!doc) {
        return false;
    }
    auto version = doc->find("schemaVersion");
    // Compared as a number, so 1 and 1.0 both pass while the string "1" does not.
    if (version == doc->end() || !version->is_number() || version->get<double>() != 1.0) {
        return false;
    }
    if (!isAbsentOrTextWithin(*doc, "template", 50) || !isAbsentOrTextWithin(*doc, "style", 50)) {
        return false;
    }
    const Json* root = _root(*doc);
    if (!root) {
        return false;
    }
    QSet<QString> ids;
    int count = 0;
    std::vector<std::pair<const Json*, int>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        // The root has depth 1, so a node at level 32 passes and its child fails. The count
        // includes the current node: the 1,000th passes, the 1,001st does not.
        if (depth > kMaxDocumentDepth || ++count > kMaxDocumentNodes) {
            return false;
        }
        auto id = node->find("id");
        if (id == node->end() || !isNonBlankTextWithin(*id, 64)) {
            return false;
        }
        const QString idText = JsonUtil::q(id->get_ref<const std::string&>());
        // Ids are compared untrimmed and by case, so "a" and "a " are two different ids even
        // though a blank one was refused above.
        if (ids.contains(idText)) {
            return false;
        }
        ids.insert(idText);
        auto topic = node->find("topic");
        if (topic == node->end() || !isTextWithin(*topic, 500) || !isValidBinding(*node)) {
            return false;
        }
        auto children = node->find("children");
        // A leaf may leave the list out or set it to null; any other value that is not a list
        // fails the document.
        if (children == node->end() || children->is_null()) {
            continue;
        }
        if (!children->is_array()) {
            return false;
        }
        // Pushed in reverse so that the first child is popped first. Unlike _visitNodes, which
        // skips a child that is not an object, this walk rejects the whole document.
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
            if (!child->is_object()) {
                return false;
            }
            pending.push_back({&*child, depth + 1});
        }
    }
    return true;
}

std::optional<QString> MindMapDocumentUtil::toArchiveJson(const QString& text,
                                                          const QHash<QString, QString>& refsById) {
    return rewriteBindings(text, refsById, "targetId", "targetRef", nullptr);
}

std::optional<QString> MindMapDocumentUtil::fromArchiveJson(const QString& text,
                                                            const QHash<QString, QString>& idsByRef,
                                                            int* droppedMalformed) {
    // A local counter is passed even when the caller wants no count, because its presence is what
    // makes rewriteBindings remove malformed bindings. The caller's value is overwritten, with 0
    // for an unreadable text.
    int dropped = 0;
    std::optional<QString> out = rewriteBindings(text, idsByRef, "targetRef", "targetId", &dropped);
    if (droppedMalformed) {
        *droppedMalformed = dropped;
    }
    return out;
}
