/*
 * Keeps a Quill Delta inside a QTextDocument. Attribute maps are stored as JSON text in custom
 * properties of the character and block formats, and the look is derived from them: margins, marks
 * and lists go into the block formats, character looks into the layout's format ranges. The
 * writers read the stored maps back and cache their result by _revision. An edit arrives through
 * onContentsChange, which bumps the revision, drops line caches and derives the touched lines.
 * Code that raises _quiet bypasses that and must do the same work itself.
 */
#include "platform/rich_text/rich_text_document.h"

#include "extension/json_util.h"

#include <QAbstractTextDocumentLayout>
#include <algorithm>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTextList>
#include <QTextObjectInterface>
#include <cmath>

using Json = nlohmann::ordered_json;

namespace {

// UTF-16 to UTF-8 with every lone surrogate as U+FFFD (QString::toUtf8 writes '?').
std::string utf8(QStringView text) {
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    auto put = [&out](char32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // U+20AC takes this branch and becomes 0xE2, 0x82, 0xAC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // A pair becomes one code point and its second half is skipped: D83D DE00 gives U+1F600 in
        // four bytes. A high surrogate at the very end has no partner and falls to the next
        // branch.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            put(QChar::surrogateToUcs4(u, text[i + 1].unicode()));
            ++i;
        } else if (QChar::isSurrogate(u)) {
            put(0xFFFD);
        } else {
            put(u);
        }
    }
    return out;
}

// Stored maps and embeds may come from a synced document: they are read with the linear reader
// and its caps (nlohmann's own reader scans an ordered object once per key it adds).
Json objectFromText(const QString& text) {
    // Empty text, unreadable text and JSON that is not an object all give an empty map, so callers
    // can iterate or look up a key without a check of their own.
    if (text.isEmpty()) return Json::object();
    std::optional<Json> j = JsonUtil::tryParse(text);
    return j && j->is_object() ? std::move(*j) : Json::object();
}

// Compact JSON in the map's own key order. The replace handler writes U+FFFD for bytes that are
// not valid UTF-8, where the default handler would throw.
QString dumpQ(const Json& j) {
    return QString::fromStdString(j.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Attribute maps compare as Quill compares them: by content, whatever the key order.
bool sameAttributes(const Json& a, const Json& b) {
    // Equal sizes also let the loop below index both sorted lists with one counter.
    if (a.size() != b.size()) return false;
    if (a == b) return true;  // the same order: one pass
    // A lookup in an ordered object is a scan: compare the members sorted by key instead.
    using Member = std::pair<std::string_view, const Json*>;
    auto sorted = [](const Json& o) {
        std::vector<Member> m;
        m.reserve(o.size());
        for (auto it = o.begin(); it != o.end(); ++it) m.emplace_back(it.key(), &it.value());
        std::sort(m.begin(), m.end(), [](const Member& x, const Member& y) { return x.first < y.first; });
        return m;
    };
    const std::vector<Member> x = sorted(a), y = sorted(b);
    for (size_t i = 0; i < x.size(); ++i) {
        if (x[i].first != y[i].first || !(*x[i].second == *y[i].second)) return false;
    }
    return true;
}

// Null means "remove this key", which is how formatText, formatLine and clearFormat take an
// attribute away.
void setKey(Json& attrs, const std::string& key, const Json& value) {
    if (value.is_null()) {
        attrs.erase(key);
    } else {
        attrs[key] = value;  // an existing key keeps its place
    }
}

// An empty map is stored as no property, so a run that lost its last attribute has the same stored
// attributes as one that had none, and attributesOf gives an empty map for both.
void storeAttributes(QTextFormat& format, int property, const Json& attrs) {
    if (attrs.empty()) {
        format.clearProperty(property);
    } else {
        format.setProperty(property, dumpQ(attrs));
    }
}

std::optional<qreal> positiveNumber(const Json& v) {
    double d = 0;
    if (v.is_number()) {
        d = v.get<double>();
    } else if (v.is_string()) {
        bool ok = false;
        d = QString::fromStdString(v.get<std::string>()).toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(d) || d <= 0) return std::nullopt;
    return d;
}

// None for anything QColor cannot read, and the caller then keeps the colour it has so far.
std::optional<QColor> colorOf(const Json& v) {
    if (!v.is_string()) return std::nullopt;
    QColor c(QString::fromStdString(v.get<std::string>()));
    if (!c.isValid()) return std::nullopt;
    return c;
}

// The shared test for a list line. blockStyleFor, desiredFormats and relist must agree on it, or a
// line would get list spacing without a list, or the reverse; any other value counts as no list.
bool isListValue(const Json& v) {
    return v.is_string() && (v == "ordered" || v == "bullet" || v == "checked" || v == "unchecked");
}

}  // namespace

// Draws each embed through its type's builder, or a placeholder for a type nobody registered.
class RichTextDocument::EmbedHandler : public QObject, public QTextObjectInterface {
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    explicit EmbedHandler(RichTextDocument* owner) : _owner(owner) {}
    // The narrowest an embed is shrunk to so as to stay beside text. With less room than this it
    // keeps its size and wraps to the next line.
    static constexpr qreal minimumRoom = 120;

    // The stored object has one member: its key is the embed's type, its value the embed's data.
    // An unreadable property gives an empty key.
    static std::pair<std::string, Json> embedOf(const QTextFormat& f) {
        const Json obj = objectFromText(f.property(RichTextDocument::embedProperty).toString());
        if (obj.empty()) return {};
        return {obj.begin().key(), obj.begin().value()};
    }

    // Qt hands a text object its position and character format but not its paragraph, so the line
    // attributes are looked up from the position.
    static Json lineAttributesOf(QTextDocument* doc, int position) {
        return RichTextDocument::attributesOf(doc->findBlock(position).blockFormat(),
                                              RichTextDocument::lineAttributesProperty);
    }

    // The width left on the line where the embed at position starts, measured over the text
    // before it in its paragraph (back to an earlier embed, which fills its own line to the edge).
    static qreal roomLeftOnLine(QTextDocument* doc, int position, qreal avail) {
        const QTextBlock block = doc->findBlock(position);
        if (!block.isValid()) return avail;
        const QTextBlockFormat bf = block.blockFormat();
        // Both the paragraph's own indent and that of its list narrow the line. With the indent
        // width of 24, a list line at indent 1 sits in a list of indent 2 and loses 48.
        qreal indent = bf.indent() * doc->indentWidth();
        if (const QTextList* list = block.textList()) indent += list->format().indent() * doc->indentWidth();
        const qreal lineWidth = std::max<qreal>(1, avail - bf.leftMargin() - bf.rightMargin() - indent);
        const int offset = position - block.position();
        // An embed that opens the paragraph has the whole line but for the first-line indent.
        if (offset <= 0) return std::min(avail, lineWidth - bf.textIndent());
        const QString text = block.text();
        // Measuring starts after the previous embed. In "ab", embed, "cd", embed, the second embed
        // is at offset 5, the first at 2, so start is 3 and "cd" is measured. Without an earlier
        // embed lastIndexOf gives -1 and start is 0, the paragraph's beginning.
        const int start = int(text.lastIndexOf(QChar::ObjectReplacementCharacter, offset - 1)) + 1;
        if (start >= offset) return lineWidth;
        QTextLayout measure(text.mid(start, offset - start), doc->defaultFont());
        QList<QTextLayout::FormatRange> formats;
        // The visible ranges are clipped to the measured stretch and shifted to begin at 0, so the
        // same fonts are measured as are shown. With start 3 and offset 8, a range from 0 of
        // length 10 becomes 0 of length 5.
        for (const QTextLayout::FormatRange& r : block.textFormats()) {
            const int from = std::max(r.start, start);
            const int to = std::min(r.start + r.length, offset);
            if (from < to) formats.append({from - start, to - from, r.format});
        }
        measure.setFormats(formats);
        measure.setTextOption(doc->defaultTextOption());
        measure.beginLayout();
        qreal used = 0;
        bool first = true;
        for (QTextLine line = measure.createLine(); line.isValid(); line = measure.createLine()) {
            const qreal width = lineWidth - (first && start == 0 ? bf.textIndent() : 0);
            line.setLineWidth(std::max<qreal>(1, width));
            // Overwritten on each pass, so the last wrapped line decides how much room is left.
            // The term in brackets is the first-line indent, counted as used; it is 0 on later
            // lines.
            used = line.naturalTextWidth() + (lineWidth - width);
            first = false;
        }
        measure.endLayout();
        return lineWidth - used;
    }

    // The layout asks this for an embed's size. The builder's answer is fitted first to the full
    // line and then, where text precedes the embed, to the room beside that text. A type without a
    // size function gets the placeholder's size.
    QSizeF intrinsicSize(QTextDocument* doc, int position, const QTextFormat& format) override {
        auto [key, value] = embedOf(format);
        // A document without a text width is treated as 400 wide, and very narrow pages as at
        // least 40, so the builder is not asked to fit into nothing.
        const qreal avail = std::max<qreal>(40, doc->textWidth() > 0 ? doc->textWidth() - 2 * doc->documentMargin() : 400);
        const auto* b = _owner->embedBuilder(key);
        if (b && (b->sizeWithAttributes || b->size)) {
            auto sized = [&](qreal width) {
                QSizeF s = b->sizeWithAttributes
                               ? b->sizeWithAttributes(value, RichTextDocument::attributesOf(format, RichTextDocument::attributesProperty),
                                                       lineAttributesOf(doc, position), width)
                               : b->size(value, width);
                // Too wide a size is scaled in proportion: 800 x 400 in a width of 600 becomes 600
                // x 300.
                if (s.width() > width) s = QSizeF(width, s.height() * width / std::max<qreal>(1, s.width()));
                return s;
            };
            QSizeF s = sized(avail);
            // An embed after text that does not fit beside it takes the room left on its line:
            // moved to the next line, the text's line would keep the embed's height, an empty
            // band that pushes the embed out of sight. With too little room it still moves down.
            if (s.width() > minimumRoom) {
                // With 600 available and 200.4 used by text, room is 399 and an embed 500 wide is
                // sized again for 399. With 500 used, room is 100, below the minimum, so it keeps
                // 500 and wraps. Rounding down keeps it from overshooting the room by a fraction.
                const qreal room = std::floor(roomLeftOnLine(doc, position, avail));
                if (room < s.width() && room >= minimumRoom) s = sized(room);
            }
            return s;
        }
        // The size of the placeholder box that drawObject paints.
        return {std::min<qreal>(avail, 160), 32};
    }

    void drawObject(QPainter* painter, const QRectF& rect, QTextDocument* doc, int position, const QTextFormat& format) override {
        auto [key, value] = embedOf(format);
        if (const auto* b = _owner->embedBuilder(key); b && (b->paintWithAttributes || b->paint)) {
            // The painter is shared with the rest of the page: what the builder changes on it is
            // undone by the restore below.
            painter->save();
            if (b->paintWithAttributes) {
                b->paintWithAttributes(painter, rect, value,
                                       RichTextDocument::attributesOf(format, RichTextDocument::attributesProperty),
                                       lineAttributesOf(doc, position));
            } else {
                b->paint(painter, rect, value);
            }
            painter->restore();
            return;
        }
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(QColor(0xB0, 0xB0, 0xB0), 1, Qt::DashLine));
        painter->setBrush(QColor(0xF4, 0xF4, 0xF4));
        // Half a pixel inwards, because a pen one pixel wide is centred on the path and would
        // otherwise draw its outer half beyond the rect.
        painter->drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        painter->setPen(QColor(0x90, 0x90, 0x90));
        // The placeholder names the embed's type; "?" stands for one whose stored object could not
        // be read.
        painter->drawText(rect, Qt::AlignCenter, QString::fromStdString(key.empty() ? std::string("?") : key));
        painter->restore();
    }

private:
    RichTextDocument* _owner;
};

