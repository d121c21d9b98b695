#include "platform/html_dom/html_dom.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>

namespace {

QString htmlDomPiece(const GumboStringPiece& piece) {
    return QString::fromUtf8(piece.data, static_cast<qsizetype>(piece.length));
}

QString htmlDomTagOf(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        return QString::fromLatin1(gumbo_normalized_tagname(element.tag));
    }
    GumboStringPiece name = element.original_tag;
    gumbo_tag_from_original_text(&name);
    return htmlDomPiece(name).toLower();
}

HtmlNode::Namespace htmlDomNamespaceOf(GumboNamespaceEnum ns) {
    switch (ns) {
    case GUMBO_NAMESPACE_SVG:
        return HtmlNode::Namespace::svg;
    case GUMBO_NAMESPACE_MATHML:
        return HtmlNode::Namespace::mathml;
    default:
        return HtmlNode::Namespace::html;
    }
}

QString htmlDomAttributeName(const GumboAttribute& a) {
    const QString name = QString::fromUtf8(a.name);
    switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
        return QStringLiteral("xlink:") + name;
    case GUMBO_ATTR_NAMESPACE_XML:
        return QStringLiteral("xml:") + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
        return name == QLatin1String("xmlns") ? name : QStringLiteral("xmlns:") + name;
    default:
        return name;
    }
}

bool htmlDomIsVoid(const HtmlNode& e) {
    if (e.ns() != HtmlNode::Namespace::html) return false;
    static const QStringList kVoid = {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr",
                                      "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"};
    return kVoid.contains(e.tagName());
}

bool htmlDomIsRawText(const HtmlNode* parent) {
    if (parent == nullptr || !parent->isElement() || parent->ns() != HtmlNode::Namespace::html) return false;
    static const QStringList kRaw = {"style", "script", "xmp", "iframe", "noembed", "noframes", "plaintext"};
    return kRaw.contains(parent->tagName());
}

void htmlDomEscape(QString& out, const QString& text, bool attributeMode) {
    out.reserve(out.size() + text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case 0x00A0:
            out += QLatin1String("&nbsp;");
            break;
        case u'"':
            if (attributeMode) out += QLatin1String("&quot;");
            else out += c;
            break;
        case u'<':
            if (!attributeMode) out += QLatin1String("&lt;");
            else out += c;
            break;
        case u'>':
            if (!attributeMode) out += QLatin1String("&gt;");
            else out += c;
            break;
        default:
            out += c;
        }
    }
}

// gumbo allocates every node, string and vector on its own and grows buffers by copying; a
// bump arena dropped whole after the copy spares the heap most of that traffic.
class GumboBumpArena {
public:
    static void* allocate(void* self, size_t size) { return static_cast<GumboBumpArena*>(self)->take(size); }
    static void release(void*, void*) {}

private:
    void* take(size_t size) {
        size = (size + 15) & ~size_t(15);
        if (size > _left) {
            const size_t block = std::max<size_t>(size, 1 << 20);
            _blocks.push_back(std::make_unique_for_overwrite<char[]>(block));
            _next = _blocks.back().get();
            _left = block;
        }
        void* p = _next;
        _next += size;
        _left -= size;
        return p;
    }
    std::vector<std::unique_ptr<char[]>> _blocks;
    char* _next = nullptr;
    size_t _left = 0;
};

}  // namespace

HtmlNode::HtmlNode(Type type, QString tagOrData, Namespace ns) : _type(type), _ns(ns) {
    if (type == Type::element) _tag = std::move(tagOrData);
    else _data = std::move(tagOrData);
}

bool HtmlNode::hasAttribute(const QString& name) const {
    return std::any_of(_attributes.begin(), _attributes.end(), [&](const auto& a) { return a.first == name; });
}

QString HtmlNode::attribute(const QString& name) const {
    for (const auto& a : _attributes) {
        if (a.first == name) return a.second;
    }
    return {};
}

void HtmlNode::setAttribute(const QString& name, const QString& value) {
    for (auto& a : _attributes) {
        if (a.first == name) {
            a.second = value;
            return;
        }
    }
    _attributes.append({name, value});
}

void HtmlNode::removeAttribute(const QString& name) {
    _attributes.removeIf([&](const auto& a) { return a.first == name; });
}

