#pragma once
// The text side of the memo search: the searchable text of a stored Delta (one U+FFFC per
// embed, so its offsets are the editor's), exact case-sensitive occurrences, the snippet
// around a match, and the matching of one batch of candidate rows (run on a worker).
#include "extension/json_util.h"

#include <QList>
#include <QString>
#include <optional>
#include <vector>

struct MemoSearchResult {
    QString id;
    QString title;
    QString snippet;
    QString groupName;
    qint64 updatedAt = 0;
    int matchCount = 0;
    bool titleMatched = false;
};

struct MemoSearchTarget {
    QString noteId;
    QString keyword;
    bool titleMatched = false;
    int sessionGeneration = 0;
};

struct MemoTextMatch {
    int start = 0;
    int end = 0;
    bool operator==(const MemoTextMatch&) const = default;
};

struct MemoSearchMatchRequest {
    std::vector<Json> candidates;
    QString keyword;
};

QList<MemoTextMatch> memoTextMatches(const QString& text, const QString& keyword);
QString memoSearchSnippet(const QString& text, std::optional<MemoTextMatch> match);
std::optional<QString> memoSearchDocumentText(const QString& contentDelta);
QList<MemoSearchResult> matchMemoSearchCandidates(MemoSearchMatchRequest request);
