/*
 * Converts highlight modes to and from stored names and labels, and reads highlight colours from
 * text. Mode tables are indexed by the enumeration's value. The colour rules rest on parseInteger:
 * parse and parseColorText turn its number into a colour, while matchingPreset and
 * sanitizeCustomValues compare numbers, so different spellings of one value count as the same.
 * lineDisplayColor combines parse with matchingPreset to decide whose alpha applies.
 */
#include "pages/book/utils/editor_highlight_config.h"

#include <QSet>
#include <limits>

namespace EditorHighlightModes {

namespace {
template <class E, size_t N> E fromName(const QString& text, const char* const (&names)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (text == QLatin1String(names[i])) {
            return static_cast<E>(i);
        }
    }
    // Index 0 is off in all three enumerations, so unknown text turns the mode off; off has to
    // stay first.
    return static_cast<E>(0);
}
const char* const focusNames[] = {"off", "paragraph", "visualLine", "sentence"};
const char* const lineNames[] = {"off", "editorWidth", "textLine"};
const char* const dialogueNames[] = {"off", "content", "contentAndSymbols"};
} // namespace

QString name(EditorFocusMode mode) {
    return QString::fromLatin1(focusNames[static_cast<int>(mode)]);
}
QString name(EditorLineHighlightMode mode) {
    return QString::fromLatin1(lineNames[static_cast<int>(mode)]);
}
QString name(EditorDialogueHighlightMode mode) {
    return QString::fromLatin1(dialogueNames[static_cast<int>(mode)]);
}

QString label(EditorFocusMode mode) {
    static const QStringList labels = {"关闭", "段落聚焦", "单行聚焦", "句子聚焦"};
    return labels[static_cast<int>(mode)];
}
QString label(EditorLineHighlightMode mode) {
    static const QStringList labels = {"关闭", "编辑区域", "仅文字行"};
    return labels[static_cast<int>(mode)];
}
QString label(EditorDialogueHighlightMode mode) {
    static const QStringList labels = {"关闭", "仅内容高亮", "符号与内容高亮"};
    return labels[static_cast<int>(mode)];
}

EditorFocusMode focusFromStorage(const QString& text) {
    return fromName<EditorFocusMode>(text, focusNames);
}
EditorLineHighlightMode lineFromStorage(const QString& text) {
    return fromName<EditorLineHighlightMode>(text, lineNames);
}
EditorDialogueHighlightMode dialogueFromStorage(const QString& text) {
    return fromName<EditorDialogueHighlightMode>(text, dialogueNames);
}

QStringList characterModeLabels() {
    return {"关闭", "文字颜色", "浅色背景", "下划线"};
}

} // namespace EditorHighlightModes

const QList<EditorHighlightColors::Preset>& EditorHighlightColors::presets() {
    static const QList<Preset> list = {
        {"0xFF768395", "雾灰"}, {"0xFFF2B84B", "暖黄"}, {"0xFFE27D60", "柔橙"},
        {"0xFF6AAE92", "青绿"}, {"0xFF7A83C6", "淡紫"},
    };
    return list;
}

std::optional<qint64> EditorHighlightColors::parseInteger(const QString& text) {
    int i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    // Nothing is left after the sign or prefix: "-" and "0x" both end here, as does empty text.
    if (i >= text.size()) {
        return std::nullopt;
    }
    // Accumulate as a negative number so that the smallest 64-bit value still fits.
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9') {
            digit = c - u'0';
        } else if (base == 16 && c >= u'a' && c <= u'f') {
            digit = c - u'a' + 10;
        } else if (base == 16 && c >= u'A' && c <= u'F') {
            digit = c - u'A' + 10;
        } else {
            return std::nullopt;
        }
        // Tests before multiplying, because signed overflow is undefined. The division rounds
        // toward zero, which makes the limit exact: at -922337203685477580 in base 10 a digit 8
        // still fits and gives the minimum, while 9 is refused.
        if (value < (min + digit) / base) {
            return std::nullopt;
        }
        // "0x1F" runs through 0, -1 and -31, and is negated to 31 at the end.
        value = value * base - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart, so negating it would overflow.
        if (value == min) {
            return std::nullopt;
        }
        value = -value;
    }
    return value;
}

std::optional<QColor> EditorHighlightColors::parseColorText(const QString& text) {
    const auto v = parseInteger(text);
    if (!v) {
        return std::nullopt;
    }
    // Alpha comes from the top byte: "-1" gives opaque white, while "255" gives a blue with alpha
    // 0.
    return QColor::fromRgba(static_cast<QRgb>(static_cast<quint64>(*v) & 0xFFFFFFFFu));
}

QColor EditorHighlightColors::parse(const QString& value, const QColor& fallback) {
    if (value == QLatin1String(automatic)) {
        return fallback;
    }
    return parseColorText(value).value_or(fallback);
}

std::optional<QString> EditorHighlightColors::matchingPreset(const QString& value) {
    const auto v = parseInteger(value);
    if (!v) {
        return std::nullopt;
    }
    for (const Preset& p : presets()) {
        // Dereferenced without a check, so a new preset text has to be one parseInteger accepts.
        // The whole 64-bit value counts: "4294096971" matches "0xFFF2B84B", but "0x1FFF2B84B" does
        // not, though its low 32 bits are the same.
        if (*parseInteger(QString::fromLatin1(p.text)) == *v) {
            return QString::fromLatin1(p.text);
        }
    }
    return std::nullopt;
}

QStringList EditorHighlightColors::sanitizeCustomValues(const QStringList& list) {
    QStringList kept;
    QSet<qint64> seen;
    for (const QString& text : list) {
        const auto v = parseInteger(text);
        // A list of "255", "0xFF", "automatic" and "0xFF768395" keeps just "255": the others are a
        // repeat, no integer and a preset.
        if (!v || matchingPreset(text) || seen.contains(*v)) {
            continue;
        }
        seen.insert(*v);
        kept.append(text);
    }
    return kept;
}

QColor EditorHighlightColors::lineDisplayColor(const QString& value, const QColor& textColor, double alpha) {
    QColor c = parse(value, textColor);
    // An alpha of 0.5 becomes 128, and values outside 0 to 1 are bounded. Other text that cannot
    // be parsed gives textColor with its own alpha.
    if (value == QLatin1String(automatic) || matchingPreset(value)) {
        c.setAlpha(qBound(0, qRound(alpha * 255.0), 255));
    }
    return c;
}
