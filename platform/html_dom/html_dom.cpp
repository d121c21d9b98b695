#include "platform/html_dom/html_dom.h"

#include <gumbo.h>

#include <QHash>
#include <QSet>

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
    // Runs without anything to escape go in whole.
    const QChar* data = text.constData();
    const qsizetype size = text.size();
    qsizetype from = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = data[i].unicode();
        QLatin1String entity;
        if (c == u'&') entity = QLatin1String("&amp;");
        else if (c == 0x00A0) entity = QLatin1String("&nbsp;");
        else if (c == u'"' && attributeMode) entity = QLatin1String("&quot;");
        else if (c == u'<' && !attributeMode) entity = QLatin1String("&lt;");
        else if (c == u'>' && !attributeMode) entity = QLatin1String("&gt;");
        else continue;
        out += QStringView(data + from, i - from);
        out += entity;
        from = i + 1;
    }
    out += QStringView(data + from, size - from);
}

// gumbo allocates every node, string and vector on its own and grows buffers by copying; a
// bump arena dropped whole after the copy spares the heap most of that traffic. Its memory
// starts zeroed: gumbo reads some fields before it sets them (met with misnested column
// groups), and whatever the memory held decided the tree.
class GumboBumpArena {
public:
    static void* allocate(void* self, size_t size) { return static_cast<GumboBumpArena*>(self)->take(size); }
    static void release(void*, void*) {}

private:
    void* take(size_t size) {
        size = (size + 15) & ~size_t(15);
        if (size > _left) {
            const size_t block = std::max<size_t>(size, 1 << 20);
            _blocks.push_back(std::make_unique<char[]>(block));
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

bool htmlDomSpace(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\f' || c == u'\r';
}

bool htmlDomAsciiAlpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// The marks around a stand-in for shelved text: its number in decimal between them.
constexpr char16_t htmlDomShelfOpen = 0xE000;
constexpr char16_t htmlDomShelfClose = 0xE001;

// Whether the parser reads the character at i as itself in text, the same wherever it stands
// (no reference, no line-end folding, nothing it replaces or reports); the units it spans.
int htmlDomPlainUnits(const QString& s, qsizetype i, qsizetype end) {
    const char16_t c = s[i].unicode();
    if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\f' ? 1 : 0;
    if (c == u'&' || c == u'<' || (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || c >= 0xFFFE) return 0;
    if (QChar::isLowSurrogate(c)) return 0;
    if (QChar::isHighSurrogate(c)) {
        if (i + 1 >= end || !s[i + 1].isLowSurrogate()) return 0;
        return (QChar::surrogateToUcs4(c, s[i + 1].unicode()) & 0xFFFE) == 0xFFFE ? 0 : 2;
    }
    return 1;
}

// A linear pass over the text that follows, roughly, how deep the parser will nest its
// elements, so that input which would nest too deep is cut before the parser sees it.
// Where the pass cannot tell, it counts deeper than the parser (closing only in the plain
// cases), never shallower.
//
// With shelving, long stretches of plain text are also left out of what the parser reads:
// gumbo takes text a character at a time, some 20 ns each, most of a long article's parse.
// Once a run of text has met a character other than white space, every character after it
// up to the next tag goes into the same text node wherever the tree puts it, so a stretch
// that starts with such a character may stand in the parser's input as a short mark, put
// back when its tree is copied. A stretch holds no character the tokenizer treats apart in
// text (a reference, a line end it folds, NUL).
class HtmlDomBounder {
public:
    HtmlDomBounder(const QString& text, bool shelve) : _s(text), _n(text.size()), _shelve(shelve) {
        // What the parser reads of text with long stretches is much shorter than the text.
        if (shelve) _out.reserve(std::min<qsizetype>(_n, 64 * 1024));
    }

    QString run() {
        qsizetype i = 0;
        qsizetype textFrom = 0;
        while (i < _n) {
            const qsizetype lt = _s.indexOf(u'<', i);
            if (lt < 0 || lt + 1 >= _n) break;
            const QChar next = _s[lt + 1];
            if (next != u'!' && next != u'?' && next != u'/' && !htmlDomAsciiAlpha(next)) {
                i = lt + 1;
                continue;
            }
            shelveText(textFrom, lt);
            if (next == u'!') {
                i = skipMarkupDeclaration(lt);
            } else if (next == u'?') {
                i = skipTo(lt + 2, u'>');
            } else if (next == u'/') {
                i = endTag(lt);
            } else {
                i = startTag(lt);
            }
            textFrom = i;
        }
        shelveText(textFrom, _n);
        if (_copied == 0) return _s; // nothing rewritten: share the text
        _out += QStringView(_s).mid(_copied);
        return _out;
    }

    // Stretches shorter than this are read by the parser.
    static constexpr qsizetype minShelved = 32;
    // The shelved stretches of the text (start, length), by the number of their stand-ins.
    const std::vector<std::pair<qsizetype, qsizetype>>& shelved() const { return _shelved; }

    bool depthFlattened() const { return _depthFlattened; }
    bool attributesCut() const { return _attributesCut; }

private:
    // The text between two tags: its stretches of plain characters, each from one other than
    // white space to the last such, are shelved when long enough.
    void shelveText(qsizetype from, qsizetype to) {
        if (!_shelve) return;
        qsizetype i = from;
        while (to - i >= minShelved) {
            while (i < to && htmlDomSpace(_s[i])) ++i;
            const qsizetype start = i;
            qsizetype solidEnd = i;
            while (i < to) {
                const int units = htmlDomPlainUnits(_s, i, to);
                if (units == 0) break;
                if (!htmlDomSpace(_s[i])) solidEnd = i + units;
                i += units;
            }
            if (solidEnd - start >= minShelved) {
                _out += QStringView(_s).mid(_copied, start - _copied);
                _out += QChar(htmlDomShelfOpen);
                _out += QString::number(_shelved.size());
                _out += QChar(htmlDomShelfClose);
                _copied = solidEnd;
                _shelved.emplace_back(start, solidEnd - start);
            }
            // Past the character that ended the stretch, and the whole of a reference it began.
            if (i < to && _s[i] == u'&') {
                ++i;
                while (i < to && (htmlDomAsciiAlpha(_s[i]) || _s[i].isDigit() || _s[i] == u'#')) ++i;
                if (i < to && _s[i] == u';') ++i;
            } else if (i < to) {
                ++i;
            }
        }
    }

    qsizetype skipTo(qsizetype from, QChar c) const {
        const qsizetype at = _s.indexOf(c, from);
        return at < 0 ? _n : at + 1;
    }

    qsizetype skipMarkupDeclaration(qsizetype lt) const {
        if (QStringView(_s).mid(lt, 4) != QLatin1String("<!--")) return skipTo(lt + 2, u'>');
        // "<!-->" and "<!--->" are empty comments; otherwise "-->" or "--!>" ends one.
        if (lt + 4 < _n && _s[lt + 4] == u'>') return lt + 5;
        if (lt + 5 < _n && _s[lt + 4] == u'-' && _s[lt + 5] == u'>') return lt + 6;
        qsizetype from = lt + 4;
        while (true) {
            const qsizetype dash = _s.indexOf(QLatin1String("--"), from);
            if (dash < 0) return _n;
            if (dash + 2 < _n && _s[dash + 2] == u'>') return dash + 3;
            if (dash + 3 < _n && _s[dash + 2] == u'!' && _s[dash + 3] == u'>') return dash + 4;
            from = dash + 1;
        }
    }

    qsizetype readName(qsizetype i, QString& name) const {
        const qsizetype start = i;
        while (i < _n && !htmlDomSpace(_s[i]) && _s[i] != u'/' && _s[i] != u'>') ++i;
        name = _s.mid(start, i - start).toLower();
        return i;
    }

    struct TagEnd {
        qsizetype close = 0;      // index of the closing '>' (or the end of the text)
        qsizetype cutFrom = -1;   // the first attribute past the bound
        bool selfClosing = false;
    };

    // The attributes as the tokenizer reads them, up to the tag's '>'.
    TagEnd scanAttributes(qsizetype i) const {
        TagEnd end;
        int count = 0;
        while (i < _n) {
            const QChar c = _s[i];
            if (htmlDomSpace(c)) {
                ++i;
                continue;
            }
            if (c == u'>') break;
            if (c == u'/') {
                ++i;
                if (i < _n && _s[i] == u'>') end.selfClosing = true;
                continue;
            }
            const qsizetype start = i;
            ++i; // a first '=' belongs to the name
            while (i < _n && !htmlDomSpace(_s[i]) && _s[i] != u'/' && _s[i] != u'>' && _s[i] != u'=') ++i;
            qsizetype j = i;
            while (j < _n && htmlDomSpace(_s[j])) ++j;
            if (j < _n && _s[j] == u'=') {
                ++j;
                while (j < _n && htmlDomSpace(_s[j])) ++j;
                if (j < _n && (_s[j] == u'"' || _s[j] == u'\'')) {
                    const qsizetype q = _s.indexOf(_s[j], j + 1);
                    j = q < 0 ? _n : q + 1;
                } else {
                    while (j < _n && !htmlDomSpace(_s[j]) && _s[j] != u'>') ++j;
                }
                i = j;
            }
            if (++count == HtmlFragment::maxAttributes + 1) end.cutFrom = start;
        }
        end.close = i;
        return end;
    }

    static bool isVoid(const QString& tag) {
        static const QSet<QString> kVoid = {"area", "base", "basefont", "bgsound", "br", "col", "embed",
                                            "frame", "hr", "image", "img", "input", "keygen", "link",
                                            "meta", "param", "source", "track", "wbr"};
        return kVoid.contains(tag);
    }

    static bool isFormatting(const QString& tag) {
        static const QSet<QString> kFormatting = {"a", "b", "big", "code", "em", "font", "i",
                                                  "nobr", "s", "small", "strike", "strong", "tt", "u"};
        return kFormatting.contains(tag);
    }

    static bool closesParagraph(const QString& tag) {
        static const QSet<QString> kBlocks = {
            "address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl",
            "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu", "nav", "ol", "p",
            "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "listing", "form", "hr", "xmp"};
        return kBlocks.contains(tag);
    }

    static bool isHeading(const QString& tag) {
        return tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6';
    }

    // Where an end tag stops looking for its element, as the parser's scopes do.
    static bool isScopeBoundary(const QString& tag) {
        static const QSet<QString> kBoundary = {"applet", "caption", "html", "table", "td", "th",
                                                "marquee", "object", "template", "svg", "math"};
        return kBoundary.contains(tag);
    }

    // The element of an implicitly closed formatting tag stays active: the parser opens it
    // again inside the next block (up to three alike).
    void popTop(bool byOwnEndTag) {
        const Open open = std::move(_stack.back());
        _stack.pop_back();
        if (open.tag == QLatin1String("svg") || open.tag == QLatin1String("math")) --_foreign;
        if (!byOwnEndTag && isFormatting(open.tag)) {
            int& alike = _lingering[open.tag][open.key];
            if (alike < 3) {
                ++alike;
                ++_lingeringTotal;
            }
        }
    }

    qsizetype endTag(qsizetype lt) {
        if (lt + 2 >= _n || !htmlDomAsciiAlpha(_s[lt + 2])) return skipTo(lt + 2, u'>');
        QString name;
        const qsizetype afterName = readName(lt + 2, name);
        const TagEnd end = scanAttributes(afterName);
        // The end of an element left out below the bound goes with it.
        if (auto dropped = _dropped.find(name); dropped != _dropped.end() && *dropped > 0) {
            --*dropped;
            skip(lt, end.close + 1, false);
            return end.close + 1;
        }
        for (qsizetype k = qsizetype(_stack.size()) - 1; k >= 0; --k) {
            if (_stack[k].tag == name) {
                // Whatever was left out below it is closed with it.
                _dropped.clear();
                while (qsizetype(_stack.size()) > k + 1) popTop(false);
                popTop(true);
                return end.close + 1;
            }
            if (isScopeBoundary(_stack[k].tag)) break;
        }
        // An end tag of an element only the active list still holds takes it off.
        if (auto byTag = _lingering.find(name); byTag != _lingering.end() && !byTag->isEmpty()) {
            auto it = byTag->begin();
            if (--it.value() == 0) byTag->erase(it);
            --_lingeringTotal;
        }
        return end.close + 1;
    }

    qsizetype startTag(qsizetype lt) {
        QString name;
        const qsizetype afterName = readName(lt + 1, name);
        // Script text and foreign content have tokenizer states this pass does not follow
        // (escaped script text, CDATA): text from there on is read by the parser itself.
        if (name == QLatin1String("script") || name == QLatin1String("svg") || name == QLatin1String("math"))
            _shelve = false;
        const TagEnd end = scanAttributes(afterName);
        const bool voidElement = isVoid(name) || (end.selfClosing && _foreign > 0);
        if (!voidElement) {
            // The parser opens every lingering formatting element again around each piece of
            // text: once the input has reached the bound they are ended (formatting lost,
            // text kept) whenever more than a few linger, or input that leaves thousands
            // unclosed would grow with the square of its length.
            if (qsizetype(_stack.size()) + _lingeringTotal >= HtmlFragment::maxDepth ||
                (_depthFlattened && _lingeringTotal >= maxLingering))
                endLingering(lt);
            if (qsizetype(_stack.size()) + _lingeringTotal >= HtmlFragment::maxDepth) {
                // Too deep: the tag is left out and its text joins the level above, a block
                // or a row as a line break. Raw text (a script, a style) goes whole.
                _depthFlattened = true;
                static const QSet<QString> kRawDropped = {"script", "style", "xmp", "iframe", "noembed",
                                                          "noframes", "textarea", "title"};
                if (_foreign == 0 && kRawDropped.contains(name)) {
                    const qsizetype rawEnd = rawTextEnd(end.close + 1, name);
                    const qsizetype after = rawEnd < _n ? skipTo(rawEnd, u'>') : _n;
                    skip(lt, after, false);
                    return after;
                }
                ++_dropped[name];
                const bool breaks = closesParagraph(name) || name == QLatin1String("table") ||
                                    name == QLatin1String("tr") || name == QLatin1String("li") ||
                                    name == QLatin1String("dt") || name == QLatin1String("dd");
                const bool spaces = name == QLatin1String("td") || name == QLatin1String("th");
                skip(lt, end.close + 1, breaks, spaces);
                return end.close + 1;
            }
            const QString top = _stack.empty() ? QString() : _stack.back().tag;
            if (top == QLatin1String("p") && closesParagraph(name)) popTop(false);
            else if ((name == QLatin1String("li") && top == QLatin1String("li")) ||
                     (name == QLatin1String("option") && top == QLatin1String("option")) ||
                     ((name == QLatin1String("dt") || name == QLatin1String("dd")) &&
                      (top == QLatin1String("dt") || top == QLatin1String("dd"))) ||
                     ((name == QLatin1String("td") || name == QLatin1String("th") || name == QLatin1String("tr")) &&
                      (top == QLatin1String("td") || top == QLatin1String("th"))) ||
                     (isHeading(name) && isHeading(top)))
                popTop(false);
            if (name == QLatin1String("tr") && !_stack.empty() && _stack.back().tag == QLatin1String("tr"))
                popTop(false);
        }
        if (end.cutFrom >= 0) {
            // Everything from the first attribute past the bound to the tag's end goes.
            _attributesCut = true;
            _out += QStringView(_s).mid(_copied, end.cutFrom - _copied);
            if (end.selfClosing) _out += u'/';
            _copied = end.close;
        }
        if (!voidElement) {
            Open open;
            open.tag = name;
            if (isFormatting(name))
                open.key = _s.mid(afterName, std::min(end.close, _n) - afterName).simplified();
            _stack.push_back(std::move(open));
            if (name == QLatin1String("svg") || name == QLatin1String("math")) ++_foreign;
        }
        qsizetype next = end.close + 1;
        // Raw text and plain text hold no tags (in HTML content only).
        static const QSet<QString> kRaw = {"script", "style", "xmp", "iframe", "noembed",
                                           "noframes", "textarea", "title"};
        if (!voidElement && _foreign == 0) {
            if (name == QLatin1String("plaintext")) return _n;
            if (kRaw.contains(name)) next = rawTextEnd(next, name);
        }
        return next;
    }

    // The start of the raw text's end tag, or the end of the text.
    qsizetype rawTextEnd(qsizetype from, const QString& name) const {
        const QString closing = QStringLiteral("</") + name;
        while (from < _n) {
            const qsizetype at = _s.indexOf(closing, from, Qt::CaseInsensitive);
            if (at < 0) return _n;
            const qsizetype after = at + closing.size();
            if (after >= _n || htmlDomSpace(_s[after]) || _s[after] == u'/' || _s[after] == u'>') return at;
            from = at + 1;
        }
        return _n;
    }

    static constexpr int maxLingering = 16;

    // Ends, before `at`, the lingering formatting elements whose tag no open element has (an
    // end tag of such a tag only takes its element off the parser's active list).
    void endLingering(qsizetype at) {
        _depthFlattened = true;
        _out += QStringView(_s).mid(_copied, at - _copied);
        _copied = at;
        for (auto byTag = _lingering.begin(); byTag != _lingering.end();) {
            const QString& tag = byTag.key();
            const bool open = std::any_of(_stack.begin(), _stack.end(), [&](const Open& o) { return o.tag == tag; });
            if (open) {
                ++byTag;
                continue;
            }
            for (const int alike : *byTag) {
                for (int i = 0; i < alike; ++i) _out += QStringLiteral("</%1>").arg(tag);
                _lingeringTotal -= alike;
            }
            byTag = _lingering.erase(byTag);
        }
    }

    // Leaves the text from `from` to `to` out of what the parser sees, putting a line break
    // (once after any text) or a space in its place.
    void skip(qsizetype from, qsizetype to, bool lineBreak, bool space = false) {
        _out += QStringView(_s).mid(_copied, from - _copied);
        if (lineBreak) {
            const bool textSince = !QStringView(_s).mid(_lastBreak, from - _lastBreak).trimmed().isEmpty();
            if (textSince || _lastBreak == 0) _out += QLatin1String("<br>");
            _lastBreak = to;
        } else if (space) {
            _out += u' ';
        }
        _copied = std::min(to, _n);
    }

    struct Open {
        QString tag;
        QString key; // formatting elements: the tag and its attributes
    };

    const QString& _s;
    const qsizetype _n;
    bool _shelve;
    std::vector<std::pair<qsizetype, qsizetype>> _shelved;
    QString _out;
    qsizetype _copied = 0;
    qsizetype _lastBreak = 0;
    // Elements left out below the depth bound and not yet ended, by tag.
    QHash<QString, int> _dropped;
    std::vector<Open> _stack;
    int _foreign = 0;
    // Implicitly closed formatting elements by tag, then by tag and attributes; at most
    // maxDepth in all, since only elements of the stack move here.
    QHash<QString, QHash<QString, int>> _lingering;
    int _lingeringTotal = 0;
    bool _depthFlattened = false;
    bool _attributesCut = false;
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

void HtmlNode::replaceWith(const std::vector<HtmlNode*>& replacements) {
    if (_parent == nullptr) return;
    for (HtmlNode* r : replacements) r->remove();
    auto& siblings = _parent->_children;
    const auto at = std::find(siblings.begin(), siblings.end(), this);
    const auto index = at - siblings.begin();
    siblings.erase(at);
    siblings.insert(siblings.begin() + index, replacements.begin(), replacements.end());
    for (HtmlNode* r : replacements) r->_parent = _parent;
    _parent = nullptr;
}

void HtmlNode::appendChild(HtmlNode* child) {
    child->remove();
    child->_parent = this;
    _children.push_back(child);
}

void HtmlNode::removeChildrenAfter(HtmlNode* child) {
    auto at = std::find(_children.begin(), _children.end(), child);
    if (at == _children.end()) return;
    for (auto it = at + 1; it != _children.end(); ++it) (*it)->_parent = nullptr;
    _children.erase(at + 1, _children.end());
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

HtmlNode* HtmlFragment::createText(QString data) {
    return makeNode(HtmlNode::Type::text, std::move(data), HtmlNode::Namespace::html);
}

HtmlNode* HtmlFragment::createComment(const QString& data) {
    return makeNode(HtmlNode::Type::comment, data, HtmlNode::Namespace::html);
}

std::unique_ptr<HtmlFragment> HtmlFragment::parse(const QString& html) {
    // Stand-ins only in text that holds none of their marks; should one not come back whole
    // and once (a stretch the tree drops, or one the bounder took for text inside markup),
    // the text is parsed again as it is.
    if (!html.contains(QChar(htmlDomShelfOpen)) && !html.contains(QChar(htmlDomShelfClose))) {
        if (auto fragment = parse(html, true)) return fragment;
    }
    return parse(html, false);
}

std::unique_ptr<HtmlFragment> HtmlFragment::parse(const QString& html, bool shelveText) {
    auto fragment = std::make_unique<HtmlFragment>();
    HtmlDomBounder bounder(html, shelveText);
    const QByteArray utf8 = bounder.run().toUtf8();
    fragment->_depthFlattened = bounder.depthFlattened();
    fragment->_attributesCut = bounder.attributesCut();
    const auto& shelved = bounder.shelved();
    fragment->_shelvedStretches = static_cast<int>(shelved.size());
    std::vector<bool> restored(shelved.size(), false);
    size_t restoredCount = 0;
    // A text node's data with its stand-ins replaced by their stretches; false for a mark
    // that names no stretch or one already put back.
    const auto unshelve = [&](QString& data) {
        if (shelved.empty() || !data.contains(QChar(htmlDomShelfOpen))) return true;
        QString out;
        qsizetype from = 0;
        while (true) {
            const qsizetype open = data.indexOf(QChar(htmlDomShelfOpen), from);
            if (open < 0) break;
            const qsizetype close = data.indexOf(QChar(htmlDomShelfClose), open + 1);
            if (close < 0) return false;
            bool ok = false;
            const qsizetype n = QStringView(data).mid(open + 1, close - open - 1).toLongLong(&ok);
            if (!ok || n < 0 || n >= qsizetype(shelved.size()) || restored[size_t(n)]) return false;
            restored[size_t(n)] = true;
            ++restoredCount;
            if (out.isEmpty()) out.reserve(data.size() + shelved[size_t(n)].second);
            out += QStringView(data).mid(from, open - from);
            out += QStringView(html).mid(shelved[size_t(n)].first, shelved[size_t(n)].second);
            from = close + 1;
        }
        out += QStringView(data).mid(from);
        data = std::move(out);
        return true;
    };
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
    QSet<QString> seenNames;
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
            seenNames.clear();
            for (unsigned i = 0; i < e.attributes.length; ++i) {
                const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
                QString name = htmlDomAttributeName(*a);
                if (e.attributes.length == 1) {
                    node->_attributes.append({std::move(name), QString::fromUtf8(a->value)});
                    break;
                }
                if (seenNames.contains(name)) continue;
                seenNames.insert(name);
                node->_attributes.append({std::move(name), QString::fromUtf8(a->value)});
            }
            node->_children.reserve(e.children.length);
            for (unsigned i = e.children.length; i > 0; --i)
                stack.emplace_back(static_cast<const GumboNode*>(e.children.data[i - 1]), node);
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE: {
            QString data = QString::fromUtf8(src->v.text.text);
            if (!unshelve(data)) return nullptr;
            node = fragment->createText(std::move(data));
            break;
        }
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
    if (restoredCount != shelved.size()) return nullptr;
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
