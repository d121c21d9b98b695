#pragma once
// A small mutable DOM for HTML fragments from outside (article bodies, portal texts). gumbo
// parses leniently and never fails; its tree is read-only, so it is copied into nodes of our
// own: lower-case tag names, attributes in the order written, parent links, removal and
// replacement. Every walk is iterative, so a deeply nested input cannot exhaust the stack.
//
// All nodes of one fragment live in the fragment's arena: a node removed from its parent
// stays valid (with its own subtree and parent links below it) until the fragment goes.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class HtmlNode {
public:
    enum class Type { element, text, comment };
    enum class Namespace { html, svg, mathml };

    Type type() const { return _type; }
    bool isElement() const { return _type == Type::element; }
    bool isText() const { return _type == Type::text; }
    // Lower case for elements; empty for text and comments.
    const QString& tagName() const { return _tag; }
    Namespace ns() const { return _ns; }
    // The text of a text or comment node.
    const QString& data() const { return _data; }
    void setData(QString data) { _data = std::move(data); }

    HtmlNode* parent() const { return _parent; }
    const std::vector<HtmlNode*>& children() const { return _children; }

    const QList<QPair<QString, QString>>& attributes() const { return _attributes; }
    bool hasAttribute(const QString& name) const;
    // Empty when absent.
    QString attribute(const QString& name) const;
    // Replaces the value in place, or appends the attribute.
    void setAttribute(const QString& name, const QString& value);
    void removeAttribute(const QString& name);

    // Takes the node out of its parent (no-op without one); its subtree stays with it.
    void remove();
    // Puts another node (without a parent) in this node's place.
    void replaceWith(HtmlNode* replacement);
    // Puts several nodes (without parents) in this node's place, in order.
    void replaceWith(const std::vector<HtmlNode*>& replacements);
    void appendChild(HtmlNode* child);
    // Takes every child after the given one out (they keep their subtrees).
    void removeChildrenAfter(HtmlNode* child);

    // Descendants' text nodes joined in document order, without separators; comments left out.
    QString textContent() const;
    // Elements below this node matching the selector, in document order.
    std::vector<HtmlNode*> querySelectorAll(const QString& selector) const;
    // The first such element, or null.
    HtmlNode* querySelector(const QString& selector) const;

    // Nodes are made by their fragment (HtmlFragment::create*), which owns them.
    HtmlNode(Type type, QString tagOrData, Namespace ns = Namespace::html);

private:
    friend class HtmlFragment;

    Type _type;
    Namespace _ns = Namespace::html;
    QString _tag;
    QString _data;
    QList<QPair<QString, QString>> _attributes;
    HtmlNode* _parent = nullptr;
    std::vector<HtmlNode*> _children;
};

// The selector subset: a comma-separated list of "*", "tag", "tag[attr]" or
// "tag[attr=\"value\"]" (the tag part may be left out before "[").
class HtmlSelector {
public:
    explicit HtmlSelector(const QString& text);
    bool matches(const HtmlNode& element) const;

private:
    struct Compound {
        QString tag; // empty = any
        QString attribute;
        std::optional<QString> value;
    };
    std::vector<Compound> _parts;
};

class HtmlFragment {
public:
    // The parser's cost grows with the square of the nesting depth and of the attributes on
    // one element, so outside text is bounded before it reaches the parser: a start tag that
    // would open more than maxDepth elements (the elements a parser implies, such as tbody,
    // are not counted) is left out with its end tag, its text kept at the level above, and
    // attributes after the first maxAttributes of one element are dropped.
    static constexpr int maxDepth = 256;
    static constexpr int maxAttributes = 256;

    // Parses text as the children of a body element; malformed input is repaired, never
    // refused. Of attributes written twice on one element the first is kept.
    static std::unique_ptr<HtmlFragment> parse(const QString& html);
    // shelveText false: the parser reads every character of the text, the reference a parse
    // with long text kept out of the parser's way must equal; null when such a parse could
    // not put every stretch back.
    static std::unique_ptr<HtmlFragment> parse(const QString& html, bool shelveText);
    HtmlFragment();
    HtmlFragment(const HtmlFragment&) = delete;
    HtmlFragment& operator=(const HtmlFragment&) = delete;

    // The holder of the fragment's top-level nodes (an element without a tag of its own).
    HtmlNode* root() const { return _root; }
    HtmlNode* createElement(const QString& tagName, HtmlNode::Namespace ns = HtmlNode::Namespace::html);
    HtmlNode* createText(QString data);
    HtmlNode* createComment(const QString& data);

    // Elements past the depth bound were left out or ended early (their text is kept).
    bool depthFlattened() const { return _depthFlattened; }
    // Attributes beyond the bound were dropped from at least one element.
    bool attributesCut() const { return _attributesCut; }
    // How many stretches of text the parser read as stand-ins.
    int shelvedStretches() const { return _shelvedStretches; }

    // The HTML serialisation of the root's children.
    QString serialize() const;
    static QString serializeChildren(const HtmlNode& node);

private:
    HtmlNode* makeNode(HtmlNode::Type type, QString tagOrData, HtmlNode::Namespace ns);
    // Chunks filled up to their reserved size, so that nodes never move.
    std::vector<std::vector<HtmlNode>> _chunks;
    HtmlNode* _root = nullptr;
    bool _depthFlattened = false;
    bool _attributesCut = false;
    int _shelvedStretches = 0;
};

// Calls visit for every node below root in document order (root itself excluded); when visit
// returns false the node's subtree is passed over.
void htmlWalk(const HtmlNode& root, const std::function<bool(HtmlNode&)>& visit);
