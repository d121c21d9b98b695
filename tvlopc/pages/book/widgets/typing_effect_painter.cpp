/*
 * Draws one frame of a short typing effect around a caret position and reports how much of the
 * area that frame may touch. The paint entry point takes the frame's progress, derives a shared
 * fade and a five-colour palette from the accent, then hands both to one routine per effect type.
 * No animation state is kept between frames: every shape is a function of progress, and random
 * shapes are drawn afresh from the frame's seed, so a frame can be repeated exactly. The region
 * query must agree with the drawing, which is why confetti takes its pieces for both from one
 * function and the other effects use fixed boxes around the origin.
 */
#include "pages/book/widgets/typing_effect_painter.h"

#include "utils/path_measure.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

constexpr double kEffectPi = std::numbers::pi;

double effectClamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

double effectDegrees(double radians) {
    return radians * 180.0 / kEffectPi;
}

// A cubic Bézier easing with inner control points (x1, y1), (x2, y2): x(t) = input is solved
// for t (Newton steps, bisection where they stall), well within 0.001.
double effectBezierEase(double x1, double y1, double x2, double y2, double x) {
    x = effectClamp01(x);
    auto curve = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * t * a + 3 * u * t * t * b + t * t * t;
    };
    auto slope = [](double a, double b, double t) {
        const double u = 1 - t;
        return 3 * u * u * a + 6 * u * t * (b - a) + 3 * t * t * (1 - b);
    };
    // The input itself is the first guess, so 0 and 1 return at once with no error, even on curves
    // whose slope is zero at that end.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        const double err = curve(x1, x2, t) - x;
        if (std::abs(err) < 1e-7) return curve(y1, y2, t);
        const double d = slope(x1, x2, t);
        // A nearly flat slope would throw the Newton step far away, so the search goes over to
        // bisection instead of dividing by it.
        if (std::abs(d) < 1e-6) break;
        t = effectClamp01(t - err / d);
    }
    // Reached after a flat slope or eight steps without convergence. It starts over from the input
    // with the full bracket, and each pass keeps the half in which x(t) crosses the target.
    double lo = 0;
    double hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        const double v = curve(x1, x2, t);
        if (std::abs(v - x) < 1e-7) break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return curve(y1, y2, t);
}

// Uniform doubles in [0, 1) from an integer seed (splitmix64): the same seed gives the same
// draws on every library and machine, unlike the standard distributions.
class EffectRandom {
public:
    // The cast through 32 unsigned bits keeps a negative seed from being sign-extended: -1 becomes
    // 4294967295.
    explicit EffectRandom(int seed) : _state(std::uint64_t(std::uint32_t(seed))) {}
    double next() {
        std::uint64_t z = (_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits are what a double holds exactly, so scaling by 2^-53 gives at most 1 -
        // 2^-53 and never 1.
        return double(z >> 11) * 0x1.0p-53;
    }

private:
    std::uint64_t _state;
};

struct EffectHsl {
    double hue = 0;  // degrees
    double saturation = 0;
    double lightness = 0;
};

// Takes 8-bit channels to hue in degrees within 0..360, with saturation and lightness in 0..1. For
// (0, 153, 255) the extremes are 1 and 0, so lightness is 0.5, saturation is 1 and hue is 60 * (0
// - 0.6 + 4) = 204. Alpha is not carried, so callers pass it on themselves.
EffectHsl effectToHsl(const QColor& c) {
    const double r = c.red() / 255.0;
    const double g = c.green() / 255.0;
    const double b = c.blue() / 255.0;
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    const double l = (mx + mn) / 2;
    const double d = mx - mn;
    // Greys, black and white have no hue. Returning here also keeps the two divisions below from
    // dividing by zero, since lightness 0 or 1 occurs only when all channels are equal.
    if (d == 0) return {0, 0, l};
    const double s = d / (1 - std::abs(2 * l - 1));
    double h;
    // Comparing doubles for equality is exact here, because the maximum is a copy of one of the
    // three channels. On a tie the earlier branch wins.
    if (mx == r) {
        h = 60 * std::fmod((g - b) / d, 6.0);
    } else if (mx == g) {
        h = 60 * ((b - r) / d + 2);
    } else {
        h = 60 * ((r - g) / d + 4);
    }
    // Only the red branch can go negative, when blue exceeds green: -10 becomes 350.
    if (h < 0) h += 360;
    return {h, s, l};
}

// Channels rounded to the nearest 8-bit value.
QColor effectFromHsl(EffectHsl hsl, int alpha) {
    // The double wrap brings negative hues into 0..360 as well, so -52 becomes 308 and the sector
    // number below stays within 0..5.
    const double h = std::fmod(std::fmod(hsl.hue, 360.0) + 360.0, 360.0);
    const double c = (1 - std::abs(2 * hsl.lightness - 1)) * hsl.saturation;
    // The second strongest channel, rising and falling across each pair of 60 degree sectors. Hue
    // 204 at full saturation and lightness 0.5 has sector position 3.4, which gives 0.6; case 3
    // then yields (0, 153, 255) again.
    const double x = c * (1 - std::abs(std::fmod(h / 60.0, 2.0) - 1));
    const double m = hsl.lightness - c / 2;
    double r = 0, g = 0, b = 0;
    switch (int(h / 60.0)) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    auto channel = [m](double v) { return std::clamp(int(std::lround((v + m) * 255.0)), 0, 255); };
    return QColor(channel(r), channel(g), channel(b), alpha);
}

// Takes nothing but the alpha from the accent, so these tones keep their hue whatever accent is
// set.
QColor effectAbsoluteTone(const QColor& accent, double hue, double lightness, double saturation) {
    return effectFromHsl({std::fmod(hue, 360.0), saturation, lightness}, accent.alpha());
}

// Turns the accent's hue by delta degrees. The saturation passed in is a lower bound that a
// stronger accent exceeds, while the lightness replaces the accent's own. With hue 204, a delta of
// 205 wraps to 49. A grey accent counts as hue 0 and still gives coloured tones.
QColor effectRelativeTone(const QColor& accent, double delta, double saturation = 0.72, double lightness = 0.58) {
    const EffectHsl base = effectToHsl(accent);
    return effectFromHsl({std::fmod(base.hue + delta + 360.0, 360.0),
                          effectClamp01(std::max(saturation, base.saturation)), lightness},
                         accent.alpha());
}

// Mixes alpha along with the colour channels. For t = 0.26 towards white, a channel of 153 becomes
// 153 + 102 * 0.26, rounded to 180.
QColor effectMix(const QColor& a, const QColor& b, double t) {
    auto ch = [t](int x, int y) { return std::clamp(int(std::lround(x + (y - x) * t)), 0, 255); };
    return QColor(ch(a.red(), b.red()), ch(a.green(), b.green()), ch(a.blue(), b.blue()),
                  ch(a.alpha(), b.alpha()));
}

// Replaces the alpha instead of scaling it. The effects pass each palette colour through here, so
// the accent's own alpha does not reach the screen through them.
QColor effectAlpha(QColor c, double alpha) {
    c.setAlphaF(float(effectClamp01(alpha)));
    return c;
}

void effectFill(QPainter& p, const QPainterPath& path, const QColor& color) {
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
}

void effectStroke(QPainter& p, const QPainterPath& path, const QBrush& brush, double width, Qt::PenCapStyle cap,
                  Qt::PenJoinStyle join = Qt::MiterJoin) {
    // An open path drawn with a leftover brush would also be filled, so the brush is cleared
    // first; effectFill clears the pen for the matching reason.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(brush, width, Qt::SolidLine, cap, join));
    p.drawPath(path);
}

QPainterPath effectCircle(QPointF centre, double r) {
    QPainterPath path;
    path.addEllipse(centre, r, r);
    return path;
}

QPainterPath effectPolygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first) {
            path.moveTo(pt);
            first = false;
        } else {
            path.lineTo(pt);
        }
    }
    path.closeSubpath();
    return path;
}

}  // namespace

