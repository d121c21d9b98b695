/*
 * Builds adjusted copies of the base styles and merges them over that base, so a style the base
 * lacks is not invented here. The text, size and block helpers read the preferences and skip those
 * that code or an explicit line height must not take. Sizes written in the Delta take a second
 * path: one parser scales them for both the text and its list mark, which keeps the two equal.
 * Installing on a document hands over the resolved styles together with the two hooks for that
 * path.
 */
#include "pages/memo/utils/memo_editor_styles.h"

#include <cmath>

RichTextTextStyle MemoEditorStyles::text(const RichTextTextStyle& style, bool code, bool explicitLineHeight,
                                         bool heading) const {
    RichTextTextStyle t = style;
    if (_family && !code) t.family = _family;
    // Scaling multiplies whatever comes in, so the input must be an unscaled base: 16 at scale
    // 1.25 gives 20, and passing that result in again would give 25.
    if (t.size) t.size = *t.size * _p.displayScale();
    const std::optional<double> letter = _p.letterSpacing();
    if (!code) {
        if (letter) t.letterSpacing = *letter;
    } else if (letter) {
        // The user's letter spacing never reaches code: its own, made explicit.
        t.letterSpacing = style.letterSpacing.value_or(0.0);
    }
    const std::optional<double> height = _p.lineHeight();
    if (!code && !explicitLineHeight && height) {
        // A heading keeps its proportion to a line height of 1.15. With a preference of 1.5, a
        // heading of 1.38 becomes 1.38 * 1.5 / 1.15 = 1.8, and one without a height counts as 1.15
        // and gets 1.5. Other text takes the preference as it is.
        t.height = heading ? style.height.value_or(1.15) * *height / 1.15 : *height;
    }
    return t;
}

// For the small, large and huge variants: only the size follows the preferences, and every other
// property stays as the base has it.
RichTextTextStyle MemoEditorStyles::sizeOnly(const RichTextTextStyle& style) const {
    RichTextTextStyle t = style;
    if (t.size) t.size = *t.size * _p.displayScale();
    return t;
}

std::optional<RichTextBlockStyle> MemoEditorStyles::block(const std::optional<RichTextBlockStyle>& b, bool code,
                                                          bool explicitLineHeight, bool heading, bool paragraph) const {
    if (!b) return std::nullopt;
    RichTextBlockStyle r = *b;
    r.text = text(b->text, code, explicitLineHeight, heading);
    const std::optional<double> spacing = _p.paragraphSpacing();
    if (spacing && !code && !explicitLineHeight) {
        // The space after the block is replaced, while the space before a heading is only ever
        // raised: with a preference of 10 a top of 16 stays, with 24 it becomes 24.
        r.vertical = {heading ? std::max(b->vertical.top, *spacing) : b->vertical.top, *spacing};
    }
    if (paragraph && spacing) r.line = {b->line.top, *spacing};
    return r;
}

RichTextStyles MemoEditorStyles::resolve(const RichTextStyles& base) const {
    RichTextStyles s;
    s.paragraph = block(base.paragraph, false, false, false, true);
    for (int i = 0; i < 6; ++i) s.headings[i] = block(base.headings[i], false, false, true);
    if (base.lists) {
        RichTextBlockStyle l = *base.lists;
        l.text = text(l.text);
        if (const auto spacing = _p.paragraphSpacing()) l.vertical = {base.lists->vertical.top, *spacing};
        s.lists = l;
    }
    s.quote = block(base.quote);
    s.indent = block(base.indent, false, false, false, true);
    s.align = block(base.align, false, false, false, true);
    s.leading = block(base.leading);
    s.placeholder = block(base.placeholder);
    s.code = block(base.code, true);
    // These four carry a line height of their own, so the preferred height and paragraph spacing
    // pass them by; font family, size and letter spacing still apply.
    s.lineHeightNormal = block(base.lineHeightNormal, false, true);
    s.lineHeightTight = block(base.lineHeightTight, false, true);
    s.lineHeightOneAndHalf = block(base.lineHeightOneAndHalf, false, true);
    s.lineHeightDouble = block(base.lineHeightDouble, false, true);
    if (base.small) s.small = sizeOnly(*base.small);
    if (base.sizeSmall) s.sizeSmall = sizeOnly(*base.sizeSmall);
    if (base.sizeLarge) s.sizeLarge = sizeOnly(*base.sizeLarge);
    if (base.sizeHuge) s.sizeHuge = sizeOnly(*base.sizeHuge);
    if (base.inlineCode) {
        RichTextInlineCodeStyle c;
        c.text = text(base.inlineCode->text, true);
        for (int i = 0; i < 3; ++i) {
            if (base.inlineCode->headings[i]) c.headings[i] = text(*base.inlineCode->headings[i], true);
        }
        // The inline code style starts empty instead of as a copy, so the background has to be
        // carried over by hand; the radius is 3 whatever the base says.
        c.background = base.inlineCode->background;
        c.radius = 3;
        s.inlineCode = c;
    }
    return s.mergedOver(base);
}

// Takes a number or a string holding one: 18 and " 18 " both give 27 at scale 1.5, while "18px"
// fails to parse and gives nothing.
std::optional<qreal> MemoEditorStyles::scaledExplicitSize(const Json& value) const {
    double v = 0;
    if (value.is_number()) {
        v = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        v = JsonUtil::q(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // A string such as "inf" or "nan" parses as a double, so success of the conversion alone is
    // not enough to make a usable font size.
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    return v * _p.displayScale();
}

RichTextTextStyle MemoEditorStyles::attributeStyle(const std::string& key, const Json& value) const {
    if (key != "size") return {};
    const std::optional<qreal> size = scaledExplicitSize(value);
    // An unusable size gives an empty style, the same answer as for an attribute that is not
    // handled here.
    return size ? RichTextTextStyle::ofSize(*size) : RichTextTextStyle{};
}

std::optional<qreal> MemoEditorStyles::leadingBuilder(const Json& lineAttributes, const Json& firstRun) const {
    if (_p.displayScale() == 1.0) return std::nullopt;
    auto list = lineAttributes.find("list");
    // Other list values get no mark size from here, nor do lines outside a list.
    if (list == lineAttributes.end() || !(*list == "ordered" || *list == "bullet")) return std::nullopt;
    auto size = firstRun.find("size");
    if (size == firstRun.end()) return std::nullopt;
    return scaledExplicitSize(*size);
}

void MemoEditorStyles::applyTo(RichTextDocument& document, const RichTextStyles& base) const {
    // The hooks capture a copy because the document may call them after this object is gone. They
    // keep the preferences of that moment, so a changed preference shows only after applying a new
    // object.
    const MemoEditorStyles self = *this;
    document.setAppearance(
        resolve(base), [self](const std::string& k, const Json& v) { return self.attributeStyle(k, v); },
        [self](const Json& line, const Json& run) { return self.leadingBuilder(line, run); });
}
