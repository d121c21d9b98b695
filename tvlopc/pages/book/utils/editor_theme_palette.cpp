/*
 * Derives the palette by blending colours as doubles and rounds to 8 bits only when a result is
 * stored. resolve() takes theme colours almost directly for the default background in adaptive
 * mode. Otherwise it first builds a surface, then pulls the text colours toward the title until
 * they contrast with it, and last tints the surface, controls and states with title or accent at
 * low alpha. Adaptive mode flattens the divider, hover and selected tints onto the surface, while
 * transparent mode keeps their alpha.
 */
#include "pages/book/utils/editor_theme_palette.h"

#include <algorithm>
#include <cmath>

namespace EditorChromeModes {
QString name(EditorChromeMode mode) {
    return mode == EditorChromeMode::transparent ? QStringLiteral("transparent") : QStringLiteral("adaptive");
}
EditorChromeMode fromName(const QString& text, bool* known) {
    const bool isTransparent = text == QLatin1String("transparent");
    if (known) {
        *known = isTransparent || text == QLatin1String("adaptive");
    }
    return isTransparent ? EditorChromeMode::transparent : EditorChromeMode::adaptive;
}
} // namespace EditorChromeModes

namespace {
double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}
// Rounds to the nearest step, so 0.5 gives 127.5 and then 128; the clamp keeps an out-of-range
// channel from wrapping.
int to8(double v) {
    return std::clamp(static_cast<int>(std::lround(v * 255.0)), 0, 255);
}
// Undoes the sRGB transfer curve, since luminance has to be summed from linear light.
double linear(double c) {
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

EditorRgba EditorRgba::from(const QColor& c) {
    const QRgb v = c.rgba();
    return {qAlpha(v) / 255.0, qRed(v) / 255.0, qGreen(v) / 255.0, qBlue(v) / 255.0};
}

QRgb EditorRgba::argb() const {
    return qRgba(to8(r), to8(g), to8(b), to8(a));
}

EditorRgba EditorRgba::lerp(const EditorRgba& x, const EditorRgba& y, double t) {
    // t itself is not limited; each resulting channel, alpha included, is clamped instead.
    auto l = [t](double p, double q) { return clamp01(p + (q - p) * t); };
    return {l(x.a, y.a), l(x.r, y.r), l(x.g, y.g), l(x.b, y.b)};
}

EditorRgba EditorRgba::over(const EditorRgba& f, const EditorRgba& b) {
    const double alpha = f.a;
    // Besides being a shortcut, this keeps the general case from dividing 0 by 0 when both colours
    // are fully transparent.
    if (alpha == 0) {
        return b;
    }
    if (b.a >= 1.0) {
        auto mix = [alpha](double p, double q) { return p * alpha + q * (1 - alpha); };
        return {1.0, mix(f.r, b.r), mix(f.g, b.g), mix(f.b, b.b)};
    }
    // beta is the share of the backdrop still showing through f. Dividing by the sum returns to
    // straight alpha: 0.5 over 0.5 gives beta 0.25 and sum 0.75, so f weighs two thirds.
    const double beta = b.a * (1 - alpha);
    const double sum = alpha + beta;
    auto mix = [&](double p, double q) { return (p * alpha + q * beta) / sum; };
    return {sum, mix(f.r, b.r), mix(f.g, b.g), mix(f.b, b.b)};
}

double EditorRgba::luminance(const EditorRgba& c) {
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

double EditorRgba::contrast(const EditorRgba& x, const EditorRgba& y) {
    const double lx = luminance(x);
    const double ly = luminance(y);
    // The 0.05 terms keep the divisor above zero and bound the ratio between 1 and 21 (black
    // against white).
    return (std::max(lx, ly) + 0.05) / (std::min(lx, ly) + 0.05);
}

namespace {
EditorRgba moveTowardContrast(EditorRgba c, const EditorRgba& target, const EditorRgba& ref,
                              double threshold) {
    for (int i = 0; i < 20; ++i) {
        // Computed anew at each step because a translucent ref changes its look along with c; an
        // opaque ref stays as it is.
        const double ratio = EditorRgba::contrast(c, EditorRgba::over(ref, c));
        // No comparison with NaN is true, so without this test a NaN ratio would run through all
        // the steps.
        if (std::isnan(ratio) || ratio >= threshold) {
            break;
        }
        // Each step covers 12 % of the remaining distance, so 20 steps close about 92 % of it
        // (0.88^20 is about 0.08). The threshold can therefore be missed, and c never quite
        // becomes the target.
        c = EditorRgba::lerp(c, target, 0.12);
    }
    return c;
}
} // namespace

EditorRgba EditorThemePalette::moveSurfaceTowardContrast(EditorRgba c, const EditorRgba& target,
                                                         const EditorRgba& ref) {
    return moveTowardContrast(c, target, ref, 7.0);
}

EditorRgba EditorThemePalette::moveForegroundTowardContrast(EditorRgba c, const EditorRgba& target,
                                                            const EditorRgba& ref) {
    return moveTowardContrast(c, target, ref, 4.5);
}

EditorThemePalette EditorThemePalette::resolve(const EditorThemePaletteInputs& in) {
    const EditorRgba acc = EditorRgba::from(QColor::fromRgba(accent));
    const EditorRgba container = EditorRgba::from(in.container);
    const EditorRgba title = EditorRgba::from(in.title);
    const bool dark = in.dark;
    EditorThemePalette p;

    // Clarity, surface opacity and the contrast steps play no part in this branch; the surface is
    // the container colour itself.
    if (in.mode == EditorChromeMode::adaptive && in.defaultBackground) {
        p.surfaceColor = container.color();
        p.controlSurfaceColor = container.color();
        p.dividerColor = in.separator;
        p.hoverColor = in.page;
        p.selectedColor = EditorRgba::over(acc.withAlpha(0.1), container).color();
        p.controlOutlineColor = in.page;
        p.inactiveTrackColor = in.shadow;
        p.secondaryTextColor = in.subtitle;
        p.brandTextColor = acc.color();
        p.brandSecondaryTextColor = acc.withAlpha(0.55).color();
        return p;
    }

    // k slides the container's share between low and high. A light theme without a picture at
    // clarity 0.5 gives 0.56 + 0.32 * 0.5 = 0.72 container over the base. Transparent mode ignores
    // clarity and takes high. Dark is tested before the picture kinds, and ownPicture before
    // picture, so the first match decides.
    const double k = clamp01(in.mode == EditorChromeMode::transparent ? 1.0 : in.clarity);
    double high = 0.88;
    double low = 0.56;
    if (dark) {
        high = 0.94, low = 0.68;
    } else if (in.ownPicture) {
        high = 0.92, low = 0.68;
    } else if (in.picture) {
        high = 0.90, low = 0.62;
    }
    // In transparent mode s is never painted; it only serves as the reference for the contrast of
    // the text colours.
    const EditorRgba s = moveSurfaceTowardContrast(
        EditorRgba::lerp(EditorRgba::from(in.base), container, low + (high - low) * k), container, title);
    const EditorRgba secondary = moveForegroundTowardContrast(EditorRgba::from(in.mutedText), title, s);
    const EditorRgba brand = moveForegroundTowardContrast(acc, title, s);
    const EditorRgba brandSecondary =
        moveForegroundTowardContrast(EditorRgba::lerp(secondary, brand, 0.45), title, s);

    EditorRgba control;
    if (in.mode == EditorChromeMode::adaptive) {
        control = EditorRgba::lerp(s, container, dark ? 0.2 : 0.3);
        p.surfaceColor = s.color();
        p.dividerColor = EditorRgba::over(title.withAlpha(dark ? 0.16 : 0.10), s).color();
        p.hoverColor = EditorRgba::over(title.withAlpha(dark ? 0.10 : 0.055), s).color();
        p.selectedColor = EditorRgba::over(acc.withAlpha(dark ? 0.16 : 0.12), s).color();
    } else {
        control = container.withAlpha(dark ? 0.72 : 0.68);
        p.surfaceColor = container.withAlpha(clamp01(in.surfaceOpacity)).color();
        p.dividerColor = title.withAlpha(dark ? 0.16 : 0.10).color();
        p.hoverColor = title.withAlpha(dark ? 0.10 : 0.055).color();
        p.selectedColor = acc.withAlpha(dark ? 0.16 : 0.12).color();
    }
    p.controlSurfaceColor = control.color();
    // Composited in both modes, so in transparent mode the alphas add up: a light outline of 0.13
    // over a control of 0.68 gives 0.13 + 0.68 * 0.87, about 0.72.
    p.controlOutlineColor = EditorRgba::over(title.withAlpha(dark ? 0.20 : 0.13), control).color();
    p.inactiveTrackColor = EditorRgba::over(title.withAlpha(dark ? 0.32 : 0.24), control).color();
    p.secondaryTextColor = secondary.color();
    p.brandTextColor = brand.color();
    p.brandSecondaryTextColor = brandSecondary.color();
    return p;
}

double EditorChromeSettings::surfaceOpacityForReveal(double reveal) {
    return 1.0 - clamp01(reveal);
}

QColor resolveEditorChromeModeOverlay(EditorChromeInteractions states, const QColor& color) {
    if (states & (EditorChromeInteraction::pressed | EditorChromeInteraction::hovered)) {
        return Qt::transparent;
    }
    return states.testFlag(EditorChromeInteraction::focused) ? color : QColor(Qt::transparent);
}
