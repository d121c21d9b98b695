#pragma once
// A Quill Delta document on a QTextDocument. Offsets are cursor positions: a character is one
// unit, a line end one block separator, an embed one U+FFFC object. The attributes are the
// truth: every run and line keeps its attribute map opaque in a user property of its format,
// and the visible formats are derived from them and the style slots on each layout pass, so
// display settings never reach the Delta.
#include "platform/rich_text/rich_text_styles.h"

#include <QHash>
#include <QObject>
#include <QPainter>
#include <QSizeF>
#include <QTextCharFormat>
#include <QTextBlockFormat>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

class QTextDocument;
class QTextBlock;

// How one embed type shows: its size for the available width, its picture and its plain text.
struct RichTextEmbedBuilder {
    std::function<QSizeF(const nlohmann::ordered_json& value, qreal availableWidth)> size;
    std::function<void(QPainter* painter, const QRectF& rect, const nlohmann::ordered_json& value)> paint;
    std::function<QString(const nlohmann::ordered_json& value)> plainText;
    // Forms that also see the embed's own attributes and its line's (a picture's style, the
    // line's alignment); when set they are used instead of size and paint.
    std::function<QSizeF(const nlohmann::ordered_json& value, const nlohmann::ordered_json& attributes,
                         const nlohmann::ordered_json& lineAttributes, qreal availableWidth)>
        sizeWithAttributes;
    std::function<void(QPainter* painter, const QRectF& rect, const nlohmann::ordered_json& value,
                       const nlohmann::ordered_json& attributes, const nlohmann::ordered_json& lineAttributes)>
        paintWithAttributes;
};

class RichTextDocument : public QObject {
    Q_OBJECT
public:
    using Json = nlohmann::ordered_json;
    // An extra visible style for one inline attribute (an explicit size, say).
    using AttributeStyleHook = std::function<RichTextTextStyle(const std::string& key, const Json& value)>;
    // The font size of a list line's mark, from the line's attributes and its first run's;
    // none keeps the mark of the line's text style.
    using ListMarkHook = std::function<std::optional<qreal>(const Json& lineAttributes, const Json& firstRunAttributes)>;

    static constexpr int attributesProperty = QTextFormat::UserProperty + 1;
    static constexpr int lineAttributesProperty = QTextFormat::UserProperty + 2;
    static constexpr int embedProperty = QTextFormat::UserProperty + 3;
    // On the list format of bullet lines: the editor draws their bullets, with room to breathe.
    static constexpr int bulletListProperty = QTextFormat::UserProperty + 4;
    static constexpr int embedObjectType = QTextFormat::UserObject + 1;
    // A line attribute: the line end was made to lay a long paragraph out in pieces and is not
    // the text's (copies join the line with the next).
    static constexpr const char* layoutBreakKey = "layoutBreak";
    // An inline attribute: the run shows a shortened form of this text, which copies give whole.
    static constexpr const char* wholeTextKey = "wholeText";

    explicit RichTextDocument(QObject* parent = nullptr);
    ~RichTextDocument() override;

    // An array of objects, each with a string or object "insert" and an optional object
    // "attributes"; an object insert has exactly one key.
    static bool isValidDelta(const Json& ops);
    // Replaces the content; false (and the document left empty) when the ops are not a Delta.
    // The undo history starts anew and the document counts as unmodified.
    // The stored text it came from, kept for the caller: an unedited document is saved as it.
    bool load(const Json& ops, QString sourceText = {});
    // Goes on with a load from its last line end: a long text loaded a piece a turn, each
    // piece a Delta of whole lines. Only the new lines are derived and laid out; the undo
    // history and the modified flag stay as they were. While more pieces follow, an empty
    // last line waits for them, so the lines above are not laid out again. False (nothing
    // added) when the ops are not a Delta.
    bool continueLoad(const Json& ops, bool more = false);
    const QString& sourceText() const { return _sourceText; }
    void clear();

    // Canonical ops: "insert" before "attributes", equal neighbours merged, attribute keys in
    // the order they were read. Cached by revision, so a caret move encodes nothing.
    const Json& toDelta() const;
    // Writes one JSON value compactly ({"k":v,...}, [a,b], no spaces). The text is joined from
    // pieces it wrote, so it must write a value the same wherever the value stands.
    using JsonWriter = std::string (*)(const Json& value);
    // toDelta() as the writer writes it. Each line's ops are written once per change of that
    // line and joined with their neighbours (merged across line ends as toDelta() merges), so a
    // keystroke writes one line, and a caret move nothing at all.
    QString deltaText(JsonWriter write) const;
    // Text with each embed replaced by its builder's plain text (empty for an unknown type).
    // Kept per line like deltaText().
    QString plainText() const;

    // Every content or attribute change raises it; layout passes and caret moves do not.
    quint64 revision() const { return _revision; }
    bool isModified() const;
    void setModified(bool modified);
    // The position past the last line end (Quill's document length).
    int length() const;

