/*
 * Rewrites numbers and punctuation in a fixed series of passes over the whole text. Specific forms
 * such as dates and clock times go first and turn their digits into Chinese characters, which
 * hides them from the general number pass near the end. Changing the order changes the readings.
 * The passes share one replace helper and two ways of reading digits: one by one, or as a
 * quantity.
 */
#include "speech_normalizer.h"

#include "speech_chars.h"

#include <QRegularExpression>
#include <functional>

namespace {

constexpr char16_t normalizerDigitNames[] = u"零一二三四五六七八九";

// Replaces every match by what the function computes from it.
QString normalizerReplaceEach(const QString& text, const QRegularExpression& pattern,
                              const std::function<QString(const QRegularExpressionMatch&)>& with) {
    // Matches come in ascending order without overlap; the text between them is copied as it
    // stands. Patterns look at the original text, so a lookbehind never sees a replacement made in
    // the same pass.
    QString out;
    qsizetype last = 0;
    QRegularExpressionMatchIterator it = pattern.globalMatch(text);
    if (!it.hasNext()) {
        return text;
    }
    out.reserve(text.size() + 16);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.append(QStringView(text).sliced(last, m.capturedStart() - last));
        out.append(with(m));
        last = m.capturedEnd();
    }
    out.append(QStringView(text).sliced(last));
    return out;
}

// Reads 0 to 9999, the range in which d stays a valid index; 0 gives an empty string. A run of
// inner zeros is read once: 1005 becomes 一千零五.
QString normalizerGroup(qint64 value) {
    static constexpr qint64 units[] = {1000, 100, 10, 1};
    static constexpr char16_t names[] = {u'千', u'百', u'十', 0};
    QString out;
    bool zero = false;
    for (int k = 0; k < 4; ++k) {
        const qint64 d = value / units[k];
        value %= units[k];
        if (d != 0) {
            if (zero) {
                out.append(u'零');
            }
            out.append(QChar(normalizerDigitNames[d]));
            if (names[k] != 0) {
                out.append(QChar(names[k]));
            }
            zero = false;
        } else if (!out.isEmpty() && value > 0) {
            // Noted only when a digit has been written and something is left below, so 1050 is
            // 一千零五十 with no 零 at its end.
            zero = true;
        }
    }
    return out;
}

// Month and day: parsed, so leading zeros are not read.
QString normalizerDatePart(QStringView digits) {
    // "08" is read 八, while "00" becomes "0" and is read 零.
    return SpeechNormalizer::integer(QString::number(digits.toInt()));
}

} // namespace

QString SpeechNormalizer::digitReading(QStringView digits) {
    QString out;
    out.reserve(digits.size());
    for (const QChar c : digits) {
        out.append(speech_chars::isAsciiDigit(c.unicode())
                       ? QChar(normalizerDigitNames[c.unicode() - u'0'])
                       : c);
    }
    return out;
}

QString SpeechNormalizer::integer(QStringView digits) {
    // Twelve digits at most keep the count of 亿 within 9999, as normalizerGroup requires.
    if (digits.isEmpty() || digits.size() > 12 || digits.front() == u'0') {
        return digitReading(digits);
    }
    qint64 v = 0;
    for (const QChar c : digits) {
        v = v * 10 + (c.unicode() - u'0');
    }
    static constexpr qint64 units[] = {100000000, 10000, 1};
    static constexpr char16_t names[] = {u'亿', u'万', 0};
    QString out;
    bool skipped = false;
    for (int k = 0; k < 3; ++k) {
        const qint64 q = v / units[k];
        v %= units[k];
        if (q != 0) {
            // A 零 is due when this group has no thousands digit or a whole group was empty: 10500
            // is 一万零五百 and 100005000 is 一亿零五千.
            if (!out.isEmpty() && (q < 1000 || skipped)) {
                out.append(u'零');
            }
            out.append(normalizerGroup(q));
            if (names[k] != 0) {
                out.append(QChar(names[k]));
            }
            skipped = false;
        } else if (!out.isEmpty()) {
            skipped = true;
        }
    }
    // Only a leading 一十 is shortened: 12 is 十二 and 120000 is 十二万, but 110 stays 一百一十.
    if (out.startsWith(u"一十")) {
        out.remove(0, 1);
    }
    return out;
}

