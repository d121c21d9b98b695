/*
 * Cuts a long text into console-sized lines framed by a start and an end marker. `init` stores the
 * switch, the piece length and both markers in one mutex-guarded state; `lines` sanitises and
 * cuts, and `d` prints the result line by line through LogUtil. Until `init` turns it on, `d`
 * prints nothing.
 */
#include "utils/log/long_log_util.h"

#include "utils/log/log_sanitizer.h"
#include "utils/log_util.h"

#include <QMutex>

namespace {

struct LongLogState {
    QMutex mutex;
    bool enabled = false;
    int pieceLength = 800;
    QString startLine;
    QString endLine;
};

LongLogState& longLogState() {
    static LongLogState s;
    return s;
}

}  // namespace

void LongLogUtil::init(bool enabled, const QString& tag, int pieceLength) {
    const QString start = QStringLiteral("=========") + tag + QStringLiteral("=========");
    // CJK ideographs are twice as wide in a console: the end line matches the start's width.
    qsizetype width = start.size();
    for (QChar c : start) {
        // A tag of two ideographs gives 20 units and a width of 22.
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FA5) {
            ++width;
        }
    }
    LongLogState& s = longLogState();
    QMutexLocker lock(&s.mutex);
    s.enabled = enabled;
    // At least 1: with 0 the loop in `lines` would neither advance nor end.
    s.pieceLength = qMax(1, pieceLength);
    s.startLine = start;
    s.endLine = QString(width, QLatin1Char('='));
}

QString LongLogUtil::startLine() {
    QMutexLocker lock(&longLogState().mutex);
    return longLogState().startLine;
}

QString LongLogUtil::endLine() {
    QMutexLocker lock(&longLogState().mutex);
    return longLogState().endLine;
}

QStringList LongLogUtil::lines(const QString& input) {
    int piece;
    QStringList out;
    {
        QMutexLocker lock(&longLogState().mutex);
        piece = longLogState().pieceLength;
        out << longLogState().startLine << QString();
    }
    // Sanitised whole before the cut, so the rules still see what a cut would split.
    const QString text = LogSanitizer::sanitizeText(input);
    if (text.size() <= piece) {
        out << text;
    } else {
        // The first piece is one unit longer; a remainder shorter than a piece ends the text,
        // as an empty line when nothing remains.
        out << text.left(piece + 1);
        // With 800, a text of 1000 units gives 801 and 199; one of 801 gives 801 and an empty
        // line.
        qsizetype pos = piece + 1;
        while (true) {
            const qsizetype rest = text.size() - pos;
            if (rest < piece) {
                out << text.mid(pos);
                break;
            }
            out << text.mid(pos, piece);
            pos += piece;
        }
    }
    out << QString();
    QMutexLocker lock(&longLogState().mutex);
    out << longLogState().endLine;
    return out;
}

void LongLogUtil::d(const QString& text) {
    {
        // The lock must end before `lines` runs, which takes the same non-recursive mutex.
        QMutexLocker lock(&longLogState().mutex);
        if (!longLogState().enabled) {
            return;
        }
    }
    for (const QString& line : lines(text)) {
        LogUtil::consolePrint(line);
    }
}
