#pragma once
// The text of a DOCX body part: one line per paragraph (text boxes and tables included),
// tabs and breaks kept. For book import a heading marker goes before every paragraph the
// document declares a heading, by outline level or by a heading paragraph style. Pure;
// XML errors are BookFormatException, and so is a part with a document type declaration or
// past the bounds below ("DOCX内容过大，无法导入").
#include <QSet>
#include <QString>
#include <optional>

class DocxTextUtil {
public:
    // Deeper element nesting than any word processor writes fails the part.
    static constexpr size_t maxDepth = 2048;
    // About four times the elements of a 20 MiB novel's body; bounds the time of a part.
    static constexpr qsizetype maxElements = 4'000'000;
    // The text one part may give, as much as the largest TXT import holds.
    static constexpr qsizetype maxTextCharacters = 20'971'520;

    static QString extractDocumentText(const QString& documentXml);
    static QString extractImportText(const QString& documentXml, const std::optional<QString>& stylesXml);

    static QString _extractText(const QString& documentXml, bool includeStructureMarkers,
                                const QSet<QString>& headingStyleIds = {});
    // A style id or name such as Heading 1, heading_2, 标题 1 or 标题一.
    static bool _looksLikeHeadingStyle(const std::optional<QString>& name);
    // A syntax error in the styles part gives the empty set; tags that do not nest throw.
    static QSet<QString> _findHeadingStyleIds(const std::optional<QString>& stylesXml);
};
