#include "services/book_io/docx_text_util.h"

#include "model/book_format_exception.h"
#include "services/book_io/book_io_text.h"
#include "services/book_io/common_book_text_codec.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <vector>

// Both parts are read in one pass without building a tree, piece by piece as they are
// inflated: what one part may cost is the text it gives plus a record per open element, and
// both are bounded.

namespace {

// The element names the extraction looks at; every other element is `other`.
enum class Kind : quint8 {
    other,
    p,
    r,
    rPr,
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
    basedOn,
    alternateContent,
    choice,
    fallback,
    rt,
    vanish,
    del,
    moveFrom,
    sdt,
    sdtPr,
    docPartGallery,
    fldChar,
    fldSimple,
    instrText
};

Kind kindOf(QStringView local) {
    // Compared in place: a part may hold millions of elements.
    static const std::pair<QStringView, Kind> kinds[] = {
        {u"p", Kind::p},
        {u"r", Kind::r},
        {u"rPr", Kind::rPr},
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
        {u"AlternateContent", Kind::alternateContent},
        {u"Choice", Kind::choice},
        {u"Fallback", Kind::fallback},
        {u"rt", Kind::rt},
        {u"vanish", Kind::vanish},
        {u"del", Kind::del},
        {u"moveFrom", Kind::moveFrom},
        {u"sdt", Kind::sdt},
        {u"sdtPr", Kind::sdtPr},
        {u"docPartGallery", Kind::docPartGallery},
        {u"fldChar", Kind::fldChar},
        {u"fldSimple", Kind::fldSimple},
        {u"instrText", Kind::instrText},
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

// An on/off property such as vanish: on unless its val says off.
bool isOn(const std::optional<QString>& value) {
    if (!value) {
        return true;
    }
    const QString v = value->trimmed().toLower();
    return v != u"0" && v != u"false" && v != u"off";
}

// Markup compatibility: a Choice names the prefixes it requires. These are the extensions
// whose content (text boxes, shapes, groups, canvases) holds the same paragraphs as the
// rest of the body; a Choice that requires any other is left for its Fallback.
bool understands(const std::optional<QString>& requires_) {
    static const QSet<QString> known{
        QStringLiteral("wps"),    QStringLiteral("wpg"),    QStringLiteral("wpc"),
        QStringLiteral("wpi"),    QStringLiteral("wp14"),   QStringLiteral("w14"),
        QStringLiteral("w15"),    QStringLiteral("w16"),    QStringLiteral("w16se"),
        QStringLiteral("w16cid"), QStringLiteral("w16cex"), QStringLiteral("w16sdtdh"),
        QStringLiteral("a14"),    QStringLiteral("v"),      QStringLiteral("o"),
        QStringLiteral("w10"),    QStringLiteral("wne"),    QStringLiteral("m"),
    };
    if (!requires_) {
        return false;
    }
    const QStringList prefixes = requires_->split(u' ', Qt::SkipEmptyParts);
    if (prefixes.isEmpty()) {
        return false;
    }
    for (const QString& prefix : prefixes) {
        if (!known.contains(prefix)) {
            return false;
        }
    }
    return true;
}

// A field instruction that builds a table of contents.
bool isTocInstruction(const QString& instruction) {
    const QString text = BookIoText::trim(instruction);
    if (!text.startsWith(QStringLiteral("TOC"), Qt::CaseInsensitive)) {
        return false;
    }
    return text.size() == 3 || text[3] == u'\\' || BookIoText::isSpace(text[3]);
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

bool isXmlSpace(char16_t c) {
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'\r';
}

// What reaches the XML reader: the part's text with every run of white space that no `t`
// element holds cut to its first character. The reader keeps a whole text token (or tag) in
// memory before it hands it on; white space between elements and attributes means nothing
// here, and a part of hundreds of megabytes of it must not cost as much. Any token that
// stays longer than the text a part may give is refused.
class Squeezer {
public:
    QString squeeze(QStringView in) {
        QString out;
        out.reserve(in.size());
        // Runs of characters that go on are copied whole.
        qsizetype kept = 0;
        for (qsizetype i = 0; i < in.size(); ++i) {
            // Text and attribute values go on whole up to their end: skip to it at once.
            const qsizetype run = passedRun(in, i);
            if (run > 0) {
                _token += run;
                if (_token > DocxTextUtil::maxTextCharacters) {
                    throw LimitReached{};
                }
                i += run - 1;
                continue;
            }
            if (take(in[i].unicode())) {
                if (++_token > DocxTextUtil::maxTextCharacters) {
                    throw LimitReached{};
                }
            } else {
                out.append(in.data() + kept, i - kept);
                kept = i + 1;
            }
        }
        out.append(in.data() + kept, in.size() - kept);
        return out;
    }

private:
    enum class State : quint8 { content, markupStart, tag, quoted, comment, cdata, pi, declaration };

    // How many characters from `at` on go on unchanged and leave the state as it is: the
    // text of a `t` element up to its next tag, an attribute value up to its quote.
    qsizetype passedRun(QStringView in, qsizetype at) const {
        qsizetype end = -1;
        if (_state == State::content && _inText > 0) {
            end = in.indexOf(u'<', at);
        } else if (_state == State::quoted) {
            end = in.indexOf(QChar(_quote), at);
        } else {
            return 0;
        }
        return (end < 0 ? in.size() : end) - at;
    }

    // Whether the character goes on to the reader.
    bool take(char16_t c) {
        switch (_state) {
        case State::content:
            if (c == u'<') {
                _state = State::markupStart;
                _leadLength = 0;
                _token = 0;
                _lastSpace = false;
                return true;
            }
            return keepSpace(c, _inText > 0);
        case State::markupStart:
            return markupStart(c);
        case State::tag:
            if (c == u'"' || c == u'\'') {
                _quote = c;
                _state = State::quoted;
                _lastSpace = false;
                _nameDone = true;
                _lastNonSpace = c;
                return true;
            }
            if (c == u'>') {
                endTag();
                return true;
            }
            if (!_nameDone) {
                if (isXmlSpace(c) || c == u'/') {
                    _nameDone = true;
                } else if (_nameLength < int(std::size(_name))) {
                    _name[_nameLength++] = c;
                }
            }
            if (!isXmlSpace(c)) {
                _lastNonSpace = c;
            }
            return keepSpace(c, false);
        case State::quoted:
            if (c == _quote) {
                _state = State::tag;
            }
            return true;
        case State::comment:
            return until(c, u"-->");
        case State::cdata:
            return until(c, u"]]>");
        case State::pi:
            return until(c, u"?>");
        case State::declaration:
            // A document type declaration: the reader refuses it once it is whole.
            if (c == _quote) {
                _quote = 0;
            } else if (_quote == 0 && (c == u'"' || c == u'\'')) {
                _quote = c;
            } else if (_quote == 0 && c == u'[') {
                ++_brackets;
            } else if (_quote == 0 && c == u']' && _brackets > 0) {
                --_brackets;
            } else if (_quote == 0 && _brackets == 0 && c == u'>') {
                toContent();
            }
            return true;
        }
        return true;
    }

    bool markupStart(char16_t c) {
        if (_leadLength == int(std::size(_leadChars))) {
            // Longer than any start it is compared with: a declaration.
            _state = State::declaration;
            _quote = 0;
            _brackets = 0;
            return take(c);
        }
        _leadChars[_leadLength++] = c;
        const QStringView lead(_leadChars, _leadLength);
        if (lead == u"/") {
            _closing = true;
            startTag();
            return true;
        }
        if (lead == u"?") {
            _state = State::pi;
            _tail.clear();
            return true;
        }
        if (lead.startsWith(u'!')) {
            if (lead == u"!--") {
                _state = State::comment;
                _tail.clear();
            } else if (lead == u"![CDATA[") {
                _state = State::cdata;
                _tail.clear();
            } else if (!QStringView(u"!--").startsWith(lead) && !QStringView(u"![CDATA[").startsWith(lead)) {
                _state = State::declaration;
                _quote = 0;
                _brackets = 0;
                return take(c);
            }
            return true;
        }
        _closing = false;
        startTag();
        return take(c);
    }

    void startTag() {
        _state = State::tag;
        _nameLength = 0;
        _nameDone = false;
        _lastNonSpace = 0;
        _lastSpace = false;
    }

    void endTag() {
        const bool isText = localName(QStringView(_name, _nameLength)) == u"t";
        if (isText && _closing) {
            _inText = std::max(0, _inText - 1);
        } else if (isText && _lastNonSpace != u'/') {
            ++_inText;
        }
        toContent();
    }

    void toContent() {
        _state = State::content;
        _token = 0;
        _lastSpace = false;
    }

    // Passes everything until the terminator has gone by.
    bool until(char16_t c, QStringView terminator) {
        _tail += QChar(c);
        if (_tail.size() > terminator.size()) {
            _tail.remove(0, 1);
        }
        if (_tail == terminator) {
            toContent();
        }
        return true;
    }

    bool keepSpace(char16_t c, bool kept) {
        if (kept || !isXmlSpace(c)) {
            _lastSpace = false;
            return true;
        }
        const bool first = !_lastSpace;
        _lastSpace = true;
        return first;
    }

    State _state = State::content;
    int _inText = 0;
    bool _lastSpace = false;
    bool _closing = false;
    bool _nameDone = false;
    char16_t _quote = 0;
    char16_t _lastNonSpace = 0;
    int _brackets = 0;
    qsizetype _token = 0;
    char16_t _leadChars[8] = {};
    int _leadLength = 0;
    char16_t _name[64] = {};
    int _nameLength = 0;
    QString _tail;
};

// Reads with namespaces on and hands each element's start and end, and each piece of text,
// to the handler. A document type declaration is refused before anything it declares is
// used. Our own stack of open tags tells a mismatched or missing end tag (nesting) from any
// other syntax error, which the reader reports alike.
template <typename Handler>
std::optional<XmlError> readXml(const DocxTextUtil::PartReader& part, Handler& handler) {
    QXmlStreamReader reader;
    reader.setNamespaceProcessing(true);
    Squeezer squeezer;
    // What was handed to the reader since the end of the last whole token.
    QString recent;
    qint64 recentStart = 0;
    bool more = true;
    // The qualified names of the open elements, one after the other.
    QString openNames;
    std::vector<qsizetype> nameStarts;
    auto lastOpenName = [&] { return QStringView(openNames).mid(nameStarts.back()); };
    qsizetype elements = 0;
    qint64 tokenEnd = 0;
    try {
        for (;;) {
            const QXmlStreamReader::TokenType token = reader.readNext();
            if (token == QXmlStreamReader::Invalid &&
                reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && more) {
                // The reader waits for more; the part's end makes the wait an error.
                QString piece;
                more = part(piece);
                if (more) {
                    const QString squeezed = squeezer.squeeze(piece);
                    piece = QString();
                    recent += squeezed;
                    reader.addData(squeezed);
                }
                continue;
            }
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
                if (tokenEnd - recentStart > 65536) {
                    recent.remove(0, qsizetype(tokenEnd - recentStart));
                    recentStart = tokenEnd;
                }
            }
            if (reader.atEnd()) {
                break;
            }
        }
    } catch (const LimitReached&) {
        return XmlError{QStringLiteral("DOCX内容过大，无法导入"), Failure::limit};
    }
    if (!reader.hasError()) {
        return std::nullopt;
    }
    const QStringView rest = QStringView(recent).mid(qsizetype(tokenEnd - recentStart));
    XmlError error{reader.errorString(), Failure::syntax};
    auto nesting = [&](bool is) { error.failure = is ? Failure::nesting : Failure::syntax; };
    if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError) {
        // Open elements and nothing but white space left: an end tag is missing.
        nesting(!nameStarts.empty() && BookIoText::isBlank(rest.toString()));
        return error;
    }
    // The end tag the reader stopped on, if it stopped on one.
    const qsizetype stop = qBound<qsizetype>(0, qsizetype(reader.characterOffset() - tokenEnd), rest.size());
    const qsizetype endTag = rest.lastIndexOf(QStringLiteral("</"), qMax<qsizetype>(stop - 1, 0));
    if (endTag >= 0) {
        qsizetype end = endTag + 2;
        while (end < rest.size() && !rest[end].isSpace() && rest[end] != u'>' && rest[end] != u'/') {
            ++end;
        }
        const QStringView name = rest.mid(endTag + 2, end - endTag - 2);
        nesting(!name.isEmpty() && (nameStarts.empty() || lastOpenName() != name));
    }
    return error;
}

// A reader of a whole text, in pieces that never split a surrogate pair.
DocxTextUtil::PartReader piecesOf(const QString& xml) {
    return [&xml, at = qsizetype(0)](QString& piece) mutable {
        if (at >= xml.size()) {
            return false;
        }
        qsizetype size = qMin<qsizetype>(1 << 16, xml.size() - at);
        if (at + size < xml.size() && xml[at + size - 1].isHighSurrogate()) {
            --size;
        }
        piece = xml.mid(at, size);
        at += size;
        return true;
    };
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
// line is its inline content (`t` text, a run's tabs, breaks, hyphens; nothing inside a
// nested paragraph), and lines follow the order in which paragraphs start. Only what the
// page shows counts: one branch of each AlternateContent, no ruby reading, hidden run,
// deleted or moved-away text, and no table of contents (a copy of the headings).
class DocumentReader {
public:
    DocumentReader(bool markers, const QSet<QString>& headingStyleIds, const QSet<QString>& tocStyleIds)
        : _markers(markers), _headingStyleIds(headingStyleIds), _tocStyleIds(tocStyleIds) {}

    void start(Kind kind, const QXmlStreamReader& reader) {
        Element element{kind};
        // Fields span paragraphs, shown or not: their structure is followed everywhere.
        if (kind == Kind::fldChar) {
            fieldCharacter(attributeValue(reader, u"fldCharType"));
        } else if (kind == Kind::instrText) {
            element.instruction = true;
            ++_instructions;
        }
        if (_hidden > 0) {
            _elements.push_back(element);
            return;
        }
        const int inlineOwner = _elements.empty() ? -1 : _elements.back().inlineOwner;
        element.inlineOwner = inlineOwner;
        const Kind parent = _elements.empty() ? Kind::other : _elements.back().kind;
        switch (kind) {
        case Kind::p:
            startParagraph();
            element.paragraph = true;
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
        case Kind::br:
        case Kind::tab:
        case Kind::cr:
        case Kind::noBreakHyphen:
        case Kind::softHyphen: {
            // A page or column break ends no line; the tab stops of paragraph properties
            // are no tab characters.
            const std::optional<QString> type =
                kind == Kind::br ? attributeValue(reader, u"type") : std::nullopt;
            const bool pageBreak = type && (*type == u"page" || *type == u"column");
            if (inlineOwner >= 0 && !pageBreak && (kind != Kind::tab || parent == Kind::r) &&
                _tocResults == 0) {
                appendTo(_paragraphs[size_t(inlineOwner)].text, inlineCharacter(kind));
            }
            element.inlineOwner = -1;
            break;
        }
        case Kind::pPr:
            if (parent == Kind::p) {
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
                if (parent == Kind::pPr && _elements.size() >= 2 &&
                    _elements[_elements.size() - 2].kind == Kind::p && style &&
                    (_tocStyleIds.contains(*style) || DocxTextUtil::_looksLikeTocStyle(style))) {
                    leaveParagraphOut();
                }
            }
            break;
        case Kind::choice:
        case Kind::fallback:
            if (parent == Kind::alternateContent) {
                Element& owner = _elements.back();
                if (owner.chosen ||
                    (kind == Kind::choice && !understands(attributeValue(reader, u"Requires")))) {
                    hide(element);
                } else {
                    owner.chosen = true;
                }
            }
            break;
        case Kind::rt:
            hide(element);
            break;
        case Kind::del:
        case Kind::moveFrom:
            // In a paragraph mark's properties: the mark itself was deleted or moved away.
            if (parent == Kind::rPr && _elements.size() >= 3 &&
                _elements[_elements.size() - 2].kind == Kind::pPr &&
                _elements[_elements.size() - 3].kind == Kind::p) {
                _paragraphs.back().markRemoved = true;
            }
            hide(element);
            break;
        case Kind::vanish:
            // Hidden text: the rest of the run, after its properties, is not shown.
            if (parent == Kind::rPr && _elements.size() >= 2 &&
                _elements[_elements.size() - 2].kind == Kind::r && isOn(attributeValue(reader, u"val"))) {
                hide(_elements[_elements.size() - 2]);
            }
            break;
        case Kind::docPartGallery:
            if (_elements.size() >= 3 && _elements[_elements.size() - 2].kind == Kind::sdtPr &&
                _elements[_elements.size() - 3].kind == Kind::sdt) {
                const std::optional<QString> gallery = attributeValue(reader, u"val");
                if (gallery &&
                    gallery->compare(QStringLiteral("Table of Contents"), Qt::CaseInsensitive) == 0) {
                    hide(_elements[_elements.size() - 3]);
                }
            }
            break;
        case Kind::fldSimple:
            if (const std::optional<QString> instruction = attributeValue(reader, u"instr");
                instruction && isTocInstruction(*instruction)) {
                hide(element);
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
        if (element.hides) {
            --_hidden;
        }
        if (element.instruction) {
            --_instructions;
        }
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
        if (element.paragraph) {
            endParagraph();
        }
    }

    void text(QStringView text) {
        if (_instructions > 0 && !_fields.empty() && !_fields.back().separated &&
            _fields.back().instruction.size() < 64) {
            _fields.back().instruction += text.left(64);
        }
        if (_hidden > 0 || _tocResults > 0) {
            return;
        }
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
        bool paragraph = false;
        bool ownsText = false;
        bool properties = false; // the first pPr of its paragraph
        bool fallback = false;
        bool hides = false;      // nothing inside it from here on is shown
        bool chosen = false;     // an AlternateContent whose branch has been taken
        bool instruction = false;
    };
    struct Paragraph {
        Lines before; // complete lines between the paragraph that holds this one and this one
        QString text;
        bool holdsParagraph = false;
        bool sawProperties = false;
        bool heading = false;
        bool leftOut = false;     // a table-of-contents paragraph
        bool inContents = false;  // started in, or holds the start of, a table of contents
        bool markRemoved = false; // its mark was deleted or moved away
    };
    struct Fallback {
        QString before;
        QString text;
    };
    struct Field {
        QString instruction;
        bool separated = false;
        bool contents = false;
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

    void hide(Element& element) {
        if (!element.hides) {
            element.hides = true;
            ++_hidden;
        }
    }

    // The paragraph whose properties are open gives no line, nor does anything in it.
    void leaveParagraphOut() {
        for (auto it = _elements.rbegin(); it != _elements.rend(); ++it) {
            if (it->paragraph) {
                _paragraphs[size_t(it->inlineOwner)].leftOut = true;
                hide(*it);
                return;
            }
        }
    }

    // A complex field: begin, its instruction, separate, its result, end. The result of a
    // table of contents is left out, with the paragraphs it fills.
    void fieldCharacter(const std::optional<QString>& type) {
        if (!type) {
            return;
        }
        if (*type == u"begin") {
            _fields.push_back(Field{});
        } else if (*type == u"separate" && !_fields.empty() && !_fields.back().separated) {
            Field& field = _fields.back();
            field.separated = true;
            field.contents = isTocInstruction(field.instruction);
            if (field.contents) {
                ++_tocResults;
                if (!_paragraphs.empty()) {
                    _paragraphs.back().inContents = true;
                }
            }
        } else if (*type == u"end" && !_fields.empty()) {
            if (_fields.back().contents) {
                --_tocResults;
            }
            _fields.pop_back();
        }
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
        _paragraphs.back().inContents = _tocResults > 0;
        _tail = Lines{};
    }

    // The marker goes at the start of the line that holds the paragraph's first visible
    // character, so that breaks before the title leave it marked.
    void insertMarker(QString& text) {
        qsizetype first = 0;
        while (first < text.size() && BookIoText::isSpace(text[first])) {
            ++first;
        }
        const qsizetype lineStart = text.lastIndexOf(u'\n', first) + 1;
        _budget.spend(CommonBookText::headingMarker.size());
        text.insert(lineStart, CommonBookText::headingMarker);
    }

    // Everything started after the paragraph has ended with it: its line, then the lines of
    // the paragraphs it held, follow the lines before it.
    void endParagraph() {
        Paragraph done = std::move(_paragraphs.back());
        _paragraphs.pop_back();
        Lines lines = std::move(done.before);
        const bool blankLine = !done.holdsParagraph && !done.inContents && !done.markRemoved;
        if (!done.leftOut && (!done.text.isEmpty() || blankLine)) {
            Lines own;
            own.hasLine = true;
            if (_markers && done.heading && !BookIoText::isBlank(done.text)) {
                insertMarker(done.text);
            }
            own.text = std::move(done.text);
            lines.append(std::move(own));
        }
        lines.append(std::move(_tail));
        _tail = std::move(lines);
    }

    const bool _markers;
    const QSet<QString>& _headingStyleIds;
    const QSet<QString>& _tocStyleIds;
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
    int _hidden = 0;       // open elements whose content is not shown
    int _instructions = 0; // open instrText elements
    int _tocResults = 0;   // open results of table-of-contents fields
    std::vector<Field> _fields;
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

    // The styles of a table of contents, by id or name.
    QSet<QString> contentsStyleIds() const {
        QSet<QString> ids;
        for (auto it = _styles.constBegin(); it != _styles.constEnd(); ++it) {
            if (DocxTextUtil::_looksLikeTocStyle(it.key()) ||
                DocxTextUtil::_looksLikeTocStyle(it->definition.name)) {
                ids.insert(it.key());
            }
        }
        return ids;
    }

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

namespace {

struct StyleSets {
    QSet<QString> headings;
    QSet<QString> contents;
};

StyleSets readStyles(const DocxTextUtil::PartReader& styles) {
    StylesReader reader;
    if (const std::optional<XmlError> error = readXml(styles, reader)) {
        switch (error->failure) {
        case Failure::syntax:
            return {};
        case Failure::nesting:
            throw BookFormatException(QStringLiteral("DOCX样式XML无效: ") + error->message);
        case Failure::limit:
            throw BookTooLargeException(error->message);
        }
    }
    return {reader.headingStyleIds(), reader.contentsStyleIds()};
}

QString readDocument(const DocxTextUtil::PartReader& document, bool markers, const StyleSets& styles) {
    DocumentReader reader(markers, styles.headings, styles.contents);
    if (const std::optional<XmlError> error = readXml(document, reader)) {
        if (error->failure == Failure::limit) {
            throw BookTooLargeException(error->message);
        }
        throw BookFormatException(QStringLiteral("DOCX内容XML无效: ") + error->message);
    }
    return reader.result();
}

} // namespace

QString DocxTextUtil::extractDocumentText(const QString& documentXml) {
    return _extractText(documentXml, false);
}

QString DocxTextUtil::extractImportText(const QString& documentXml, const std::optional<QString>& stylesXml) {
    StyleSets styles;
    if (stylesXml && !BookIoText::isBlank(*stylesXml)) {
        styles = readStyles(piecesOf(*stylesXml));
    }
    return readDocument(piecesOf(documentXml), true, styles);
}

QString DocxTextUtil::extractText(const PartReader& document, const PartReader* styles,
                                  bool includeStructureMarkers) {
    StyleSets sets;
    if (includeStructureMarkers && styles) {
        sets = readStyles(*styles);
    }
    return readDocument(document, includeStructureMarkers, sets);
}

QString DocxTextUtil::_extractText(const QString& documentXml, bool includeStructureMarkers,
                                   const QSet<QString>& headingStyleIds) {
    return readDocument(piecesOf(documentXml), includeStructureMarkers, StyleSets{headingStyleIds, {}});
}

namespace {

// Lower case without white space, "_" and "-".
QString foldedStyleName(const QString& name) {
    static const QRegularExpression removed(QStringLiteral(
        u"[\\t\\n\\x{0B}\\f\\r "
        u"\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}_-]"));
    QString folded = name.toLower();
    folded.remove(removed);
    return folded;
}

} // namespace

bool DocxTextUtil::_looksLikeHeadingStyle(const std::optional<QString>& name) {
    if (!name) {
        return false;
    }
    static const QRegularExpression heading(QStringLiteral(u"^(?:heading[1-9]|标题[1-9一二三四五六七八九])"));
    return heading.match(foldedStyleName(*name)).hasMatch();
}

bool DocxTextUtil::_looksLikeTocStyle(const std::optional<QString>& name) {
    if (!name) {
        return false;
    }
    // Word's toc 1 to toc 9 and TOC Heading, LibreOffice's Contents 1 and Contents Heading.
    static const QRegularExpression contents(
        QStringLiteral(u"^(?:toc|contents|目录)(?:[1-9]|heading|标题)$"));
    return contents.match(foldedStyleName(*name)).hasMatch();
}

QSet<QString> DocxTextUtil::_findHeadingStyleIds(const std::optional<QString>& stylesXml) {
    if (!stylesXml || BookIoText::isBlank(*stylesXml)) {
        return {};
    }
    return readStyles(piecesOf(*stylesXml)).headings;
}
