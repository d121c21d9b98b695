#pragma once
// The ten chrome colours of the editor, derived from the background's base colour, the theme
// colours, the chrome mode and the two chrome sliders.
#include <QColor>
#include <QFlags>
#include <QString>

enum class EditorChromeMode { adaptive, transparent };

namespace EditorChromeModes {
QString name(EditorChromeMode mode);
// nullopt-free: an unknown name gives adaptive; `known` tells whether the name matched.
EditorChromeMode fromName(const QString& name, bool* known = nullptr);
} // namespace EditorChromeModes

// A straight-alpha sRGB colour with real channels in 0..1. Converting to 8 bits rounds halves
// away from zero, so a colour composited here is not shifted by QColor's 16-bit storage.
struct EditorRgba {
    double a = 0, r = 0, g = 0, b = 0;

    static EditorRgba from(const QColor& c);
    QRgb argb() const;
    QColor color() const { return QColor::fromRgba(argb()); }
    EditorRgba withAlpha(double alpha) const { return {alpha, r, g, b}; }

    static EditorRgba lerp(const EditorRgba& x, const EditorRgba& y, double t);
    // Porter-Duff source-over of f onto b.
    static EditorRgba over(const EditorRgba& f, const EditorRgba& b);
    // WCAG 2.0 relative luminance and contrast ratio (alpha plays no part).
    static double luminance(const EditorRgba& c);
    static double contrast(const EditorRgba& x, const EditorRgba& y);
};

struct EditorThemePaletteInputs {
    QColor base;
    QColor container;
    QColor page;
    QColor shadow;
    QColor subtitle;
    double clarity = 0.5;
    double surfaceOpacity = 0.5;
    bool dark = false;
    bool picture = false;           // any background type other than a preset colour
    bool defaultBackground = false; // preset colour 0 in light mode
    bool ownPicture = false;        // own or server-kept picture
    EditorChromeMode mode = EditorChromeMode::adaptive;
    QColor title;
    QColor mutedText;
    QColor separator;
};

class EditorThemePalette {
public:
    static constexpr QRgb accent = 0xFF0099FF;

    QColor surfaceColor;
    QColor controlSurfaceColor;
    QColor dividerColor;
    QColor hoverColor;
    QColor selectedColor;
    QColor controlOutlineColor;
    QColor inactiveTrackColor;
    QColor secondaryTextColor;
    QColor brandTextColor;
    QColor brandSecondaryTextColor;

    static EditorThemePalette resolve(const EditorThemePaletteInputs& in);

    // Moves c toward the target until it reaches the contrast threshold against the reference
    // composited over it, at most 20 steps of 12 %.
    static EditorRgba moveSurfaceTowardContrast(EditorRgba c, const EditorRgba& target,
                                                const EditorRgba& ref);
    static EditorRgba moveForegroundTowardContrast(EditorRgba c, const EditorRgba& target,
                                                   const EditorRgba& ref);
};

namespace EditorChromeSettings {
// 1 - reveal, reveal clamped to 0..1 first.
double surfaceOpacityForReveal(double reveal);
} // namespace EditorChromeSettings

enum class EditorChromeInteraction { hovered = 1, focused = 2, pressed = 4 };
Q_DECLARE_FLAGS(EditorChromeInteractions, EditorChromeInteraction)
Q_DECLARE_OPERATORS_FOR_FLAGS(EditorChromeInteractions)

// The overlay of a chrome mode option: only a focused option that is neither pressed nor
// hovered shows the colour.
QColor resolveEditorChromeModeOverlay(EditorChromeInteractions states, const QColor& color);
