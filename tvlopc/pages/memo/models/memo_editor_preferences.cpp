/*
 * Converts the preferences between JSON, table indices and the values used for display. Apart from
 * the font, what is stored is a position in a table, so reordering a table changes the meaning of
 * saved settings. fromJson replaces bad indices with defaults, copyWith takes them as given, and
 * the getters clamp them so that a table is not read out of bounds.
 */
#include "pages/memo/models/memo_editor_preferences.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace {
// N comes from the table, so the limit follows its length: for the five display scales 4 is
// accepted, while 5, -1, 1.0 or a text gives the fallback. The check is made on a long long,
// before a large number could be cut down to int.
template <size_t N>
int indexIn(const Json& map, const char* key, const double (&)[N], int fallback) {
    auto it = map.find(key);
    if (it == map.end() || !it->is_number_integer()) return fallback;
    const auto v = it->get<long long>();
    return v >= 0 && v < static_cast<long long>(N) ? static_cast<int>(v) : fallback;
}
template <size_t N>
double at(const double (&table)[N], int i) {
    // For the four line heights, index 9 gives the last entry, 1.8.
    return table[std::clamp<int>(i, 0, static_cast<int>(N) - 1)];
}
}  // namespace

MemoEditorPreferences MemoEditorPreferences::fromJson(const Json& map) {
    MemoEditorPreferences p;
    if (!map.is_object()) return p;
    if (auto f = map.find("fontFamily"); f != map.end() && f->is_string()) p.fontFamily = JsonUtil::q(f->get<std::string>());
    // These fallbacks repeat the member defaults in the header; change both together.
    p.displayScaleIndex = indexIn(map, "displayScale", displayScales, 1);
    p.lineHeightIndex = indexIn(map, "lineHeight", lineHeights, 0);
    p.paragraphSpacingIndex = indexIn(map, "paragraphSpacing", paragraphSpacings, 0);
    p.letterSpacingIndex = indexIn(map, "letterSpacing", letterSpacings, 0);
    p.horizontalMarginIndex = indexIn(map, "horizontalMargin", horizontalMargins, 1);
    p.bottomPaddingIndex = indexIn(map, "bottomPadding", bottomPaddings, 1);
    return p;
}

Json MemoEditorPreferences::toJson() const {
    Json j = Json::object();
    // A null is not a string, so fromJson passes over it and the font stays unset.
    j["fontFamily"] = fontFamily ? Json(JsonUtil::s(*fontFamily)) : Json(nullptr);
    j["displayScale"] = displayScaleIndex;
    j["lineHeight"] = lineHeightIndex;
    j["paragraphSpacing"] = paragraphSpacingIndex;
    j["letterSpacing"] = letterSpacingIndex;
    j["horizontalMargin"] = horizontalMarginIndex;
    j["bottomPadding"] = bottomPaddingIndex;
    return j;
}

MemoEditorPreferences MemoEditorPreferences::copyWith(const Changes& c) const {
    MemoEditorPreferences p = *this;
    // An empty fontFamily in the changes means "keep", so clearing the font needs its own flag,
    // which wins if both are given.
    if (c.followInterfaceFont) p.fontFamily.reset();
    else if (c.fontFamily) p.fontFamily = c.fontFamily;
    if (c.displayScaleIndex) p.displayScaleIndex = *c.displayScaleIndex;
    if (c.lineHeightIndex) p.lineHeightIndex = *c.lineHeightIndex;
    if (c.paragraphSpacingIndex) p.paragraphSpacingIndex = *c.paragraphSpacingIndex;
    if (c.letterSpacingIndex) p.letterSpacingIndex = *c.letterSpacingIndex;
    if (c.horizontalMarginIndex) p.horizontalMarginIndex = *c.horizontalMarginIndex;
    if (c.bottomPaddingIndex) p.bottomPaddingIndex = *c.bottomPaddingIndex;
    return p;
}

double MemoEditorPreferences::displayScale() const { return at(displayScales, displayScaleIndex); }
std::optional<double> MemoEditorPreferences::lineHeight() const {
    if (lineHeightIndex <= 0) return std::nullopt;
    return at(lineHeights, lineHeightIndex);
}
std::optional<double> MemoEditorPreferences::paragraphSpacing() const {
    // Index 0 means no override, whereas index 1 is a real spacing of 0.0.
    if (paragraphSpacingIndex <= 0) return std::nullopt;
    return at(paragraphSpacings, paragraphSpacingIndex);
}
std::optional<double> MemoEditorPreferences::letterSpacing() const {
    if (letterSpacingIndex <= 0) return std::nullopt;
    return at(letterSpacings, letterSpacingIndex);
}
double MemoEditorPreferences::bottomPaddingFactor() const { return at(bottomPaddings, bottomPaddingIndex); }

double MemoEditorPreferences::horizontalPadding(double base, double availableWidth) const {
    const double padding = base * at(horizontalMargins, horizontalMarginIndex);
    if (std::isinf(availableWidth) && availableWidth > 0) return std::max(0.0, padding);
    // With base 24 and factor 1.6 the padding is 38.4; a width of 300 caps it at 36, a width of
    // 1000 leaves it.
    const double max = std::max(0.0, availableWidth) * 0.12;
    return std::clamp(padding, 0.0, max);
}