// What one line gives the stored text and the plain text, written once per change of the
// line. It lives in the block's user data, so it goes with its block.
class RichTextDocument::LineCache : public QTextBlockUserData {
public:
    struct Piece {
        bool embed = false;
        QString text;           // a run's escaped characters without quotes, or an embed's whole op
        QString attributes;     // the attribute map as stored in the format ("" for none)
        QString attributesText; // the same as the writer writes it
    };
    // Cleared by markLinesChanged; deltaText then writes the pieces anew.
    bool deltaCurrent = false;
    // The pieces hold this writer's output, so a call with a different writer rewrites them even
    // when the line is unchanged.
    JsonWriter writer = nullptr;
    QList<Piece> pieces; // the runs and embeds in order, then the line end
    quint64 plainBuilders = 0; // the builders' generation the plain text is of; 0: none
    QString plain;
};

RichTextDocument::RichTextDocument(QObject* parent)
    : QObject(parent), _doc(new QTextDocument(this)), _embeds(std::make_unique<EmbedHandler>(this)),
      _styles(RichTextStyles::defaults()) {
    // One step of indentation. desiredFormats multiplies by it for ordinary lines, and Qt applies
    // it to the indent of lists.
    _doc->setIndentWidth(24);
    _doc->setDocumentMargin(0);
    // Handlers are registered with the layout object and not with the document: a new layout on
    // _doc would need this registration again.
    _doc->documentLayout()->registerHandler(embedObjectType, _embeds.get());
    connect(_doc, &QTextDocument::contentsChange, this, &RichTextDocument::onContentsChange);
    // The text document settles its modified flag after announcing the change: listeners
    // hear of it then, so a save pass they run sees an edited document as modified.
    connect(_doc, &QTextDocument::contentsChanged, this, &RichTextDocument::announceChange);
    // Gives the empty first block its formats and the document its default font before anything is
    // loaded.
    refreshAppearance();
}

RichTextDocument::~RichTextDocument() {
    // Sent first, while the text, the styles and the builders are still there for listeners to
    // read.
    Q_EMIT destroying();
    // _doc is a child object and is deleted by QObject's destructor, after the members of this
    // class are gone. The handler is taken out and the signals are cut here, so the document's own
    // teardown cannot reach them.
    _doc->documentLayout()->unregisterHandler(embedObjectType, _embeds.get());
    disconnect(_doc, nullptr, this, nullptr);
}

// Accepts a Delta that describes a document: inserts with optional attributes, no retain or
// delete. An embed must have exactly one key. insertOps reads the ops without checks of its own,
// so ops must pass here first; an empty array passes.
bool RichTextDocument::isValidDelta(const Json& ops) {
    if (!ops.is_array()) return false;
    for (const auto& op : ops) {
        if (!op.is_object()) return false;
        auto ins = op.find("insert");
        if (ins == op.end()) return false;
        if (ins->is_object()) {
            if (ins->size() != 1) return false;
        } else if (!ins->is_string()) {
            return false;
        }
        auto attrs = op.find("attributes");
        if (attrs != op.end() && !attrs->is_object()) return false;
    }
    return true;
}

// Writes ops at the caret in one of two ways. On loading, the current block takes a line's
// attributes when its line end comes; inside existing text (split), a line end divides the block.
// Just the stored properties are written: the callers put lists and visible formats in order
// afterwards. Needs ops that passed isValidDelta.
void RichTextDocument::insertOps(QTextCursor& c, const Json& ops, bool split) {
    // Line ends after the first close the current block and open the next one only when more
    // content follows, so a Delta of n line ends gives n blocks.
    bool pendingBlock = false;
    auto openPending = [&]() {
        if (!pendingBlock) return;
        QTextBlockFormat bf;
        // Empty formats, so the new line does not inherit the attributes or margins of the line
        // before it.
        c.insertBlock(bf, QTextCharFormat());
        pendingBlock = false;
    };
    for (size_t i = 0; i < ops.size(); ++i) {
        const Json& op = ops[i];
        const Json& ins = op["insert"];
        Json attrs = op.contains("attributes") ? op["attributes"] : Json::object();
        QTextCharFormat cf;
        storeAttributes(cf, attributesProperty, attrs);
        if (ins.is_object()) {
            openPending();
            Json embed = Json::object();
            embed[ins.begin().key()] = ins.begin().value();
            cf.setObjectType(embedObjectType);
            // The embed is kept as JSON text in the format, from which embedOf and both Delta
            // writers read it back.
            cf.setProperty(embedProperty, dumpQ(embed));
            // One character stands for the whole embed, so it counts as length 1 in positions, as
            // it does in a Delta.
            c.insertText(QString(QChar::ObjectReplacementCharacter), cf);
            continue;
        }
        const std::string& s = ins.get_ref<const std::string&>();
        size_t start = 0;
        // For "a\nb" the first pass inserts "a" and ends the line, the second starts at 2, inserts
        // "b" and leaves at the break. For "a\n" the second pass starts at the end of the string
        // and finds nothing to insert.
        while (start <= s.size()) {
            const size_t nl = s.find('\n', start);
            const size_t end = nl == std::string::npos ? s.size() : nl;
            if (end > start) {
                openPending();
                c.insertText(QString::fromUtf8(s.data() + start, static_cast<qsizetype>(end - start)), cf);
            }
            if (nl == std::string::npos) break;
            if (split) {
                // Inside a fragment every line end splits the block at the caret.
                // The line end closes the line before the caret with its attributes; the rest
                // of the line keeps the attributes it had.
                const QTextBlockFormat rest = c.blockFormat();
                // Splitting "ab|cd" of a quote line with a line end that carries a header makes
                // "ab" the header line and leaves "cd" the quote.
                QTextBlockFormat bf;
                storeAttributes(bf, lineAttributesProperty, attrs);
                c.setBlockFormat(bf);
                c.insertBlock(rest, QTextCharFormat());
            } else {
                // A block still pending here is an empty line: "\n\n" ends the first block, then
                // opens a second and ends it too.
                openPending();
                QTextBlockFormat bf;
                storeAttributes(bf, lineAttributesProperty, attrs);
                c.setBlockFormat(bf);
                pendingBlock = true;
            }
            start = nl + 1;
        }
    }
}

