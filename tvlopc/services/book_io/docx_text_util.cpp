#include "services/book_io/docx_text_util.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/common_book_text_codec.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <vector>

// Both parts are read in one pass without building a tree: what one part may cost is the
// text it gives plus a record per open element, and both are bounded.

namespace {

// The element names the extraction looks at; every other element is `other`.
enum class Kind : quint8 {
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
    // Compared in place: a part may hold millions of elements.
    static const std::pair<QStringView, Kind> kinds[] = {
        {u"p", Kind::p},
        {u"t", Kind::t},
        {u"tab", Kind::tab},
        {u"br", Kind::br},
        {u"cr", Kind::cr},
        {u"noBreakHyphen", Kind::noBreakHyphen},
        {u"softHyphen", Kind::softHyphen},
        {u"pPr", Kind::pPr},
        {u"outlineLvl", Kind::outlineLvl},
        {u"pStyle", Kind::pStyle},
        {u"style", Kind::style},
        {u"name", Kind::name},
        {u"basedOn", Kind::basedOn},
    };
    for (const auto& [name, kind] : kinds) {
        if (local == name) {
            return kind;
        }
    }
    return Kind::other;
}

// The part after the first colon, unless the colon comes first.
QStringView localName(QStringView qualified) {
    const qsizetype colon = qualified.indexOf(u':');
    return colon > 0 ? qualified.mid(colon + 1) : qualified;
}

// The value of the element's first attribute with the local name.
std::optional<QString> attributeValue(const QXmlStreamReader& reader, QStringView name) {
    for (const QXmlStreamAttribute& a : reader.attributes()) {
        if (localName(a.qualifiedName()) == name) {
            return a.value().toString();
        }
    }
    return std::nullopt;
}

bool isOutlineLevel(const std::optional<QString>& value) {
    if (!value) {
        return false;
    }
    bool ok = false;
    const int level = value->trimmed().toInt(&ok);
    return ok && level >= 0 && level <= 8;
}

enum class Failure { syntax, nesting, limit };

struct XmlError {
    QString message;
    Failure failure = Failure::syntax;
};

// Thrown by a reader's handler when the part would give more than the bound.
struct LimitReached {};

// Counts what a part gives against the bound.
class Budget {
public:
    void spend(qsizetype characters) {
        _spent += characters;
        if (_spent > DocxTextUtil::maxTextCharacters) {
            throw LimitReached{};
        }
    }

private:
    qsizetype _spent = 0;
};

// Reads with namespaces on and hands each element's start and end, and each piece of text,
// to the handler. A document type declaration is refused before anything it declares is
// used. Our own stack of open tags tells a mismatched or missing end tag (nesting) from any
// other syntax error, which the reader reports alike.
template <typename Handler> std::optional<XmlError> readXml(const QString& xml, Handler& handler) {
    QXmlStreamReader reader(xml);
    reader.setNamespaceProcessing(true);
    // The qualified names of the open elements, one after the other.
    QString openNames;
    std::vector<qsizetype> nameStarts;
    auto lastOpenName = [&] { return QStringView(openNames).mid(nameStarts.back()); };
    qsizetype elements = 0;
    qint64 tokenEnd = 0;
    try {
        while (!reader.atEnd()) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::DTD) {
                // Its entities would expand at every reference, beyond any bound on the part.
                return XmlError{QStringLiteral("不支持DOCTYPE声明"), Failure::syntax};
            }
            if (token == QXmlStreamReader::StartElement) {
                if (nameStarts.size() >= DocxTextUtil::maxDepth) {
                    return XmlError{QStringLiteral("DOCX文件结构无效"), Failure::nesting};
                }
                if (++elements > DocxTextUtil::maxElements) {
                    throw LimitReached{};
                }
                handler.start(kindOf(localName(reader.qualifiedName())), reader);
                nameStarts.push_back(openNames.size());
                openNames += reader.qualifiedName();
            } else if (token == QXmlStreamReader::EndElement) {
                handler.end();
                openNames.truncate(nameStarts.back());
                nameStarts.pop_back();
            } else if (token == QXmlStreamReader::Characters && !nameStarts.empty()) {
                handler.text(reader.text());
            }
            if (!reader.hasError()) {
                tokenEnd = reader.characterOffset();
            }
        }
    } catch (const LimitReached&) {
        return XmlError{QStringLiteral("DOCX内容过大，无法导入"), Failure::limit};
    }
    if (!reader.hasError()) {
        return std::nullopt;
    }
    XmlError error{reader.errorString(), Failure::syntax};
    auto nesting = [&](bool is) { error.failure = is ? Failure::nesting : Failure::syntax; };
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // Open elements and nothing but white space left: an end tag is missing.
        nesting(!nameStarts.empty() && BookIoText::isBlank(xml.mid(tokenEnd)));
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
        nesting(!name.isEmpty() && (nameStarts.empty() || lastOpenName() != name));
    }
    return error;
}

