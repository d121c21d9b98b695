/*
 * Builds the built-in look of a rich-text document and lays one set of styles over another. Both
 * merges start from a copy of the lower layer and let filled optionals from the upper one replace
 * what is there, so neither input changes. They differ in depth: text styles merge field by field,
 * while whole style sets merge slot by slot.
 */
#include "platform/rich_text/rich_text_styles.h"

namespace {
// An empty `over` means "no opinion" and leaves `into` alone, so a merge can replace a value but
// cannot clear one.
template <typename T>
void take(std::optional<T>& into, const std::optional<T>& over) {
    if (over) into = over;
}
}  // namespace

// A field set to false still counts as set: bold = false over bold = true gives false, while an
// empty bold keeps true.
RichTextTextStyle RichTextTextStyle::merged(const RichTextTextStyle& over) const {
    RichTextTextStyle r = *this;
    take(r.family, over.family);
    take(r.size, over.size);
    take(r.letterSpacing, over.letterSpacing);
    take(r.height, over.height);
    take(r.color, over.color);
    take(r.background, over.background);
    take(r.bold, over.bold);
    take(r.italic, over.italic);
    take(r.underline, over.underline);
    take(r.strike, over.strike);
    return r;
}

// The slots for bold, italic, underline, strikeThrough, subscript, superscript, color and palette
// stay empty here, so code reading the result must still check them.
RichTextStyles RichTextStyles::defaults() {
    RichTextStyles s;
    auto block = [](qreal size, std::optional<qreal> height, RichTextSpacing vertical, bool bold = false) {
        RichTextBlockStyle b;
        b.text.size = size;
        b.text.height = height;
        // Left empty rather than set to false, so that merging this text style over a bold one
        // keeps the bold.
        if (bold) b.text.bold = true;
        b.vertical = vertical;
        return b;
    };
    const qreal headingSizes[6] = {26, 22, 18, 16, 15, 14};
    const qreal headingTops[6] = {16, 12, 8, 8, 8, 8};
    for (int i = 0; i < 6; ++i) s.headings[i] = block(headingSizes[i], 1.3, {headingTops[i], 0}, true);
    s.paragraph = block(14, 1.5, {0, 0});
    s.lineHeightNormal = block(14, 1.0, {0, 0});
    s.lineHeightTight = block(14, 1.15, {0, 0});
    s.lineHeightOneAndHalf = block(14, 1.5, {0, 0});
    s.lineHeightDouble = block(14, 2.0, {0, 0});
    s.lists = block(14, 1.5, {0, 0});
    s.lists->listKind = true;
    s.lists->line = {0, 4};
    s.quote = block(14, 1.5, {6, 6});
    s.quote->text.color = QColor(0x80, 0x80, 0x80);
    s.quote->horizontal = {16, 0};
    s.quote->decoration = QColor(0xCC, 0xCC, 0xCC);
    s.code = block(13, 1.3, {6, 6});
    s.code->text.family = QStringLiteral("monospace");
    s.code->horizontal = {12, 12};
    s.code->decoration = QColor(0xF2, 0xF2, 0xF2);
    s.indent = block(14, 1.5, {0, 0});
    s.align = block(14, 1.5, {0, 0});
    s.leading = block(14, 1.5, {0, 0});
    s.placeholder = block(14, 1.5, {0, 0});
    s.placeholder->text.color = QColor(0xAA, 0xAA, 0xAA);
    RichTextInlineCodeStyle code;
    code.text.family = QStringLiteral("monospace");
    code.text.size = 13;
    for (int i = 0; i < 6; ++i) {
        RichTextTextStyle h = code.text;
        // Inline code shrinks with its heading: 26 gives 22.1 and 14 gives 11.9. The monospace
        // family comes along with the copy of code.text.
        h.size = headingSizes[i] * 0.85;
        code.headings[i] = h;
    }
    code.background = QColor(0xEE, 0xEE, 0xEE);
    code.radius = 2;
    s.inlineCode = code;
    s.small = RichTextTextStyle::ofSize(12);
    s.sizeSmall = RichTextTextStyle::ofSize(10);
    s.sizeLarge = RichTextTextStyle::ofSize(18);
    s.sizeHuge = RichTextTextStyle::ofSize(22);
    s.link = RichTextTextStyle{};
    s.link->color = QColor::fromRgba(0xFF0099FF);
    s.link->underline = true;
    return s;
}

// A filled slot replaces the base's slot whole. A paragraph slot that sets only a colour therefore
// loses the default size 14 and height 1.5; to keep them, merge the text styles first. A new slot
// needs its own line here, or overrides of it are dropped.
RichTextStyles RichTextStyles::mergedOver(const RichTextStyles& base) const {
    RichTextStyles r = base;
    for (int i = 0; i < 6; ++i) take(r.headings[i], headings[i]);
    take(r.paragraph, paragraph);
    take(r.lineHeightNormal, lineHeightNormal);
    take(r.lineHeightTight, lineHeightTight);
    take(r.lineHeightOneAndHalf, lineHeightOneAndHalf);
    take(r.lineHeightDouble, lineHeightDouble);
    take(r.bold, bold);
    take(r.subscript, subscript);
    take(r.superscript, superscript);
    take(r.italic, italic);
    take(r.small, small);
    take(r.underline, underline);
    take(r.strikeThrough, strikeThrough);
    take(r.inlineCode, inlineCode);
    take(r.sizeSmall, sizeSmall);
    take(r.sizeLarge, sizeLarge);
    take(r.sizeHuge, sizeHuge);
    take(r.link, link);
    take(r.color, color);
    take(r.placeholder, placeholder);
    take(r.lists, lists);
    take(r.quote, quote);
    take(r.code, code);
    take(r.indent, indent);
    take(r.align, align);
    take(r.leading, leading);
    take(r.palette, palette);
    return r;
}
