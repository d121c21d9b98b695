#include "services/book_io/docx_text_util.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/common_book_text_codec.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <vector>

namespace {

// The element names the extraction looks at; every other element is `other`.
enum class Kind : quint8 {
    text,
    other,
    p,
    t,
    tab,
    br,
    cr,
    noBreakHyphen,
    softHyphen,
    pPr,
    outlineLvl,
    pStyle,
    style,
    name,
    basedOn
};

Kind kindOf(QStringView local) {
    static const QHash<QString, Kind> kinds = {
        {QStringLiteral("p"), Kind::p},
        {QStringLiteral("t"), Kind::t},
        {QStringLiteral("tab"), Kind::tab},
        {QStringLiteral("br"), Kind::br},
        {QStringLiteral("cr"), Kind::cr},
        {QStringLiteral("noBreakHyphen"), Kind::noBreakHyphen},
        {QStringLiteral("softHyphen"), Kind::softHyphen},
        {QStringLiteral("pPr"), Kind::pPr},
        {QStringLiteral("outlineLvl"), Kind::outlineLvl},
        {QStringLiteral("pStyle"), Kind::pStyle},
        {QStringLiteral("style"), Kind::style},
        {QStringLiteral("name"), Kind::name},
        {QStringLiteral("basedOn"), Kind::basedOn},
    };
    if (local.size() > 13) {
        return Kind::other;
    }
    return kinds.value(local.toString(), Kind::other);
}

bool keepsAttributes(Kind kind) {
    return kind == Kind::outlineLvl || kind == Kind::pStyle || kind == Kind::style || kind == Kind::name ||
           kind == Kind::basedOn;
}

// The part after the first colon, unless the colon comes first.
QStringView localName(QStringView qualified) {
    const qsizetype colon = qualified.indexOf(u':');
    return colon > 0 ? qualified.mid(colon + 1) : qualified;
}

struct Node {
    Kind kind = Kind::other;
    bool holdsParagraph = false;
    int parent = -1;
    int firstChild = -1;
    int lastChild = -1;
    int nextSibling = -1;
    QString text;                                  // text nodes
    QList<std::pair<QString, QString>> attributes; // (local name, value)
};

// An element tree of the parts the extraction reads: text is kept only inside `t`, and
// attributes only on the elements whose values are read.
struct Tree {
    std::vector<Node> nodes;

    int add(Node node, int parent) {
        const int index = int(nodes.size());
        node.parent = parent;
        nodes.push_back(std::move(node));
        if (parent >= 0) {
            Node& p = nodes[size_t(parent)];
            if (p.lastChild < 0) {
                p.firstChild = index;
            } else {
                nodes[size_t(p.lastChild)].nextSibling = index;
            }
            p.lastChild = index;
        }
        return index;
    }
    const Node& at(int i) const { return nodes[size_t(i)]; }
};

struct XmlError {
    QString message;
    bool nesting = false;
};

// Parses with namespaces on. Our own stack of open tags tells a mismatched or missing end
// tag (nesting) from any other syntax error, which the reader reports alike.
std::optional<XmlError> parse(const QString& xml, Tree& tree) {
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(true);
    std::vector<int> open;
    QStringList openNames;
    int insideText = 0;
    qint64 tokenEnd = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::StartElement) {
            if (open.size() >= DocxTextUtil::maxDepth) {
                // The tree is walked recursively: refuse what would exhaust a worker's stack.
                return XmlError{QStringLiteral("DOCX文件结构无效"), true};
            }
            Node node;
            node.kind = kindOf(localName(reader.qualifiedName()));
            if (keepsAttributes(node.kind)) {
                for (const QXmlStreamAttribute& a : reader.attributes()) {
                    node.attributes.append({localName(a.qualifiedName()).toString(), a.value().toString()});
                }
            }
            const bool isParagraph = node.kind == Kind::p;
            const bool isText = node.kind == Kind::t;
            const int index = tree.add(std::move(node), open.empty() ? -1 : open.back());
            if (isParagraph) {
                for (int up = tree.at(index).parent; up >= 0 && !tree.nodes[size_t(up)].holdsParagraph;
                     up = tree.at(up).parent) {
                    tree.nodes[size_t(up)].holdsParagraph = true;
                }
            }
            insideText += isText ? 1 : 0;
            open.push_back(index);
            openNames.append(reader.qualifiedName().toString());
        } else if (token == QXmlStreamReader::EndElement) {
            if (tree.at(open.back()).kind == Kind::t) {
                --insideText;
            }
            open.pop_back();
            openNames.removeLast();
        } else if (token == QXmlStreamReader::Characters && insideText > 0 && !open.empty()) {
            Node node;
            node.kind = Kind::text;
            node.text = reader.text().toString();
            tree.add(std::move(node), open.back());
        }
        if (!reader.hasError()) {
            tokenEnd = reader.characterOffset();
        }
    }
    if (!reader.hasError()) {
        return std::nullopt;
    }
    XmlError error{reader.errorString(), false};
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // Open elements and nothing but white space left: an end tag is missing.
        error.nesting = !openNames.isEmpty() && BookIoText::isBlank(xml.mid(tokenEnd));
        return error;
    }
    // The end tag the reader stopped on, if it stopped on one.
    const qsizetype stop = qMin<qsizetype>(xml.size(), reader.characterOffset());
    const qsizetype endTag = xml.lastIndexOf(QStringLiteral("</"), qMax<qsizetype>(stop - 1, 0));
    if (endTag >= tokenEnd && endTag >= 0) {
        qsizetype end = endTag + 2;
        while (end < xml.size() && !xml[end].isSpace() && xml[end] != u'>' && xml[end] != u'/') {
            ++end;
        }
        const QString name = xml.mid(endTag + 2, end - endTag - 2);
        error.nesting = !name.isEmpty() && (openNames.isEmpty() || openNames.last() != name);
    }
    return error;
}

