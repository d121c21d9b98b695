/*
 * Turns a parsed HTML tree into a JSON array of Quill Delta ops. DeltaBuilder walks the tree with
 * its own stack and keeps one context per open element, copied from the parent's and then changed
 * by the element's tag, style and classes. Text and images gather in _pending as the open line;
 * ending the line moves them to _out, followed by a newline op with the line's attributes. Closing
 * a p hands its finished ops to HtmlToDeltaOperations and puts the returned ops in their place.
 * The converter holds the skip list and the operations, and makes a new builder for each
 * conversion.
 */
#include "platform/html_delta/html_to_delta.h"

#include "platform/html_dom/html_dom.h"

#include <cmath>
#include <optional>
#include <utility>
#include <vector>

namespace {

using DeltaStyleMap = std::vector<std::pair<QString, QString>>;

// "a: b; c: d" → [(a, b), (c, d)], names in lower case; a later name wins when read last.
DeltaStyleMap deltaParseStyle(const QString& style) {
    DeltaStyleMap out;
    for (const QString& piece : style.split(u';', Qt::SkipEmptyParts)) {
        // The split is at the first colon, so a value may hold colons itself. A piece without a
        // colon, or with nothing before it, is dropped.
        const qsizetype colon = piece.indexOf(u':');
        if (colon <= 0) continue;
        out.emplace_back(piece.left(colon).trimmed().toLower(), piece.mid(colon + 1).trimmed());
    }
    return out;
}

// Reads to the end of the list so that the last of several equal names wins. A missing name gives
// nullopt, while "font-size:" gives an empty string; callers treat the two differently, since a
// present but unusable value can clear an inherited attribute.
std::optional<QString> deltaStyleValue(const DeltaStyleMap& style, const char* name) {
    std::optional<QString> found;
    for (const auto& [k, v] : style) {
        if (k == QLatin1String(name)) found = v;
    }
    return found;
}

// A CSS length as a number and its unit ("2em" → (2, "em")).
std::optional<std::pair<double, QString>> deltaLength(const QString& text) {
    const QString t = text.trimmed().toLower();
    qsizetype i = 0;
    while (i < t.size() && (t[i].isDigit() || t[i] == u'.' || t[i] == u'-' || t[i] == u'+')) ++i;
    bool ok = false;
    const double v = t.left(i).toDouble(&ok);
    if (!ok) return std::nullopt;
    return std::make_pair(v, t.mid(i).trimmed());
}

// Maps a keyword or a length to one of three sizes. nullopt means ordinary size as well as
// unreadable input, and applyInline then removes an inherited size.
std::optional<QString> deltaSizeFromFontSize(const QString& value) {
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("xx-small") || v == QLatin1String("x-small") || v == QLatin1String("small") ||
        v == QLatin1String("smaller"))
        return QStringLiteral("small");
    if (v == QLatin1String("large") || v == QLatin1String("larger") || v == QLatin1String("x-large"))
        return QStringLiteral("large");
    if (v == QLatin1String("xx-large") || v == QLatin1String("xxx-large")) return QStringLiteral("huge");
    const auto len = deltaLength(v);
    if (!len) return std::nullopt;
    // Relative units are reckoned from 16 px, not from the parent's size: 1.5em is 24 px (huge),
    // 120% is 19.2 px (large), 12pt is 16 px (no size).
    double px = len->first;
    if (len->second == QLatin1String("em") || len->second == QLatin1String("rem")) px *= 16;
    else if (len->second == QLatin1String("pt")) px *= 4.0 / 3.0;
    else if (len->second == QLatin1String("%")) px *= 0.16;
    else if (!len->second.isEmpty() && len->second != QLatin1String("px")) return std::nullopt;
    if (px <= 0) return std::nullopt;
    // 13 px up to but not including 17 is ordinary text. The test for 24 has to come before the
    // one for 17, or huge would come out as large.
    if (px < 13) return QStringLiteral("small");
    if (px >= 24) return QStringLiteral("huge");
    if (px >= 17) return QStringLiteral("large");
    return std::nullopt;
}