namespace TypingEffectCurves {
double easeIn(double t) { return effectBezierEase(0.42, 0.0, 1.0, 1.0, t); }
double easeOut(double t) { return effectBezierEase(0.0, 0.0, 0.58, 1.0, t); }
double easeOutCubic(double t) { return effectBezierEase(0.215, 0.61, 0.355, 1.0, t); }
double easeOutBack(double t) { return effectBezierEase(0.175, 0.885, 0.32, 1.275, t); }
// Stays at 1 until progress 0.52, then falls slowly at first and reaches 0 at the end. Progress
// 0.76 is halfway through the fall and gives 1 - easeIn(0.5), about 0.68.
double fade(double p) { return effectClamp01(1 - easeIn(effectClamp01((p - 0.52) / 0.48))); }
// Holds 0 until the delay has passed, then stretches the rest so that late starters still end at 1
// together with the others: p = 0.59 with delay 0.18 gives 0.41 / 0.82 = 0.5. The delay must be
// below 1.
double delayed(double p, double delay) { return effectClamp01((p - delay) / (1 - delay)); }
// Opens within the first 72% of the effect. The back curve overshoots 1 and the clamp cuts that
// off, so the value reaches 1 a little sooner and then stays there.
double clockworkOpening(double p) { return effectClamp01(easeOutBack(std::min(p, 0.72) / 0.72)); }
}  // namespace TypingEffectCurves


