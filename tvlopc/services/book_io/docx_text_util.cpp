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
    instrText,
    numPr,
    numId,
    ilvl,
    rStyle,
    abstractNum,
    num,
    abstractNumId,
    lvl,
    start,
    numFmt,
    lvlText,
    suff,
    lvlRestart,
    lvlOverride,
    startOverride,
    isLgl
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
        {u"numPr", Kind::numPr},
        {u"numId", Kind::numId},
        {u"ilvl", Kind::ilvl},
        {u"rStyle", Kind::rStyle},
        {u"abstractNum", Kind::abstractNum},
        {u"num", Kind::num},
        {u"abstractNumId", Kind::abstractNumId},
        {u"lvl", Kind::lvl},
        {u"start", Kind::start},
        {u"numFmt", Kind::numFmt},
        {u"lvlText", Kind::lvlText},
        {u"suff", Kind::suff},
        {u"lvlRestart", Kind::lvlRestart},
        {u"lvlOverride", Kind::lvlOverride},
        {u"startOverride", Kind::startOverride},
        {u"isLgl", Kind::isLgl},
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
                // Markup without text, an element every few characters: a bomb, not a book.
                if (elements >= DocxTextUtil::denseElementsChecked && (elements & 4095) == 0 &&
                    reader.characterOffset() < qint64(elements) * DocxTextUtil::minCharactersPerElement) {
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

// What the styles part tells of a paragraph style, its basedOn chain followed.
struct ParagraphStyle {
    bool heading = false;
    int level = 1; // 1 for Heading 1 or outline level 0
    bool hides = false;
    std::optional<QString> numId;
    std::optional<int> ilvl;
};

// One level of a list definition in the numbering part.
struct ListLevel {
    int start = 0;
    QString format = QStringLiteral("decimal");
    std::optional<QString> text;
    QString suffix = QStringLiteral("tab");
    std::optional<int> restart;
    bool legal = false;
    std::optional<QString> style;
};

// The numbering part, and the counting of its lists in document order: each list definition
// counts its levels, a level starting at its start value and again after a higher level.
class Numbering {
public:
    struct Instance {
        QString abstractId;
        QHash<int, int> startOverrides;
    };

    QHash<QString, QHash<int, ListLevel>> abstracts;
    QHash<QString, Instance> instances;

    bool isEmpty() const { return instances.isEmpty(); }

    // The label of a numbered paragraph, counted; nothing for a paragraph without a list.
    std::optional<QString> next(const QString& numId, std::optional<int> ilvl, const std::optional<QString>& styleId) {
        const auto instance = instances.constFind(numId);
        if (instance == instances.constEnd()) {
            return std::nullopt;
        }
        const auto abstract = abstracts.constFind(instance->abstractId);
        if (abstract == abstracts.constEnd()) {
            return std::nullopt;
        }
        const QHash<int, ListLevel>& levels = *abstract;
        int level = ilvl.value_or(-1);
        if (level < 0 && styleId) {
            for (auto it = levels.constBegin(); it != levels.constEnd(); ++it) {
                if (it->style == styleId) {
                    level = it.key();
                }
            }
        }
        level = qBound(0, level, 8);
        const auto defined = levels.constFind(level);
        if (defined == levels.constEnd()) {
            return std::nullopt;
        }
        Counters& counters = _counters[instance->abstractId];
        if (!_started.contains(numId)) {
            _started.insert(numId);
            for (auto it = instance->startOverrides.constBegin(); it != instance->startOverrides.constEnd(); ++it) {
                if (it.key() >= 0 && it.key() < 9) {
                    counters.value[it.key()].reset();
                    counters.start[it.key()] = it.value();
                }
            }
        }
        std::optional<int>& value = counters.value[level];
        value = value ? *value + 1 : counters.start[level].value_or(defined->start);
        for (int deeper = level + 1; deeper < 9; ++deeper) {
            const auto below = levels.constFind(deeper);
            const std::optional<int> restart = below == levels.constEnd() ? std::nullopt : below->restart;
            if (!restart || (*restart > 0 && level < *restart)) {
                counters.value[deeper].reset();
            }
        }
        if (defined->format == u"none" || defined->format == u"bullet" || !defined->text) {
            return std::nullopt;
        }
        QString label;
        const QString& text = *defined->text;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'%' && i + 1 < text.size() && text[i + 1] >= u'1' && text[i + 1] <= u'9') {
                const int shown = text[i + 1].unicode() - u'1';
                const auto shownLevel = levels.constFind(shown);
                const int start = shownLevel == levels.constEnd() ? 0 : shownLevel->start;
                const int number = counters.value[shown].value_or(counters.start[shown].value_or(start));
                const QString format = defined->legal || shownLevel == levels.constEnd()
                                           ? QStringLiteral("decimal")
                                           : shownLevel->format;
                label += DocxTextUtil::_formatListNumber(number, format);
                ++i;
            } else {
                label += text[i];
            }
        }
        if (BookIoText::isBlank(label)) {
            return std::nullopt;
        }
        // What follows the number: a tab or a space shows as a space before the title.
        if (defined->suffix != u"nothing" && !BookIoText::isSpace(label.back())) {
            label += u' ';
        }
        return label;
    }

