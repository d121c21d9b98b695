/*
 * Brings all line ends to LF so that one split finds every line, then strips, drops or indents the
 * lines one by one and joins the survivors.
 */
#include "services/book_io/chapter_content_formatter.h"

#include "services/book_io/book_io_text.h"

#include <QRegularExpression>
#include <QStringList>

QString ChapterContentFormatter::format(const QString& text, int blankLines, bool indent,
                                        bool collapseSpaces) {
    QString normalized = text;
    // Pairs go first: replacing lone CRs first would turn each CRLF into two line feeds and invent
    // blank lines.
    normalized.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (collapseSpaces) {
        static const QRegularExpression spaces(QStringLiteral(" {2,}"));
        normalized.replace(spaces, QStringLiteral(" "));
    }
    const QString prefix = QStringLiteral("\u3000\u3000");
    QStringList out;
    for (const QString& line : normalized.split(QLatin1Char('\n'))) {
        qsizetype start = 0;
        while (start < line.size() && BookIoText::isSpace(line[start])) {
            ++start;
        }
        if (start == line.size()) {
            // Blank: dropped, or kept as an empty line without indent.
            if (blankLines < 0) {
                out.append(QString());
            }
            continue;
        }
        // Trailing white space stays: only the start of a line is the indent's place.
        out.append(indent ? prefix + line.mid(start) : line.mid(start));
    }
    // Reached only when blank lines are dropped and no line had text: the result is then a bare
    // indent.
    if (out.isEmpty() && indent) {
        return prefix;
    }
    // blankLines 1 joins with two line feeds, which shows one empty line between paragraphs. A
    // negative value adds none, as the text's own blank lines are still in the list.
    const QString separator =
        blankLines < 0 ? QStringLiteral("\n") : QString(blankLines + 1, QLatin1Char('\n'));
    return out.join(separator);
}
