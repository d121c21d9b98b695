/*
 * Reads a number out of Arabic or Chinese notation and writes numbers as simplified Chinese
 * numerals. Reading tries the whole text as Arabic notation first; otherwise it splits the text
 * into graphemes, cuts it at the units from 万 upwards, reads each stretch separately and combines
 * the results. Sums and products that do not fit come back empty, which ends the parse with none.
 * Writing first turns the value into a string of decimal digits, so integers and the whole part of
 * decimals share one digit writer, whatever their size.
 */
#include "utils/chinese_number.h"

#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const QHash<QString, int>& digitValues() {
    static const QHash<QString, int> table = [] {
        QHash<QString, int> t;
        // The row's position is the digit's value, so a new spelling must go into the matching
        // row. Each character must be a single UTF-16 unit, because the loop inserts one QChar at
        // a time.
        const char* rows[10] = {"零〇", "壹一", "貳贰二两兩倆俩", "叁三仨", "肆四",
                                "伍五", "陸陆六", "柒七", "捌八", "玖九"};
        for (int v = 0; v < 10; ++v)
            for (QChar c : QString::fromUtf8(rows[v])) t.insert(QString(c), v);
        return t;
    }();
    return table;
}

const QHash<QString, qint64>& unitValues() {
    static const QHash<QString, qint64> table = [] {
        QHash<QString, qint64> t;
        // 廿, 卅 and 卌 are units rather than digits: 廿三 counts 20 once and adds 3, giving 23.
        const std::pair<const char*, qint64> rows[] = {
            {"拾十", 10},     {"廿", 20},        {"卅", 30},        {"卌", 40},
            {"佰百", 100},    {"仟千", 1000},    {"萬万", 10000}, {"億亿", 100000000}};
        for (const auto& [chars, v] : rows)
            for (QChar c : QString::fromUtf8(chars)) t.insert(QString(c), v);
        return t;
    }();
    return table;
}

// Units from 10000 upwards split the text into sections in tryParse; smaller ones are handled
// inside readSmall.
bool isBigUnit(const QString& g) {
    const auto it = unitValues().constFind(g);
    return it != unitValues().cend() && it.value() >= 10000;
}

bool isArabicDigit(const QString& g) {
    static const QRegularExpression kSingleArabicNumberRegex(QStringLiteral("^[0-9]$"));
    return kSingleArabicNumberRegex.match(g).hasMatch();
}

// ASCII digits are in neither table, so they do not count as a numeral here: 第12章 reads as none,
// while 1.5万 qualifies through 万.
bool isNumeral(const QString& g) {
    return digitValues().contains(g) || unitValues().contains(g);
}

// An integer or a decimal with checked arithmetic; once decimal it stays decimal.
struct Num {
    bool isInt = true;
    qint64 i = 0;
    double d = 0;
    double asDouble() const { return isInt ? static_cast<double>(i) : d; }
};

// Keeps infinity and NaN out of Num, so a decimal overflow ends the parse just as an integer one
// does.
std::optional<Num> checked(double d) {
    if (!std::isfinite(d)) return std::nullopt;
    return Num{false, 0, d};
}

std::optional<Num> add(const Num& a, const Num& b) {
    if (a.isInt && b.isInt) {
        qint64 r = 0;
        if (__builtin_add_overflow(a.i, b.i, &r)) return std::nullopt;
        return Num{true, r, 0};
    }
    // One decimal operand is enough to make the result decimal: 1.5 × 10000 is the decimal
    // 15000.0, not the integer 15000.
    return checked(a.asDouble() + b.asDouble());
}

std::optional<Num> mul(const Num& a, const Num& b) {
    if (a.isInt && b.isInt) {
        qint64 r = 0;
        if (__builtin_mul_overflow(a.i, b.i, &r)) return std::nullopt;
        return Num{true, r, 0};
    }
    return checked(a.asDouble() * b.asDouble());
}

