/*
 * Derives the title that follows a given one by adding one to the number in it. A chapter list is
 * first reduced to one title, which then takes one of two routes: text framed by 第 and 章 is read
 * as an ASCII or Chinese number and framed again, while other titles are tried for leading ASCII
 * digits. Words after the number are dropped, and a title that yields no number ends in the fixed
 * placeholder.
 */
#include "pages/book/utils/next_chapter_title_util.h"

#include "utils/chinese_number.h"

#include <QRegularExpression>
#include <limits>

namespace {

const QString kUnnamed = QStringLiteral("未命名章节");

// n + 1 for a run of ASCII digits of any length, without leading zeros.
QString incrementDigits(QString digits) {
    // Carries from the right: trailing nines become zeros and the digit before them goes up, so
    // 199 gives 200. If k runs past the front, as for 999, a 1 is put before the zeros.
    qsizetype k = digits.size() - 1;
    while (k >= 0 && digits.at(k) == u'9') digits[k--] = u'0';
    if (k < 0) digits.prepend(u'1');
    else digits[k] = QChar(digits.at(k).unicode() + 1);
    while (digits.size() > 1 && digits.at(0) == u'0') digits.remove(0, 1);
    return digits;
}

}  // namespace

QString NextChapterTitleUtil::parseNextChapterTitle(const QList<ChapterEntity>& chapters) {
    if (chapters.isEmpty()) return QStringLiteral("第1章");
    QString title;
    // If no chapter has a sort above 0, the title stays empty and fromTitle answers with the
    // placeholder.
    for (auto it = chapters.crbegin(); it != chapters.crend(); ++it) {
        if (it->sort > 0) {
            title = it->title.slot().value_or(QString());
            break;
        }
    }
    return fromTitle(title);
}

QString NextChapterTitleUtil::fromTitle(const QString& title) {
    // "." of the pattern stops at line breaks, as in the editor's own title rules.
    static const QRegularExpression chapterPattern(
        QStringLiteral("第[^\\n\\r\\x{2028}\\x{2029}]{1,10}章"));
    if (chapterPattern.match(title).hasMatch()) {
        const qsizetype a = title.indexOf(u'第');
        const qsizetype b = title.indexOf(u'章');
        // The pattern can match a later pair than these first marks: in 章第3章, a is 1 and b is 0.
        if (a < 0 || b < 0 || a + 1 >= b) return kUnnamed;
        const QString between = title.mid(a + 1, b - a - 1);
        static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
        const QString trimmed = between.trimmed();
        if (wholeNumber.match(trimmed).hasMatch()) {
            bool ok = false;
            const qint64 n = trimmed.toLongLong(&ok);
            // The largest qint64 fails this test because n + 1 would overflow, so it is counted on
            // as text below.
            if (ok && n < std::numeric_limits<qint64>::max())
                return QStringLiteral("第") + QString::number(n + 1) + QStringLiteral("章");
            // A longer run between the first 第 and the first 章 (the pattern matched a later
            // pair): count on in decimal text instead of wrapping.
            if (trimmed.startsWith(u'-')) return kUnnamed;
            const QString digits = trimmed.startsWith(u'+') ? trimmed.mid(1) : trimmed;
            return QStringLiteral("第") + incrementDigits(digits) + QStringLiteral("章");
        }
        const auto x = ChineseNumber::tryParse(between);
        if (!x) return kUnnamed;
        QString next;
        if (x->isInteger()) {
            if (x->toInt() == std::numeric_limits<qint64>::max()) return kUnnamed;
            next = ChineseNumberParser::toSimplifiedChineseNumber(x->toInt() + 1);
        } else {
            next = ChineseNumberParser::toSimplifiedChineseNumber(x->toDouble() + 1);
        }
        if (next.isEmpty()) return kUnnamed;
        return QStringLiteral("第") + next + QStringLiteral("章");
    }
    qsizetype run = 0;
    while (run < title.size() && title.at(run) >= u'0' && title.at(run) <= u'9') ++run;
    if (run > 0) return incrementDigits(title.left(run));
    return kUnnamed;
}

