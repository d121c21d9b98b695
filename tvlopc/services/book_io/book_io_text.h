#pragma once
// Text rules shared by the import and export code: the white space that trimming removes,
// fresh record ids, and the archive refs of a book's items.
#include <QHash>
#include <QString>

class BookEntity;

namespace BookIoText {

// Removes U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000 and U+FEFF from both ends.
QString trim(const QString& text);
bool isBlank(const QString& text);
// One of the characters that trim removes.
bool isSpace(QChar c);

// A version-4 UUID as 32 lower-case hexadecimal digits.
QString newId();

// "c" + i for loose chapter i and "v" + i + "c" + j for chapter j of volume i.
QString looseChapterRef(qsizetype index);
QString volumeChapterRef(qsizetype volume, qsizetype index);
QString outlineRef(qsizetype index);

// Chapter id -> ref (loose and volume chapters), with outline items too when asked.
QHash<QString, QString> refsById(const BookEntity& book, bool withOutlines);
// The reverse: ref -> id.
QHash<QString, QString> idsByRef(const BookEntity& book, bool withOutlines);

} // namespace BookIoText