// Each effect reads the five slots by its own index pattern, so a slot's meaning depends on the
// type. Slots that a case does not set keep the plain accent, and so do all five for the ink
// ripple.
std::array<QColor, 5> TypingEffectPainter::palette(TypingEffectType type, const QColor& accent) {
    auto relative = [&](std::array<double, 5> deltas, double saturation, double lightness) {
        Palette out;
        for (int i = 0; i < 5; ++i) out[i] = effectRelativeTone(accent, deltas[i], saturation, lightness);
        return out;
    };
    Palette out;
    out.fill(accent);
    switch (type) {
    case TypingEffectType::confetti: return relative({-52, 0, 48, 126, 205}, 0.72, 0.58);
    case TypingEffectType::starlight: return relative({-30, -12, 0, 22, 42}, 0.64, 0.62);
    case TypingEffectType::bubbles: return relative({72, 92, 112, 132, 152}, 0.68, 0.62);
    case TypingEffectType::aurora: return relative({-58, -30, 0, 38, 68}, 0.66, 0.58);
    case TypingEffectType::pixelPulse: return relative({-36, 0, 76, 148, 214}, 0.76, 0.58);
    // The three echoes read slots 0 to 2, so the middle one has the unshifted accent.
    case TypingEffectType::glyphEcho:
        out[0] = effectRelativeTone(accent, -34, 0.72, 0.58);
        out[2] = effectRelativeTone(accent, 92, 0.72, 0.60);
        return out;
    // The strokes read slots 1 to 3, so the second stroke ends in the plain accent between the two
    // fixed warm tones.
    case TypingEffectType::brushSweep:
        out[1] = effectAbsoluteTone(accent, 38, 0.56, 0.70);
        out[3] = effectAbsoluteTone(accent, 18, 0.56, 0.64);
        return out;
    case TypingEffectType::clockwork:
        for (int i = 0; i < 5; ++i) out[i] = effectAbsoluteTone(accent, 32 + 8 * i, 0.56, 0.70);
        return out;
    // Slot 2 colours the main bolt, slots 4 and 0 its two forks.
    case TypingEffectType::lightning:
        out[0] = effectAbsoluteTone(accent, 190, 0.58, 0.78);
        out[2] = effectMix(accent, Qt::white, 0.26);
        out[4] = effectMix(accent, Qt::white, 0.48);
        return out;
    case TypingEffectType::off:
    case TypingEffectType::inkRipple: break;
    }
    return out;
}

// Gives a box relative to the caret origin, with y growing downwards, that holds for the whole run
// of an effect rather than for one frame. Whoever changes a distance, size or stroke width in a
// paint routine must check the matching box, or ink will fall outside the repainted area. Only the
// glyph echo depends on the font size.
QRectF TypingEffectPainter::reach(TypingEffectType type, double fontSize) {
    // Each box holds the effect's farthest shape plus half its widest stroke, with a pixel of
    // anti-aliasing to spare.
    auto box = [](double left, double top, double right, double bottom) {
        return QRectF(QPointF(left - 2, top - 2), QPointF(right + 2, bottom + 2));
    };
    switch (type) {
    case TypingEffectType::off: return {};
    // The farthest throw is 24 + 58 = 82 and the farthest corner of a piece is hypot(8.5, 8.5),
    // about 12, which makes 94 sideways and up. Downwards only the fall of 34 plus that corner
    // counts, about 46.
    case TypingEffectType::confetti: return box(-95, -95, 95, 47);
    case TypingEffectType::inkRipple: return box(-49, -49, 49, 49);
    case TypingEffectType::starlight: return box(-52, -40, 58, 27);
    // The highest bubble rises 38 + 48 = 86 and has a radius of up to 11, plus half a stroke of
    // 0.6: 97.6. Sideways, sway 20, drift 13, the radius and the stroke add up to 44.6.
    case TypingEffectType::bubbles: return box(-47, -100, 47, 15);
    case TypingEffectType::glyphEcho: {
        // Wide glyphs (emoji) at the largest echo scale, 1.68.
        const double size = 1.08 * fontSize;
        const double w = 2.0 * size;
        const double h = 1.6 * size;
        // 0.84 is half of the scale 1.68, because each echo grows about its own centre. The 4 is
        // the sideways step of the outer echoes and 39 the highest rise, 25 + 7 * 2. At font size
        // 16 the estimated glyph is 34.56 by 27.65, and the left edge comes to about -58 before
        // the margin.
        return box(-0.72 * w - 4 - 0.84 * w, -0.55 * h - 39 - 0.84 * h, -0.72 * w + 4 + 0.84 * w, -0.55 * h + 0.84 * h);
    }
    case TypingEffectType::aurora: return box(-60, -71, 60, 21);
    case TypingEffectType::pixelPulse: return box(-6, -34, 54, 26);
    case TypingEffectType::brushSweep: return box(-50, -46, 50, 17);
    case TypingEffectType::clockwork: return box(-34, -34, 34, 34);
    case TypingEffectType::lightning: return box(-34, -43, 36, 42);
    }
    return {};
}

// An empty region means a full paint, which clips to the given size. Otherwise the region only
// lets confetti skip pieces; the other effects draw in full and leave the clipping to the device.
void TypingEffectPainter::paint(QPainter& p, const QSizeF& size, const QRegion& only) const {
    const double progress = _frame.progress;
    // The origin is dereferenced right after this, so a frame without one has to stop here.
    // inkRegion makes the same three tests, and the two must stay alike.
    if (!_frame.origin || _frame.type == TypingEffectType::off || progress >= 1.0) return;
    const QPointF o = *_frame.origin;
    const double f = TypingEffectCurves::fade(progress);
    const Palette colors = palette(_frame.type, _frame.accentColor);
    // The routines change pen, brush, font, opacity and transform freely; this save and the
    // restore at the end keep that from the caller's painter.
    p.save();
    // A partial repaint comes from a device inside the area (the overlay's widget), which clips
    // by itself: a second clip over the repaint's region would make every fill clip twice.
    if (only.isEmpty()) p.setClipRect(QRectF(QPointF(0, 0), size), Qt::IntersectClip);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    switch (_frame.type) {
    case TypingEffectType::off: break;
    case TypingEffectType::confetti: paintConfetti(p, o, colors, f, only); break;
    case TypingEffectType::inkRipple: paintInkRipple(p, o, f); break;
    case TypingEffectType::starlight: paintStarlight(p, o, colors, f); break;
    case TypingEffectType::bubbles: paintBubbles(p, o, colors); break;
    case TypingEffectType::glyphEcho: paintGlyphEcho(p, o, colors); break;
    case TypingEffectType::aurora: paintAurora(p, o, colors, f); break;
    case TypingEffectType::pixelPulse: paintPixelPulse(p, o, colors, f); break;
    case TypingEffectType::brushSweep: paintBrushSweep(p, o, colors, f); break;
    case TypingEffectType::clockwork: paintClockwork(p, o, colors, f); break;
    case TypingEffectType::lightning: paintLightning(p, o, colors, f); break;
    }
    p.restore();
}

