#pragma once
// Character-level diff of two texts: Myers' algorithm with middle-snake bisection and a
// deadline, after the common prefix and suffix are trimmed, followed by a semantic clean-up
// that folds short equalities into the edits around them. Long texts are compared line by
// line first and the replaced lines character by character. Works on code points, so a
// surrogate pair is never split between two runs. Pure and thread-safe: views run it on a
// worker over copies.
#include <QList>
#include <QString>
#include <chrono>

enum class TextDiffOp { equal, insert, remove };

struct TextDiffRun {
    TextDiffOp op = TextDiffOp::equal;
    QString text;
    bool operator==(const TextDiffRun&) const = default;
};

class TextDiffUtil {
public:
    static constexpr int defaultDeadlineMs = 1000;

    // Runs turning oldText into newText. Past the deadline the part still being compared
    // becomes one deletion and one insertion; the result stays a valid edit script.
    static QList<TextDiffRun> diff(const QString& oldText, const QString& newText,
                                   std::chrono::milliseconds deadline = std::chrono::milliseconds(defaultDeadlineMs));
    // Without the clean-up: the shortest edit script the search found.
    static QList<TextDiffRun> rawDiff(const QString& oldText, const QString& newText,
                                      std::chrono::milliseconds deadline = std::chrono::milliseconds(defaultDeadlineMs));
    // Equalities no longer than the edits on both sides of them become part of those edits.
    static void cleanupSemantic(QList<TextDiffRun>& runs);

    // The old text (equal and removed runs) and the new text (equal and inserted runs).
    static QString oldTextOf(const QList<TextDiffRun>& runs);
    static QString newTextOf(const QList<TextDiffRun>& runs);
};
