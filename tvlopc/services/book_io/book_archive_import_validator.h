#pragma once
// Refuses archive import data that the application could not keep: lengths, ranges and
// every ref inside the book. Throws BookFormatException naming the first broken rule;
// changes nothing.
#include "extension/json_util.h"

#include <QSet>
#include <QString>

struct BookImportData;
struct BookArchiveCharacterData;
struct BookArchiveForeshadowData;
struct BookArchiveMindMapData;
class ChapterEntity;

class BookArchiveImportValidator {
public:
    static void validate(const BookImportData& data);

    static void _validateText(const QString& text, const QString& label, qsizetype maxLength,
                              bool allowEmpty = true);
    static void _validateSort(qint64 value, const QString& label);
    static void _validateChapter(const ChapterEntity& chapter, bool isOutline);
    static void _validateQuickInput(const QString& quickInput);
    static void _validateCharacters(const BookArchiveCharacterData& data, qsizetype outlineCount);
    static void _validateForeshadows(const BookArchiveForeshadowData& data, const QSet<QString>& chapterRefs);
    static void _validateForeshadowAnchor(const QString& label, const QString& chapterRef, qint64 offsetHint,
                                          const QString& prefix, const QString& suffix, const QString& text,
                                          const QSet<QString>& chapterRefs);
    static void _validateMindMaps(const BookArchiveMindMapData& data, const QSet<QString>& chapterRefs,
                                  const QSet<QString>& outlineRefs);
    // Walks the tree from the root at depth 1 in document order.
    static void _validateMindMapNode(const Json& root, const QSet<QString>& chapterRefs,
                                     const QSet<QString>& outlineRefs);
};