Num intNum(qint64 v) { return Num{true, v, 0}; }

// Arabic notation for the whole text: sign, digits, fraction, exponent; surrounding space.
std::optional<std::optional<Num>> tryArabic(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral("^[+-]?(?:[0-9]+(?:\\.[0-9]*)?|\\.[0-9]+)(?:[eE][+-]?[0-9]+)?$"));
    const QString t = text.trimmed();
    if (!re.match(t).hasMatch()) return std::nullopt;  // not Arabic notation
    // The notation decides the kind, not the value: 12 is an integer, while 12.0 and 1e3 are
    // decimals.
    const bool isInt = !t.contains(u'.') && !t.contains(u'e') && !t.contains(u'E');
    if (isInt) {
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        if (!ok) return std::optional<Num>();  // Arabic, but does not fit
        return std::optional<Num>(intNum(v));
    }
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::optional<Num>();
    return std::optional<Num>(Num{false, 0, v});
}

// Cutting at grapheme boundaries keeps a base character together with its combining marks, so
// table lookups compare whole characters. The end of the text is a boundary too, so the last
// grapheme is included.
QStringList graphemes(const QString& text) {
    QStringList out;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (f.toNextBoundary() != -1) {
        out << text.mid(start, f.position() - start);
        start = f.position();
    }
    return out;
}

// Reads a stretch without big units: digits run together (二〇二四 → 2024), a unit takes the
// pending digit or counts once, anything else is skipped.
std::optional<Num> readSmall(const QStringList& gs, qsizetype from, qsizetype to) {
    // For 一百二十三 the sum grows by 1 × 100 and 2 × 10, and the pending 3 is added at the end, giving
    // 123. In 一百零五 the 零 starts a pending 0 that 五 turns into 5, giving 105.
    Num sum = intNum(0);
    bool hasPending = false;
    qint64 pending = 0;
    for (qsizetype k = from; k < to; ++k) {
        const QString& g = gs[k];
        int digit = -1;
        if (isArabicDigit(g)) digit = g.at(0).unicode() - u'0';
        else if (auto it = digitValues().constFind(g); it != digitValues().cend()) digit = it.value();
        if (digit >= 0) {
            if (!hasPending) {
                pending = digit;
                hasPending = true;
            } else {
                // Appends the digit in base ten: a pending 20 followed by 2 becomes 202. A run too
                // long for 64 bits yields none.
                qint64 r = 0;
                if (__builtin_mul_overflow(pending, qint64(10), &r) ||
                    __builtin_add_overflow(r, qint64(digit), &r))
                    return std::nullopt;
                pending = r;
            }
            continue;
        }
        if (auto it = unitValues().constFind(g); it != unitValues().cend()) {
            // A unit without a digit before it counts once, so 十五 is 10 + 5. The pending digit is
            // used up here and cannot also count for the next unit.
            const qint64 d = hasPending ? pending : 1;
            hasPending = false;
            auto term = mul(intNum(d), intNum(it.value()));
            if (!term) return std::nullopt;
            auto s = add(sum, *term);
            if (!s) return std::nullopt;
            sum = *s;
        }
    }
    if (hasPending) return add(sum, intNum(pending));
    return sum;
}

// Decimal digits of a finite non-negative double in fixed notation, shortest round trip.
QString shortestFixed(double v) {
    // Scientific form gives the shortest digits that read back as the same double; the exponent
    // then only says where the point goes. 1200 arrives as 1.2e+03: digits 12, four places before
    // the point, so two zeros are added. 0.05 arrives as 5e-02: pointAt is -1, so one zero goes
    // between the point and the 5.
    const QString e = QString::number(v, 'e', QLocale::FloatingPointShortest);  // d.ddde±x
    const qsizetype ePos = e.indexOf(u'e');
    QString mantissa = e.left(ePos);
    const int exponent = e.mid(ePos + 1).toInt();
    mantissa.remove(u'.');
    // mantissa digits represent m[0].m[1..] × 10^exponent
    const int pointAt = 1 + exponent;  // digits before the point
    if (pointAt <= 0) return QStringLiteral("0.") + QString(-pointAt, u'0') + mantissa;
    if (pointAt >= mantissa.size())
        return mantissa + QString(pointAt - mantissa.size(), u'0');
    return mantissa.left(pointAt) + u'.' + mantissa.mid(pointAt);
}