// front + separator + back, copying the shorter side: nested paragraphs and text runs are
// joined once per level, and the long side must not be copied at every level. (A QString
// keeps room at its front after a prepend.)
QString joined(QString front, QStringView separator, QString back) {
    if (front.size() >= back.size()) {
        front += separator;
        front += back;
        return front;
    }
    back.prepend(separator);
    back.prepend(front);
    return back;
}

// Lines already complete, joined by LF; `hasLine` tells an empty line from none.
struct Lines {
    QString text;
    bool hasLine = false;

    void append(Lines&& later) {
        if (!later.hasLine) {
            return;
        }
        text = hasLine ? joined(std::move(text), u"\n", std::move(later.text)) : std::move(later.text);
        hasLine = true;
    }
};

// What `firstDescendant` of a tree would find, for every open owner at once: the first
// element of a kind that starts inside it. The owners still waiting for one are always the
// newest, from `_waiting` on, so each is served once however deep they nest.
class FirstInside {
public:
    // Calls assign(i) for every waiting owner i of the `openCount` open ones.
    template <typename Assign> void found(size_t openCount, const Assign& assign) {
        for (size_t i = _waiting; i < openCount; ++i) {
            assign(i);
        }
        _waiting = openCount;
    }
    void closed(size_t openCount) { _waiting = std::min(_waiting, openCount); }

private:
    size_t _waiting = 0;
};

// The body's text, paragraph by paragraph, as `_extractText` describes it: a paragraph's
// line is its inline content (`t` text, tabs, breaks, hyphens; nothing inside a nested
// paragraph), and lines follow the order in which paragraphs start.
class DocumentReader {
public:
    DocumentReader(bool markers, const QSet<QString>& headingStyleIds)
        : _markers(markers), _headingStyleIds(headingStyleIds) {}

    void start(Kind kind, const QXmlStreamReader& reader) {
        Element element{kind};
        const int inlineOwner = _elements.empty() ? -1 : _elements.back().inlineOwner;
        element.inlineOwner = inlineOwner;
        switch (kind) {
        case Kind::p:
            startParagraph();
            element.inlineOwner = int(_paragraphs.size()) - 1;
            break;
        case Kind::t:
            // Inside t only text counts, for the paragraph that reached it and for the
            // fallback of a document without paragraphs.
            if (inlineOwner >= 0) {
                _textOwners.push_back(inlineOwner);
                element.ownsText = true;
            }
            element.inlineOwner = -1;
            if (!_sawParagraph) {
                _fallback.push_back(Fallback{std::move(_fallbackTail), QString()});
                _fallbackTail.clear();
                element.fallback = true;
            }
            break;
        case Kind::tab:
        case Kind::br:
        case Kind::cr:
        case Kind::noBreakHyphen:
        case Kind::softHyphen:
            if (inlineOwner >= 0) {
                appendTo(_paragraphs[size_t(inlineOwner)].text, inlineCharacter(kind));
            }
            element.inlineOwner = -1;
            break;
        case Kind::pPr:
            if (!_elements.empty() && _elements.back().kind == Kind::p) {
                Paragraph& owner = _paragraphs.back();
                if (!owner.sawProperties) {
                    owner.sawProperties = true;
                    _properties.push_back(_paragraphs.size() - 1);
                    element.properties = true;
                }
            }
            break;
        case Kind::outlineLvl:
            if (!_properties.empty()) {
                const bool level = isOutlineLevel(attributeValue(reader, u"val"));
                _outline.found(_properties.size(), [&](size_t i) { markHeading(i, level); });
            }
            break;
        case Kind::pStyle:
            if (!_properties.empty()) {
                const std::optional<QString> style = attributeValue(reader, u"val");
                const bool heading = style && (_headingStyleIds.contains(*style) ||
                                               DocxTextUtil::_looksLikeHeadingStyle(style));
                _style.found(_properties.size(), [&](size_t i) { markHeading(i, heading); });
            }
            break;
        default:
            break;
        }
        _elements.push_back(element);
    }