std::optional<QString> attributeValue(const Node& node, const QString& name) {
    for (const auto& [key, value] : node.attributes) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// Pre-order: the first descendant of the kind.
int firstDescendant(const Tree& tree, int index, Kind kind) {
    for (int child = tree.at(index).firstChild; child >= 0; child = tree.at(child).nextSibling) {
        if (tree.at(child).kind == kind) {
            return child;
        }
        const int found = firstDescendant(tree, child, kind);
        if (found >= 0) {
            return found;
        }
    }
    return -1;
}

void innerText(const Tree& tree, int index, QString& out) {
    for (int child = tree.at(index).firstChild; child >= 0; child = tree.at(child).nextSibling) {
        if (tree.at(child).kind == Kind::text) {
            out += tree.at(child).text;
        } else {
            innerText(tree, child, out);
        }
    }
}

void appendInlineNode(const Tree& tree, int index, QString& out) {
    const Node& node = tree.at(index);
    switch (node.kind) {
    case Kind::text:
    case Kind::p:
        return;
    case Kind::t:
        innerText(tree, index, out);
        return;
    case Kind::tab:
        out += u'\t';
        return;
    case Kind::br:
    case Kind::cr:
        out += u'\n';
        return;
    case Kind::noBreakHyphen:
        out += QChar(0x2011);
        return;
    case Kind::softHyphen:
        out += QChar(0x00AD);
        return;
    default:
        for (int child = node.firstChild; child >= 0; child = tree.at(child).nextSibling) {
            appendInlineNode(tree, child, out);
        }
    }
}

bool isOutlineLevel(const std::optional<QString>& value) {
    if (!value) {
        return false;
    }
    bool ok = false;
    const int level = value->trimmed().toInt(&ok);
    return ok && level >= 0 && level <= 8;
}

std::optional<QString> valOf(const Tree& tree, int index, Kind kind) {
    const int found = firstDescendant(tree, index, kind);
    return found < 0 ? std::nullopt : attributeValue(tree.at(found), QStringLiteral("val"));
}

bool isHeadingParagraph(const Tree& tree, int paragraph, const QSet<QString>& headingStyleIds) {
    int properties = -1;
    for (int child = tree.at(paragraph).firstChild; child >= 0; child = tree.at(child).nextSibling) {
        if (tree.at(child).kind == Kind::pPr) {
            properties = child;
            break;
        }
    }
    if (properties < 0) {
        return false;
    }
    if (isOutlineLevel(valOf(tree, properties, Kind::outlineLvl))) {
        return true;
    }
    const std::optional<QString> style = valOf(tree, properties, Kind::pStyle);
    return style && (headingStyleIds.contains(*style) || DocxTextUtil::_looksLikeHeadingStyle(style));
}

Tree parseOrThrow(const QString& xml) {
    Tree tree;
    if (const std::optional<XmlError> error = parse(xml, tree)) {
        throw BookFormatException(QStringLiteral("DOCX内容XML无效: ") + error->message);
    }
    return tree;
}

} // namespace

