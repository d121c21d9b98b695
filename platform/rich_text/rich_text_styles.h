#pragma once
// The style slots of the rich-text component. A document's attributes pick a slot per line
// and per run; the visible formats are derived from the slots, so display settings never
// touch the stored attributes. Every field is optional: an empty one keeps what lies below.
#include <QColor>
#include <QList>
#include <QString>
#include <array>
#include <optional>

struct RichTextTextStyle {
    std::optional<QString> family;
    std::optional<qreal> size;          // logical pixels
    std::optional<qreal> letterSpacing; // logical pixels
    std::optional<qreal> height;        // line height as a factor of the font size
    std::optional<QColor> color;
    std::optional<QColor> background;
    std::optional<bool> bold, italic, underline, strike;

    static RichTextTextStyle ofSize(qreal size) {
        RichTextTextStyle s;
        s.size = size;
        return s;
    }
    static RichTextTextStyle ofHeight(std::optional<qreal> height) {
        RichTextTextStyle s;
        s.height = height;
        return s;
    }
    // This style with every field that `over` sets taken from `over`.
    RichTextTextStyle merged(const RichTextTextStyle& over) const;
    bool operator==(const RichTextTextStyle&) const = default;
};

struct RichTextSpacing {
    qreal top = 0;
    qreal bottom = 0;
    bool operator==(const RichTextSpacing&) const = default;
};

struct RichTextBlockStyle {
    RichTextTextStyle text;
    RichTextSpacing horizontal; // left, right
    RichTextSpacing vertical;   // around a run of lines of the same kind
    RichTextSpacing line;       // around each line inside such a run
    std::optional<QColor> decoration; // quote bar, code background
    bool listKind = false;
    bool operator==(const RichTextBlockStyle&) const = default;
};

struct RichTextInlineCodeStyle {
    RichTextTextStyle text;
    std::array<std::optional<RichTextTextStyle>, 6> headings;
    QColor background;
    qreal radius = 0;
    bool operator==(const RichTextInlineCodeStyle&) const = default;
};

struct RichTextStyles {
    using Block = std::optional<RichTextBlockStyle>;
    using Text = std::optional<RichTextTextStyle>;
    std::array<Block, 6> headings;
    Block paragraph;
    Block lineHeightNormal, lineHeightTight, lineHeightOneAndHalf, lineHeightDouble;
    Text bold, subscript, superscript, italic, small, underline, strikeThrough;
    std::optional<RichTextInlineCodeStyle> inlineCode;
    Text sizeSmall, sizeLarge, sizeHuge;
    Text link;
    std::optional<QColor> color;
    Block placeholder, lists, quote, code, indent, align, leading;
    std::optional<QList<QColor>> palette;

    // The component's own styles.
    static RichTextStyles defaults();
    // Every slot this set fills wins; the empty ones keep the base's.
    RichTextStyles mergedOver(const RichTextStyles& base) const;
    bool operator==(const RichTextStyles&) const = default;
};