void HtmlNode::remove() {
    if (_parent == nullptr) return;
    auto& siblings = _parent->_children;
    siblings.erase(std::find(siblings.begin(), siblings.end(), this));
    _parent = nullptr;
}

void HtmlNode::replaceWith(HtmlNode* replacement) {
    if (_parent == nullptr || replacement == nullptr || replacement == this) return;
    replacement->remove();
    auto& siblings = _parent->_children;
    *std::find(siblings.begin(), siblings.end(), this) = replacement;
    replacement->_parent = _parent;
    _parent = nullptr;
}

void HtmlNode::appendChild(HtmlNode* child) {
    child->remove();
    child->_parent = this;
    _children.push_back(child);
}

void htmlWalk(const HtmlNode& root, const std::function<bool(HtmlNode&)>& visit) {
    // Children pushed in reverse so that they come off the stack in document order.
    std::vector<HtmlNode*> stack(root.children().rbegin(), root.children().rend());
    while (!stack.empty()) {
        HtmlNode* node = stack.back();
        stack.pop_back();
        if (visit(*node)) stack.insert(stack.end(), node->children().rbegin(), node->children().rend());
    }
}

QString HtmlNode::textContent() const {
    QString out;
    htmlWalk(*this, [&out](HtmlNode& n) {
        if (n.isText()) out += n.data();
        return true;
    });
    return out;
}

std::vector<HtmlNode*> HtmlNode::querySelectorAll(const QString& selector) const {
    const HtmlSelector s(selector);
    std::vector<HtmlNode*> found;
    htmlWalk(*this, [&](HtmlNode& n) {
        if (n.isElement() && s.matches(n)) found.push_back(&n);
        return true;
    });
    return found;
}

HtmlNode* HtmlNode::querySelector(const QString& selector) const {
    const HtmlSelector s(selector);
    HtmlNode* found = nullptr;
    htmlWalk(*this, [&](HtmlNode& n) {
        if (found != nullptr) return false;
        if (n.isElement() && s.matches(n)) found = &n;
        return found == nullptr;
    });
    return found;
}

HtmlSelector::HtmlSelector(const QString& text) {
    for (const QString& raw : text.split(u',', Qt::SkipEmptyParts)) {
        const QString part = raw.trimmed();
        if (part.isEmpty()) continue;
        Compound c;
        const qsizetype open = part.indexOf(u'[');
        const QString tag = (open < 0 ? part : part.left(open)).trimmed().toLower();
        c.tag = tag == QLatin1String("*") ? QString() : tag;
        if (open >= 0) {
            const qsizetype close = part.lastIndexOf(u']');
            const QString inner = part.mid(open + 1, (close > open ? close : part.size()) - open - 1);
            const qsizetype eq = inner.indexOf(u'=');
            c.attribute = (eq < 0 ? inner : inner.left(eq)).trimmed().toLower();
            if (eq >= 0) {
                QString v = inner.mid(eq + 1).trimmed();
                if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
                    v = v.mid(1, v.size() - 2);
                c.value = v;
            }
        }
        _parts.push_back(std::move(c));
    }
}

bool HtmlSelector::matches(const HtmlNode& element) const {
    for (const Compound& c : _parts) {
        if (!c.tag.isEmpty() && c.tag != element.tagName()) continue;
        if (!c.attribute.isEmpty()) {
            if (!element.hasAttribute(c.attribute)) continue;
            if (c.value && element.attribute(c.attribute) != *c.value) continue;
        }
        return true;
    }
    return false;
}

HtmlNode* HtmlFragment::makeNode(HtmlNode::Type type, QString tagOrData, HtmlNode::Namespace ns) {
    constexpr std::size_t kChunk = 2048;
    if (_chunks.empty() || _chunks.back().size() == _chunks.back().capacity()) {
        _chunks.emplace_back();
        _chunks.back().reserve(kChunk);
    }
    return &_chunks.back().emplace_back(type, std::move(tagOrData), ns);
}

HtmlFragment::HtmlFragment() { _root = makeNode(HtmlNode::Type::element, QString(), HtmlNode::Namespace::html); }

HtmlNode* HtmlFragment::createElement(const QString& tagName, HtmlNode::Namespace ns) {
    return makeNode(HtmlNode::Type::element, tagName.toLower(), ns);
}

