#pragma once
// The plain-text form of a book: a 《title》 header, an author line, then chapters under
// title lines. Writing is exact; reading takes any text and finds the chapter headings by
// title patterns and plausibility rules, or at the heading markers of DOCX text.
#include "services/book_io/book_export_scope.h"

#include <QByteArray>
#include <algorithm>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

class BookEntity;
class BookIoProgress;

namespace CommonBookText {
// Written by the DOCX extraction at the start of a heading paragraph's line: this one for a
// top-level heading, one naming its level ("\uE000TVLO-HEADING-2\uE001") for a lower one.
inline const QString headingMarker = QStringLiteral(u"\uE000TVLO-HEADING\uE001");
inline QString headingMarkerOf(int level) {
    return level <= 1 ? headingMarker
                      : QStringLiteral(u"\uE000TVLO-HEADING-") + QString::number(std::min(level, 9)) + QChar(0xE001);
}
} // namespace CommonBookText

class CommonBookTextCodec {
public:
    // The progress, when given, rises from progressFrom to progressTo chapter by chapter.
    // titleStarts, when given, gets where each outline item's and chapter's title line starts;
    // volumes, which of those title lines are a volume's chapters.
    static QString encode(const BookEntity& book, BookExportScope scope, BookIoProgress* progress = nullptr,
                          int progressFrom = 0, int progressTo = 100,
                          QList<qsizetype>* titleStarts = nullptr,
                          QList<BookTextVolumeSpan>* volumes = nullptr);
    static bool hasContent(const BookEntity& book, BookExportScope scope);
    // A new book with fresh ids. Where marked headings of two levels nest (an upper one
    // directly followed by lower ones), the upper ones become volumes holding the lower ones;
    // in a text with the book header the layout's "title | volume" lines come back as volumes
    // and plain titles; every other chapter is loose. More chapters than an import takes are
    // refused (BookTooLargeException) before any is built; nothing else fails.
    static BookEntity decode(const QString& text);
    // Whether the text starts with a title header giving a non-empty title.
    static bool hasBookHeader(const QString& text);

    enum class _HeadingKind { explicitHeading, structural, supplementary, numbered };
    struct _HeadingCandidate {
        qsizetype lineIndex = 0;
        QString title;
        _HeadingKind kind = _HeadingKind::numbered;
        int score = 0;
        std::optional<qint64> number;
        int level = 0; // a marked heading's level, from 1
    };
    struct _BookHeader {
        std::optional<QString> title;
        std::optional<QString> author;
        // The title stands in 《》, as the text export writes it (not "书名：").
        bool bracketedTitle = false;
        qsizetype bodyStartLine = 0;
        qsizetype bodyStartOffset = 0; // where that line starts in the text
    };
    // What the choice of headings needs of a body's candidates, gathered in one pass: the
    // class of every line (one byte each) and counts, first places and the run of numbers.
    struct _HeadingPlan {
        enum Class : char {
            none,
            explicitHeading,
            strongStructural,
            weakStructural,
            supplementary,
            numbered
        };
        static constexpr int classCount = 6;
        QByteArray lineClasses;
        qsizetype count[classCount] = {};
        qsizetype first[classCount] = {};
        // Non-blank lines before the first structural and the first numbered candidate.
        qsizetype nonBlankBeforeStructural = 0;
        qsizetype nonBlankBeforeNumbered = 0;
        qsizetype firstNonEmptyLine = -1;
        qsizetype numbers = 0;
        qsizetype rises = 0;
        qsizetype falls = 0;
        std::optional<qint64> lastNumber;

        // Whether lines of the class become chapter headings.
        bool chooses(Class c) const;
        bool structuralDominant() const;
        bool numberedPlausible() const;
        // The chapters the body becomes: its headings, and one for the text before them.
        qsizetype chapterCount() const;
    };

    // Line ends as LF; the text itself when it has no CR.
    static QString _unifyLineEnds(const QString& text);
    static QString _removeExplicitHeadingMarker(const QString& line);
    // The marker's length and level when the line, trimmed at its start, begins with one.
    struct _Marker {
        qsizetype at = -1;
        qsizetype length = 0;
        int level = 1;
    };
    static _Marker _findExplicitHeadingMarker(QStringView line);
    // The text's line ends are LF only.
    static _BookHeader _parseHeader(QStringView text);
    static _HeadingPlan _planHeadings(QStringView body);
    static std::optional<_HeadingCandidate> _toHeadingCandidate(qsizetype index, const QString& rawLine,
                                                                const QString& cleanLine);
    static std::optional<qint64> _parseLeadingArabicNumber(const QString& title);
};