// Replaces the whole content and starts a new undo history; invalid ops leave an empty document
// and give false. The text goes in while _quiet is raised, so the revision, the line caches and
// the look are brought up to date by hand below.
bool RichTextDocument::load(const Json& ops, QString sourceText) {
    _sourceText = std::move(sourceText);
    _waitingLine = false;
    // These parsed maps are keyed by the attribute texts of the content that is about to go.
    _parsedAttributes.clear();
    // No layout while the text goes in: an empty page holds the layout off, so the edit blocks
    // below do not each lay the whole text out on the window's thread. Giving the page back
    // starts one layout that goes on in steps (the first screen first).
    const QSizeF pageSize = _doc->pageSize();
    _doc->setPageSize(QSizeF(0, 0));
    ++_quiet;
    // Switching undo off also empties Qt's undo stack, so undo cannot go back past the load.
    _doc->setUndoRedoEnabled(false);
    _doc->clear();
    const bool ok = isValidDelta(ops);
    if (ok) {
        QTextCursor c(_doc);
        c.beginEditBlock();
        insertOps(c, ops, false);
        // Lists are built once all blocks stand, because a line's list depends on the lines before
        // it.
        relist(0, _doc->blockCount());
        c.endEditBlock();
    }
    --_quiet;
    // A block that outlived the clear would keep the lines it had.
    markLinesChanged(0, _doc->characterCount());
    ++_revision;
    // Runs before the page size returns, so the layout starts with the final fonts, margins and
    // format ranges.
    refreshAppearance();
    _doc->setPageSize(pageSize);
    _doc->setUndoRedoEnabled(true);
    // Comes last, because the steps above are edits to Qt and would leave the document marked as
    // modified.
    _doc->setModified(false);
    return ok;
}

// Appends a further piece of a document loaded in parts. With more set, an empty line is left at
// the end, and the next call fills it instead of opening a line of its own. Invalid ops give false
// and change nothing.
bool RichTextDocument::continueLoad(const Json& ops, bool more) {
    if (!isValidDelta(ops)) return false;
    // An empty piece matters in one case: it is the last one and a waiting line has to be taken
    // away.
    if (ops.empty() && (more || !_waitingLine)) return true;
    // The appended text is neither undoable nor a modification by the user, so both states are put
    // aside and restored at the end.
    const bool undo = _doc->isUndoRedoEnabled();
    const bool modified = _doc->isModified();
    _doc->setUndoRedoEnabled(false);
    ++_quiet;
    QTextCursor c(_doc);
    // One edit block: the layout hears of the new lines once, with their visible formats.
    c.beginEditBlock();
    c.movePosition(QTextCursor::End);
    // A length of 1 is the bare line end. If text has been typed into the waiting line in the
    // meantime, it stays as a line and the piece starts on a new one.
    const bool waiting = _waitingLine && _doc->lastBlock().length() == 1;
    const bool empty = _doc->isEmpty();
    // The number of the first new line: with five blocks it is 5 when a line is added, and 4 when
    // the waiting or empty last line is filled.
    int firstBlock = _doc->blockCount();
    if (waiting || empty) {
        --firstBlock;
        // Drops the attributes and margins the line got while it stood empty.
        if (!ops.empty()) c.setBlockFormat(QTextBlockFormat());
    } else {
        c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    }
    if (waiting && ops.empty()) {
        // The last piece came empty: the waiting line goes.
        c.deletePreviousChar();
        --firstBlock;
    }
    insertOps(c, ops, false);
    // This is the line the next call finds as the waiting one.
    if (more) c.insertBlock(QTextBlockFormat(), QTextCharFormat());
    _waitingLine = more;
    // The line before may change its spacing: a run of list or quote lines goes on. Its
    // visible formats do not depend on what follows.
    const int from = std::max(0, firstBlock - 1);
    relist(from, _doc->blockCount());
    for (QTextBlock b = _doc->findBlockByNumber(from); b.isValid(); b = b.next()) applyBlockFormat(b, c);
    const QTextBlock start = _doc->findBlockByNumber(std::max(0, firstBlock));
    for (QTextBlock b = start; b.isValid(); b = b.next()) deriveBlock(b, false);
    c.endEditBlock();
    --_quiet;
    // The contents signal was ignored while _quiet was raised, so caches and revision are updated
    // here; without that deltaText and plainText would go on giving the text from before this
    // piece.
    markLinesChanged(start.position(), _doc->characterCount());
    ++_revision;
    _doc->setModified(modified);
    _doc->setUndoRedoEnabled(undo);
    return true;
}

void RichTextDocument::clear() { load(Json::array(), QString()); }

// Parses the stored text on every call, which is why toDelta and sameAttributeText keep parsed
// maps for repeated use. A missing property gives an empty map.
Json RichTextDocument::attributesOf(const QTextFormat& format, int property) {
    const QVariant v = format.property(property);
    if (!v.isValid()) return Json::object();
    return objectFromText(v.toString());
}

// Walks the blocks and joins neighbouring runs with equal attributes into one op. A line end is
// text with the line's attributes: a plain line "ab" gives the single op "ab\n", a header line
// gives "ab" and then "\n" with the header. The returned reference is to the cache, whose content
// is replaced by the next rebuild.
const Json& RichTextDocument::toDelta() const {
    if (_cachedRevision == _revision) return _cachedDelta;
    Json ops = Json::array();
    // Runs often repeat the same attribute text, so each distinct one is parsed once per rebuild.
    // A returned reference may be invalidated by the next insertion; the code below finishes with
    // one before asking for another.
    QHash<QString, Json> parsed;
    auto attrsOf = [&parsed](const QTextFormat& f, int property) -> const Json& {
        static const Json empty = Json::object();
        const QVariant v = f.property(property);
        if (!v.isValid()) return empty;
        const QString key = v.toString();
        auto it = parsed.find(key);
        if (it == parsed.end()) {
            it = parsed.insert(key, objectFromText(key));
        }
        return *it;
    };
    std::string pendingText;
    Json pendingAttrs = Json::object();
    bool havePending = false;
    auto flush = [&]() {
        if (!havePending) return;
        Json op = Json::object();
        op["insert"] = std::move(pendingText);
        if (!pendingAttrs.empty()) op["attributes"] = pendingAttrs;
        ops.push_back(std::move(op));
        pendingText.clear();
        havePending = false;
    };
    auto pushText = [&](std::string&& text, const Json& attrs) {
        // The op keeps the first run's map, so its key order is the one written out.
        if (havePending && sameAttributes(pendingAttrs, attrs)) {
            pendingText += text;
            return;
        }
        flush();
        pendingText = std::move(text);
        pendingAttrs = attrs;
        havePending = true;
    };
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            const QString text = frag.text();
            if (f.objectType() == embedObjectType) {
                const Json embed = objectFromText(f.property(embedProperty).toString());
                const Json& attrs = attrsOf(f, attributesProperty);
                // Equal embeds side by side share one fragment with one character for each, and
                // each must become an op of its own.
                for (qsizetype k = 0; k < text.size(); ++k) {
                    flush();
                    Json op = Json::object();
                    op["insert"] = embed;
                    if (!attrs.empty()) op["attributes"] = attrs;
                    ops.push_back(std::move(op));
                }
                continue;
            }
            pushText(utf8(text), attrsOf(f, attributesProperty));
        }
        // The last block is written like the others, so the Delta ends with a line end even for an
        // empty document.
        pushText(std::string("\n"), attrsOf(b.blockFormat(), lineAttributesProperty));
    }
    flush();
    _cachedDelta = std::move(ops);
    _cachedRevision = _revision;
    return _cachedDelta;
}

