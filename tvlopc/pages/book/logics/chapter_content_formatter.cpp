/*
 * Works in one direction over the whole chapter: line ends are unified first so that the split
 * sees one kind of break, then each line is trimmed, dropped or kept, and the rest is joined with
 * a separator sized by emptyRows.
 */
#include "pages/book/logics/chapter_content_formatter.h"

#include <QRegularExpression>
#include <QStringList>

namespace {
bool isBlankChar(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QChar(0x3000) || c == QChar(0x00A0);
}

QString trimBlank(const QString& line) {
    qsizetype b = 0;
    qsizetype e = line.size();
    while (b < e && isBlankChar(line[b])) {
        ++b;
    }
    while (e > b && isBlankChar(line[e - 1])) {
        --e;
    }
    return line.mid(b, e - b);
}
}  // namespace

QString ChapterContentFormatter::format(const QString& text, int emptyRows, bool indent, bool removeSpaces) {
    QString normalized = text;
    // Pairs go before lone CRs; the other way round, one CRLF would become two line feeds and add
    // a blank line.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (removeSpaces) {
        static const QRegularExpression spaces(QStringLiteral(" {2,}"));
        normalized.replace(spaces, QStringLiteral(" "));
    }
    const QStringList lines = normalized.split(QLatin1Char('\n'));
    const QString prefix = indent ? QStringLiteral("\u3000\u3000") : QString();
    QStringList out;
    for (const QString& line : lines) {
        const QString body = trimBlank(line);
        if (body.isEmpty()) {
            if (emptyRows < 0) {
                out.append(line);
            }
            continue;
        }
        // With indent on, the trimmed body is used even for emptyRows < 0, so old leading blanks
        // are replaced, not added to.
        out.append(emptyRows < 0 && !indent ? line : prefix + body);
    }
    const QString separator = emptyRows < 0 ? QStringLiteral("\n") : QString(emptyRows + 1, QLatin1Char('\n'));
    return out.join(separator);
}
