#pragma once
// Turns the memo display preferences into the rich-text component's styles: font family,
// sizes, letter spacing, line heights, spacing after paragraphs and headings, and the list
// marks of text with an explicit size. Only the display changes; the Delta keeps its own
// attributes.
#include "pages/memo/models/memo_editor_preferences.h"
#include "platform/rich_text/rich_text_document.h"
#include "platform/rich_text/rich_text_styles.h"

class MemoEditorStyles {
public:
    MemoEditorStyles(MemoEditorPreferences preferences, std::optional<QString> resolvedFontFamily)
        : _p(std::move(preferences)), _family(std::move(resolvedFontFamily)) {}

    RichTextStyles resolve(const RichTextStyles& base) const;
    // The mark size of a list line whose first run has an explicit size, in a scaled editor.
    std::optional<qreal> leadingBuilder(const Json& lineAttributes, const Json& firstRunAttributes) const;
    // An explicit "size" as its scaled font size; nothing for every other attribute.
    RichTextTextStyle attributeStyle(const std::string& key, const Json& value) const;
    std::optional<qreal> scaledExplicitSize(const Json& value) const;

    // Installs the styles and hooks on a document.
    void applyTo(RichTextDocument& document, const RichTextStyles& base) const;

private:
    RichTextTextStyle text(const RichTextTextStyle& style, bool code = false, bool explicitLineHeight = false,
                           bool heading = false) const;
    RichTextTextStyle sizeOnly(const RichTextTextStyle& style) const;
    std::optional<RichTextBlockStyle> block(const std::optional<RichTextBlockStyle>& b, bool code = false,
                                            bool explicitLineHeight = false, bool heading = false,
                                            bool paragraph = false) const;
    MemoEditorPreferences _p;
    std::optional<QString> _family;
};
