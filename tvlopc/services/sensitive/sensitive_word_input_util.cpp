/*
 * Cleans words and sorts typed or imported input into new, duplicate and invalid items. Both
 * normalizeWordList and parse go through trimWord before they measure or compare, so words that
 * differ only in outer white space are the same word. The former drops bad entries silently, the
 * latter counts them.
 */
#include "services/sensitive/sensitive_word_input_util.h"

#include <QRegularExpression>
#include <QSet>

namespace {
bool swiIsTrimmed(QChar c) {
    // QChar::isSpace is the White_Space property (Zs, Zl, Zp, TAB to CR, NEL).
    return c.isSpace() || c.unicode() == 0xFEFF;
}
}  // namespace

QString SensitiveWordInputUtil::trimWord(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && swiIsTrimmed(text.at(begin))) {
        ++begin;
    }
    // The bound on begin keeps text made only of white space from being passed twice; it ends as
    // an empty string.
    while (end > begin && swiIsTrimmed(text.at(end - 1))) {
        --end;
    }
    return begin == 0 && end == text.size() ? text : text.mid(begin, end - begin);
}

QStringList SensitiveWordInputUtil::normalizeWordList(const QStringList& words) {
    QStringList out;
    out.reserve(words.size());
    QSet<QString> seen;
    seen.reserve(words.size());
    for (const QString& raw : words) {
        const QString word = trimWord(raw);
        // The length is checked after trimming, so outer spaces do not count towards the limit.
        if (word.isEmpty() || word.size() > maxWordLength) {
            continue;
        }
        if (seen.contains(word)) {
            continue;
        }
        seen.insert(word);
        out.append(word);
    }
    return out;
}

SensitiveWordInputResult SensitiveWordInputUtil::parse(const QString& input, const QStringList& existing) {
    SensitiveWordInputResult result;
    // Blank input reports zero counts; without this exit its empty lines would be counted as
    // invalid.
    if (trimWord(input).isEmpty()) {
        return result;
    }
    QSet<QString> existingWords;
    for (const QString& w : existing) {
        const QString t = trimWord(w);
        if (!t.isEmpty()) {
            existingWords.insert(t);
        }
    }
    // A lone CR does not end a typed line.
    static const QRegularExpression lineSplit(QStringLiteral("\\r?\\n"));
    // A run of separators splits once, so "a,,b" gives two items. A separator at the end of a line
    // still leaves an empty item, and "a," counts one invalid.
    static const QRegularExpression itemSplit(QStringLiteral("[,\uFF0C\u3001;\uFF1B\\t]+"));
    QSet<QString> seen;
    for (const QString& rawLine : input.split(lineSplit)) {
        const QString line = trimWord(rawLine);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || line.startsWith(QLatin1String("//"))) {
            ++result.invalidCount;
            continue;
        }
        for (const QString& item : line.split(itemSplit)) {
            const QString word = trimWord(item);
            if (word.isEmpty() || word.size() > maxWordLength) {
                ++result.invalidCount;
            } else if (seen.contains(word)) {
                ++result.duplicateCount;
            } else {
                // Recorded before the look at existing words, so a repeat of either kind is caught
                // above. With "b" existing, "a,b;a" yields the word "a" and two duplicates.
                seen.insert(word);
                if (existingWords.contains(word)) {
                    ++result.duplicateCount;
                } else {
                    result.words.append(word);
                }
            }
        }
    }
    return result;
}