HtmlNode* HtmlFragment::createText(const QString& data) {
    return makeNode(HtmlNode::Type::text, data, HtmlNode::Namespace::html);
}

HtmlNode* HtmlFragment::createComment(const QString& data) {
    return makeNode(HtmlNode::Type::comment, data, HtmlNode::Namespace::html);
}

std::unique_ptr<HtmlFragment> HtmlFragment::parse(const QString& html) {
    auto fragment = std::make_unique<HtmlFragment>();
    const QByteArray utf8 = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    GumboBumpArena arena;
    options.allocator = &GumboBumpArena::allocate;
    options.deallocator = &GumboBumpArena::release;
    options.userdata = &arena;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    options.max_errors = 0; // the errors are not read; collecting them only costs time
    GumboOutput* output = gumbo_parse_with_options(&options, utf8.constData(), static_cast<size_t>(utf8.size()));
    // In fragment mode the root is a synthetic html element holding the fragment's nodes.
    std::vector<std::pair<const GumboNode*, HtmlNode*>> stack;
    const GumboVector& top = output->root->v.element.children;
    for (unsigned i = top.length; i > 0; --i)
        stack.emplace_back(static_cast<const GumboNode*>(top.data[i - 1]), fragment->_root);
    while (!stack.empty()) {
        auto [src, parent] = stack.back();
        stack.pop_back();
        HtmlNode* node = nullptr;
        switch (src->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            const GumboElement& e = src->v.element;
            node = fragment->createElement(htmlDomTagOf(e), htmlDomNamespaceOf(e.tag_namespace));
            node->_attributes.reserve(e.attributes.length);
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                const QString name = htmlDomAttributeName(*a);
                if (!node->hasAttribute(name)) node->_attributes.append({name, QString::fromUtf8(a->value)});
            }
            node->_children.reserve(e.children.length);
            for (unsigned i = e.children.length; i > 0; --i)
                stack.emplace_back(static_cast<const GumboNode*>(e.children.data[i - 1]), node);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            node = fragment->createText(QString::fromUtf8(src->v.text.text));
            break;
        case GUMBO_NODE_COMMENT:
            node = fragment->createComment(QString::fromUtf8(src->v.text.text));
            break;
        default:
            break;
        }
        if (node != nullptr) {
            node->_parent = parent;
            parent->_children.push_back(node);
        }
    }
    // The arena goes with this scope; nothing of gumbo's needs freeing one by one.
    return fragment;
}

QString HtmlFragment::serialize() const { return serializeChildren(*_root); }

QString HtmlFragment::serializeChildren(const HtmlNode& node) {
    QString out;
    // A null entry closes the element below it on the stack.
    std::vector<std::pair<const HtmlNode*, bool>> stack;
    for (auto it = node.children().rbegin(); it != node.children().rend(); ++it) stack.emplace_back(*it, false);
    while (!stack.empty()) {
        auto [n, closing] = stack.back();
        stack.pop_back();
        if (closing) {
            out += QLatin1String("</") + n->tagName() + u'>';
            continue;
        }
        switch (n->type()) {
        case HtmlNode::Type::text:
            if (htmlDomIsRawText(n->parent())) out += n->data();
            else htmlDomEscape(out, n->data(), false);
            break;
        case HtmlNode::Type::comment:
            out += QLatin1String("<!--") + n->data() + QLatin1String("-->");
            break;
        case HtmlNode::Type::element: {
            out += u'<' + n->tagName();
            for (const auto& [name, value] : n->attributes()) {
                out += u' ' + name + QLatin1String("=\"");
                htmlDomEscape(out, value, true);
                out += u'"';
            }
            out += u'>';
            if (htmlDomIsVoid(*n)) break;
            // The parser drops one newline right after these start tags; keep a leading one.
            static const QStringList kNewlineDropping = {"pre", "textarea", "listing"};
            if (kNewlineDropping.contains(n->tagName()) && !n->children().empty() && n->children().front()->isText() &&
                n->children().front()->data().startsWith(u'\n'))
                out += u'\n';
            stack.emplace_back(n, true);
            for (auto it = n->children().rbegin(); it != n->children().rend(); ++it) stack.emplace_back(*it, false);
            break;
        }
        }
    }
    return out;
}