private:
    struct Counters {
        std::optional<int> value[9];
        std::optional<int> start[9];
    };
    QHash<QString, Counters> _counters;
    QSet<QString> _started;
};

struct StyleSets {
    QHash<QString, ParagraphStyle> paragraphs;
    // Character styles whose chain says whether their text is hidden.
    QHash<QString, bool> characterHides;
    QSet<QString> contents;
    Numbering numbering;

    QSet<QString> headingIds() const {
        QSet<QString> ids;
        for (auto it = paragraphs.constBegin(); it != paragraphs.constEnd(); ++it) {
            if (it->heading) {
                ids.insert(it.key());
            }
        }
        return ids;
    }
};

// The body's text, paragraph by paragraph, as `_extractText` describes it: a paragraph's
// line is its inline content (`t` text, a run's tabs, breaks, hyphens; nothing inside a
// nested paragraph), and lines follow the order in which paragraphs start. Only what the
// page shows counts: one branch of each AlternateContent, no ruby reading, hidden run (by
// its own properties or its character or paragraph style), deleted or moved-away text, and
// no table of contents (a copy of the headings). A paragraph whose mark was deleted runs on
// into the next one, as the word processor shows it.
class DocumentReader {
public:
    DocumentReader(bool markers, StyleSets& styles) : _markers(markers), _styles(styles) {}

