#pragma once

// A partial text style: only the attributes that are set take part when one style is laid
// over another, so the annotation layers can be stacked without knowing of each other.
#include <QColor>
#include <QString>

#include <optional>

enum class TextDecorationStyle { solid, dotted, dashed, doubleLine, wavy };

struct TextStyle {
    std::optional<QColor> color{};
    std::optional<QColor> backgroundColor{};
    std::optional<int> fontWeight{};  // 100..900, 400 normal
    std::optional<bool> underline{};
    std::optional<QColor> decorationColor{};
    std::optional<TextDecorationStyle> decorationStyle{};
    std::optional<double> decorationThickness{};

    // Every attribute that `upper` sets replaces this style's one.
    TextStyle mergedWith(const TextStyle& upper) const;
    // Multiplies the alpha of the text, background and decoration colours, where set.
    void multiplyAlpha(double factor);
    bool isEmpty() const;
    QString toString() const;

    bool operator==(const TextStyle&) const = default;
};

// A colour from 0xAARRGGBB with its alpha replaced by the given opacity.
QColor colorWithOpacity(quint32 argb, double opacity);