    // Attributes at a range: the inline attributes shared by every run of a non-empty range
    // (for an empty one, those of the character before it), merged with the line attributes
    // shared by every touched line.
    Json attributesAt(int from, int length = 0) const;
    Json lineAttributesAt(int position) const;
    // Inline attribute over a range; a null value removes it.
    void formatText(int from, int length, const std::string& key, const Json& value);
    // Line attribute over every line the range touches; a null value removes it.
    void formatLine(int from, int length, const std::string& key, const Json& value);
    // Removes every inline and line attribute over the range.
    void clearFormat(int from, int length);
    void insertText(int position, const QString& text, const Json& attributes = Json::object());
    void insertEmbed(int position, const std::string& key, const Json& value);
    void remove(int from, int length);
    // Inserts ops (a copied fragment) at a position.
    void insertDelta(int position, const Json& ops);
    // The ops of a range, for copying.
    Json sliceDelta(int from, int length) const;
    // A pasted fragment passes through it before it is inserted (embeds that name records of
    // their own place); it must leave a valid Delta.
    using PasteFilter = std::function<void(Json& ops)>;
    void setPasteFilter(PasteFilter filter) { _pasteFilter = std::move(filter); }
    void filterPasted(Json& ops) const {
        if (_pasteFilter) _pasteFilter(ops);
    }

    // Embed object at a position, or none.
    std::optional<Json> embedAt(int position) const;

    void setStyles(const RichTextStyles& styles);
    const RichTextStyles& styles() const { return _styles; }
    void setAttributeStyleHook(AttributeStyleHook hook);
    void setListMarkHook(ListMarkHook hook);
    // All three at once, with one pass over the document.
    void setAppearance(const RichTextStyles& styles, AttributeStyleHook attributeStyle, ListMarkHook listMark);
    // Lines that hold nothing but embeds stand as tall as their embeds: the line heights of
    // the styles then scale text lines only (a picture gains no leading below it).
    void setEmbedLinesSingleHeight(bool single);
    void registerEmbed(const std::string& key, RichTextEmbedBuilder builder);
    const RichTextEmbedBuilder* embedBuilder(const std::string& key) const;
    // Derives every visible format anew (after a style or hook change).
    void refreshAppearance();
    // Lays out and repaints the lines holding embeds of this type again, as when a picture
    // they show has arrived; the content and the revision stay as they are.
    void refreshEmbeds(const std::string& key);

    // The visible format of the character at a position, as drawn.
    QTextCharFormat visibleCharFormat(int position) const;
    // The font size of the list mark of the line holding the position, as drawn.
    qreal listMarkSize(int position) const;

    QTextDocument* textDocument() const { return _doc; }

    // Helpers for the attribute maps kept in formats.
    static Json attributesOf(const QTextFormat& format, int property);

Q_SIGNALS:
    // A content or attribute change, once it is complete (isModified() tells the truth);
    // offsets in cursor positions.
    void changed(int position, int removed, int added);
    // At the start of destruction, while the text document still works: views let go of it.
    void destroying();

private:
    class EmbedHandler;
    class LineCache;
    LineCache* lineCache(const QTextBlock& block) const;
    void markLinesChanged(int from, int to);
    bool sameAttributeText(const QString& a, const QString& b) const;
    void onContentsChange(int position, int removed, int added);
    void announceChange();
    struct Change {
        int position, removed, added;
    };
    std::optional<Change> _unannounced;
    void deriveBlock(const QTextBlock& block, bool markDirty = true);
    void applyBlockFormat(const QTextBlock& block, class QTextCursor& cursor);
    std::pair<QTextBlockFormat, QTextCharFormat> desiredFormats(const QTextBlock& block) const;
    bool blockFormatCurrent(const QTextBlock& block) const;
    void relist(int fromBlock, int toBlock);
    void deriveRange(int from, int to);
    QTextCharFormat visibleFor(const Json& lineAttrs, const Json& runAttrs, const RichTextBlockStyle& block) const;
    RichTextBlockStyle blockStyleFor(const Json& lineAttrs) const;
    void insertOps(class QTextCursor& cursor, const Json& ops, bool split);

    QTextDocument* _doc = nullptr;
    std::unique_ptr<EmbedHandler> _embeds;
    RichTextStyles _styles;
    AttributeStyleHook _attributeStyle;
    ListMarkHook _listMark;
    quint64 _revision = 0;
    QString _sourceText;
    int _quiet = 0; // > 0 while layout passes or loads mark the document dirty
    bool _embedLinesSingleHeight = false;
    PasteFilter _pasteFilter;
    bool _waitingLine = false; // the empty last line continueLoad left for the next piece
    std::map<std::string, RichTextEmbedBuilder> _builders;
    mutable quint64 _cachedRevision = ~0ULL;
    mutable Json _cachedDelta;
    // The whole text of the last deltaText() and plainText(), by revision.
    mutable quint64 _encodedRevision = ~0ULL;
    mutable JsonWriter _encodedWith = nullptr;
    mutable QString _encoded;
    mutable quint64 _plainRevision = ~0ULL;
    mutable quint64 _plainBuilders = 0;
    mutable QString _plain;
    // Raised by every registerEmbed: the lines' plain texts depend on the builders.
    quint64 _buildersGeneration = 1;
    // Attribute maps by their stored text, for comparing runs whose keys differ in order.
    mutable QHash<QString, Json> _parsedAttributes;
};
