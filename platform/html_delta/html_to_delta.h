#pragma once
// HTML to Quill Delta, for read-only documents of the rich-text layer (platform/rich_text).
// The attributes written are the ones that layer draws:
//
//   line (on the "\n" that ends it)
//     h1–h6                          "header": 1–6
//     ul / ol (li[data-list] wins)   "list": "bullet" / "ordered"; a nested list adds "indent"
//     blockquote                     "blockquote": true
//     pre                            "code-block": true (white space kept, one line per "\n")
//     text-align / align / center    "align": "center" | "right" | "justify" (left writes none)
//     line-height 1, 1.15, 1.5, 2    "line-height": 1.0 | 1.15 | 1.5 | 2.0 (or 100 %…; others none)
//     text-indent, padding-left or
//     margin-left (2em or 32px a step),
//     class ql-indent-N              "indent": 1–8
//   inline
//     b strong, font-weight ≥ 600    "bold": true
//     i em cite, font-style italic   "italic": true
//     u ins, text-decoration         "underline": true
//     s strike del, line-through     "strike": true
//     code (outside pre)             "code": true
//     a[href]                        "link": the href as written
//     small / big, font size=1–7,
//     font-size, class ql-size-*     "size": "small" | "large" | "huge"
//   embeds
//     img                            {"insert":{"image":src},"attributes":{"style":"width:…;height:…;alignment:…"}}
//                                    (the pairs found in its style, width, height and align; no
//                                    "attributes" when none)
//
// Block elements (p, div, headings, list items, quotes, pre, table rows and the other
// sectioning elements) each end their line; br ends a line inside one; every other element
// passes its content through. Text outside pre has its white space collapsed as a browser
// shows it. script, style, template and the caller's skip list are dropped with their
// content; comments are ignored. The Delta always ends with a plain newline: when the last
// line ends with an attributed one, a plain "\n" follows it.
#include "extension/json_util.h"

#include <QString>
#include <QStringList>
#include <memory>

class HtmlNode;

// The operations the converter asks for one paragraph (p) element; a caller replaces them.
class HtmlToDeltaOperations {
public:
    virtual ~HtmlToDeltaOperations() = default;
    // standardOps: what the converter made of the paragraph (its runs, then its line end;
    // empty for a paragraph without content). Returns the ops to put in its place.
    virtual Json paragraphToOp(const HtmlNode& paragraph, Json standardOps) const;
};

class HtmlToDeltaConverter {
public:
    explicit HtmlToDeltaConverter(std::shared_ptr<const HtmlToDeltaOperations> operations = nullptr,
                                  QStringList skipTags = {});

    // Parses the text as an HTML fragment and converts it.
    Json convert(const QString& html) const;
    // Converts the children of a parsed node.
    Json convert(const HtmlNode& root) const;

private:
    std::shared_ptr<const HtmlToDeltaOperations> _operations;
    QStringList _skipTags;
};
