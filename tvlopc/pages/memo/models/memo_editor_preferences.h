#pragma once
// The memo editor's display preferences of this computer, stored as JSON under
// "memoEditorPreferences". They change how notes are shown, never the stored notes.
#include "extension/json_util.h"

#include <QString>
#include <limits>
#include <optional>

struct MemoEditorPreferences {
    static constexpr const char* storageKey = "memoEditorPreferences";
    static constexpr double displayScales[] = {0.9, 1.0, 1.1, 1.25, 1.5};
    // Index 0 of the next three keeps the base style's own value.
    static constexpr double lineHeights[] = {0, 1.3, 1.5, 1.8};
    static constexpr double paragraphSpacings[] = {0, 0.0, 6.0, 12.0};
    static constexpr double letterSpacings[] = {0, 0.0, 0.5, 1.0, 2.0};
    static constexpr double horizontalMargins[] = {0.6, 1.0, 1.6};
    static constexpr double bottomPaddings[] = {0.5, 1.0, 2.0};

    std::optional<QString> fontFamily = std::nullopt; // none: follow the interface font
    int displayScaleIndex = 1;
    int lineHeightIndex = 0;
    int paragraphSpacingIndex = 0;
    int letterSpacingIndex = 0;
    int horizontalMarginIndex = 1;
    int bottomPaddingIndex = 1;

    // Each field on its own: an integer in range, else that field's default.
    static MemoEditorPreferences fromJson(const Json& map);
    Json toJson() const;

    struct Changes {
        std::optional<QString> fontFamily = std::nullopt;
        bool followInterfaceFont = false;
        std::optional<int> displayScaleIndex = std::nullopt, lineHeightIndex = std::nullopt,
                           paragraphSpacingIndex = std::nullopt, letterSpacingIndex = std::nullopt,
                           horizontalMarginIndex = std::nullopt, bottomPaddingIndex = std::nullopt;
    };
    // Indices are taken unchecked; update() normalises them.
    MemoEditorPreferences copyWith(const Changes& c) const;

    double displayScale() const;
    std::optional<double> lineHeight() const;
    std::optional<double> paragraphSpacing() const;
    std::optional<double> letterSpacing() const;
    double bottomPaddingFactor() const;
    // The base times the side margin factor, within 0 and 12 % of the width (an infinite
    // width sets no upper bound, a negative one counts as 0).
    double horizontalPadding(double base, double availableWidth = std::numeric_limits<double>::infinity()) const;

    bool operator==(const MemoEditorPreferences&) const = default;
};