// Finds the line's cache or hangs a new one on the block, with both halves marked as not yet
// written. The cast is unchecked: nothing else may set user data on these blocks.
RichTextDocument::LineCache* RichTextDocument::lineCache(const QTextBlock& block) const {
    auto* cache = static_cast<LineCache*>(block.userData());
    if (!cache) {
        cache = new LineCache();
        QTextBlock b = block;
        b.setUserData(cache);  // the block owns it from here
    }
    return cache;
}

// The end is inclusive, so a block that begins exactly at that position is dropped too, such as
// the rest of a line that was just split. Blocks without a cache need nothing.
void RichTextDocument::markLinesChanged(int from, int to) {
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) {
        if (auto* cache = static_cast<LineCache*>(b.userData())) {
            cache->deltaCurrent = false;
            cache->plainBuilders = 0;
        }
    }
}

// Compares two stored attribute texts. Equal texts settle it without parsing; otherwise the maps
// are compared, so {"bold":true,"italic":true} equals the same two keys in the other order. Parsed
// maps are kept in _parsedAttributes until the next load.
bool RichTextDocument::sameAttributeText(const QString& a, const QString& b) const {
    if (a == b) return true;
    auto parsed = [this](const QString& text) -> const Json& {
        auto it = _parsedAttributes.find(text);
        if (it == _parsedAttributes.end()) {
            it = _parsedAttributes.insert(text, objectFromText(text));
        }
        return *it;
    };
    const Json& x = parsed(a);
    const Json& y = parsed(b);
    return sameAttributes(x, y);
}

// Joins the Delta's JSON text from the pieces cached per line, so after an edit just the lines
// marked as changed are encoded again. Merging follows the same rule as toDelta: neighbouring text
// with equal attributes becomes one op. The result is kept per revision and writer.
QString RichTextDocument::deltaText(JsonWriter write) const {
    if (_encodedRevision == _revision && _encodedWith == write) return _encoded;
    auto attributesText = [write](const Json& attrs) {
        return attrs.empty() ? QString() : QString::fromStdString(write(attrs));
    };
    auto textPiece = [&](std::string&& text, const QVariant& stored) {
        LineCache::Piece p;
        const std::string written = write(Json(std::move(text)));
        // The quotes come off so that pieces can be joined inside one string: ab and \n become
        // "ab\n". This needs a writer that puts one quote at each end of a string and nothing
        // around it.
        p.text = QString::fromUtf8(written.data() + 1, static_cast<qsizetype>(written.size()) - 2);
        if (stored.isValid()) {
            p.attributes = stored.toString();
            // The stored text was written by dumpQ; it is parsed and written again so that the
            // output is this writer's throughout.
            p.attributesText = attributesText(objectFromText(p.attributes));
        }
        return p;
    };
    auto writeLine = [&](const QTextBlock& b, LineCache& cache) {
        cache.pieces.clear();
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            if (f.objectType() == embedObjectType) {
                const Json embed = objectFromText(f.property(embedProperty).toString());
                const Json attrs = attributesOf(f, attributesProperty);
                Json op = Json::object();
                op["insert"] = embed;
                if (!attrs.empty()) op["attributes"] = attrs;
                LineCache::Piece p;
                p.embed = true;
                p.text = QString::fromStdString(write(op));
                // One piece per character: equal embeds in a row share a fragment.
                for (int k = 0; k < frag.length(); ++k) cache.pieces.append(p);
                continue;
            }
            cache.pieces.append(textPiece(utf8(frag.text()), f.property(attributesProperty)));
        }
        cache.pieces.append(textPiece(std::string("\n"), b.blockFormat().property(lineAttributesProperty)));
        cache.writer = write;
        cache.deltaCurrent = true;
    };

    QString out;
    out.reserve(_encoded.size() + 64);
    out += QLatin1Char('[');
    bool firstOp = true;
    // The open text op: its first run's attributes decide what merges into it.
    const LineCache::Piece* open = nullptr;
    auto close = [&]() {
        if (!open) return;
        out += QLatin1Char('"');
        if (!open->attributesText.isEmpty()) {
            out += QLatin1String(",\"attributes\":");
            out += open->attributesText;
        }
        out += QLatin1Char('}');
        open = nullptr;
    };
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        LineCache* cache = lineCache(b);
        if (!cache->deltaCurrent || cache->writer != write) writeLine(b, *cache);
        for (const LineCache::Piece& p : cache->pieces) {
            // An embed piece is a whole op by itself and does not merge; it closes the open text
            // op below.
            if (!p.embed && open && sameAttributeText(open->attributes, p.attributes)) {
                out += p.text;
                continue;
            }
            close();
            if (!firstOp) out += QLatin1Char(',');
            firstOp = false;
            if (p.embed) {
                out += p.text;
                continue;
            }
            // The op is left open after its text, since later runs, also from the following lines,
            // may still add to it; close() writes the final quote and the attributes.
            out += QLatin1String("{\"insert\":\"");
            out += p.text;
            // Points into the line's cache. A line's pieces are rewritten just before they are
            // read and not again in this loop, so the pointer stays good while later lines merge
            // into the op.
            open = &p;
        }
    }
    close();
    out += QLatin1Char(']');
    _encoded = std::move(out);
    _encodedWith = write;
    _encodedRevision = _revision;
    return _encoded;
}

// One line end for each block, with an embed replaced by what its builder returns, or by nothing
// without one. A newly registered builder can change this text without an edit, so the cache is
// checked against the builders' generation as well as the revision.
QString RichTextDocument::plainText() const {
    if (_plainRevision == _revision && _plainBuilders == _buildersGeneration) return _plain;
    QString out;
    out.reserve(_plain.size() + 16);
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        LineCache* cache = lineCache(b);
        if (cache->plainBuilders != _buildersGeneration) {
            QString line;
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                const QTextCharFormat f = frag.charFormat();
                if (f.objectType() == embedObjectType) {
                    auto [key, value] = EmbedHandler::embedOf(f);
                    const auto* builder = embedBuilder(key);
                    const QString t = builder && builder->plainText ? builder->plainText(value) : QString();
                    for (int k = 0; k < frag.length(); ++k) line += t;
                } else {
                    line += frag.text();
                }
            }
            cache->plain = std::move(line);
            cache->plainBuilders = _buildersGeneration;
        }
        out += cache->plain;
        out += QLatin1Char('\n');
    }
    _plain = std::move(out);
    _plainRevision = _revision;
    _plainBuilders = _buildersGeneration;
    return _plain;
}

bool RichTextDocument::isModified() const { return _doc->isModified(); }
void RichTextDocument::setModified(bool modified) { _doc->setModified(modified); }
// Counts the final line end, so an empty document has length 1 and the last caret position is
// length() - 1. The clamps in the editing methods rest on this.
int RichTextDocument::length() const { return _doc->characterCount(); }

Json RichTextDocument::lineAttributesAt(int position) const {
    return attributesOf(_doc->findBlock(std::clamp(position, 0, length() - 1)).blockFormat(), lineAttributesProperty);
}

