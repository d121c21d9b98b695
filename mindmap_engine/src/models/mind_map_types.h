#pragma once
// The value types the document records are made of.
#include "mindmap_engine/src/utils/hash_combine.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace mindmap {

// 32-bit ARGB: alpha in bits 24 to 31, then red, green and blue.
using Color = std::uint32_t;

struct Offset {
    double dx = 0;
    double dy = 0;
    bool operator==(const Offset&) const = default;
    std::size_t hash() const { return hashFields(dx, dy); }
};

struct Insets {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    static constexpr Insets all(double value) { return {value, value, value, value}; }
    bool operator==(const Insets&) const = default;
    std::size_t hash() const { return hashFields(left, top, right, bottom); }
};

enum class FontWeight {
    w100 = 100,
    w200 = 200,
    w300 = 300,
    w400 = 400,
    w500 = 500,
    w600 = 600,
    w700 = 700,
    w800 = 800,
    w900 = 900
};

enum class TextDecorationLine { none, underline, overline, lineThrough };

enum class ImageFit { fill, contain, cover, fitWidth, fitHeight, none, scaleDown };

enum class LayoutDirection { left, right, side };

// "LayoutDirection.left" and so on.
QString toString(LayoutDirection direction);
// The bare name the JSON form uses.
const char* jsonName(LayoutDirection direction);
const char* name(ImageFit fit);
const char* name(TextDecorationLine line);

// Display-only style of a short label.
struct TextStyle {
    std::optional<Color> color{};
    std::optional<double> fontSize{};
    std::optional<FontWeight> fontWeight{};
    std::optional<double> height{};
    bool operator==(const TextStyle&) const = default;
    std::size_t hash() const { return hashFields(color, fontSize, fontWeight, height); }
};

} // namespace mindmap