namespace {
// One piece of confetti in a frame: where it is, how it is turned and its size.
struct ConfettiPiece {
    QPointF centre;
    double degrees = 0;
    double a = 0;  // half the width of a triangle, the width of a circle or a card
    double b = 0;  // half the height of a triangle, the height of a card
    int shape = 0; // 0 triangle, 1 circle, 2 rounded card
    int colour = 0;
};

// Sixteen pieces thrown up and out from the caret, falling back and spinning: drawn and
// measured from the same draws.
std::array<ConfettiPiece, 16> confettiPieces(const TypingEffectFrame& frame, QPointF o) {
    const double t = frame.progress;
    const double e = TypingEffectCurves::easeOutCubic(t);
    EffectRandom random(frame.seed);
    std::array<ConfettiPiece, 16> out;
    for (int i = 0; i < 16; ++i) {
        // Each draw has its own statement because C++ does not fix the order in which operands are
        // evaluated. Every piece uses six draws, so adding or moving one changes all that come
        // after it.
        const double r1 = random.next();
        const double r2 = random.next();
        const double r3 = random.next();
        const double r4 = random.next();
        // Runs from -pi to 0, which is the upper half circle because y grows downwards.
        const double theta = r1 * kEffectPi - kEffectPi;
        const double distance = 24 + 58 * r2;
        ConfettiPiece& piece = out[size_t(i)];
        piece.a = 3.5 + 5 * r3;
        piece.b = 2.5 + 6 * r4;
        // The throw slows down with the eased progress while the fall grows with its square. A
        // piece thrown straight up by 53 ends 53 - 34 = 19 above the origin.
        piece.centre = QPointF(o.x() + std::cos(theta) * distance * e,
                               o.y() + std::sin(theta) * distance * e + 34 * t * t);
        const double r5 = random.next();
        const double r6 = random.next();
        // A starting turn of up to half a circle, plus a spin of 2 to 6 radians over the whole
        // effect.
        piece.degrees = effectDegrees(r5 * kEffectPi + (2 + 4 * r6) * t);
        piece.shape = i % 3;
        piece.colour = i % 5;
    }
    return out;
}
// Any turn of a piece stays within the circle through its farthest corner, plus a pixel of
// anti-aliasing.
QRect confettiPieceBox(const ConfettiPiece& piece) {
    // The distance to a triangle's lower corners. Circles and cards use a and b as full sizes, so
    // for them the box is larger than needed.
    const double r = std::hypot(piece.a, piece.b) + 2;
    return QRectF(piece.centre - QPointF(r, r), piece.centre + QPointF(r, r)).toAlignedRect();
}
}  // namespace

// Each piece is filled on its own, in the order thrown: pieces of one colour joined into one
// path lie far apart, and the rasterizer then works over the whole span between them (about
// five times the cost of sixteen small fills).
void TypingEffectPainter::paintConfetti(QPainter& p, QPointF o, const Palette& c, double fade,
                                        const QRegion& only) const {
    const std::array<ConfettiPiece, 16> pieces = confettiPieces(_frame, o);
    std::array<QColor, 5> colours;
    // The alpha is the same for all pieces, so five colours prepared once serve all sixteen.
    for (size_t k = 0; k < colours.size(); ++k) colours[k] = effectAlpha(c[k], fade * 0.82);
    for (const ConfettiPiece& piece : pieces) {
        // All pieces have been drawn from the random sequence before this loop, so leaving one out
        // does not change the others.
        if (!only.isEmpty() && !only.intersects(confettiPieceBox(piece))) continue;
        const double a = piece.a;
        const double b = piece.b;
        QPainterPath shape;
        switch (piece.shape) {
        case 0: shape = effectPolygon({{0, -b}, {a, b}, {-a, b}}); break;
        case 1: shape = effectCircle({0, 0}, a / 2); break;
        default: shape.addRoundedRect(QRectF(-a / 2, -b / 2, a, b), 1.2, 1.2);
        }
        p.save();
        // Moving first and turning second spins the piece about its own centre; the reverse order
        // would swing it around the painter's origin.
        p.translate(piece.centre);
        p.rotate(piece.degrees);
        effectFill(p, shape, colours[size_t(piece.colour)]);
        p.restore();
    }
}