QString DocxTextUtil::extractDocumentText(const QString& documentXml) {
    return _extractText(documentXml, false);
}

QString DocxTextUtil::extractImportText(const QString& documentXml, const std::optional<QString>& stylesXml) {
    return _extractText(documentXml, true, _findHeadingStyleIds(stylesXml));
}

QString DocxTextUtil::_extractText(const QString& documentXml, bool includeStructureMarkers,
                                   const QSet<QString>& headingStyleIds) {
    const Tree tree = parseOrThrow(documentXml);
    QString out;
    bool anyParagraph = false;
    bool wroteLine = false;
    for (int i = 0; i < int(tree.nodes.size()); ++i) {
        const Node& node = tree.at(i);
        if (node.kind != Kind::p) {
            continue;
        }
        anyParagraph = true;
        QString text;
        for (int child = node.firstChild; child >= 0; child = tree.at(child).nextSibling) {
            appendInlineNode(tree, child, text);
        }
        if (text.isEmpty() && node.holdsParagraph) {
            continue;
        }
        if (wroteLine) {
            out += u'\n';
        }
        wroteLine = true;
        if (includeStructureMarkers && !BookIoText::isBlank(text) &&
            isHeadingParagraph(tree, i, headingStyleIds)) {
            out += CommonBookText::headingMarker;
        }
        out += text;
    }
    if (anyParagraph) {
        return out;
    }
    for (int i = 0; i < int(tree.nodes.size()); ++i) {
        if (tree.at(i).kind == Kind::t) {
            innerText(tree, i, out);
        }
    }
    return out;
}

bool DocxTextUtil::_looksLikeHeadingStyle(const std::optional<QString>& name) {
    if (!name) {
        return false;
    }
    static const QRegularExpression removed(QStringLiteral(
        u"[\\t\\n\\x{0B}\\f\\r "
        u"\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}_-]"));
    static const QRegularExpression heading(QStringLiteral(u"^(?:heading[1-9]|标题[1-9一二三四五六七八九])"));
    QString folded = name->toLower();
    folded.remove(removed);
    return heading.match(folded).hasMatch();
}

QSet<QString> DocxTextUtil::_findHeadingStyleIds(const std::optional<QString>& stylesXml) {
    if (!stylesXml || BookIoText::isBlank(*stylesXml)) {
        return {};
    }
    Tree tree;
    if (const std::optional<XmlError> error = parse(*stylesXml, tree)) {
        if (error->nesting) {
            throw BookFormatException(QStringLiteral("DOCX样式XML无效: ") + error->message);
        }
        return {};
    }
    struct Definition {
        std::optional<QString> name;
        std::optional<QString> basedOn;
        bool hasOutlineLevel = false;
    };
    QHash<QString, Definition> styles;
    QStringList order;
    for (int i = 0; i < int(tree.nodes.size()); ++i) {
        const Node& node = tree.at(i);
        if (node.kind != Kind::style) {
            continue;
        }
        const std::optional<QString> id = attributeValue(node, QStringLiteral("styleId"));
        const std::optional<QString> type = attributeValue(node, QStringLiteral("type"));
        if (!id || (type && *type != QStringLiteral("paragraph"))) {
            continue;
        }
        if (!styles.contains(*id)) {
            order.append(*id);
        }
        styles.insert(*id, Definition{valOf(tree, i, Kind::name), valOf(tree, i, Kind::basedOn),
                                      isOutlineLevel(valOf(tree, i, Kind::outlineLvl))});
    }
    QSet<QString> ids;
    for (const QString& id : order) {
        const Definition& d = styles[id];
        if (d.hasOutlineLevel || _looksLikeHeadingStyle(id) || _looksLikeHeadingStyle(d.name)) {
            ids.insert(id);
        }
    }
    for (bool added = true; added;) {
        added = false;
        for (const QString& id : order) {
            const Definition& d = styles[id];
            if (!ids.contains(id) && d.basedOn && ids.contains(*d.basedOn)) {
                ids.insert(id);
                added = true;
            }
        }
    }
    return ids;
}