// Gives the attributes that the whole range has in common: those with equal values in every
// touched run, and those shared by every touched line. Where both have the same key, the line's
// value is the one returned.
Json RichTextDocument::attributesAt(int from, int len) const {
    from = std::clamp(from, 0, length() - 1);
    len = std::clamp(len, 0, length() - 1 - from);
    Json inlineAttrs = Json::object();
    if (len == 0) {
        const QTextBlock b = _doc->findBlock(from);
        // A bare caret takes the character before it, and at the start of a line the one after it.
        int at = from > b.position() ? from - 1 : from;
        // Guards against an empty line. A block at 10 with "abc" ends its text at 13, so a caret
        // at 13 reads the character at 12; an empty block at 10 has no character and the map stays
        // empty.
        if (at < b.position() + b.length() - 1) {
            QTextCursor c(_doc);
            c.setPosition(at);
            c.setPosition(at + 1, QTextCursor::KeepAnchor);
            inlineAttrs = attributesOf(c.charFormat(), attributesProperty);
        }
    } else {
        bool first = true;
        for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() < from + len; b = b.next()) {
            for (auto it = b.begin(); !it.atEnd(); ++it) {
                const QTextFragment frag = it.fragment();
                if (frag.position() + frag.length() <= from || frag.position() >= from + len) continue;
                const Json a = attributesOf(frag.charFormat(), attributesProperty);
                if (first) {
                    inlineAttrs = a;
                    first = false;
                } else {
                    Json kept = Json::object();
                    // Each further run can only shrink the map: bold and italic followed by bold
                    // alone leaves bold.
                    for (auto k = inlineAttrs.begin(); k != inlineAttrs.end(); ++k) {
                        auto f = a.find(k.key());
                        if (f != a.end() && *f == k.value()) kept[k.key()] = k.value();
                    }
                    inlineAttrs = std::move(kept);
                }
            }
        }
    }
    // Line attributes shared by every touched line.
    Json lineAttrs;
    bool firstLine = true;
    // A length of 0 counts as one position, so the caret's own line is looked at. From 5 with
    // length 3 the last position is 7, so a line that begins at 8 is left out.
    const int last = from + std::max(len, 1) - 1;
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() <= last; b = b.next()) {
        const Json a = attributesOf(b.blockFormat(), lineAttributesProperty);
        if (firstLine) {
            lineAttrs = a;
            firstLine = false;
            continue;
        }
        Json kept = Json::object();
        for (auto k = lineAttrs.begin(); k != lineAttrs.end(); ++k) {
            auto f = a.find(k.key());
            if (f != a.end() && *f == k.value()) kept[k.key()] = k.value();
        }
        lineAttrs = std::move(kept);
    }
    for (auto k = lineAttrs.begin(); k != lineAttrs.end(); ++k) inlineAttrs[k.key()] = k.value();
    return inlineAttrs;
}

// Sets one key on the runs in the range, or removes it when the value is null, and keeps the other
// attributes each run has. Line ends belong to no fragment, so they stay as they are. The visible
// look follows through onContentsChange when the edit block closes.
void RichTextDocument::formatText(int from, int len, const std::string& key, const Json& value) {
    from = std::clamp(from, 0, length() - 1);
    len = std::clamp(len, 0, length() - 1 - from);
    if (len == 0) return;
    QTextCursor c(_doc);
    c.beginEditBlock();
    // Collect the pieces first: changing formats splits and merges fragments.
    struct Piece {
        int from, to;
        QTextCharFormat format;
    };
    QList<Piece> pieces;
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() < from + len; b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            // A run that reaches past the selection is cut to it: a run from 0 to 10 with a
            // selection from 4 to 6 gives the piece 4 to 6.
            const int s = std::max(from, frag.position());
            const int e = std::min(from + len, frag.position() + frag.length());
            if (s < e) pieces.append({s, e, frag.charFormat()});
        }
    }
    for (auto& p : pieces) {
        Json a = attributesOf(p.format, attributesProperty);
        setKey(a, key, value);
        storeAttributes(p.format, attributesProperty, a);
        c.setPosition(p.from);
        c.setPosition(p.to, QTextCursor::KeepAnchor);
        // Replaces the whole format by a changed copy, so an embed in the range keeps its object
        // type and data.
        c.setCharFormat(p.format);
    }
    c.endEditBlock();
}

// Sets or removes one key on every line the range touches, also with a length of 0, where it is
// the caret's line. Unlike formatText it rebuilds lists and block formats itself, because
// onContentsChange derives character looks alone.
void RichTextDocument::formatLine(int from, int len, const std::string& key, const Json& value) {
    from = std::clamp(from, 0, length() - 1);
    len = std::clamp(len, 0, length() - 1 - from);
    const int last = from + std::max(len, 1) - 1;
    QTextCursor c(_doc);
    c.beginEditBlock();
    int firstBlock = -1, lastBlock = -1;
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() <= last; b = b.next()) {
        QTextBlockFormat bf = b.blockFormat();
        Json a = attributesOf(bf, lineAttributesProperty);
        setKey(a, key, value);
        // Quill keeps one kind of line block at a time.
        if (!value.is_null()) {
            // Keys such as align and indent stay: a header set on a centred list line removes the
            // list and keeps the centring.
            if (key == "header") a.erase("list"), a.erase("blockquote"), a.erase("code-block");
            if (key == "list") a.erase("header"), a.erase("blockquote"), a.erase("code-block");
            if (key == "blockquote") a.erase("list"), a.erase("header"), a.erase("code-block");
            if (key == "code-block") a.erase("list"), a.erase("header"), a.erase("blockquote");
        }
        storeAttributes(bf, lineAttributesProperty, a);
        c.setPosition(b.position());
        c.setBlockFormat(bf);
        if (firstBlock < 0) firstBlock = b.blockNumber();
        lastBlock = b.blockNumber();
    }
    if (firstBlock >= 0) {
        // A line's margins depend on the kind of its neighbours, and its number on the lines
        // before it, so one line on either side is worked through as well.
        relist(std::max(0, firstBlock - 1), lastBlock + 1);
        for (int n = std::max(0, firstBlock - 1); n <= lastBlock + 1; ++n) {
            const QTextBlock b = _doc->findBlockByNumber(n);
            if (b.isValid()) applyBlockFormat(b, c);
        }
    }
    c.endEditBlock();
}

// Collects the keys first and then removes them one by one with formatText and formatLine. The
// outer edit block joins those edits, so a single undo brings all the formatting back.
void RichTextDocument::clearFormat(int from, int len) {
    from = std::clamp(from, 0, length() - 1);
    len = std::clamp(len, 0, length() - 1 - from);
    // Every key any selected run or touched line carries, not only the shared ones.
    std::vector<std::string> inlineKeys, lineKeys;
    auto note = [](std::vector<std::string>& keys, const Json& attrs) {
        for (auto it = attrs.begin(); it != attrs.end(); ++it) {
            if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) keys.push_back(it.key());
        }
    };
    const int last = from + std::max(len, 1) - 1;
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() <= last; b = b.next()) {
        note(lineKeys, attributesOf(b.blockFormat(), lineAttributesProperty));
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (frag.position() + frag.length() <= from || frag.position() >= from + len) continue;
            note(inlineKeys, attributesOf(frag.charFormat(), attributesProperty));
        }
    }
    QTextCursor c(_doc);
    c.beginEditBlock();
    // nullptr turns into a JSON null, which setKey takes as removal.
    for (const auto& k : inlineKeys) formatText(from, len, k, nullptr);
    for (const auto& k : lineKeys) formatLine(from, len, k, nullptr);
    c.endEditBlock();
}

// The text may hold line ends. The attributes belong to the whole op, so insertOps stores them on
// the characters and also on each line that such a line end closes.
void RichTextDocument::insertText(int position, const QString& text, const Json& attributes) {
    Json op = Json::object();
    op["insert"] = utf8(text);
    if (!attributes.empty()) op["attributes"] = attributes;
    insertDelta(position, Json::array({op}));
}

void RichTextDocument::insertEmbed(int position, const std::string& key, const Json& value) {
    Json embed = Json::object();
    embed[key] = value;
    Json op = Json::object();
    op["insert"] = embed;
    insertDelta(position, Json::array({op}));
}

void RichTextDocument::remove(int from, int len) {
    from = std::clamp(from, 0, length() - 1);
    // Leaves the document's final line end out of the range, so it cannot be removed.
    len = std::clamp(len, 0, length() - 1 - from);
    if (len == 0) return;
    QTextCursor c(_doc);
    c.setPosition(from);
    c.setPosition(from + len, QTextCursor::KeepAnchor);
    c.removeSelectedText();
}