// Confetti gets the union of its piece boxes for this very frame, which leaves the gaps between
// them out. The other effects get their whole reach box, rounded outwards to full pixels. The
// fallback font size of 16 must match the one in paintGlyphEcho.
QRegion TypingEffectPainter::inkRegion(const TypingEffectFrame& frame) {
    if (!frame.origin || frame.type == TypingEffectType::off || frame.progress >= 1.0) return {};
    if (frame.type != TypingEffectType::confetti) {
        return reach(frame.type, frame.fontSize.value_or(16.0)).translated(*frame.origin).toAlignedRect();
    }
    QRegion out;
    for (const ConfettiPiece& piece : confettiPieces(frame, *frame.origin)) out += confettiPieceBox(piece);
    return out;
}

// Three spreading rings and nine ink drops in the text colour.
void TypingEffectPainter::paintInkRipple(QPainter& p, QPointF o, double fade) const {
    const double t = _frame.progress;
    const double e = TypingEffectCurves::easeOutCubic(t);
    for (int i = 0; i < 3; ++i) {
        // The rings start at progress 0, 0.09 and 0.18. Their radius follows the shared easing, so
        // a later ring appears already partly spread; the final radii are 25, 33 and 41.
        const double c = TypingEffectCurves::delayed(t, 0.09 * i);
        if (c <= 0) continue;
        // Rings fade by their own delayed progress over their whole life, whereas the drops below
        // use the shared fade and stay strong until past the middle.
        const QColor color = effectAlpha(_frame.textColor, (0.34 - 0.07 * i) * (1 - c));
        effectStroke(p, effectCircle(o, (20 + 8 * i) * e + 5), color, std::max(3.2 - 2.2 * c, 0.8), Qt::FlatCap);
    }
    EffectRandom random(_frame.seed);
    for (int j = 0; j < 9; ++j) {
        const double r1 = random.next();
        const double r2 = random.next();
        const double r3 = random.next();
        const double r4 = random.next();
        const double phi = 2 * kEffectPi * r1;
        const double d = (9 + 34 * r2) * e;
        const double radius = (1.2 + 3.2 * r3) * (1 - 0.45 * t);
        // The factor 0.72 flattens the spread, so the drops land in an ellipse wider than it is
        // high.
        const QPointF centre(o.x() + std::cos(phi) * d, o.y() + std::sin(phi) * d * 0.72);
        effectFill(p, effectCircle(centre, radius), effectAlpha(_frame.textColor, (0.42 + 0.28 * r4) * fade));
    }
}

// A glowing trail swept in an arc past the caret, a star at its head and sparkles along it.
void TypingEffectPainter::paintStarlight(QPainter& p, QPointF o, const Palette& c, double fade) const {
    const double t = _frame.progress;
    const double e = TypingEffectCurves::easeOutCubic(t);
    PathMeasure trail(o + QPointF(-42, 17));
    trail.quadTo(o + QPointF(-2, -35), o + QPointF(48, -8));
    const double length = trail.length();
    const QPainterPath drawn = trail.prefix(e * length);
    if (!drawn.isEmpty()) {
        QLinearGradient shade(o + QPointF(-35, 50), o + QPointF(35, -50));
        shade.setColorAt(0, effectAlpha(c[3], 0.05));
        shade.setColorAt(0.55, effectAlpha(c[1], fade * 0.9));
        shade.setColorAt(1, effectAlpha(c[4], fade * 0.75));
        // The stroke gets thinner as it fades, from 3.2 down to nothing.
        effectStroke(p, drawn, shade, fade * 3.2, Qt::RoundCap);
    }
    drawStar(p, trail.pointAt(e * length), effectAlpha(c[1], fade), 4 + 3 * fade);
    for (int i = 0; i < 5; ++i) {
        if (t <= 0.04 * i) continue;
        // The sparkles belong at 12, 28, 44, 60 and 76 percent of the trail. Until the head has
        // passed its place, a sparkle travels with the head, so none runs in front of the drawn
        // part.
        const QPointF at = trail.pointAt(std::min(0.12 + 0.16 * i, e) * length);
        drawStar(p, at, effectAlpha(c[(i + 2) % 5], fade * 0.75), i % 2 == 0 ? 1.8 : 2.8);
    }
}

// Nine bubbles, two of them hearts, rising and swaying; each fades by its own progress.
void TypingEffectPainter::paintBubbles(QPainter& p, QPointF o, const Palette& colors) const {
    const double t = _frame.progress;
    EffectRandom random(_frame.seed);
    for (int i = 0; i < 9; ++i) {
        // The delays grow with the index, so the bubbles under way are always the first ones in
        // the loop. A skipped bubble therefore takes no numbers from an earlier one, and each
        // keeps its values from frame to frame.
        const double c = TypingEffectCurves::delayed(t, 0.035 * i);
        if (c <= 0) continue;  // draws no numbers either
        const double e = TypingEffectCurves::easeOut(c);
        const double rise = 38 + 48 * random.next();
        const double phase = kEffectPi * random.next();
        const double sway = 8 + 12 * random.next();
        const double drift = (random.next() - 0.5) * 26;
        // Rises by the eased progress while swaying through three quarters of a wave from a random
        // phase.
        const QPointF centre(o.x() + std::sin(1.5 * kEffectPi * c + phase) * sway + drift, o.y() - e * rise);
        const double radius = 3 + 6 * random.next() + 2 * c;
        const QColor color = effectAlpha(colors[(i + 3) % 5], (1 - c) * 0.62);
        if (i == 2 || i == 7) {
            drawHeart(p, centre, color, 0.9 * radius);
            continue;
        }
        effectStroke(p, effectCircle(centre, radius), color, 1.2, Qt::FlatCap);
        // A highlight up and left of the centre. Its radius has a floor of 0.8, which takes over
        // for bubbles smaller than about 5.7.
        effectFill(p, effectCircle(centre + QPointF(-0.28 * radius, -0.3 * radius), std::max(0.14 * radius, 0.8)),
                   effectAlpha(color, color.alphaF() * 0.8));
    }
}