// Indexed by digit value, so the order of the characters matters.
const QString kDigits = QStringLiteral("零一二三四五六七八九");

// Gives 万 for group 1, 亿 for 2, 万亿 for 3 and 亿亿 for 4; each further pair of groups adds another 亿.
QString groupMarker(qsizetype k) {  // group k covers positions 4k … 4k+3
    QString marker = (k % 2 == 1) ? QStringLiteral("万") : QString();
    return marker + QString(k / 2, u'亿');
}

// Integer writer over a decimal digit string without sign or leading zeros.
QString writeDigits(const QString& digits) {
    if (digits.isEmpty() || digits == QStringLiteral("0")) return QStringLiteral("零");
    static const QString kPlace[4] = {QString(), QStringLiteral("十"), QStringLiteral("百"),
                                      QStringLiteral("千")};
    QString written;
    int zeros = 0;
    qsizetype lowestWrittenGroup = -1;
    const qsizetype n = digits.size();
    // Runs from the lowest digit up and prepends. For 100010000 the four trailing zeros write
    // nothing, the next digit gives 一万, the three zeros after it leave a single 零, and the top
    // digit gives 一亿: 一亿零一万.
    for (qsizetype j = 0; j < n; ++j) {
        const int d = digits.at(n - 1 - j).unicode() - u'0';
        if (d == 0) {
            ++zeros;
            continue;
        }
        // A run of zeros becomes one 零, and only when something is already written below it, so
        // trailing zeros stay silent.
        if (zeros > 0 && !written.isEmpty()) written.prepend(u'零');
        QString own = kDigits.at(d) + kPlace[j % 4];
        const qsizetype group = j / 4;
        // The marker goes only with the lowest non-zero digit of a group: in 120000 the 2 becomes
        // 二万 and the 1 just 一十, giving 一十二万.
        if (j >= 4 && group != lowestWrittenGroup) own += groupMarker(group);
        lowestWrittenGroup = group;
        written.prepend(own);
        zeros = 0;
    }
    return written;
}

}  // namespace

ChineseNumber ChineseNumber::integer(qint64 value) {
    ChineseNumber n;
    n._integer = value;
    return n;
}

// The unused integer field stays 0. Equality compares the kind as well, so decimal(2.0) differs
// from integer(2).
ChineseNumber ChineseNumber::decimal(double value) {
    ChineseNumber n;
    n._isInteger = false;
    n._decimal = value;
    return n;
}