    void end() {
        const Element element = _elements.back();
        _elements.pop_back();
        if (element.ownsText) {
            _textOwners.pop_back();
        }
        if (element.properties) {
            _properties.pop_back();
            _outline.closed(_properties.size());
            _style.closed(_properties.size());
        }
        if (element.fallback && !_sawParagraph) {
            Fallback done = std::move(_fallback.back());
            _fallback.pop_back();
            QString inner = joined(std::move(done.text), {}, std::move(_fallbackTail));
            _fallbackTail = joined(std::move(done.before), {}, std::move(inner));
        }
        if (element.kind == Kind::p) {
            endParagraph();
        }
    }

    void text(QStringView text) {
        for (const int owner : _textOwners) {
            appendTo(_paragraphs[size_t(owner)].text, text);
        }
        for (Fallback& open : _fallback) {
            appendTo(open.text, text);
        }
    }

    QString result() {
        if (_sawParagraph) {
            return std::move(_tail.text);
        }
        return std::move(_fallbackTail);
    }

private:
    struct Element {
        Kind kind = Kind::other;
        int inlineOwner = -1; // the open paragraph that takes this element's inline content
        bool ownsText = false;
        bool properties = false; // the first pPr of its paragraph
        bool fallback = false;
    };
    struct Paragraph {
        Lines before; // complete lines between the paragraph that holds this one and this one
        QString text;
        bool holdsParagraph = false;
        bool sawProperties = false;
        bool heading = false;
    };
    struct Fallback {
        QString before;
        QString text;
    };

    static QChar inlineCharacter(Kind kind) {
        switch (kind) {
        case Kind::tab:
            return u'\t';
        case Kind::noBreakHyphen:
            return QChar(0x2011);
        case Kind::softHyphen:
            return QChar(0x00AD);
        default:
            return u'\n';
        }
    }

    template <typename Text> void appendTo(QString& out, const Text& text) {
        _budget.spend(QStringView(text).size());
        out += text;
    }
    void appendTo(QString& out, QChar c) {
        _budget.spend(1);
        out += c;
    }

    // A paragraph is a heading by its first outline level, else by its first style.
    void markHeading(size_t properties, bool heading) {
        Paragraph& p = _paragraphs[_properties[properties]];
        p.heading = p.heading || heading;
    }

    void startParagraph() {
        _sawParagraph = true;
        _fallback.clear();
        _fallbackTail.clear();
        // Marked paragraphs only have marked ones under them: stop at the first.
        for (auto open = _paragraphs.rbegin(); open != _paragraphs.rend() && !open->holdsParagraph; ++open) {
            open->holdsParagraph = true;
        }
        _paragraphs.push_back(Paragraph{std::move(_tail), QString()});
        _tail = Lines{};
    }

    // Everything started after the paragraph has ended with it: its line, then the lines of
    // the paragraphs it held, follow the lines before it.
    void endParagraph() {
        Paragraph done = std::move(_paragraphs.back());
        _paragraphs.pop_back();
        Lines lines = std::move(done.before);
        if (!done.text.isEmpty() || !done.holdsParagraph) {
            Lines own;
            own.hasLine = true;
            if (_markers && done.heading && !BookIoText::isBlank(done.text)) {
                _budget.spend(CommonBookText::headingMarker.size());
                own.text = CommonBookText::headingMarker + done.text;
            } else {
                own.text = std::move(done.text);
            }
            lines.append(std::move(own));
        }
        lines.append(std::move(_tail));
        _tail = std::move(lines);
    }

    const bool _markers;
    const QSet<QString>& _headingStyleIds;
    Budget _budget;
    std::vector<Element> _elements;
    std::vector<Paragraph> _paragraphs; // the open ones, outermost first
    Lines _tail;                        // complete lines after the newest open paragraph
    std::vector<int> _textOwners;       // open paragraphs inside whose t the text stands
    std::vector<size_t> _properties;    // the paragraphs whose first pPr is open
    FirstInside _outline;
    FirstInside _style;
    bool _sawParagraph = false;
    std::vector<Fallback> _fallback; // open t elements while no paragraph has started
    QString _fallbackTail;
};