// Inserts a fragment inside the existing text; invalid or empty ops do nothing. The caret's block
// numbers before and after tell which lines are new or split, and those get their lists and block
// formats within the same edit block, as one undo step.
void RichTextDocument::insertDelta(int position, const Json& ops) {
    if (!isValidDelta(ops) || ops.empty()) return;
    position = std::clamp(position, 0, length() - 1);
    QTextCursor c(_doc);
    c.beginEditBlock();
    c.setPosition(position);
    const int firstBlock = c.blockNumber();
    insertOps(c, ops, true);
    const int lastBlock = c.blockNumber();
    relist(std::max(0, firstBlock - 1), lastBlock + 1);
    for (int n = firstBlock; n <= lastBlock; ++n) applyBlockFormat(_doc->findBlockByNumber(n), c);
    c.endEditBlock();
}

// Cuts the range out of the whole Delta and keeps each op's attributes. With "ab", an embed and
// "cd\n", a slice from 1 of length 3 gives "b", the embed and "c".
Json RichTextDocument::sliceDelta(int from, int len) const {
    from = std::clamp(from, 0, length() - 1);
    // Here the range may include the final line end, which the editing methods leave out.
    len = std::clamp(len, 0, length() - from);
    Json out = Json::array();
    int at = 0;
    for (const auto& op : toDelta()) {
        const Json& ins = op["insert"];
        if (ins.is_object()) {
            if (at >= from && at < from + len) out.push_back(op);
            ++at;
            continue;
        }
        // Positions count UTF-16 units, so the text is converted before it is measured; UTF-8 byte
        // counts would drift at the first letter outside ASCII.
        const QString s = QString::fromStdString(ins.get<std::string>());
        const int s0 = std::max(from, at), s1 = std::min<int>(from + len, at + s.size());
        if (s0 < s1) {
            Json piece = op;
            piece["insert"] = utf8(QStringView(s).mid(s0 - at, s1 - s0));
            out.push_back(piece);
        }
        at += static_cast<int>(s.size());
        if (at >= from + len) break;
    }
    return out;
}

// None for a position out of range, for ordinary text and for an embed whose stored object cannot
// be read.
std::optional<Json> RichTextDocument::embedAt(int position) const {
    if (position < 0 || position >= length() - 1) return std::nullopt;
    QTextCursor c(_doc);
    c.setPosition(position);
    // charFormat() describes the character before the caret, so the caret has to stand just after
    // the embed.
    c.setPosition(position + 1, QTextCursor::KeepAnchor);
    const QTextCharFormat f = c.charFormat();
    if (f.objectType() != embedObjectType) return std::nullopt;
    Json j = objectFromText(f.property(embedProperty).toString());
    if (j.empty()) return std::nullopt;
    return j;
}

void RichTextDocument::setStyles(const RichTextStyles& styles) {
    _styles = styles;
    refreshAppearance();
}
void RichTextDocument::setAttributeStyleHook(AttributeStyleHook hook) {
    _attributeStyle = std::move(hook);
    refreshAppearance();
}
void RichTextDocument::setListMarkHook(ListMarkHook hook) {
    _listMark = std::move(hook);
    refreshAppearance();
}
// Changes all three parts with one refresh, where the separate setters would go through the whole
// document three times.
void RichTextDocument::setAppearance(const RichTextStyles& styles, AttributeStyleHook attributeStyle, ListMarkHook listMark) {
    _styles = styles;
    _attributeStyle = std::move(attributeStyle);
    _listMark = std::move(listMark);
    refreshAppearance();
}
void RichTextDocument::setEmbedLinesSingleHeight(bool single) {
    if (_embedLinesSingleHeight == single) return;
    _embedLinesSingleHeight = single;
    refreshAppearance();
}

void RichTextDocument::registerEmbed(const std::string& key, RichTextEmbedBuilder builder) {
    // Kept in a map of our own: builders are few and looked up by the embed's key.
    _builders[key] = std::move(builder);
    // Makes every cached plain text count as old, since it may hold the former builder's words or
    // none.
    ++_buildersGeneration;
    // Embeds already in the text have to be measured and drawn again with the new builder.
    _doc->markContentsDirty(0, _doc->characterCount());
}
// Has the embeds of one type measured and drawn again, for instance after a builder's size has
// changed. The content stays the same, so the revision is not touched.
void RichTextDocument::refreshEmbeds(const std::string& key) {
    ++_quiet;
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            const QTextCharFormat f = frag.charFormat();
            if (f.objectType() == embedObjectType && EmbedHandler::embedOf(f).first == key) {
                _doc->markContentsDirty(frag.position(), frag.length());
            }
        }
    }
    --_quiet;
}

// Null for a type nobody registered; the callers then fall back to the placeholder or to no text.
const RichTextEmbedBuilder* RichTextDocument::embedBuilder(const std::string& key) const {
    auto it = _builders.find(key);
    return it == _builders.end() ? nullptr : &it->second;
}

// Chooses one style slot by rank: header, code, quote, list, indent, align. A centred header 2
// therefore takes headings[1] and not the align slot, while a header of 7 is passed over and the
// next keys are tried. An unset slot falls back to the paragraph style, then to an empty one.
RichTextBlockStyle RichTextDocument::blockStyleFor(const Json& a) const {
    const RichTextStyles& s = _styles;
    std::optional<RichTextBlockStyle> st;
    auto h = a.find("header");
    if (h != a.end() && h->is_number_integer() && h->get<int>() >= 1 && h->get<int>() <= 6) {
        st = s.headings[h->get<int>() - 1];
    } else if (a.contains("code-block")) {
        st = s.code;
    } else if (a.contains("blockquote")) {
        st = s.quote;
    } else if (auto l = a.find("list"); l != a.end() && isListValue(*l)) {
        st = s.lists;
    } else if (a.contains("indent")) {
        st = s.indent;
    } else if (a.contains("align")) {
        st = s.align;
    }
    if (!st) st = s.paragraph;
    RichTextBlockStyle r = st.value_or(RichTextBlockStyle{});
    // The four known factors are looked up with a small tolerance for rounding. They replace the
    // height and nothing else: 1.15 takes the height of lineHeightTight. A factor such as 1.3
    // matches none, and the line keeps the height of its style.
    if (auto lh = a.find("line-height"); lh != a.end() && lh->is_number()) {
        const double v = lh->get<double>();
        const std::optional<RichTextBlockStyle>* slot = nullptr;
        if (std::abs(v - 1.0) < 1e-6) slot = &s.lineHeightNormal;
        else if (std::abs(v - 1.15) < 1e-6) slot = &s.lineHeightTight;
        else if (std::abs(v - 1.5) < 1e-6) slot = &s.lineHeightOneAndHalf;
        else if (std::abs(v - 2.0) < 1e-6) slot = &s.lineHeightDouble;
        if (slot && *slot) r.text = r.text.merged(RichTextTextStyle::ofHeight((*slot)->text.height));
    }
    return r;
}