// Rounds to the nearest step: 40px is 1.25 steps and gives 1, 48px is 1.5 and gives 2, 15px rounds
// to 0 and gives nothing. Results above 8 are cut to 8.
std::optional<int> deltaIndentFrom(const QString& value) {
    const auto len = deltaLength(value);
    if (!len || len->first <= 0) return std::nullopt;
    double steps = 0;
    if (len->second == QLatin1String("em") || len->second == QLatin1String("rem")) steps = len->first / 2;
    else if (len->second == QLatin1String("px") || len->second.isEmpty()) steps = len->first / 32;
    else return std::nullopt;
    const int n = static_cast<int>(std::lround(steps));
    if (n < 1) return std::nullopt;
    return std::min(n, 8);
}

// Returns the preset itself rather than the number read, so the attribute has an exact value: 115%
// becomes 1.15 and 1.155 does too, while 1.2 and any length with a unit other than % give nothing.
std::optional<double> deltaLineHeightPreset(const QString& value) {
    const auto len = deltaLength(value);
    if (!len) return std::nullopt;
    double v = len->first;
    if (len->second == QLatin1String("%")) v /= 100;
    else if (!len->second.isEmpty()) return std::nullopt;
    for (double preset : {1.0, 1.15, 1.5, 2.0}) {
        if (std::abs(v - preset) < 0.01) return preset;
    }
    return std::nullopt;
}

// Left is not among the words, so it gives nullopt like an unknown word; for text-align,
// applyBlock takes that as a reason to drop an inherited alignment.
std::optional<QString> deltaAlignWord(const QString& value) {
    const QString v = value.trimmed().toLower();
    if (v == QLatin1String("center") || v == QLatin1String("right") || v == QLatin1String("justify")) return v;
    return std::nullopt;
}

// td and th are absent on purpose of the row logic: a tr ends the line, and enter() puts a space
// between its cells.
bool deltaIsBlockTag(const QString& tag) {
    static const QStringList kBlocks = {
        "address", "article", "aside",   "blockquote", "caption", "center", "dd",     "details", "dialog",
        "div",     "dl",      "dt",      "fieldset",   "figcaption", "figure", "footer", "form", "h1",
        "h2",      "h3",      "h4",      "h5",         "h6",      "header", "hgroup", "li",      "main",
        "menu",    "nav",     "ol",      "p",          "pre",     "section", "summary", "table", "tbody",
        "tfoot",   "thead",   "tr",      "ul",         "hr"};
    return kBlocks.contains(tag);
}

// Returns 0 for anything but h1 to h6, so the result also serves as a condition; "hr" has two
// characters but fails the digit test.
int deltaHeadingLevel(const QString& tag) {
    if (tag.size() == 2 && tag[0] == u'h' && tag[1] >= u'1' && tag[1] <= u'6') return tag[1].unicode() - u'0';
    return 0;
}