    void start(Kind kind, const QXmlStreamReader& reader) {
        // A run's own properties come first; whether it is hidden is known once they end or
        // once anything else of it starts.
        if (!_runs.empty() && !_elements.empty() && _elements.back().run && kind != Kind::rPr) {
            decideRun();
        }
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
        const Kind grandparent = _elements.size() >= 2 ? _elements[_elements.size() - 2].kind : Kind::other;
        // Directly in the paragraph's first properties; a change record's older ones do not count.
        const bool inProperties = parent == Kind::pPr && _elements.back().properties;
        switch (kind) {
        case Kind::p:
            startParagraph();
            element.paragraph = true;
            element.inlineOwner = int(_paragraphs.size()) - 1;
            break;
        case Kind::r:
            if (inlineOwner >= 0) {
                _runs.push_back(RunState{});
                element.run = true;
            }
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
                    element.properties = true;
                }
            }
            break;
        case Kind::outlineLvl:
            if (inProperties) {
                Paragraph& p = _paragraphs.back();
                if (!p.outlineSeen) {
                    p.outlineSeen = true;
                    p.outline = outlineLevel(attributeValue(reader, u"val"));
                }
            }
            break;
        case Kind::pStyle:
            if (inProperties) {
                Paragraph& p = _paragraphs.back();
                if (!p.style) {
                    p.style = attributeValue(reader, u"val").value_or(QString());
                    if (_styles.contents.contains(*p.style) || DocxTextUtil::_looksLikeTocStyle(p.style)) {
                        leaveParagraphOut();
                    }
                }
            }
            break;
        case Kind::numId:
        case Kind::ilvl:
            if (parent == Kind::numPr && grandparent == Kind::pPr && _elements[_elements.size() - 2].properties) {
                const std::optional<QString> value = attributeValue(reader, u"val");
                Paragraph& p = _paragraphs.back();
                if (kind == Kind::numId) {
                    p.numId = value.value_or(QString()).trimmed();
                } else if (value) {
                    p.ilvl = value->trimmed().toInt();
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
            if (parent == Kind::rPr && grandparent == Kind::pPr && _elements.size() >= 3 &&
                _elements[_elements.size() - 3].kind == Kind::p) {
                _paragraphs.back().markRemoved = true;
            }
            hide(element);
            break;
        case Kind::vanish:
            // Hidden text: the run's own word overrides its styles'.
            if (parent == Kind::rPr && grandparent == Kind::r && !_runs.empty() &&
                _elements[_elements.size() - 2].run) {
                _runs.back().own = isOn(attributeValue(reader, u"val"));
            }
            break;
        case Kind::rStyle:
            if (parent == Kind::rPr && grandparent == Kind::r && !_runs.empty() &&
                _elements[_elements.size() - 2].run) {
                _runs.back().style = attributeValue(reader, u"val");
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
            propertiesRead(_paragraphs.back());
        }
        if (element.kind == Kind::rPr && !_elements.empty() && _elements.back().run) {
            decideRun();
        }
        if (element.run) {
            _runs.pop_back();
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
            if (_runOn) {
                // The last paragraph's mark was deleted: its text still ends the document.
                Lines last;
                last.hasLine = true;
                last.text = std::move(*_runOn);
                _tail.append(std::move(last));
            }
            return std::move(_tail.text);
        }
        return std::move(_fallbackTail);
    }

private:
    struct Element {
        Kind kind = Kind::other;
        int inlineOwner = -1; // the open paragraph that takes this element's inline content
        bool paragraph = false;
        bool run = false;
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
        bool outlineSeen = false;
        std::optional<int> outline; // a level from 0 to 8 in its own properties
        std::optional<QString> style;
        std::optional<QString> numId;
        std::optional<int> ilvl;
        bool heading = false;
        int level = 1;
        std::optional<QString> label; // a heading's list number
        bool styleHides = false;
        bool leftOut = false;     // a table-of-contents paragraph
        bool inContents = false;  // started in, or holds the start of, a table of contents
        bool markRemoved = false; // its mark was deleted or moved away
    };
    struct RunState {
        std::optional<bool> own;
        std::optional<QString> style;
        bool decided = false;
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

    static std::optional<int> outlineLevel(const std::optional<QString>& value) {
        if (!isOutlineLevel(value)) {
            return std::nullopt;
        }
        return value->trimmed().toInt();
    }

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

    // The open run (the newest element) is hidden by its own properties, else by its
    // character style, else by its paragraph's style.
    void decideRun() {
        RunState& run = _runs.back();
        if (run.decided) {
            return;
        }
        run.decided = true;
        Element& element = _elements.back();
        bool hidden = false;
        if (run.own) {
            hidden = *run.own;
        } else if (const auto style = run.style ? _styles.characterHides.constFind(*run.style)
                                                : _styles.characterHides.constEnd();
                   style != _styles.characterHides.constEnd()) {
            hidden = *style;
        } else if (element.inlineOwner >= 0) {
            hidden = _paragraphs[size_t(element.inlineOwner)].styleHides;
        }
        if (hidden) {
            hide(element);
        }
    }

    // The paragraph's own properties are complete: whether it is a heading (by its outline
    // level, else by its style), at which level, and its list number.
    void propertiesRead(Paragraph& p) {
        const ParagraphStyle* style = nullptr;
        if (p.style) {
            const auto found = _styles.paragraphs.constFind(*p.style);
            if (found != _styles.paragraphs.constEnd()) {
                style = &*found;
            }
        }
        const bool styleHeading = (style && style->heading) || DocxTextUtil::_looksLikeHeadingStyle(p.style);
        p.heading = p.outline.has_value() || styleHeading;
        if (p.outline) {
            p.level = *p.outline + 1;
        } else if (style && style->heading) {
            p.level = style->level;
        } else {
            p.level = std::max(1, DocxTextUtil::_headingStyleLevel(p.style));
        }
        p.styleHides = style && style->hides;
        const std::optional<QString> numId = p.numId ? p.numId : (style ? style->numId : std::nullopt);
        if (numId && !numId->isEmpty() && *numId != u"0" && !_styles.numbering.isEmpty()) {
            const std::optional<int> ilvl = p.ilvl ? p.ilvl : (style ? style->ilvl : std::nullopt);
            std::optional<QString> label = _styles.numbering.next(*numId, ilvl, p.style);
            // Body list numbers stay out: only a heading shows its number in the text.
            if (p.heading) {
                p.label = std::move(label);
            }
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

    void startParagraph() {
        _sawParagraph = true;
        _fallback.clear();
        _fallbackTail.clear();
        // Marked paragraphs only have marked ones under them: stop at the first.
        for (auto open = _paragraphs.rbegin(); open != _paragraphs.rend() && !open->holdsParagraph; ++open) {
            open->holdsParagraph = true;
        }
        _paragraphs.emplace_back();
        _paragraphs.back().before = std::move(_tail);
        _paragraphs.back().inContents = _tocResults > 0;
        // The text of a paragraph whose mark was deleted begins this one.
        if (_runOn) {
            _paragraphs.back().text = std::move(*_runOn);
            _runOn.reset();
        }
        _tail = Lines{};
    }

    // The marker goes at the start of the line that holds the paragraph's first visible
    // character, so that breaks before the title leave it marked.
    void insertMarker(QString& text, int level) {
        qsizetype first = 0;
        while (first < text.size() && BookIoText::isSpace(text[first])) {
            ++first;
        }
        const qsizetype lineStart = text.lastIndexOf(u'\n', first) + 1;
        const QString marker = CommonBookText::headingMarkerOf(level);
        _budget.spend(marker.size());
        text.insert(lineStart, marker);
    }

    // Everything started after the paragraph has ended with it: its line, then the lines of
    // the paragraphs it held, follow the lines before it.
    void endParagraph() {
        Paragraph done = std::move(_paragraphs.back());
        _paragraphs.pop_back();
        Lines lines = std::move(done.before);
        if (done.label && !done.leftOut) {
            // The number goes before the title, after any break that leads the paragraph.
            qsizetype first = 0;
            while (first < done.text.size() && BookIoText::isSpace(done.text[first])) {
                ++first;
            }
            _budget.spend(done.label->size());
            done.text.insert(done.text.lastIndexOf(u'\n', first) + 1, *done.label);
        }
        if (done.text.isEmpty() && !done.holdsParagraph && ++_emptyParagraphs > DocxTextUtil::maxEmptyParagraphs) {
            throw LimitReached{};
        }
        if (done.markRemoved && !done.holdsParagraph && !done.leftOut) {
            // Joined to the next paragraph, which keeps its own properties.
            if (!done.text.isEmpty()) {
                _runOn = std::move(done.text);
            }
            lines.append(std::move(_tail));
            _tail = std::move(lines);
            return;
        }
        const bool blankLine = !done.holdsParagraph && !done.inContents && !done.markRemoved && !done.styleHides;
        if (!done.leftOut && (!done.text.isEmpty() || blankLine)) {
            Lines own;
            own.hasLine = true;
            if (_markers && done.heading && !BookIoText::isBlank(done.text)) {
                insertMarker(done.text, done.level);
            }
            own.text = std::move(done.text);
            lines.append(std::move(own));
        }
        lines.append(std::move(_tail));
        _tail = std::move(lines);
    }

    const bool _markers;
    StyleSets& _styles;
    Budget _budget;
    std::vector<Element> _elements;
    std::vector<Paragraph> _paragraphs; // the open ones, outermost first
    std::vector<RunState> _runs;        // the open runs of open paragraphs
    Lines _tail;                        // complete lines after the newest open paragraph
    std::vector<int> _textOwners;       // open paragraphs inside whose t the text stands
    std::optional<QString> _runOn;      // the text of a paragraph whose mark was deleted
    bool _sawParagraph = false;
    std::vector<Fallback> _fallback; // open t elements while no paragraph has started
    QString _fallbackTail;
    int _hidden = 0;       // open elements whose content is not shown
    int _instructions = 0; // open instrText elements
    int _tocResults = 0;   // open results of table-of-contents fields
    qsizetype _emptyParagraphs = 0;
    std::vector<Field> _fields;
};

// The paragraph and character styles of the styles part, as `_findHeadingStyleIds` reads
// them: only a style's own children (name, basedOn, pPr, rPr) and their own children count.
class StylesReader {
public:
    void start(Kind kind, const QXmlStreamReader& reader) {
        const Kind parent = _kinds.empty() ? Kind::other : _kinds.back();
        const Kind grandparent = _kinds.size() >= 2 ? _kinds[_kinds.size() - 2] : Kind::other;
        const Kind third = _kinds.size() >= 3 ? _kinds[_kinds.size() - 3] : Kind::other;
        _kinds.push_back(kind);
        if (kind == Kind::style) {
            Style style;
            style.order = _started++;
            style.id = attributeValue(reader, u"styleId");
            style.type = attributeValue(reader, u"type");
            spendOn(style.id);
            spendOn(style.type);
            _open.push_back(std::move(style));
            _isStyle.push_back(true);
            return;
        }
        _isStyle.push_back(false);
        if (_open.empty()) {
            return;
        }
        Definition& d = _open.back().definition;
        const bool inStyle = parent == Kind::style;
        const bool inParagraphProperties = parent == Kind::pPr && grandparent == Kind::style;
        switch (kind) {
        case Kind::name:
        case Kind::basedOn:
            if (inStyle) {
                std::optional<QString>& slot = kind == Kind::name ? d.name : d.basedOn;
                if (!slot) {
                    slot = attributeValue(reader, u"val");
                    spendOn(slot);
                }
            }
            break;
        case Kind::outlineLvl:
            if (inParagraphProperties && !d.outlineSeen) {
                d.outlineSeen = true;
                const std::optional<QString> value = attributeValue(reader, u"val");
                if (isOutlineLevel(value)) {
                    d.outline = value->trimmed().toInt();
                }
            }
            break;
        case Kind::numId:
        case Kind::ilvl:
            if (parent == Kind::numPr && grandparent == Kind::pPr && third == Kind::style) {
                const std::optional<QString> value = attributeValue(reader, u"val");
                spendOn(value);
                if (kind == Kind::numId) {
                    d.numId = value.value_or(QString()).trimmed();
                } else if (value) {
                    d.ilvl = value->trimmed().toInt();
                }
            }
            break;
        case Kind::vanish:
            if (parent == Kind::rPr && grandparent == Kind::style) {
                d.hides = isOn(attributeValue(reader, u"val"));
            }
            break;
        default:
            break;
        }
    }

    void end() {
        _kinds.pop_back();
        const bool isStyle = _isStyle.back();
        _isStyle.pop_back();
        if (!isStyle) {
            return;
        }
        Style done = std::move(_open.back());
        _open.pop_back();
        if (!done.id) {
            return;
        }
        QHash<QString, Recorded>* kind = nullptr;
        if (!done.type || *done.type == QStringLiteral("paragraph")) {
            kind = &_styles;
        } else if (*done.type == QStringLiteral("character")) {
            kind = &_characterStyles;
        }
        if (kind) {
            // A later style of the same id replaces an earlier one; "later" is where it
            // starts, which a nested style's end does not tell.
            const auto known = kind->constFind(*done.id);
            if (known == kind->constEnd() || known->order < done.order) {
                kind->insert(*done.id, Recorded{done.order, std::move(done.definition)});
            }
        }
    }

    void text(QStringView) {}

    StyleSets sets() const {
        StyleSets sets;
        for (auto it = _styles.constBegin(); it != _styles.constEnd(); ++it) {
            if (DocxTextUtil::_looksLikeTocStyle(it.key()) ||
                DocxTextUtil::_looksLikeTocStyle(it->definition.name)) {
                sets.contents.insert(it.key());
            }
            sets.paragraphs.insert(it.key(), paragraphStyle(it.key()));
        }
        for (auto it = _characterStyles.constBegin(); it != _characterStyles.constEnd(); ++it) {
            if (const std::optional<bool> hides = inherited(_characterStyles, it.key(), &Definition::hides)) {
                sets.characterHides.insert(it.key(), *hides);
            }
        }
        return sets;
    }

private:
    struct Definition {
        std::optional<QString> name;
        std::optional<QString> basedOn;
        bool outlineSeen = false;
        std::optional<int> outline;
        std::optional<bool> hides;
        std::optional<QString> numId;
        std::optional<int> ilvl;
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

    // The first value along the style's basedOn chain (a loop ends it).
    template <typename T>
    static std::optional<T> inherited(const QHash<QString, Recorded>& styles, const QString& id,
                                      std::optional<T> Definition::*field) {
        QString at = id;
        for (int depth = 0; depth < 64; ++depth) {
            const auto found = styles.constFind(at);
            if (found == styles.constEnd()) {
                return std::nullopt;
            }
            if (const std::optional<T>& value = found->definition.*field) {
                return value;
            }
            if (!found->definition.basedOn) {
                return std::nullopt;
            }
            at = *found->definition.basedOn;
        }
        return std::nullopt;
    }

    // A heading by its own outline level or heading name, or by a style it is based on; its
    // level is the nearest outline level or heading name along the chain.
    ParagraphStyle paragraphStyle(const QString& id) const {
        ParagraphStyle style;
        QString at = id;
        int level = 0;
        for (int depth = 0; depth < 64; ++depth) {
            const auto found = _styles.constFind(at);
            const Definition* d = found == _styles.constEnd() ? nullptr : &found->definition;
            const int named = std::max(DocxTextUtil::_headingStyleLevel(at),
                                       d ? DocxTextUtil::_headingStyleLevel(d->name) : 0);
            if ((d && d->outline) || named > 0) {
                style.heading = true;
                if (level == 0) {
                    level = d && d->outline ? *d->outline + 1 : named;
                }
                break;
            }
            if (!d || !d->basedOn) {
                break;
            }
            at = *d->basedOn;
        }
        style.level = std::max(level, 1);
        style.hides = inherited(_styles, id, &Definition::hides).value_or(false);
        style.numId = inherited(_styles, id, &Definition::numId);
        style.ilvl = inherited(_styles, id, &Definition::ilvl);
        return style;
    }

    void spendOn(const std::optional<QString>& value) {
        if (value) {
            _budget.spend(value->size());
        }
    }

    Budget _budget;
    qint64 _started = 0;
    std::vector<Kind> _kinds;
    std::vector<bool> _isStyle;
    std::vector<Style> _open;
    QHash<QString, Recorded> _styles;
    QHash<QString, Recorded> _characterStyles;
};

// The list definitions of the numbering part.
class NumberingReader {
public:
    void start(Kind kind, const QXmlStreamReader& reader) {
        const Kind parent = _kinds.empty() ? Kind::other : _kinds.back();
        _kinds.push_back(kind);
        auto value = [&] {
            std::optional<QString> v = attributeValue(reader, u"val");
            if (v) {
                _budget.spend(v->size());
            }
            return v;
        };
        auto number = [&] { return value().value_or(QString()).trimmed().toInt(); };
        switch (kind) {
        case Kind::abstractNum:
            _abstract = attributeValue(reader, u"abstractNumId").value_or(QString()).trimmed();
            _budget.spend(_abstract->size());
            break;
        case Kind::num:
            _num = attributeValue(reader, u"numId").value_or(QString()).trimmed();
            _budget.spend(_num->size());
            break;
        case Kind::lvl:
            if (parent == Kind::abstractNum && _abstract) {
                _level = qBound(0, attributeValue(reader, u"ilvl").value_or(QString()).trimmed().toInt(), 8);
                _numbering.abstracts[*_abstract][*_level] = ListLevel{};
            }
            break;
        case Kind::abstractNumId:
            if (parent == Kind::num && _num) {
                _numbering.instances[*_num].abstractId = value().value_or(QString()).trimmed();
            }
            break;
        case Kind::lvlOverride:
            if (parent == Kind::num) {
                _override = qBound(0, attributeValue(reader, u"ilvl").value_or(QString()).trimmed().toInt(), 8);
            }
            break;
        case Kind::startOverride:
            if (parent == Kind::lvlOverride && _num && _override) {
                _numbering.instances[*_num].startOverrides[*_override] = number();
            }
            break;
        default:
            if (parent == Kind::lvl && _abstract && _level) {
                ListLevel& level = _numbering.abstracts[*_abstract][*_level];
                switch (kind) {
                case Kind::start:
                    level.start = number();
                    break;
                case Kind::numFmt:
                    level.format = value().value_or(QStringLiteral("decimal"));
                    break;
                case Kind::lvlText:
                    level.text = value();
                    break;
                case Kind::suff:
                    level.suffix = value().value_or(QStringLiteral("tab"));
                    break;
                case Kind::lvlRestart:
                    level.restart = number();
                    break;
                case Kind::isLgl:
                    level.legal = isOn(attributeValue(reader, u"val"));
                    break;
                case Kind::pStyle:
                    level.style = value();
                    break;
                default:
                    break;
                }
            }
            break;
        }
    }

    void end() {
        const Kind kind = _kinds.back();
        _kinds.pop_back();
        if (kind == Kind::abstractNum) {
            _abstract.reset();
        } else if (kind == Kind::num) {
            _num.reset();
        } else if (kind == Kind::lvl) {
            _level.reset();
        } else if (kind == Kind::lvlOverride) {
            _override.reset();
        }
    }

    void text(QStringView) {}

    Numbering take() { return std::move(_numbering); }

private:
    Budget _budget;
    std::vector<Kind> _kinds;
    std::optional<QString> _abstract;
    std::optional<QString> _num;
    std::optional<int> _level;
    std::optional<int> _override;
    Numbering _numbering;
};

} // namespace

namespace {

// A part that fails: a syntax error gives nothing (the styles fall back to names and outline
// levels), other errors fail the extraction unless the part is only a help.
template <typename Reader>
bool readHelperPart(const DocxTextUtil::PartReader& part, Reader& reader, bool required, const QString& what) {
    if (const std::optional<XmlError> error = readXml(part, reader)) {
        if (!required) {
            return false;
        }
        switch (error->failure) {
        case Failure::syntax:
            return false;
        case Failure::nesting:
            throw BookFormatException(what + error->message);
        case Failure::limit:
            throw BookTooLargeException(error->message);
        }
    }
    return true;
}

StyleSets readStyles(const DocxTextUtil::PartReader& styles, bool required = true) {
    StylesReader reader;
    if (!readHelperPart(styles, reader, required, QStringLiteral("DOCX样式XML无效: "))) {
        return {};
    }
    return reader.sets();
}

Numbering readNumbering(const DocxTextUtil::PartReader& numbering, bool required) {
    NumberingReader reader;
    if (!readHelperPart(numbering, reader, required, QStringLiteral("DOCX编号XML无效: "))) {
        return {};
    }
    return reader.take();
}

QString readDocument(const DocxTextUtil::PartReader& document, bool markers, StyleSets styles) {
    DocumentReader reader(markers, styles);
    if (const std::optional<XmlError> error = readXml(document, reader)) {
        if (error->failure == Failure::limit) {
            throw BookTooLargeException(error->message);
        }
        throw BookFormatException(QStringLiteral("DOCX内容XML无效: ") + error->message);
    }
    return reader.result();
}

StyleSets headingStyles(const QSet<QString>& ids) {
    StyleSets sets;
    for (const QString& id : ids) {
        ParagraphStyle style;
        style.heading = true;
        style.level = std::max(1, DocxTextUtil::_headingStyleLevel(id));
        sets.paragraphs.insert(id, style);
    }
    return sets;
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
    return readDocument(piecesOf(documentXml), true, std::move(styles));
}

QString DocxTextUtil::extractText(const PartReader& document, const PartReader* styles,
                                  bool includeStructureMarkers, const PartReader* numbering) {
    StyleSets sets;
    if (styles) {
        sets = readStyles(*styles, includeStructureMarkers);
    }
    if (numbering) {
        sets.numbering = readNumbering(*numbering, includeStructureMarkers);
    }
    return readDocument(document, includeStructureMarkers, std::move(sets));
}

QString DocxTextUtil::_extractText(const QString& documentXml, bool includeStructureMarkers,
                                   const QSet<QString>& headingStyleIds) {
    return readDocument(piecesOf(documentXml), includeStructureMarkers, headingStyles(headingStyleIds));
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
    return readStyles(piecesOf(*stylesXml)).headingIds();
}

int DocxTextUtil::_headingStyleLevel(const std::optional<QString>& name) {
    if (!name) {
        return 0;
    }
    static const QRegularExpression heading(QStringLiteral(u"^(?:heading([1-9])|标题([1-9一二三四五六七八九]))"));
    const QRegularExpressionMatch match = heading.match(foldedStyleName(*name));
    if (!match.hasMatch()) {
        return 0;
    }
    const QChar digit = match.hasCaptured(1) ? match.capturedView(1).front() : match.capturedView(2).front();
    if (digit.isDigit()) {
        return digit.digitValue();
    }
    return int(QStringView(u"一二三四五六七八九").indexOf(digit)) + 1;
}

namespace {

// The digits and units of a way of writing Chinese numbers: counting (一十百千万) or the
// financial numerals, simplified and traditional, which always say the one before 拾.
struct ChineseNumerals {
    QStringView digits;   // 零 to 九
    QStringView units;    // thousands, hundreds, tens
    QChar tenThousand;
    bool bareTen;         // ten to nineteen said 十, 十一 … without a leading 一
};

constexpr ChineseNumerals countingNumerals{u"零一二三四五六七八九", u"千百十", u'万', true};
constexpr ChineseNumerals legalSimplifiedNumerals{u"零壹贰叁肆伍陆柒捌玖", u"仟佰拾", u'万', false};
constexpr ChineseNumerals legalTraditionalNumerals{u"零壹貳參肆伍陸柒捌玖", u"仟佰拾", u'萬', false};

// leading: whether the number starts the whole number, where ten is said without its one.
QString chineseNumber(qint64 n, const ChineseNumerals& numerals = countingNumerals, bool leading = true) {
    if (n == 0) {
        return numerals.digits.sliced(0, 1).toString();
    }
    if (n >= 10000) {
        const qint64 rest = n % 10000;
        QString out = chineseNumber(n / 10000, numerals, leading) + numerals.tenThousand;
        if (rest > 0) {
            out += (rest < 1000 ? numerals.digits.sliced(0, 1).toString() : QString()) +
                   chineseNumber(rest, numerals, false);
        }
        return out;
    }
    QString out;
    bool zero = false;
    const int places[] = {1000, 100, 10, 1};
    for (int i = 0; i < 4; ++i) {
        const int d = int(n / places[i] % 10);
        if (d == 0) {
            zero = zero || !out.isEmpty();
            continue;
        }
        if (zero) {
            out += numerals.digits[0];
            zero = false;
        }
        if (!(places[i] == 10 && d == 1 && out.isEmpty() && leading && numerals.bareTen)) {
            out += numerals.digits[d];
        }
        if (i < 3) {
            out += numerals.units[i];
        }
    }
    return out;
}

// ① to ⑳, ㉑ to ㉟ and ㊱ to ㊿; nothing past fifty.
QString circledNumber(int n) {
    if (n >= 1 && n <= 20) {
        return QString(QChar(char16_t(0x2460 + n - 1)));
    }
    if (n >= 21 && n <= 35) {
        return QString(QChar(char16_t(0x3251 + n - 21)));
    }
    if (n >= 36 && n <= 50) {
        return QString(QChar(char16_t(0x32B1 + n - 36)));
    }
    return {};
}

QString romanNumber(int n) {
    static const std::pair<int, const char*> parts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"},
                                                        {100, "C"},  {90, "XC"},  {50, "L"},  {40, "XL"},
                                                        {10, "X"},   {9, "IX"},   {5, "V"},   {4, "IV"},
                                                        {1, "I"}};
    QString out;
    for (const auto& [value, letters] : parts) {
        while (n >= value) {
            out += QLatin1String(letters);
            n -= value;
        }
    }
    return out;
}

} // namespace

QString DocxTextUtil::_formatListNumber(int value, const QString& format) {
    if (format == u"chineseCounting" || format == u"chineseCountingThousand" ||
        format == u"taiwaneseCountingThousand" || format == u"taiwaneseCounting" ||
        format == u"ideographDigital") {
        return value >= 0 ? chineseNumber(value) : QString::number(value);
    }
    if ((format == u"chineseLegalSimplified" || format == u"ideographLegalTraditional") && value >= 0) {
        return chineseNumber(value, format == u"chineseLegalSimplified" ? legalSimplifiedNumerals
                                                                        : legalTraditionalNumerals);
    }
    // The stems and the branches, like the circled numbers, run out; the count goes on in digits.
    if (format == u"ideographTraditional" && value > 0 && value <= 10) {
        return QStringView(u"甲乙丙丁戊己庚辛壬癸").sliced(value - 1, 1).toString();
    }
    if (format == u"ideographZodiac" && value > 0 && value <= 12) {
        return QStringView(u"子丑寅卯辰巳午未申酉戌亥").sliced(value - 1, 1).toString();
    }
    if (format == u"decimalEnclosedCircle" || format == u"decimalEnclosedCircleChinese") {
        const QString circled = circledNumber(value);
        if (!circled.isEmpty()) {
            return circled;
        }
    }
    if ((format == u"upperLetter" || format == u"lowerLetter") && value > 0) {
        const QChar letter(char16_t((format == u"upperLetter" ? u'A' : u'a') + (value - 1) % 26));
        return QString((value - 1) / 26 + 1, letter);
    }
    if ((format == u"upperRoman" || format == u"lowerRoman") && value > 0 && value < 4000) {
        const QString roman = romanNumber(value);
        return format == u"upperRoman" ? roman : roman.toLower();
    }
    return QString::number(value);
}
