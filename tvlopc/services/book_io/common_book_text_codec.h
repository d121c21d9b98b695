#pragma once
// The plain-text form of a book: a 《title》 header, an author line, then chapters under
// title lines. Writing is exact; reading takes any text and finds the chapter headings by
// title patterns and plausibility rules, or at the heading markers of DOCX text.
#include "services/book_io/book_export_scope.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class BookEntity;

namespace CommonBookText {
// Written by the DOCX extraction at the start of a heading paragraph's line.
inline const QString headingMarker = QStringLiteral(u"\uE000TVLO-HEADING\uE001");
} // namespace CommonBookText

class CommonBookTextCodec {
public:
    static QString encode(const BookEntity& book, BookExportScope scope);
    static bool hasContent(const BookEntity& book, BookExportScope scope);
    // A new book of loose chapters only, with fresh ids. Never fails.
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
    };
    struct _BookHeader {
        std::optional<QString> title;
        std::optional<QString> author;
        qsizetype bodyStartLine = 0;
    };

    // Lines with CR LF and CR turned into LF, split at LF.
    static QStringList _splitLines(const QString& text);
    static QString _removeExplicitHeadingMarker(const QString& line);
    static _BookHeader _parseHeader(const QStringList& lines);
    static QHash<qsizetype, QString> _selectHeadings(const QStringList& rawLines,
                                                     const QStringList& cleanLines);
    static std::optional<_HeadingCandidate> _toHeadingCandidate(qsizetype index, const QString& rawLine,
                                                                const QString& cleanLine);
    static bool _structuralCandidatesAreDominant(const QList<_HeadingCandidate>& structural,
                                                 const QList<_HeadingCandidate>& numbered,
                                                 const QStringList& cleanLines);
    static bool _numberedCandidatesArePlausible(const QList<_HeadingCandidate>& numbered,
                                                const QStringList& cleanLines);
    static bool _isNearDocumentStart(qsizetype lineIndex, const QStringList& cleanLines);
    static std::optional<qint64> _parseLeadingArabicNumber(const QString& title);
    static QString _joinWithoutTrailingEmptyLines(const QStringList& lines);
};
