#pragma once
// The article body as a Delta for the read-only article view, and the rules that view uses
// for its embeds: which picture embeds are cut-out items, and their copied text.
#include "extension/json_util.h"
#include "platform/html_delta/html_to_delta.h"
#include "services/learning/learning_article_native_document.h"

#include <optional>

// Every paragraph ends with its own plain newline, also one the converter left without.
class LearningArticleHtmlToOperations : public HtmlToDeltaOperations {
public:
    Json paragraphToOp(const HtmlNode& paragraph, Json standardOps) const override;
};

// The prepared HTML as a Delta (forms skipped); the converter's exceptions pass through.
Json convertLearningArticleHtmlToDelta(const QString& preparedHtml);
// The same from the prepared document's own fragment, without parsing its HTML again.
Json convertLearningArticleDocumentToDelta(const LearningArticleNativeDocument& prepared);

// The Delta as the view lays it out: every grapheme cluster too long to shape shortened
// (StringUtil::shortenedClusters), its run keeping the whole cluster under
// RichTextDocument::wholeTextKey, and every line too long to lay out at once broken into lines
// of bounded cost (learningArticleLineEnd), each break a line end with the line's attributes
// and RichTextDocument::layoutBreakKey.
Json learningBreakLongLines(Json ops);

// Whether the document ends in two newlines with nothing but newlines between them
// (empty text inserts passed over; an embed ends the scan).
bool learningHasDuplicateTerminalNewline(const Json& ops);
// The Delta with the last of two terminal newlines removed; unchanged without them.
Json learningRemoveRedundantTerminalNewline(const Json& ops);

struct LearningArticleEmbeds {
    // The item a picture embed's value names ("tvlo-learning-embed://n", n in range); none
    // for a real picture.
    static std::optional<LearningArticleEmbedData> embedFromValue(const Json& value,
                                                                 const QList<LearningArticleEmbedData>& embeds);
    // The copied text of a picture embed: "[title]" for an item, "[图片]" for a picture.
    static QString toPlainText(const Json& value, const QList<LearningArticleEmbedData>& embeds);
};