// The paragraph styles of the styles part, as `_findHeadingStyleIds` reads them.
class StylesReader {
public:
    void start(Kind kind, const QXmlStreamReader& reader) {
        bool isStyle = false;
        switch (kind) {
        case Kind::style: {
            Style style;
            style.order = _started++;
            style.id = attributeValue(reader, u"styleId");
            style.type = attributeValue(reader, u"type");
            spendOn(style.id);
            spendOn(style.type);
            _open.push_back(std::move(style));
            isStyle = true;
            break;
        }
        case Kind::name:
            if (!_open.empty()) {
                const std::optional<QString> value = attributeValue(reader, u"val");
                spendOn(value);
                _name.found(_open.size(), [&](size_t i) { _open[i].definition.name = value; });
            }
            break;
        case Kind::basedOn:
            if (!_open.empty()) {
                const std::optional<QString> value = attributeValue(reader, u"val");
                spendOn(value);
                _basedOn.found(_open.size(), [&](size_t i) { _open[i].definition.basedOn = value; });
            }
            break;
        case Kind::outlineLvl:
            if (!_open.empty()) {
                const bool level = isOutlineLevel(attributeValue(reader, u"val"));
                _outline.found(_open.size(), [&](size_t i) { _open[i].definition.hasOutlineLevel = level; });
            }
            break;
        default:
            break;
        }
        _isStyle.push_back(isStyle);
    }

    void end() {
        const bool isStyle = _isStyle.back();
        _isStyle.pop_back();
        if (!isStyle) {
            return;
        }
        Style done = std::move(_open.back());
        _open.pop_back();
        _name.closed(_open.size());
        _basedOn.closed(_open.size());
        _outline.closed(_open.size());
        if (done.id && (!done.type || *done.type == QStringLiteral("paragraph"))) {
            // A later style of the same id replaces an earlier one; "later" is where it
            // starts, which a nested style's end does not tell.
            const auto known = _styles.constFind(*done.id);
            if (known == _styles.constEnd() || known->order < done.order) {
                _styles.insert(*done.id, Recorded{done.order, std::move(done.definition)});
            }
        }
    }

    void text(QStringView) {}

    QSet<QString> headingStyleIds() const {
        QSet<QString> ids;
        for (auto it = _styles.constBegin(); it != _styles.constEnd(); ++it) {
            const Definition& d = it->definition;
            if (d.hasOutlineLevel || DocxTextUtil::_looksLikeHeadingStyle(it.key()) ||
                DocxTextUtil::_looksLikeHeadingStyle(d.name)) {
                ids.insert(it.key());
            }
        }
        for (bool added = true; added;) {
            added = false;
            for (auto it = _styles.constBegin(); it != _styles.constEnd(); ++it) {
                const std::optional<QString>& basedOn = it->definition.basedOn;
                if (!ids.contains(it.key()) && basedOn && ids.contains(*basedOn)) {
                    ids.insert(it.key());
                    added = true;
                }
            }
        }
        return ids;
    }

private:
    struct Definition {
        std::optional<QString> name;
        std::optional<QString> basedOn;
        bool hasOutlineLevel = false;
    };
    struct Style {
        qint64 order = 0;
        std::optional<QString> id;
        std::optional<QString> type;
        Definition definition;
    };
    struct Recorded {
        qint64 order = 0;
        Definition definition;
    };

    void spendOn(const std::optional<QString>& value) {
        if (value) {
            _budget.spend(value->size());
        }
    }

    Budget _budget;
    qint64 _started = 0;
    std::vector<bool> _isStyle;
    std::vector<Style> _open;
    FirstInside _name;
    FirstInside _basedOn;
    FirstInside _outline;
    QHash<QString, Recorded> _styles;
};

} // namespace

QString DocxTextUtil::extractDocumentText(const QString& documentXml) {
    return _extractText(documentXml, false);
}

QString DocxTextUtil::extractImportText(const QString& documentXml, const std::optional<QString>& stylesXml) {
    return _extractText(documentXml, true, _findHeadingStyleIds(stylesXml));
}

QString DocxTextUtil::_extractText(const QString& documentXml, bool includeStructureMarkers,
                                   const QSet<QString>& headingStyleIds) {
    DocumentReader reader(includeStructureMarkers, headingStyleIds);
    if (const std::optional<XmlError> error = readXml(documentXml, reader)) {
        if (error->failure == Failure::limit) {
            throw BookFormatException(error->message);
        }
        throw BookFormatException(QStringLiteral("DOCX内容XML无效: ") + error->message);
    }
    return reader.result();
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
    StylesReader reader;
    if (const std::optional<XmlError> error = readXml(*stylesXml, reader)) {
        switch (error->failure) {
        case Failure::syntax:
            return {};
        case Failure::nesting:
            throw BookFormatException(QStringLiteral("DOCX样式XML无效: ") + error->message);
        case Failure::limit:
            throw BookFormatException(error->message);
        }
    }
    return reader.headingStyleIds();
}