// Three enlarged copies of the typed character float up from it and dissolve.
void TypingEffectPainter::paintGlyphEcho(QPainter& p, QPointF o, const Palette& colors) const {
    if (_frame.glyph.isEmpty()) return;
    const double size = 1.08 * _frame.fontSize.value_or(16.0);
    QFont font = _frame.textFont;
    // Point sizes are what QFont takes fractionally: converted at the device's resolution.
    const int dpi = p.device() ? p.device()->logicalDpiY() : 96;
    // A font size of 16 gives 17.28 pixels, which is 12.96 points at 96 dpi. The lower bound of 1
    // avoids dividing by zero on a device that reports no resolution.
    font.setPointSizeF(size * 72.0 / std::max(dpi, 1));
    // Measuring against the same device keeps the width and height in step with what drawText puts
    // there.
    const QFontMetricsF metrics(font, p.device());
    const double w = metrics.horizontalAdvance(_frame.glyph);
    const double h = metrics.height();
    p.setFont(font);
    p.setLayoutDirection(_frame.textDirection);
    for (int i = 0; i < 3; ++i) {
        const double c = TypingEffectCurves::delayed(_frame.progress, 0.08 * i);
        if (c <= 0) continue;
        const double t = TypingEffectCurves::easeIn(c);
        p.save();
        // Places the centre of the echo, left of and above the origin by shares of the glyph's
        // size. The three copies stand 4 pixels apart and rise by up to 25, 32 and 39.
        p.translate(o.x() - 0.72 * w + 4 * (i - 1), o.y() - 0.55 * h - c * (25 + 7 * i));
        // All three start at 0.82 and end at 1.44, 1.56 and 1.68. A larger end scale also needs a
        // larger box in reach.
        const double scale = 0.82 + c * (0.62 + 0.12 * i);
        p.scale(scale, scale);
        // The alpha as opacity: colour glyphs (emoji) ignore the pen but dissolve too.
        p.setOpacity(effectClamp01((1 - t) * (0.8 - 0.16 * i)));
        p.setPen(effectAlpha(colors[i], 1.0));
        // drawText takes the baseline, so the ascent is added to the top edge at -h / 2. This
        // centres the glyph on the translated point, about which it is scaled.
        p.drawText(QPointF(-w / 2, -h / 2 + metrics.ascent()), _frame.glyph);
        p.restore();
    }
}

// Three translucent curtains of light rising from the caret line and waving.
void TypingEffectPainter::paintAurora(QPainter& p, QPointF o, const Palette& c, double fade) const {
    const double t = _frame.progress;
    const double e = TypingEffectCurves::easeOutCubic(t);
    p.save();
    p.translate(0, -6);
    for (int i = 0; i < 3; ++i) {
        // The middle curtain is mirrored, so it bends and sways against its neighbours.
        const double s = i == 1 ? -1 : 1;
        const double w = 10 + 3 * i;
        const double b = o.x() + 17 * (i - 1);
        const double yb = o.y() + (14 + 3 * i) * e;
        const double yt = o.y() - (26 + 13 * i) * e;
        // The tip moves up to 9 to either side through nine tenths of a wave; the offset of 1.2
        // per curtain keeps them out of step.
        const double xt = b + 9 * s * std::sin(1.2 * i + 1.8 * kEffectPi * t);
        QPainterPath curtain;
        curtain.moveTo(b - w / 2, yb);
        // One curve climbs the left edge to the tip and the next comes down the right edge to the
        // base, which together close the sheet.
        curtain.cubicTo(b - 16 * s, o.y() - 5, xt - 10 * s, yt + 18, xt, yt);
        curtain.cubicTo(xt + w, yt + 17, b + 13 * s, o.y() - 2, b + w / 2, yb);
        curtain.closeSubpath();
        // The gradient runs from base to moving tip, nearly clear at the bottom and strongest at
        // the top.
        QLinearGradient light(QPointF(b, yb), QPointF(xt, yt));
        light.setColorAt(0, effectAlpha(c[(i + 3) % 5], 0.05));
        light.setColorAt(1, effectAlpha(c[i], fade * 0.36));
        p.setPen(Qt::NoPen);
        p.setBrush(light);
        p.drawPath(curtain);
    }
    p.restore();
}

