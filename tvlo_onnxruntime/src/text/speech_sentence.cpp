#include "speech_sentence.h"

#include "speech_chars.h"

namespace {

using speech_chars::isAsciiDigit;
using speech_chars::isWhiteSpace;

bool sentenceIsTerminal(char16_t c) {
    switch (c) {
    case u'。': case u'！': case u'？': case u'!': case u'?': case u'；': case u';': case u'…':
        return true;
    default:
        return false;
    }
}

bool sentenceIsCloser(char16_t c) {
    switch (c) {
    case 0x201D: case 0x2019: case 0x300D: case 0x300F: case 0xFF09: case 0x300B:
    case 0x3011: case 0x3015: case 0x3009: case 0x3017: case 0x3019: case 0x301B:
    case u')': case u']': case u'}': case u'"': case u'\'':
        return true;
    default:
        return false;
    }
}

bool sentenceIsSoftMark(char16_t c) {
    return c == u'，' || c == u',' || c == u'：' || c == u':';
}

bool sentenceIsWordUnit(char16_t c) {
    if (speech_chars::isAsciiLetter(c) || isAsciiDigit(c) || (c >= 0xFF10 && c <= 0xFF19)) {
        return true;
    }
    switch (c) {
    case u'.': case u'_': case u':': case u'/': case u'%': case u'+': case u'-': case u'\'':
    case 0x2019:
        return true;
    default:
        return false;
    }
}

void sentenceEmit(QStringView text, qsizetype a, qsizetype b, QList<SpeechSentence>& out) {
    while (a < b && isWhiteSpace(text[a].unicode())) {
        ++a;
    }
    while (a < b && isWhiteSpace(text[b - 1].unicode())) {
        --b;
    }
    if (a < b) {
        const QStringView piece = text.sliced(a, b - a);
        if (SpeechSentence::hasReadableText(piece)) {
            out.append(SpeechSentence(a, b, piece.toString()));
        }
    }
}

} // namespace

bool SpeechSentence::hasReadableText(QStringView text) {
    for (qsizetype i = 0; i < text.size();) {
        int length = 1;
        if (speech_chars::isReadableCodePoint(speech_chars::codePointAt(text, i, &length))) {
            return true;
        }
        i += length;
    }
    return false;
}

QList<SpeechSentence> SpeechSentence::split(QStringView text, bool offline,
                                            std::optional<qint64> resumeOffset) {
    const qsizetype hardLimit = offline ? 32 : 80;
    const qsizetype softLimit = offline ? 12 : 40;
    const qsizetype n = text.size();
    QList<SpeechSentence> out;
    qsizetype s = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (resumeOffset && *resumeOffset == i && s < i) {
            sentenceEmit(text, s, i, out);
            s = i;
        }
        const char16_t c = text[i].unicode();
        bool terminal = sentenceIsTerminal(c);
        if (c == u'.') {
            const bool decimalPoint = i > 0 && i < n - 1 && isAsciiDigit(text[i - 1].unicode()) &&
                                      isAsciiDigit(text[i + 1].unicode());
            terminal = !decimalPoint;
        }
        const bool wordJoint = offline && i + 1 < n && sentenceIsWordUnit(c) &&
                               sentenceIsWordUnit(text[i + 1].unicode());
        const bool hardDue = i - s >= hardLimit - 1 && !QChar::isHighSurrogate(c) && !wordJoint;
        if (terminal) {
            while (i + 1 < n) {
                const char16_t next = text[i + 1].unicode();
                if (!sentenceIsCloser(next) && !sentenceIsTerminal(next) && next != u'.') {
                    break;
                }
                ++i;
            }
            sentenceEmit(text, s, i + 1, out);
            s = i + 1;
        } else if (c == u'\n' || hardDue ||
                   (sentenceIsSoftMark(c) && i - s >= softLimit - 1 && !wordJoint)) {
            sentenceEmit(text, s, i + 1, out);
            s = i + 1;
        }
    }
    sentenceEmit(text, s, n, out);
    return out;
}
