#include "speech_sentence.h"

#include "speech_chars.h"

#include <algorithm>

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

namespace {

// The splitter from a piece start `from` (0 or a cut) onwards. onCut(c) runs after every cut,
// the position where the next piece begins; the run ends early, at that cut, when it returns
// true, and otherwise emits the last piece. Returns the cut it ended at, or -1 at the end.
template <typename OnCut>
qsizetype sentenceRun(QStringView text, bool offline, std::optional<qint64> resumeOffset, qsizetype from,
                      QList<SpeechSentence>& out, OnCut&& onCut) {
    const qsizetype hardLimit = offline ? 32 : 80;
    const qsizetype softLimit = offline ? 12 : 40;
    const qsizetype n = text.size();
    qsizetype s = from;
    for (qsizetype i = from; i < n; ++i) {
        if (resumeOffset && *resumeOffset == i && s < i) {
            sentenceEmit(text, s, i, out);
            s = i;
            if (onCut(s)) {
                return s;
            }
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
            if (onCut(s)) {
                return s;
            }
        } else if (c == u'\n' || hardDue ||
                   (sentenceIsSoftMark(c) && i - s >= softLimit - 1 && !wordJoint)) {
            sentenceEmit(text, s, i + 1, out);
            s = i + 1;
            if (onCut(s)) {
                return s;
            }
        }
    }
    sentenceEmit(text, s, n, out);
    return -1;
}

// Replaces items [first, last) of a list by `fresh` and moves the items after them by delta.
template <typename T, typename Shift>
void sentenceSplice(QList<T>& list, qsizetype first, qsizetype last, QList<T>&& fresh, Shift&& shift) {
    const qsizetype kept = std::min(last - first, fresh.size());
    for (qsizetype k = 0; k < kept; ++k) {
        list[first + k] = std::move(fresh[k]);
    }
    if (fresh.size() > kept) {
        list.insert(first + kept, fresh.size() - kept, fresh.last());
        for (qsizetype k = kept; k < fresh.size(); ++k) {
            list[first + k] = std::move(fresh[k]);
        }
    } else if (last - first > kept) {
        list.remove(first + kept, last - first - kept);
    }
    for (qsizetype k = first + fresh.size(); k < list.size(); ++k) {
        shift(list[k]);
    }
}

} // namespace

QList<SpeechSentence> SpeechSentence::split(QStringView text, bool offline,
                                            std::optional<qint64> resumeOffset) {
    QList<SpeechSentence> out;
    sentenceRun(text, offline, resumeOffset, 0, out, [](qsizetype) { return false; });
    return out;
}

SpeechSentence::Split SpeechSentence::splitWithCuts(QStringView text, bool offline,
                                                    std::optional<qint64> resumeOffset) {
    Split split;
    sentenceRun(text, offline, resumeOffset, 0, split.sentences, [&split](qsizetype c) {
        split.cuts.append(c);
        return false;
    });
    return split;
}

void SpeechSentence::resplit(QStringView text, bool offline, qint64 from, qint64 removed, qint64 inserted,
                             Split& split) {
    QList<SpeechSentence>& sentences = split.sentences;
    QList<qint64>& cuts = split.cuts;
    const qint64 delta = inserted - removed;
    const qint64 editEnd = from + inserted;
    // A cut stands as long as the text up to and including the code unit at it does (the
    // splitter looks one unit ahead), so the run restarts at the last cut before the edit.
    const qsizetype keptCuts = std::lower_bound(cuts.cbegin(), cuts.cend(), from) - cuts.cbegin();
    const qint64 restart = keptCuts == 0 ? 0 : cuts[keptCuts - 1];
    const auto startsBefore = [](const SpeechSentence& unit, qint64 at) { return unit.start() < at; };
    const qsizetype keptUnits =
        std::lower_bound(sentences.cbegin(), sentences.cend(), restart, startsBefore) - sentences.cbegin();
    // Past the edit (and past the unit before it, which the splitter reads back), a new cut that
    // the old text had at the same place moved by delta ends the run: from there both runs go
    // the same way over equal text.
    QList<SpeechSentence> fresh;
    QList<qint64> freshCuts;
    qsizetype oldCut = keptCuts;
    const qsizetype met = sentenceRun(text, offline, std::nullopt, restart, fresh, [&](qsizetype c) {
        freshCuts.append(c);
        if (c <= editEnd) {
            return false;
        }
        while (oldCut < cuts.size() && cuts[oldCut] < c - delta) {
            ++oldCut;
        }
        return oldCut < cuts.size() && cuts[oldCut] == c - delta;
    });
    qsizetype oldUnits = sentences.size();
    qsizetype oldCutsEnd = cuts.size();
    if (met >= 0) {
        oldUnits = std::lower_bound(sentences.cbegin() + keptUnits, sentences.cend(), met - delta, startsBefore) -
                   sentences.cbegin();
        oldCutsEnd = oldCut + 1;
    }
    sentenceSplice(sentences, keptUnits, oldUnits, std::move(fresh), [delta](SpeechSentence& unit) {
        unit._start += delta;
        unit._end += delta;
    });
    sentenceSplice(cuts, keptCuts, oldCutsEnd, std::move(freshCuts), [delta](qint64& c) { c += delta; });
}