// Builds a run's look in layers, where a later layer overrides an earlier one: block style, bold
// to small, script, inline code, link, size, font, colours, then the hook. The order of the
// statements is therefore the order of precedence.
QTextCharFormat RichTextDocument::visibleFor(const Json& lineAttrs, const Json& run, const RichTextBlockStyle& block) const {
    const RichTextStyles& s = _styles;
    RichTextTextStyle t = block.text;
    // The general colour fills in just where the block style has none.
    if (s.color) t.color = t.color.value_or(*s.color);
    auto with = [&t](const std::optional<RichTextTextStyle>& slot) {
        if (slot) t = t.merged(*slot);
    };
    // Counts a JSON true and nothing else; 1 or "true" leaves the attribute off.
    auto on = [&run](const char* k) {
        auto it = run.find(k);
        return it != run.end() && it->is_boolean() && it->get<bool>();
    };
    // Remembers what the run asked for. The styles of code, links, sizes or the hook are merged
    // later and could switch a flag off again; it is set once more after them.
    std::optional<bool> bold, italic, underline, strike;
    if (on("bold")) with(s.bold), bold = true;
    if (on("italic")) with(s.italic), italic = true;
    if (on("underline")) with(s.underline), underline = true;
    if (on("strike")) with(s.strikeThrough), strike = true;
    if (on("small")) with(s.small);
    int vertical = 0;
    if (auto sc = run.find("script"); sc != run.end()) {
        if (*sc == "sub") with(s.subscript), vertical = 1;
        if (*sc == "super") with(s.superscript), vertical = 2;
    }
    if (on("code") && s.inlineCode) {
        const auto& ic = *s.inlineCode;
        RichTextTextStyle code = ic.text;
        auto h = lineAttrs.find("header");
        if (h != lineAttrs.end() && h->is_number_integer()) {
            const int level = h->get<int>();
            // Inside a heading, the style given for that level replaces the general code style
            // instead of adding to it.
            if (level >= 1 && level <= 6 && ic.headings[level - 1]) code = *ic.headings[level - 1];
        }
        t = t.merged(code);
        t.background = ic.background;
    }
    if (run.contains("link")) with(s.link);
    if (auto sz = run.find("size"); sz != run.end()) {
        if (*sz == "small") with(s.sizeSmall);
        else if (*sz == "large") with(s.sizeLarge);
        else if (*sz == "huge") with(s.sizeHuge);
        else if (!_attributeStyle) {
            if (auto v = positiveNumber(*sz)) t.size = *v;
        }
    }
    if (auto f = run.find("font"); f != run.end() && f->is_string() && !f->get<std::string>().empty())
        t.family = QString::fromStdString(f->get<std::string>());
    if (auto c = run.find("color"); c != run.end()) {
        if (auto col = colorOf(*c)) t.color = col;
    }
    if (auto c = run.find("background"); c != run.end()) {
        if (auto col = colorOf(*c)) t.background = col;
    }
    if (_attributeStyle) {
        for (auto it = run.begin(); it != run.end(); ++it) t = t.merged(_attributeStyle(it.key(), it.value()));
    }
    if (bold) t.bold = true;
    if (italic) t.italic = true;
    if (underline) t.underline = true;
    if (strike) t.strike = true;

    // Just the fields that have a value become properties, so the others still come from the
    // document's default font and the format underneath.
    QTextCharFormat f;
    if (t.family) f.setFontFamilies(QStringList{*t.family});
    // QTextCharFormat has no setter for pixel sizes, so the property is set directly. It holds
    // whole pixels of at least 1: 14.6 becomes 15.
    if (t.size) f.setProperty(QTextFormat::FontPixelSize, std::max(1, qRound(*t.size)));
    if (t.letterSpacing) {
        f.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        f.setFontLetterSpacing(*t.letterSpacing);
    }
    if (t.bold) f.setFontWeight(*t.bold ? QFont::Bold : QFont::Normal);
    if (t.italic) f.setFontItalic(*t.italic);
    if (t.underline) f.setFontUnderline(*t.underline);
    if (t.strike) f.setFontStrikeOut(*t.strike);
    if (t.color) f.setForeground(*t.color);
    if (t.background) f.setBackground(*t.background);
    if (vertical == 1) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    if (vertical == 2) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    return f;
}

// Writes the look of a line's runs into its layout and not into the document. It is thus no part
// of the undo history or of the stored Delta, and has to be derived again whenever the text, the
// attributes or the styles change.
void RichTextDocument::deriveBlock(const QTextBlock& block, bool markDirty) {
    QTextLayout* layout = block.layout();
    if (!layout) return;
    const Json lineAttrs = attributesOf(block.blockFormat(), lineAttributesProperty);
    const RichTextBlockStyle bs = blockStyleFor(lineAttrs);
    QList<QTextLayout::FormatRange> ranges;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment frag = it.fragment();
        QTextLayout::FormatRange r;
        // Layout ranges count from the start of the block, fragments from the start of the
        // document.
        r.start = frag.position() - block.position();
        r.length = frag.length();
        r.format = visibleFor(lineAttrs, attributesOf(frag.charFormat(), attributesProperty), bs);
        ranges.append(r);
    }
    // A line with no runs before and none now has nothing to do; one that has just been emptied
    // goes on and loses its old ranges.
    if (ranges.isEmpty() && layout->formats().isEmpty()) return;
    layout->setFormats(ranges);
    if (!markDirty) return;
    ++_quiet;
    _doc->markContentsDirty(block.position(), block.length());
    --_quiet;
}

// The end is inclusive, so after a split the line that begins at that position is derived too.
void RichTextDocument::deriveRange(int from, int to) {
    for (QTextBlock b = _doc->findBlock(from); b.isValid() && b.position() <= to; b = b.next()) deriveBlock(b);
}

// Works out a line's block format and the character format of its list mark, without changing
// anything. blockFormatCurrent compares with the result and applyBlockFormat writes it, so the two
// cannot disagree. The start is the present block format, which carries the stored attributes
// over.
std::pair<QTextBlockFormat, QTextCharFormat> RichTextDocument::desiredFormats(const QTextBlock& block) const {
    const Json a = attributesOf(block.blockFormat(), lineAttributesProperty);
    const RichTextBlockStyle bs = blockStyleFor(a);
    const auto kindOf = [this](const QTextBlock& b) -> std::string {
        if (!b.isValid()) return {};
        const Json x = attributesOf(b.blockFormat(), lineAttributesProperty);
        if (x.contains("code-block")) return "code";
        if (x.contains("blockquote")) return "quote";
        if (auto l = x.find("list"); l != x.end() && isListValue(*l)) return "list";
        return {};
    };
    const std::string kind = kindOf(block);
    // With a line spacing of 2 and a vertical spacing of 8, three quote lines in a row get 10
    // above the first, 2 at the edges in between and 10 below the last. This is why a change of
    // kind also concerns the neighbours.
    qreal top = bs.vertical.top, bottom = bs.vertical.bottom;
    if (!kind.empty()) {
        // Lines of a block kind take the line spacing; the run of them takes the vertical.
        top = bs.line.top + (kindOf(block.previous()) == kind ? 0 : bs.vertical.top);
        bottom = bs.line.bottom + (kindOf(block.next()) == kind ? 0 : bs.vertical.bottom);
    }
    QTextBlockFormat bf = block.blockFormat();
    bf.setTopMargin(top);
    bf.setBottomMargin(bottom);
    int indent = 0;
    if (auto in = a.find("indent"); in != a.end() && in->is_number_integer()) indent = std::clamp(in->get<int>(), 0, 8);
    if (kind == "list") {
        // The pair "horizontal" holds the left margin in top and the right one in bottom. A list
        // line adds no indent here, since its depth already comes from the indent relist gives the
        // list.
        bf.setLeftMargin(bs.horizontal.top);
        bf.clearProperty(QTextFormat::BlockIndent);
    } else {
        // Indent 2 adds 48 with the indent width of 24.
        bf.setLeftMargin(bs.horizontal.top + indent * _doc->indentWidth());
    }
    bf.setRightMargin(bs.horizontal.bottom);
    Qt::Alignment align = Qt::AlignLeft;
    if (auto al = a.find("align"); al != a.end()) {
        if (*al == "center") align = Qt::AlignHCenter;
        else if (*al == "right") align = Qt::AlignRight;
        else if (*al == "justify") align = Qt::AlignJustify;
    }
    bf.setAlignment(align);
    const auto embedsOnly = [](const QTextBlock& b) {
        const QString text = b.text();
        return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(),
                                              [](QChar c) { return c == QChar::ObjectReplacementCharacter; });
    };
    // The height is a factor, 1.5 giving 150 percent. On a line of nothing but embeds it would
    // scale the embed's own height and leave a gap, so a setting exempts such lines.
    if (bs.text.height && !(_embedLinesSingleHeight && embedsOnly(block))) {
        bf.setLineHeight(*bs.text.height * 100, QTextBlockFormat::ProportionalHeight);
    } else {
        bf.setLineHeight(0, QTextBlockFormat::SingleHeight);
    }
    const Json listValue = a.value("list", Json());
    // The marker is also reset explicitly, because the format started as a copy and would keep the
    // box of a former check list line.
    if (listValue == "checked") bf.setMarker(QTextBlockFormat::MarkerType::Checked);
    else if (listValue == "unchecked") bf.setMarker(QTextBlockFormat::MarkerType::Unchecked);
    else bf.setMarker(QTextBlockFormat::MarkerType::NoMarker);
    // Cleared for the other kinds: the copied format would otherwise keep the background of a line
    // that used to be code.
    if (bs.decoration && kind == "code") bf.setBackground(*bs.decoration);
    else bf.clearBackground();
    // The mark of a list line is drawn with the line's block character format.
    QTextCharFormat mark;
    if (kind == "list") {
        std::optional<qreal> size = bs.text.size;
        // The hook sees the line's attributes and those of its first run, an empty map on an empty
        // line. When it gives no size, the style's own size stays.
        if (_listMark) {
            Json firstRun = Json::object();
            auto it = block.begin();
            if (!it.atEnd()) firstRun = attributesOf(it.fragment().charFormat(), attributesProperty);
            if (auto m = _listMark(a, firstRun)) size = *m;
        }
        if (size) mark.setProperty(QTextFormat::FontPixelSize, std::max(1, qRound(*size)));
        if (bs.text.family) mark.setFontFamilies(QStringList{*bs.text.family});
    }
    return {bf, mark};
}