std::optional<ChineseNumber> ChineseNumber::tryParse(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    auto toResult = [](const std::optional<Num>& n) -> std::optional<ChineseNumber> {
        if (!n) return std::nullopt;
        return n->isInt ? integer(n->i) : decimal(n->d);
    };
    if (auto arabic = tryArabic(text)) return toResult(*arabic);

    const QStringList gs = graphemes(text);
    bool anyNumeral = false;
    for (const QString& g : gs) anyNumeral = anyNumeral || isNumeral(g);
    if (!anyNumeral) return std::nullopt;

    // Big units are handled left to right with a stack of finished sections instead of the
    // recursion over "everything before the last big unit", so long texts cannot exhaust the
    // stack. A big unit multiplies the stretch before it together with the sections of
    // smaller or equal units (三万五千亿 → 35000 × 亿, 一万亿 → 10^12); a larger unit stands
    // apart (一亿二千万 → 1.2 × 10^8).
    struct Section {
        // Multiplier that closed the section, already applied to value; the tail after the last
        // big unit gets 1.
        qint64 unit;
        Num value;
    };
    std::vector<Section> sections;
    qsizetype start = 0;
    // The extra round at k == gs.size() reads the tail after the last big unit.
    for (qsizetype k = 0; k <= gs.size(); ++k) {
        if (k < gs.size() && !isBigUnit(gs[k])) continue;
        std::optional<Num> stretch;
        // True only for the first stretch, since each later round starts with at least one section
        // on the stack.
        if (sections.empty()) {
            // The first stretch is read as a text of its own: Arabic notation allowed, and a
            // stretch without numerals (几万) makes the whole text unreadable.
            const QString before = QStringList(gs.mid(start, k - start)).join(QString());
            if (before.isEmpty()) {
                stretch = intNum(0);
            } else if (auto arabic = tryArabic(before)) {
                if (!*arabic) return std::nullopt;
                stretch = *arabic;
            } else {
                bool numeral = false;
                for (qsizetype q = start; q < k; ++q) numeral = numeral || isNumeral(gs[q]);
                if (!numeral && k < gs.size()) return std::nullopt;
                stretch = readSmall(gs, start, k);
            }
        } else {
            stretch = readSmall(gs, start, k);
        }
        if (!stretch) return std::nullopt;
        if (k == gs.size()) {
            sections.push_back({1, *stretch});
            break;
        }
        const qint64 unit = unitValues().value(gs[k]);
        const bool nothingBefore = k == 0;
        Num m = *stretch;
        // Absorbing the smaller and equal units keeps the units on the stack strictly falling, so
        // the loop can stop at the first larger one. In 一亿二千万 the 万 leaves the 亿 section alone,
        // and the final sum is 100000000 + 20000000.
        while (!sections.empty() && sections.back().unit <= unit) {
            auto s = add(m, sections.back().value);
            if (!s) return std::nullopt;
            m = *s;
            sections.pop_back();
        }
        // A big unit with nothing countable before it counts once, so 万 alone reads as 10000.
        if (nothingBefore || m.asDouble() <= 0) m = intNum(1);
        auto value = mul(m, intNum(unit));
        if (!value) return std::nullopt;
        sections.push_back({unit, *value});
        start = k + 1;
    }
    Num total = intNum(0);
    for (const Section& s : sections) {
        auto t = add(total, s.value);
        if (!t) return std::nullopt;
        total = *t;
    }
    return toResult(total);
}

QString ChineseNumberParser::toSimplifiedChineseNumber(qint64 value) {
    if (value < 0) {
        // Magnitude as unsigned so that the lowest qint64 has one too.
        const quint64 magnitude = quint64(0) - static_cast<quint64>(value);
        return QStringLiteral("负") + writeDigits(QString::number(magnitude));
    }
    return writeDigits(QString::number(value));
}

QString ChineseNumberParser::toSimplifiedChineseNumber(double value) {
    if (!std::isfinite(value)) return QString();
    QString sign;
    // Negative zero is written without a sign, as 零点零.
    if (std::signbit(value) && value != 0) {
        sign = QStringLiteral("负");
        value = -value;
    }
    QString fixed = shortestFixed(std::fabs(value));
    // Guarantees a point to split at. The whole part is written with place names and the fraction
    // digit by digit: 10.25 becomes 一十点二五.
    if (!fixed.contains(u'.')) fixed += QStringLiteral(".0");
    const qsizetype dot = fixed.indexOf(u'.');
    QString out = sign + writeDigits(fixed.left(dot)) + u'点';
    for (QChar c : fixed.mid(dot + 1)) out += kDigits.at(c.unicode() - u'0');
    return out;
}

QString ChineseNumberParser::toSimplifiedChineseNumber(const ChineseNumber& value) {
    return value.isInteger() ? toSimplifiedChineseNumber(value.toInt())
                             : toSimplifiedChineseNumber(value.toDouble());
}
