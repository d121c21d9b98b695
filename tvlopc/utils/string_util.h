#pragma once
// Text helpers shared by every page, above all the application's word count.
#include <QList>
#include <QString>
#include <utility>

class StringUtil {
public:
    // True when the text is given (not null) and not empty.
    static bool isNotEmpty(const QString& text) { return !text.isEmpty(); }
    // Unicode code points; a lone surrogate counts as one.
    static qsizetype getRuneLength(const QString& text);
    // (first n code points, the rest); never cuts a surrogate pair. n < 1 gives ("", text).
    static std::pair<QString, QString> splitStringAtRuneLength(const QString& text, qsizetype n);
    static QString limitStringLength(const QString& text, qsizetype n);

    // The word count: UTF-16 units other than LF, CR, space and U+3000 (so a character outside
    // the BMP counts 2, and tabs count).
    static qsizetype getTextContentCount(const QString& text);
    // The same over [start, end) in UTF-16 units; throws std::out_of_range unless
    // 0 <= start <= end <= length.
    static qsizetype getTextContentCountInRange(const QString& text, qsizetype start, qsizetype end);
    // Raw form for callers that hold UTF-16 data of their own.
    static qsizetype countContentUnits(const char16_t* data, qsizetype length);

    // Outside text shown whole is laid out in pieces of bounded cost, but one grapheme
    // cluster (a letter under thousands of marks, emoji joined by U+200D) is shaped as one:
    // a cluster longer than maxClusterUnits is cut to its first units (never inside a
    // surrogate pair), followed by "…" to show that it was. Text without such a cluster comes
    // back shared.
    static constexpr int maxClusterUnits = 32;
    // One cut: [shownFrom, shownTo) of the shortened text (the units kept and the "…") stands
    // for the cluster [textFrom, textTo) of the text.
    struct ClusterCut {
        qsizetype shownFrom, shownTo, textFrom, textTo;
    };
    static QString shortenedClusters(const QString& text, QList<ClusterCut>* cuts = nullptr);
    // What [from, to) of shortenedClusters(text, &cuts) stands for in the text: a cut cluster
    // it touches comes whole, so a copy gives back what was sent.
    static QString unshortened(const QString& text, const QList<ClusterCut>& cuts, qsizetype from, qsizetype to);
    // The start of the text that a view of a few lines can show: at most maxUnits units of
    // shortenedClusters, cut between clusters and ended by "…" when anything was left out.
    static QString shownStart(const QString& text, qsizetype maxUnits);
    // An outside name, title or label as a view measures and draws it: its shown start of
    // maxNameUnits (more than a line of a name shows), so a name of any length or shape costs
    // no more than a line to shape.
    static constexpr qsizetype maxNameUnits = 64;
    static QString boundedName(const QString& text) { return shownStart(text, maxNameUnits); }

    // 11 or more units: units 3 to 7 become "*****"; shorter texts unchanged.
    static QString concealMobile(const QString& text);
};