bool RichTextDocument::blockFormatCurrent(const QTextBlock& block) const {
    const auto [bf, mark] = desiredFormats(block);
    return bf == block.blockFormat() && mark == block.charFormat();
}

// Writes just what differs, so a line that is already right adds no edit. The caller's cursor is
// used to stay within its edit block, and its position is moved.
void RichTextDocument::applyBlockFormat(const QTextBlock& block, QTextCursor& c) {
    const auto [bf, mark] = desiredFormats(block);
    if (bf != block.blockFormat()) {
        c.setPosition(block.position());
        c.setBlockFormat(bf);
    }
    if (mark != block.charFormat()) {
        c.setPosition(block.position());
        c.setBlockCharFormat(mark);
    }
}

// Brings the QTextList of each line in the range in step with its stored attributes. The map holds
// the running list for each kind and indent; a line joins the one that fits or starts a new one.
// The walk may go on past toBlock until the first line that is no list line, so a run is handled
// to its end.
void RichTextDocument::relist(int fromBlock, int toBlock) {
    // Consecutive list lines of one kind and indent share a QTextList, which numbers them.
    QTextCursor c(_doc);
    QTextBlock b = _doc->findBlockByNumber(std::max(0, fromBlock));
    // Start from the beginning of the run the first block belongs to.
    while (b.isValid() && b.previous().isValid() && b.textList()) b = b.previous();
    QHash<QString, QTextList*> run;
    for (; b.isValid(); b = b.next()) {
        const Json a = attributesOf(b.blockFormat(), lineAttributesProperty);
        const Json lv = a.value("list", Json());
        if (!isListValue(lv)) {
            // An ordinary line ends every run, so a list line after it starts counting anew in
            // this map. That also makes it a good place to stop once the range is done.
            run.clear();
            if (b.textList()) b.textList()->remove(b);
            if (b.blockNumber() > toBlock) break;
            continue;
        }
        int indent = 0;
        if (auto in = a.find("indent"); in != a.end() && in->is_number_integer()) indent = std::clamp(in->get<int>(), 0, 8);
        const bool ordered = lv == "ordered";
        const bool bullet = lv == "bullet";
        // The kind and the indent: 1|0 is an ordered line at indent 0, 0|2 a bullet at indent 2,
        // 2|1 a check box at indent 1.
        const QString key = QStringLiteral("%1|%2").arg(ordered ? 1 : bullet ? 0 : 2).arg(indent);
        // A line at a lower indent ends the deeper runs below it.
        for (auto it = run.begin(); it != run.end();) {
            // An ordered line at indent 0 drops the entry 1|1, so the next line at indent 1 begins
            // a new list and counts from 1.
            if (it.key().section(QLatin1Char('|'), 1).toInt() > indent) it = run.erase(it);
            else ++it;
        }
        QTextList* want = run.value(key, nullptr);
        QTextList* have = b.textList();
        if (want && have == want) continue;
        if (want) {
            if (have) have->remove(b);
            want->add(b);
            continue;
        }
        QTextListFormat lf;
        // Qt's own disc sits one space from the text; bullets are drawn by the editor instead.
        lf.setStyle(ordered ? QTextListFormat::ListDecimal
                            : bullet ? QTextListFormat::ListStyleUndefined : QTextListFormat::ListDisc);
        if (bullet) lf.setProperty(bulletListProperty, true);
        // A QTextList at its first level has indent 1, while the stored indent starts at 0.
        lf.setIndent(indent + 1);
        // A fitting list is kept when the line before is not in it, so unchanged lists cause no
        // edit. Bullets need the extra property compared too, as it is what sets them apart.
        if (have && have->format().style() == lf.style() && have->format().indent() == lf.indent() &&
            have->format().boolProperty(bulletListProperty) == bullet &&
            (!b.previous().isValid() || b.previous().textList() != have)) {
            run.insert(key, have);
            continue;
        }
        if (have) have->remove(b);
        c.setPosition(b.position());
        // createList puts the cursor's block in as the first item, and the lines that follow join
        // through the map.
        run.insert(key, c.createList(lf));
    }
}

// Applies the current styles and hooks to the whole document: first the default font, then the
// block formats, then the looks of the runs. It leaves the revision alone, since the stored
// attributes do not change.
void RichTextDocument::refreshAppearance() {
    // Block margins and marks live in the block formats: changing them is an edit of its own,
    // kept out of the undo history only when nothing changes.
    const RichTextBlockStyle para = _styles.paragraph.value_or(RichTextBlockStyle{});
    QFont f = _doc->defaultFont();
    if (para.text.size) f.setPixelSize(std::max(1, qRound(*para.text.size)));
    if (para.text.family) f.setFamilies(QStringList{*para.text.family});
    _doc->setDefaultFont(f);
    ++_quiet;
    // A new look is no change by the user, so the flag is put back after the edits.
    const bool modified = _doc->isModified();
    bool needsEdit = false;
    // Stops at the first line that differs. Switching undo off below empties the undo stack, so
    // this check preserves the history when a refresh changes no block format.
    for (QTextBlock b = _doc->begin(); b.isValid() && !needsEdit; b = b.next()) needsEdit = !blockFormatCurrent(b);
    if (needsEdit) {
        const bool undo = _doc->isUndoRedoEnabled();
        _doc->setUndoRedoEnabled(false);
        // One edit block: the layout hears of the change once, not once per line.
        QTextCursor c(_doc);
        c.beginEditBlock();
        for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) applyBlockFormat(b, c);
        c.endEditBlock();
        _doc->setUndoRedoEnabled(undo);
    }
    _doc->setModified(modified);
    --_quiet;
    for (QTextBlock b = _doc->begin(); b.isValid(); b = b.next()) deriveBlock(b, false);
    ++_quiet;
    // The lines were derived without marking them; one mark for the whole text replaces one per
    // line.
    _doc->markContentsDirty(0, _doc->characterCount());
    --_quiet;
}

// Follows every edit not made under _quiet, undo and redo included. It notes the change and brings
// caches and looks up to date; telling the listeners is left to announceChange, which runs on Qt's
// later signal.
void RichTextDocument::onContentsChange(int position, int removed, int added) {
    if (_quiet > 0) return;
    ++_revision;
    markLinesChanged(position, position + added);
    deriveRange(position, position + added);
    // A second change can arrive before Qt's closing signal; the first is sent now, before its
    // place is taken.
    if (_unannounced) announceChange();  // never left unheard
    _unannounced = Change{position, removed, added};
}

void RichTextDocument::announceChange() {
    if (!_unannounced) return;
    const Change c = *_unannounced;
    // Emptied before the signal goes out, so a listener that edits the document in turn does not
    // have this change sent a second time.
    _unannounced.reset();
    Q_EMIT changed(c.position, c.removed, c.added);
}

// The format as seen on screen: the document's own format with the layout's derived ranges laid
// over it.
QTextCharFormat RichTextDocument::visibleCharFormat(int position) const {
    const QTextBlock b = _doc->findBlock(position);
    QTextCursor c(_doc);
    c.setPosition(position);
    // Selects the character so that its own format is read. At the line end there is none to
    // select: for a block at 10 with "abc", position 12 is selected and 13 is read as a bare
    // caret.
    if (position + 1 < b.position() + b.length()) c.setPosition(position + 1, QTextCursor::KeepAnchor);
    QTextCharFormat f = c.charFormat();
    const int rel = position - b.position();
    for (const auto& r : b.layout()->formats()) {
        if (rel >= r.start && rel < r.start + r.length) f.merge(r.format);
    }
    return f;
}

// Reads back the mark size that desiredFormats put into the block's character format, and uses the
// default font's size for a line without one.
qreal RichTextDocument::listMarkSize(int position) const {
    const QTextBlock b = _doc->findBlock(position);
    const QVariant v = b.charFormat().property(QTextFormat::FontPixelSize);
    if (v.isValid()) return v.toInt();
    return _doc->defaultFont().pixelSize();
}

#include "rich_text_document.moc"
