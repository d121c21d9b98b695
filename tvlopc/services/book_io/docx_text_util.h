#pragma once
// The text of a DOCX body part as the page shows it: one line per paragraph (text boxes and
// tables included), a run's tabs and line breaks kept; one branch of each AlternateContent,
// no ruby reading, hidden, deleted or moved-away text (hidden directly or by a character or
// paragraph style), and no table of contents; a paragraph whose mark was deleted runs on into
// the next one. A heading's list number (numbering part) goes before its title. For book
// import a heading marker carrying the heading's level goes before every paragraph the
// document declares a heading, by outline level or by a heading paragraph style (only the
// paragraph's own properties count, never a tracked change's record of older ones). Pure;
// XML errors are BookFormatException,
// and so is a part with a document type declaration; a part past the bounds below is
// BookTooLargeException ("DOCX内容过大，无法导入").
#include <QSet>
#include <QString>
#include <functional>
#include <optional>

class DocxTextUtil {
public:
    // Deeper element nesting than any word processor writes fails the part.
    static constexpr size_t maxDepth = 2048;
    // About three times the elements of a 20 MiB manuscript as word processors write a long-
    // edited one (a run per clause, each with its own fonts and language: 5.1 million);
    // bounds the time of a part.
    static constexpr qsizetype maxElements = 16'000'000;
    // A part packed with elements far denser than any word processor writes (an element every
    // few characters: markup and no text) is refused once this many are read, long before the
    // total bound; so is one with this many empty paragraphs.
    static constexpr qsizetype denseElementsChecked = 1'200'000;
    static constexpr qsizetype minCharactersPerElement = 8;
    static constexpr qsizetype maxEmptyParagraphs = 1'500'000;
    // The text one part may give, as much as the largest TXT import holds.
    static constexpr qsizetype maxTextCharacters = 20'971'520;

    // Puts the next piece of a part's text into its argument; false once the part has ended.
    // It may throw BookFormatException, which ends the extraction.
    using PartReader = std::function<bool(QString&)>;

    static QString extractDocumentText(const QString& documentXml);
    static QString extractImportText(const QString& documentXml, const std::optional<QString>& stylesXml);

    // The parts read piece by piece. Without markers a styles or numbering part that cannot
    // be read counts as absent.
    static QString extractText(const PartReader& document, const PartReader* styles,
                               bool includeStructureMarkers, const PartReader* numbering = nullptr);

    static QString _extractText(const QString& documentXml, bool includeStructureMarkers,
                                const QSet<QString>& headingStyleIds = {});
    // A style id or name such as Heading 1, heading_2, 标题 1 or 标题一.
    static bool _looksLikeHeadingStyle(const std::optional<QString>& name);
    // The level such a name gives (Heading 2, 标题二: 2); 0 for any other name.
    static int _headingStyleLevel(const std::optional<QString>& name);
    // A list number as word processors show it in a format of numbering.xml (decimal,
    // chineseCounting, upperRoman …); an unknown format is decimal.
    static QString _formatListNumber(int value, const QString& format);
    // A table of contents' style: toc 1, TOC Heading, Contents 2, 目录 1 and the like.
    static bool _looksLikeTocStyle(const std::optional<QString>& name);
    // A syntax error in the styles part gives the empty set; tags that do not nest throw.
    static QSet<QString> _findHeadingStyleIds(const std::optional<QString>& stylesXml);
};
