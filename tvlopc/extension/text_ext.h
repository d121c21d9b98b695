#pragma once
// Text helpers shared by every subsystem. QString is UTF-16; what a user sees as a length
// counts code points, and bytes that leave the process are UTF-8 with lone surrogates
// written as U+FFFD (QString::toUtf8 would write "?").
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

namespace TextExt {

QByteArray toUtf8(const QString& text);
// toUtf8(text), taking the bytes of the units that text shares with an earlier text at its start
// and at its end from earlierBytes, which must be toUtf8(earlier): a save while typing encodes
// only the edit.
QByteArray toUtf8Reusing(const QString& text, const QString& earlier, const QByteArray& earlierBytes);
// How many UTF-16 units a[0..n) and b[0..n) share at their start; at their end (aEnd and bEnd
// point one past the last unit, n bounds the count). Long texts with small edits: whole chunks
// are compared with memcmp before single units.
qsizetype commonPrefix(const char16_t* a, const char16_t* b, qsizetype n);
qsizetype commonSuffix(const char16_t* aEnd, const char16_t* bEnd, qsizetype n);
// Lower-case hexadecimal SHA-256 of the text as toUtf8 would write it.
QString sha256HexOfUtf8(QStringView text);
// Lower-case hexadecimal SHA-256 of bytes: of toUtf8's output it equals sha256HexOfUtf8.
QString sha256Hex(QByteArrayView bytes);
// Number of Unicode code points (a lone surrogate counts as one).
qsizetype codePointLength(const QString& text);
// Number of user-perceived characters (grapheme clusters).
qsizetype graphemeLength(const QString& text);

// The end offset of every user-perceived character, in order. Two regional indicators make
// one flag wherever they stand (Qt 6.4 splits a flag that follows an emoji).
QList<qsizetype> graphemeEnds(QStringView text);

// What a length limit counts.
enum class LengthUnit { utf16, codePoint, grapheme };
qsizetype lengthIn(const QString& text, LengthUnit unit);
// The longest start of the text whose length is at most limit, ending on a whole user-perceived
// character: a cut never leaves half a surrogate pair or half a joined emoji or flag.
QString leftWhole(const QString& text, qsizetype limit, LengthUnit unit);

}  // namespace TextExt