QString SpeechNormalizer::normalize(QStringView input) {
    // [0-9], not \d: the patterns read ASCII digits only, whatever the pattern options.
    static const QRegularExpression datePattern(
        QStringLiteral("(?<![0-9])([0-9]{4})[-/]([0-9]{1,2})[-/]([0-9]{1,2})(?![0-9])"));
    static const QRegularExpression yearPattern(QStringLiteral("([0-9]{4})年"));
    static const QRegularExpression clockPattern(
        QStringLiteral("(?<![0-9])([0-9]{1,2}):([0-9]{2})(?![0-9])"));
    static const QRegularExpression mobilePattern(QStringLiteral("(?<![0-9])1[0-9]{10}(?![0-9])"));
    static const QRegularExpression percentPattern(QStringLiteral("(-?[0-9]+(?:\\.[0-9]+)?)%"));
    // A hyphen after a digit or a letter joins a range or a code (3-5, 010-8888, a-b): only
    // elsewhere is it a minus.
    static const QRegularExpression negativePattern(
        QStringLiteral("(?<![0-9A-Za-z])-([0-9]+(?:\\.[0-9]+)?)"));
    static const QRegularExpression numberPattern(QStringLiteral("([0-9]+)(?:\\.([0-9]+))?"));

    QString text = input.toString();
    text.replace(u'〇', u'零');
    // Full-width digits are folded first, since the patterns below match ASCII digits alone.
    for (QChar& c : text) {
        if (c.unicode() >= 0xFF10 && c.unicode() <= 0xFF19) {
            c = QChar(u'0' + (c.unicode() - 0xFF10));
        }
    }
    // "2024-03-05" becomes 二零二四年三月五日. Run later, its parts would be read as separate numbers.
    text = normalizerReplaceEach(text, datePattern, [](const QRegularExpressionMatch& m) {
        return digitReading(m.capturedView(1)) + u'年' + normalizerDatePart(m.capturedView(2)) +
               u'月' + normalizerDatePart(m.capturedView(3)) + u'日';
    });
    // Reads a year digit by digit; the number pass would make 2024 into 二千零二十四.
    text = normalizerReplaceEach(text, yearPattern, [](const QRegularExpressionMatch& m) {
        return digitReading(m.capturedView(1)) + u'年';
    });
    // "10:00" gives 十点整. The leading zero of "8:05" makes integer read the minutes singly, giving
    // 八点零五分.
    text = normalizerReplaceEach(text, clockPattern, [](const QRegularExpressionMatch& m) {
        const QStringView minutes = m.capturedView(2);
        return integer(m.capturedView(1)) + u'点' +
               (minutes == u"00" ? QStringLiteral("整") : integer(minutes) + u'分');
    });
    // Eleven digits would still fit integer and be read as an amount in 亿.
    text = normalizerReplaceEach(text, mobilePattern, [](const QRegularExpressionMatch& m) {
        return digitReading(m.capturedView(0));
    });
    // Moves the percent wording in front and leaves the number to later passes. It precedes the
    // minus pass so that "-5%" ends as 百分之负五, not 负百分之五.
    text = normalizerReplaceEach(text, percentPattern, [](const QRegularExpressionMatch& m) {
        return QStringLiteral("百分之") + m.captured(1);
    });
    text = normalizerReplaceEach(text, negativePattern, [](const QRegularExpressionMatch& m) {
        return QStringLiteral("负") + m.captured(1);
    });
    // Fraction digits are read singly: 3.14 is 三点一四. A full stop with no digit after it is not
    // part of the match and stays punctuation.
    text = normalizerReplaceEach(text, numberPattern, [](const QRegularExpressionMatch& m) {
        QString out = integer(m.capturedView(1));
        if (m.hasCaptured(2)) {
            out += u'点' + digitReading(m.capturedView(2));
        }
        return out;
    });
    // Comes last because 。 and … turn into ".": done earlier, "3。5" would be read as the decimal
    // 3.5. No replacement is itself a key, so the order of the pairs does not matter.
    static const std::pair<char16_t, char16_t> punctuation[] = {
        {u'，', u','}, {u'。', u'.'}, {u'！', u'!'}, {u'？', u'?'}, {u'；', u';'},
        {u'：', u':'}, {u'、', u','}, {u'…', u'.'}, {0x2014, u','}, {u'“', u' '},
        {u'”', u' '}, {u'‘', u' '}, {u'’', u' '}, {u'（', u' '}, {u'）', u' '},
        {u'《', u' '}, {u'》', u' '}, {u'【', u' '}, {u'】', u' '}, {u'「', u' '},
        {u'」', u' '}};
    for (const auto& [key, value] : punctuation) {
        text.replace(QChar(key), QChar(value));
    }
    return text;
}