// A 5 x 5 grid of small rounded squares right of the caret, lit in a wave from its centre.
void TypingEffectPainter::paintPixelPulse(QPainter& p, QPointF o, const Palette& c, double fade) const {
    const double t = _frame.progress;
    const double g = 8 + 3 * TypingEffectCurves::easeOut(t);
    for (int r = -2; r <= 2; ++r) {
        for (int q = -2; q <= 2; ++q) {
            const double d = std::sqrt(double(r * r + q * q));
            // Half a sine wave whose start is delayed by the distance from the centre. The centre
            // cell is lit from progress 0 to about 0.65, a corner cell at distance 2.83 from about
            // 0.18 to 0.83. The inner clamp keeps cells dark before and after their turn.
            const double pulse = effectClamp01(std::sin(kEffectPi * effectClamp01(1.55 * t - 0.1 * d)));
            if (pulse <= 0.01) continue;
            // At full pulse the centre cell is 8 wide and a corner cell about 6.7.
            const double side = std::clamp(5.5 - 0.45 * d, 2.0, 5.5) * pulse + 2.5;
            const QPointF centre(o.x() + 24 + q * g, o.y() - 4 + r * g);
            QPainterPath cell;
            cell.addRoundedRect(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), 1.2, 1.2);
            // Colours go by steps along the grid, not by straight distance: the centre takes slot
            // 1, and a corner, four steps away, takes slot 0.
            effectFill(p, cell, effectAlpha(c[(std::abs(r) + std::abs(q) + 1) % 5], pulse * 0.78 * fade));
        }
    }
}

// Three calligraphic strokes swept across the caret, thick to thin.
void TypingEffectPainter::paintBrushSweep(QPainter& p, QPointF o, const Palette& c, double fade) const {
    p.save();
    p.translate(0, -12);
    PathMeasure s0(o + QPointF(-46, 14));
    s0.cubicTo(o + QPointF(-21, -13), o + QPointF(13, -20), o + QPointF(46, -6));
    PathMeasure s1(o + QPointF(-31, 25));
    s1.quadTo(o + QPointF(3, 1), o + QPointF(39, 9));
    PathMeasure s2(o + QPointF(-17, -29));
    s2.quadTo(o + QPointF(-4, -5), o + QPointF(18, 25));
    const PathMeasure* strokes[] = {&s0, &s1, &s2};
    for (int i = 0; i < 3; ++i) {
        const double v = TypingEffectCurves::delayed(_frame.progress, 0.055 * i);
        if (v <= 0) continue;
        // Each stroke is drawn from its start up to the eased share of its length, starting at
        // progress 0, 0.055 and 0.11. The widths below are 6.2, 4.5 and 2.8.
        const QPainterPath drawn = strokes[i]->prefix(TypingEffectCurves::easeOutCubic(v) * strokes[i]->length());
        QLinearGradient ink(o + QPointF(-46, 20), o + QPointF(46, -16));
        ink.setColorAt(0, effectAlpha(_frame.textColor, fade * 0.48));
        ink.setColorAt(1, effectAlpha(c[(i + 1) % 5], fade * 0.28));
        effectStroke(p, drawn, ink, 6.2 - 1.7 * i, Qt::RoundCap);
    }
    p.restore();
}

// A small clock face springing open around the caret: ticks, two hands and a turning diamond.
void TypingEffectPainter::paintClockwork(QPainter& p, QPointF o, const Palette& c, double fade) const {
    const double t = _frame.progress;
    const double v = TypingEffectCurves::clockworkOpening(t);
    p.save();
    p.translate(o);
    // The face starts turned back by 0.16 radians, about 9 degrees, and swings upright as it
    // opens, while its radius grows from 12 to 32.
    p.rotate(effectDegrees(-0.16 * (1 - v)));
    const double radius = 12 + 20 * v;
    // Angles here turn clockwise on screen; Qt's arcs turn the other way.
    auto arc = [](double r, double start, double sweep) {
        const QRectF box(-r, -r, 2 * r, 2 * r);
        QPainterPath path;
        // Moving to the arc's start first matters: arcTo joins the current point with a line,
        // which would otherwise run out from the centre.
        path.arcMoveTo(box, -effectDegrees(start));
        path.arcTo(box, -effectDegrees(start), -effectDegrees(sweep));
        return path;
    };
    effectStroke(p, arc(radius, -0.88 * kEffectPi, 1.18 * kEffectPi), effectAlpha(c[1], fade * 0.66), 1.4,
                 Qt::RoundCap);
    effectStroke(p, arc(radius - 7, 0.12 * kEffectPi, 1.34 * kEffectPi), effectAlpha(_frame.textColor, fade * 0.42),
                 1.4, Qt::RoundCap);
    for (int k = 0; k < 16; ++k) {
        const double alpha = 2 * kEffectPi * k / 16;
        // Each tick grows over 0.38 of the progress and starts 0.008 after the one before it, so
        // the last begins at 0.12 and is complete at 0.5.
        const double m = TypingEffectCurves::easeOutCubic(effectClamp01((t - 0.008 * k) / 0.38));
        if (m <= 0) continue;
        const bool major = k % 4 == 0;
        const double l = (major ? 6 : 3.5) * m;
        QPainterPath tick;
        // The outer end stays on the rim, so a tick grows inwards.
        tick.moveTo(std::cos(alpha) * (radius - l), std::sin(alpha) * (radius - l));
        tick.lineTo(std::cos(alpha) * radius, std::sin(alpha) * radius);
        // Integer division gives each group of four ticks one colour, in slots 2, 3, 4 and 0.
        effectStroke(p, tick, effectAlpha(c[(k / 4 + 2) % 5], fade * 0.72), major ? 1.8 : 1.0, Qt::FlatCap);
    }
    const QColor hand = effectAlpha(c[1], fade * 0.74);
    QPainterPath minute;
    minute.moveTo(0, 0);
    // The angle is fixed and only the length follows the opening. A negative angle points above
    // the horizontal, here up and to the right; the other hand points down and to the left.
    minute.lineTo(QPointF(std::cos(-0.62), std::sin(-0.62)) * 18 * v);
    effectStroke(p, minute, hand, 1.8, Qt::RoundCap);
    QPainterPath hour;
    hour.moveTo(0, 0);
    hour.lineTo(QPointF(std::cos(2.24), std::sin(2.24)) * 11 * v);
    effectStroke(p, hour, hand, 1.2, Qt::RoundCap);
    // Comes after the arcs, ticks and hands, so this quarter turn moves only the diamond and the
    // hub.
    p.rotate(effectDegrees(TypingEffectCurves::easeOutCubic(t) * kEffectPi / 2));
    effectFill(p, effectPolygon({{0, -5 * v}, {5 * v, 0}, {0, 5 * v}, {-5 * v, 0}}), effectAlpha(c[3], fade * 0.76));
    effectFill(p, effectCircle({0, 0}, 1.7 * v), effectAlpha(c[0], fade * 0.88));
    p.restore();
}

