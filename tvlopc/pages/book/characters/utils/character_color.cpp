/*
 * Turns a colour text into a QColor under several reading rules, one per view. The palette and
 * panel readings go through integerColor(), which treats the text as an integer literal; the
 * others strip "#" and go through hexValue(), which accepts bare hexadecimal digits. Both paths
 * end in argb(), and a text that cannot be read gives the fallback of the function called. The
 * functions keep no state beyond constant lists.
 */
#include "pages/book/characters/utils/character_color.h"

#include "extension/number_parse.h"

#include <optional>

namespace {

QString withoutFirstHash(const QString& text) {
    QString rest = text;
    // Removes the first "#" wherever it stands; a second one stays and makes hexValue() refuse the
    // text.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        rest.remove(hash, 1);
    }
    return rest;
}

// Hexadecimal digits only, at most 16 of them (64 bits).
std::optional<quint64> hexValue(const QString& digits) {
    if (digits.isEmpty() || digits.size() > 16) {
        return std::nullopt;
    }
    // toULongLong alone would also take surrounding spaces, a sign or a "0x" prefix, so each
    // character is checked first.
    for (QChar c : digits) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))) {
            return std::nullopt;
        }
    }
    bool ok = false;
    const quint64 value = digits.toULongLong(&ok, 16);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

QColor argb(quint64 value) {
    // Higher bits are cut off: 0x1FF5B8FF9 becomes 0xFF5B8FF9.
    return QColor::fromRgba(QRgb(value & 0xFFFFFFFFu));
}

// "#" → "0xff", then an integer literal: a sign, decimal digits or "0x" and hexadecimal ones.
QColor integerColor(const QString& text, QRgb fallback) {
    QString literal = text;
    const qsizetype hash = literal.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        // "#5B8FF9" becomes 0xff5B8FF9, opaque. With eight digits, "#805B8FF9" becomes
        // 0xff805B8FF9, and argb() drops the leading ff, so the text's own alpha 80 remains.
        literal.replace(hash, 1, QStringLiteral("0xff"));
    }
    const std::optional<qint64> value = NumberParse::parseInteger(literal);
    return value ? argb(quint64(*value)) : QColor::fromRgba(fallback);
}

} // namespace

namespace CharacterColor {

const QStringList& palette() {
    static const QStringList colours{QStringLiteral("#5B8FF9"), QStringLiteral("#5AD8A6"),
                                     QStringLiteral("#5D7092"), QStringLiteral("#F6BD16"),
                                     QStringLiteral("#E8684A"), QStringLiteral("#6DC8EC"),
                                     QStringLiteral("#9270CA"), QStringLiteral("#FF9D4D"),
                                     QStringLiteral("#269A99"), QStringLiteral("#FF99C3")};
    return colours;
}

QString paletteName(const QString& text) {
    // Matched to palette() by position, so both lists must keep the same order and length.
    static const QStringList names{QStringLiteral("蓝色"),   QStringLiteral("绿色"), QStringLiteral("灰蓝色"),
                                   QStringLiteral("黄色"),   QStringLiteral("橙红色"), QStringLiteral("天蓝色"),
                                   QStringLiteral("紫色"),   QStringLiteral("橙色"), QStringLiteral("青色"),
                                   QStringLiteral("粉色")};
    // The palette is written in capitals, so the text is raised to match: "#5b8ff9" is found at 0
    // and gives "蓝色".
    const qsizetype at = palette().indexOf(text.toUpper());
    return at >= 0 ? names.at(at) : text;
}

QColor paletteColor(const QString& text) {
    return integerColor(text, defaultRgb);
}

QColor panelColor(const QString& text) {
    return integerColor(text, 0xFFE85D75);
}

QColor profileColor(const QString& text) {
    const QString digits = withoutFirstHash(text);
    const std::optional<quint64> value = hexValue(digits);
    if (!value) {
        // Opaque whatever the length: a long unreadable text must not turn the colour invisible.
        return QColor::fromRgba(defaultRgb);
    }
    // The number of digits decides, not the value: "5B8FF9" becomes opaque, while "005B8FF9" keeps
    // its alpha of 0. Short texts are not expanded, so "FFF" is 0xFF000FFF.
    return digits.size() <= 6 ? argb(0xFF000000u | *value) : argb(*value);
}

QColor selectorColor(const QString& text) {
    QString digits = text;
    // Unlike the other readings this drops every "#", so "##5B8FF9" still reads as 0xFF5B8FF9.
    digits.remove(QLatin1Char('#'));
    if (digits.size() == 6) {
        digits.prepend(QStringLiteral("FF"));
    }
    const std::optional<quint64> value = hexValue(digits);
    return value ? argb(*value) : QColor::fromRgba(0xFF0099FF);
}

QColor appearanceColor(const QString& text) {
    const QString digits = withoutFirstHash(text);
    const std::optional<quint64> value = hexValue(digits);
    // The length is tested as well as the digits, so "FFF" is readable hexadecimal but still gets
    // the fallback.
    if (!value || (digits.size() != 6 && digits.size() != 8)) {
        return QColor::fromRgba(0xFF0099FF);
    }
    return digits.size() == 6 ? argb(0xFF000000u | *value) : argb(*value);
}

QColor graphColor(const QString& text, const QColor& fallback) {
    const QString digits = withoutFirstHash(text);
    const std::optional<quint64> value = hexValue(digits);
    if (!value) {
        return fallback;
    }
    // The same split at six digits as profileColor(); the two differ in what an unreadable text
    // gives.
    return digits.size() > 6 ? argb(*value) : argb(0xFF000000u | *value);
}

} // namespace CharacterColor
