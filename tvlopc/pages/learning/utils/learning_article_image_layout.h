#pragma once
// Where an article picture sits and how large it is, from the embed's style pairs
// ("width:50%;height:300;alignment:center") and its line's alignment.
#include <QString>
#include <optional>

struct LearningArticleImageLayout {
    enum class Alignment { left, centre, right };

    std::optional<qreal> widthPixels;
    std::optional<qreal> widthFraction; // 50 % is 0.5
    std::optional<qreal> heightPixels;
    Alignment alignment = Alignment::left;

    static LearningArticleImageLayout fromDeltaStyle(const QString& lineAlignment, const QString& style);
    // The width for the available width (640 without a bound and without a pixel width).
    qreal resolveWidth(qreal available) const;
    // The height within the maximum; none without a pixel height.
    std::optional<qreal> resolveHeight(qreal maximum) const;

    struct Length {
        std::optional<qreal> fraction;
        std::optional<qreal> pixels;
    };
    static Length parseLength(const QString& text, bool allowPercent = false);
};