// A bolt striking down through the caret with two forks.
void TypingEffectPainter::paintLightning(QPainter& p, QPointF o, const Palette& c, double fade) const {
    const double t = _frame.progress;
    const QColor& accent = _frame.accentColor;
    drawLightningPath(p,
                      {o + QPointF(-19, -38), o + QPointF(-5, -17), o + QPointF(-13, -10), o + QPointF(7, 3),
                       o + QPointF(-2, 11), o + QPointF(22, 37)},
                      c[2], TypingEffectCurves::easeOutCubic(effectClamp01(t / 0.62)), accent, fade);
    // The forks start at 0.13 and finish at 0.62 along with the main bolt. They grow evenly, while
    // the bolt shoots out fast and slows down.
    const double fork = effectClamp01((t - 0.13) / 0.49);
    drawLightningPath(p, {o + QPointF(-8, -13), o + QPointF(-29, -3), o + QPointF(-23, 6)}, c[4], fork, accent, fade);
    drawLightningPath(p, {o + QPointF(4, 2), o + QPointF(31, -8), o + QPointF(27, 5)}, c[0], fork, accent, fade);
}

void TypingEffectPainter::drawLightningPath(QPainter& p, const QList<QPointF>& points, const QColor& color,
                                            double fraction, const QColor& accent, double fade) {
    // Besides skipping a bolt that has not started, this protects the call to first(), which needs
    // a list that is not empty.
    if (fraction <= 0 || points.isEmpty()) return;
    PathMeasure measure(points.first());
    for (qsizetype i = 1; i < points.size(); ++i) measure.lineTo(points[i]);
    const QPainterPath drawn = measure.prefix(fraction * measure.length());
    // The wide faint glow goes down first, so that the thin bright core lies on top of it. Bevel
    // joins keep the sharp bends from growing long mitred spikes.
    effectStroke(p, drawn, effectAlpha(accent, fade * 0.14), 6, Qt::SquareCap, Qt::BevelJoin);
    effectStroke(p, drawn, effectAlpha(color, fade * 0.86), 1.8, Qt::SquareCap, Qt::BevelJoin);
}

// Starts at the lower tip, s below the centre, and runs up the left lobe, through the notch and
// down the right lobe as a mirror image.
void TypingEffectPainter::drawHeart(QPainter& p, QPointF centre, const QColor& color, double s) {
    const double cx = centre.x();
    const double cy = centre.y();
    QPainterPath heart;
    heart.moveTo(cx, cy + s);
    heart.cubicTo(cx - 1.45 * s, cy + 0.1 * s, cx - s, cy - s, cx - 0.38 * s, cy - 0.62 * s);
    heart.cubicTo(cx, cy - 0.42 * s, cx, cy - 0.42 * s, cx + 0.38 * s, cy - 0.62 * s);
    heart.cubicTo(cx + s, cy - s, cx + 1.45 * s, cy + 0.1 * s, cx, cy + s);
    heart.closeSubpath();
    effectFill(p, heart, color);
}

void TypingEffectPainter::drawStar(QPainter& p, QPointF centre, const QColor& color, double r) {
    QPainterPath star;
    for (int k = 0; k < 8; ++k) {
        // Starts straight up and goes round in steps of 45 degrees. Even corners lie at the full
        // radius and odd ones at 0.28 of it, which makes a star with four points.
        const double angle = k * kEffectPi / 4 - kEffectPi / 2;
        const double d = k % 2 == 0 ? r : 0.28 * r;
        const QPointF pt = centre + QPointF(std::cos(angle), std::sin(angle)) * d;
        if (k == 0) {
            star.moveTo(pt);
        } else {
            star.lineTo(pt);
        }
    }
    star.closeSubpath();
    effectFill(p, star, color);
}
