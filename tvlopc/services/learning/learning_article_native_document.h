#pragma once
// An article body from the server's web editor, made ready for the article view: sanitised
// HTML in which every media element and table is cut out and replaced by a marker picture,
// the body's plain text (the view's fallback and the reference panel's text), and the cut-out
// items in marker order. A pure function of its input, without widgets, so it may run on a
// worker thread; its cost grows linearly with the input.
//
// Outside text of any length is kept whole: HTML nested deeper than the parser's bound is
// flattened there (its text kept); a grapheme cluster too long to shape is shortened in the
// plain text and the tables' cells. Only the outermost tables are cut out.
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class HtmlFragment;

enum class LearningArticleEmbedKind { video, audio, external, table };

struct LearningArticleEmbedData {
    LearningArticleEmbedKind kind = LearningArticleEmbedKind::external;
    QString title; // never empty: the element's title or the kind's default
    QString url;   // trimmed; empty for tables and media without an address
    QList<QStringList> rows;
    bool hasHeaderRow = false;
};

struct LearningArticleNativeDocument {
    QString html;
    QString plainText;
    QList<LearningArticleEmbedData> embeds; // item n belongs to the marker naming n
    // The parsed fragment whose serialisation is html, so that the view converts it without
    // parsing again; null for blank input.
    std::shared_ptr<const HtmlFragment> fragment;
};

// The marker's address: this prefix, then the item's index in decimal.
inline constexpr const char* learningArticleEmbedMarkerPrefix = "tvlo-learning-embed://";

// Makes protocol-relative and "system/" resource addresses absolute (against the app web base
// of the deployment), on the raw text.
QString normalizeLearningArticleHtml(const QString& html);
LearningArticleNativeDocument prepareLearningArticleNativeDocument(const QString& html);

// The view lays a paragraph out whole: a long one is shown in lines of bounded cost. Where the
// line of `text` that starts at `start` ends: within 3000 characters (after a sentence's end
// where one is near) and 64 colour glyphs, never inside a cluster; text.size() when the rest fits.
qsizetype learningArticleLineEnd(const QString& text, qsizetype start);

// The text rules of the preparation, for callers that show such text elsewhere: runs of tab,
// CR and space become one space, blank lines vanish, the ends are trimmed.
QString normalizeLearningArticlePlainText(const QString& text);
