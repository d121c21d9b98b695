#pragma once
// Text helpers shared by every subsystem. QString is UTF-16; what a user sees as a length
// counts code points, and bytes that leave the process are UTF-8 with lone surrogates
// written as U+FFFD (QString::toUtf8 would write "?").
#include <QByteArray>
#include <QString>

namespace TextExt {

QByteArray toUtf8(const QString& text);
// Number of Unicode code points (a lone surrogate counts as one).
qsizetype codePointLength(const QString& text);
// Number of user-perceived characters (grapheme clusters).
qsizetype graphemeLength(const QString& text);

}  // namespace TextExt