// The no-break space is not in the set, so it survives collapsing.
bool deltaIsCollapsible(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

// Everything a position in the tree passes on to its content.
struct DeltaContext {
    const HtmlNode* node = nullptr;
    // Both attribute sets are copies of the parent's, so what an element adds or erases ends when
    // its context is popped.
    Json inlineAttrs = Json::object();
    Json lineAttrs = Json::object();
    bool block = false;
    bool pre = false;
    int listDepth = 0;
    QString listType;          // of the nearest list
    std::size_t opStart = 0;   // where a paragraph's ops begin in the output
    bool endedByBreak = false; // the block's last line was ended by a br
};

// Serves a single run: the contexts and output are not reset afterwards. The operations and the
// skip list are held by reference and must outlive the builder.
class DeltaBuilder {
public:
    DeltaBuilder(const HtmlToDeltaOperations& operations, const QStringList& skip)
        : _operations(operations), _skip(skip) {}

    Json run(const HtmlNode& root) {
        DeltaContext top;
        top.node = &root;
        top.block = true;
        _contexts.push_back(std::move(top));
        // (node, exit): the exit entry closes an element after its children.
        std::vector<std::pair<const HtmlNode*, bool>> stack;
        // Children are pushed in reverse so that the first one comes off the stack first.
        for (auto it = root.children().rbegin(); it != root.children().rend(); ++it) stack.emplace_back(*it, false);
        while (!stack.empty()) {
            auto [node, exit] = stack.back();
            stack.pop_back();
            if (exit) {
                leave(*node);
                continue;
            }
            if (node->isText()) {
                text(node->data());
                continue;
            }
            if (!node->isElement()) continue;
            const QString& tag = node->tagName();
            // Tested before enter(), so neither the element's line breaks nor its children reach
            // the output. The comparison is case-sensitive, which is why the converter puts its
            // list in lower case.
            if (_skip.contains(tag)) continue;
            if (tag == QLatin1String("br")) {
                // Forced, so "a<br><br>b" keeps its empty line. In "<p>a<br></p>" the br ends the
                // line and leaving the p adds no second one, as nothing is pending by then.
                endLine(true);
                nearestBlock().endedByBreak = true;
                continue;
            }
            if (tag == QLatin1String("img")) {
                image(*node);
                continue;
            }
            enter(*node);
            // Pushed before the children so that it is popped after them; each enter() is thereby
            // matched by one leave().
            stack.emplace_back(node, true);
            for (auto it = node->children().rbegin(); it != node->children().rend(); ++it)
                stack.emplace_back(*it, false);
        }
        // Text after the last block, or input without any block, is still pending here.
        endLine(false);
        Json ops = Json::array();
        for (Json& op : _out) ops.push_back(std::move(op));
        if (!endsWithPlainNewline(ops)) ops.push_back(Json{{"insert", "\n"}});
        return ops;
    }

private:
    // A longer text that ends in a newline counts too, since a replaced paragraph may end that
    // way. An empty array, an embed or an attributed newline does not, and run() then adds the
    // plain newline.
    static bool endsWithPlainNewline(const Json& ops) {
        if (ops.empty()) return false;
        const Json& last = ops.back();
        if (last.contains("attributes")) return false;
        const Json& insert = last["insert"];
        return insert.is_string() && !insert.get_ref<const std::string&>().empty() &&
               insert.get_ref<const std::string&>().back() == '\n';
    }

    DeltaContext& current() { return _contexts.back(); }
    DeltaContext& nearestBlock() {
        for (auto it = _contexts.rbegin(); it != _contexts.rend(); ++it) {
            if (it->block) return *it;
        }
        return _contexts.front();
    }

    // Builds the child's context from the parent's and pushes it last. Until then current() is
    // still the parent, so the line ended here gets the parent's attributes: in
    // "<li>a<p>b</p></li>" the "a" closes as the li's line before the p starts.
    void enter(const HtmlNode& e) {
        const DeltaContext& parent = _contexts.back();
        DeltaContext c;
        c.node = &e;
        c.inlineAttrs = parent.inlineAttrs;
        c.lineAttrs = parent.lineAttrs;
        c.pre = parent.pre;
        c.listDepth = parent.listDepth;
        c.listType = parent.listType;
        const QString& tag = e.tagName();
        c.block = deltaIsBlockTag(tag);
        const DeltaStyleMap style = deltaParseStyle(e.attribute(QStringLiteral("style")));
        const QStringList classes = e.attribute(QStringLiteral("class")).split(u' ', Qt::SkipEmptyParts);
        if (c.block) {
            // Content before a block ends its own line first.
            endLine(false);
            // A block inside a heading does not inherit the heading; a list, quote or code block
            // does pass on to nested blocks.
            c.lineAttrs.erase("header");
            applyBlock(c, e, style, classes);
            // Taken after the earlier line has been flushed; otherwise leave() would count that
            // line among this element's ops.
            c.opStart = _out.size();
        } else if (tag == QLatin1String("td") || tag == QLatin1String("th")) {
            // Separates cells, so a row of "a" and "b" reads "a b". The first cell gets none,
            // because entering the tr has emptied the pending line.
            if (!_pending.empty() && !_atSpace) appendText(QStringLiteral(" "), c.inlineAttrs);
        }
        // Runs for blocks as well, so a bold style on a p makes its text bold.
        applyInline(c, e, style, classes);
        _contexts.push_back(std::move(c));
    }

    // Sources are applied from weakest to strongest: the tag, the align attribute, the style, then
    // the ql- classes for alignment.
    void applyBlock(DeltaContext& c, const HtmlNode& e, const DeltaStyleMap& style, const QStringList& classes) {
        const QString& tag = e.tagName();
        Json& l = c.lineAttrs;
        // The four line kinds exclude each other, so the innermost one replaces what was
        // inherited: a list item in a quote is a list line. Alignment, indent and line height are
        // left alone.
        auto only = [&l](const char* keep) {
            for (const char* k : {"header", "list", "blockquote", "code-block"}) {
                if (std::string_view(k) != keep) l.erase(k);
            }
        };
        if (const int level = deltaHeadingLevel(tag)) {
            only("header");
            l["header"] = level;
        } else if (tag == QLatin1String("blockquote")) {
            only("blockquote");
            l["blockquote"] = true;
        } else if (tag == QLatin1String("pre")) {
            only("code-block");
            l["code-block"] = true;
            c.pre = true;
        } else if (tag == QLatin1String("ul") || tag == QLatin1String("ol")) {
            // The list element writes no list attribute itself; it sets the depth and type that
            // its li elements read.
            c.listDepth += 1;
            c.listType = tag == QLatin1String("ol") ? QStringLiteral("ordered") : QStringLiteral("bullet");
        } else if (tag == QLatin1String("li")) {
            only("list");
            const QString given = e.attribute(QStringLiteral("data-list"));
            QString type = c.listType.isEmpty() ? QStringLiteral("bullet") : c.listType;
            if (given == QLatin1String("bullet") || given == QLatin1String("ordered")) type = given;
            l["list"] = JsonUtil::s(type);
            // Depth 1 has no indent, depth 2 has 1, up to 8. The erase matters for "<ul
            // style="padding-left:40px">": the ul sets indent 1, which a first-level item must not
            // show.
            if (c.listDepth > 1) l["indent"] = std::min(c.listDepth - 1, 8);
            else l.erase("indent");
        } else if (tag == QLatin1String("center")) {
            l["align"] = "center";
        }
        std::optional<QString> align = deltaAlignWord(e.attribute(QStringLiteral("align")));
        if (auto v = deltaStyleValue(style, "text-align")) {
            // A text-align such as left also removes the alignment taken from the parent, which
            // the absence of the property would not do.
            align = deltaAlignWord(*v);
            if (!align) l.erase("align");
        }
        for (const QString& cls : classes) {
            if (cls.startsWith(QLatin1String("ql-align-"))) align = deltaAlignWord(cls.mid(9));
            if (cls.startsWith(QLatin1String("ql-indent-")) && tag != QLatin1String("li")) {
                bool ok = false;
                const int n = cls.mid(10).toInt(&ok);
                if (ok && n >= 1) l["indent"] = std::min(n, 8);
            }
        }
        if (align) l["align"] = JsonUtil::s(*align);
        // A height that matches no preset removes the inherited one, so 1.3 inside a block of 2
        // falls back to none.
        if (auto v = deltaStyleValue(style, "line-height")) {
            if (auto preset = deltaLineHeightPreset(*v)) l["line-height"] = *preset;
            else l.erase("line-height");
        }
        if (tag != QLatin1String("li")) {
            // The values are not added up; the last usable one wins. "padding-left:64px;
            // margin-left:32px" sets 2, then 1.
            for (const char* name : {"text-indent", "padding-left", "margin-left"}) {
                if (auto v = deltaStyleValue(style, name)) {
                    if (auto n = deltaIndentFrom(*v)) l["indent"] = *n;
                }
            }
        }
    }

    // The tag is applied first, then the style, then the classes, so "<b
    // style="font-weight:normal">" ends up not bold.
    void applyInline(DeltaContext& c, const HtmlNode& e, const DeltaStyleMap& style, const QStringList& classes) {
        const QString& tag = e.tagName();
        Json& a = c.inlineAttrs;
        if (tag == QLatin1String("b") || tag == QLatin1String("strong")) a["bold"] = true;
        else if (tag == QLatin1String("i") || tag == QLatin1String("em") || tag == QLatin1String("cite")) a["italic"] = true;
        else if (tag == QLatin1String("u") || tag == QLatin1String("ins")) a["underline"] = true;
        else if (tag == QLatin1String("s") || tag == QLatin1String("strike") || tag == QLatin1String("del")) a["strike"] = true;
        else if (tag == QLatin1String("code") && !c.pre) a["code"] = true;
        else if (tag == QLatin1String("small")) a["size"] = "small";
        else if (tag == QLatin1String("big")) a["size"] = "large";
        else if (tag == QLatin1String("a") && e.hasAttribute(QStringLiteral("href"))) a["link"] = JsonUtil::s(e.attribute(QStringLiteral("href")));
        else if (tag == QLatin1String("font") && e.hasAttribute(QStringLiteral("size"))) {
            // Size 3 and unreadable text, which toInt reads as 0, leave the inherited size as it
            // is.
            const int n = e.attribute(QStringLiteral("size")).trimmed().toInt();
            if (n >= 1 && n <= 2) a["size"] = "small";
            else if (n >= 4 && n <= 5) a["size"] = "large";
            else if (n >= 6) a["size"] = "huge";
        }
        if (auto v = deltaStyleValue(style, "font-weight")) {
            const QString w = v->toLower();
            // A word gives 0, and the n > 0 test keeps an unknown word such as "inherit" from
            // clearing bold. 600 sets bold, 500 clears it.
            const int n = w.toInt();
            if (w == QLatin1String("bold") || w == QLatin1String("bolder") || n >= 600) a["bold"] = true;
            else if (w == QLatin1String("normal") || w == QLatin1String("lighter") || (n > 0 && n < 600)) a.erase("bold");
        }
        if (auto v = deltaStyleValue(style, "font-style")) {
            if (v->toLower() == QLatin1String("italic") || v->toLower() == QLatin1String("oblique")) a["italic"] = true;
            else if (v->toLower() == QLatin1String("normal")) a.erase("italic");
        }
        for (const char* name : {"text-decoration", "text-decoration-line"}) {
            if (auto v = deltaStyleValue(style, name)) {
                const QString d = v->toLower();
                // The value may list several words, so "underline line-through" sets both. Other
                // values change nothing.
                if (d.contains(QLatin1String("underline"))) a["underline"] = true;
                if (d.contains(QLatin1String("line-through"))) a["strike"] = true;
            }
        }
        if (auto v = deltaStyleValue(style, "font-size")) {
            if (auto size = deltaSizeFromFontSize(*v)) a["size"] = JsonUtil::s(*size);
            else a.erase("size");
        }
        for (const QString& cls : classes) {
            if (cls == QLatin1String("ql-size-small") || cls == QLatin1String("ql-size-large") ||
                cls == QLatin1String("ql-size-huge"))
                a["size"] = JsonUtil::s(cls.mid(8));
        }
    }

    void leave(const HtmlNode& e) {
        DeltaContext c = std::move(_contexts.back());
        // The context is popped before the line is ended, so the saved c.lineAttrs are passed on;
        // endLine() would use the parent's. Inline elements need no more than the pop, since their
        // runs already carry their attributes.
        _contexts.pop_back();
        if (!c.block) return;
        const QString& tag = e.tagName();
        // A list item or heading is a line even when empty, unless it already ended one.
        const bool always = _out.size() == c.opStart && (tag == QLatin1String("li") || deltaHeadingLevel(tag) != 0);
        endLineWith(c.lineAttrs, always, c.pre);
        if (tag == QLatin1String("p")) {
            Json standard = Json::array();
            // Everything from opStart on belongs to this paragraph, as its last line has just been
            // flushed. The operation is called for an empty paragraph too, with an empty array.
            for (std::size_t i = c.opStart; i < _out.size(); ++i) standard.push_back(std::move(_out[i]));
            _out.resize(c.opStart);
            Json replaced = _operations.paragraphToOp(e, std::move(standard));
            // An empty array, or a result that is no array, removes the paragraph with its line
            // end. An enclosing li left without ops then counts as empty and writes its own line.
            if (replaced.is_array()) {
                for (Json& op : replaced) _out.push_back(std::move(op));
            }
        }
        _atSpace = true;
    }

    void endLine(bool force) {
        const DeltaContext& c = current();
        endLineWith(c.lineAttrs, force, c.pre);
    }

    void endLineWith(const Json& lineAttrs, bool force, bool pre) {
        // Walks back over several runs: a bold "a" followed by a plain " " loses the whole second
        // run. An image stops the trimming. In pre the spaces are kept.
        if (!pre) {
            // Spaces before a line end are not shown.
            while (!_pending.empty() && _pending.back()["insert"].is_string()) {
                std::string& s = _pending.back()["insert"].get_ref<std::string&>();
                while (!s.empty() && s.back() == ' ') s.pop_back();
                if (!s.empty()) break;
                _pending.pop_back();
            }
        }
        // Without force an empty line is not written, so nested divs around one text give a single
        // line.
        if (_pending.empty() && !force) return;
        for (Json& op : _pending) _out.push_back(std::move(op));
        _pending.clear();
        Json end = Json{{"insert", "\n"}};
        if (!lineAttrs.empty()) end["attributes"] = lineAttrs;
        _out.push_back(std::move(end));
        _atSpace = true;
        nearestBlock().endedByBreak = false;
    }

    // Joins the text to the last pending run when the attributes are equal, so neighbouring spans
    // without formatting become one op. A run without attributes has no "attributes" key, so empty
    // attrs are compared with the key's absence.
    void appendText(const QString& text, const Json& attrs) {
        std::string utf8 = JsonUtil::s(text);
        if (!_pending.empty()) {
            Json& last = _pending.back();
            const Json& lastInsert = last["insert"];
            const bool sameAttrs = attrs.empty() ? !last.contains("attributes")
                                                 : (last.contains("attributes") && last["attributes"] == attrs);
            if (lastInsert.is_string() && sameAttrs) {
                last["insert"].get_ref<std::string&>() += utf8;
                return;
            }
        }
        Json op = Json{{"insert", std::move(utf8)}};
        if (!attrs.empty()) op["attributes"] = attrs;
        _pending.push_back(std::move(op));
    }

    void text(const QString& data) {
        DeltaContext& c = current();
        if (c.pre) {
            // Each newline ends a line even when it is empty: "a\n\nb" writes "a", a blank line,
            // and leaves "b" pending. Text ending in a newline leaves nothing pending, so closing
            // the pre adds no blank line.
            const QStringList lines = data.split(u'\n');
            for (qsizetype i = 0; i < lines.size(); ++i) {
                if (i > 0) endLineWith(c.lineAttrs, true, true);
                if (!lines[i].isEmpty()) {
                    appendText(lines[i], c.inlineAttrs);
                    _atSpace = false;
                }
            }
            return;
        }
        // Collapsing never lengthens the text, so a buffer of the input's size is enough;
        // truncate() then cuts off the part not written.
        QString collapsed(data.size(), Qt::Uninitialized);
        QChar* out = collapsed.data();
        for (const QChar ch : data) {
            if (deltaIsCollapsible(ch)) {
                // _atSpace carries over from one text node to the next: "a <b> b</b>" keeps the
                // space after "a" and drops the one inside the b.
                if (!_atSpace) *out++ = u' ';
                _atSpace = true;
            } else {
                *out++ = ch;
                _atSpace = false;
            }
        }
        collapsed.truncate(out - collapsed.constData());
        if (!collapsed.isEmpty()) appendText(collapsed, c.inlineAttrs);
    }

    void image(const HtmlNode& e) {
        const DeltaStyleMap style = deltaParseStyle(e.attribute(QStringLiteral("style")));
        QStringList pairs;
        for (const char* name : {"width", "height"}) {
            std::optional<QString> v = deltaStyleValue(style, name);
            // The style wins over the attribute of the same name, even when its value is empty.
            // For alignment it is the other way round: float is read if there is no align
            // attribute.
            if (!v && e.hasAttribute(QString::fromLatin1(name))) v = e.attribute(QString::fromLatin1(name)).trimmed();
            if (v && !v->isEmpty()) pairs << QString::fromLatin1(name) + u':' + *v;
        }
        std::optional<QString> align;
        if (e.hasAttribute(QStringLiteral("align"))) align = e.attribute(QStringLiteral("align")).trimmed();
        else if (auto f = deltaStyleValue(style, "float")) align = *f;
        if (align && !align->isEmpty()) pairs << QStringLiteral("alignment:") + *align;
        Json op = Json{{"insert", Json{{"image", JsonUtil::s(e.attribute(QStringLiteral("src")))}}}};
        if (!pairs.isEmpty()) op["attributes"] = Json{{"style", JsonUtil::s(pairs.join(u';'))}};
        // The image joins the open line like a text run but takes no inline attributes, so an
        // enclosing link is not written on it.
        _pending.push_back(std::move(op));
        // A space after the image is therefore kept.
        _atSpace = false;
    }

    const HtmlToDeltaOperations& _operations;
    const QStringList& _skip;
    std::vector<DeltaContext> _contexts;
    std::vector<Json> _out;
    std::vector<Json> _pending;
    // True at the start of a line or after a collapsed space, where further white space is
    // dropped.
    bool _atSpace = true;
};

}  // namespace

Json HtmlToDeltaOperations::paragraphToOp(const HtmlNode&, Json standardOps) const { return standardOps; }

// A null operations pointer is replaced by the default object, so convert() can dereference
// _operations without a test.
HtmlToDeltaConverter::HtmlToDeltaConverter(std::shared_ptr<const HtmlToDeltaOperations> operations,
                                           QStringList skipTags)
    : _operations(operations ? std::move(operations) : std::make_shared<const HtmlToDeltaOperations>()),
      _skipTags(std::move(skipTags)) {
    for (QString& t : _skipTags) t = t.trimmed().toLower();
    for (const char* t : {"script", "style", "template"}) {
        if (!_skipTags.contains(QLatin1String(t))) _skipTags << QString::fromLatin1(t);
    }
}

Json HtmlToDeltaConverter::convert(const QString& html) const {
    // The tree lives until this call returns, so an operation must not keep the paragraph node it
    // is given.
    const auto fragment = HtmlFragment::parse(html);
    return convert(*fragment->root());
}

Json HtmlToDeltaConverter::convert(const HtmlNode& root) const {
    DeltaBuilder builder(*_operations, _skipTags);
    return builder.run(root);
}
