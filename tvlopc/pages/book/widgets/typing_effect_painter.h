#pragma once
// One frame of the typing effect at the caret: a pure function of the overlay's snapshot.
// Particles are drawn anew from the seed every frame, so no effect keeps buffers between frames.
#include "pages/book/utils/typing_effect_type.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <QSizeF>
#include <QString>
#include <array>
#include <optional>

class QPainter;

// What one frame is drawn from.
struct TypingEffectFrame {
    double progress = 0;              // 0..1, linear in time
    std::optional<QPointF> origin{};  // the effect's centre in the overlay
    TypingEffectType type = TypingEffectType::off;
    QColor accentColor = QColor::fromRgba(0xFF0099FF);
    QColor textColor = QColor(Qt::black);
    QFont textFont{};
    std::optional<double> fontSize{}; // the body's font size in logical pixels, when it has one
    Qt::LayoutDirection textDirection = Qt::LeftToRight;
    QString glyph{};                  // the last visible character typed, possibly ""
    int seed = 0;
    bool operator==(const TypingEffectFrame&) const = default;
};

// Timing curves of the effects: cubic Bézier easings from (0, 0) to (1, 1).
namespace TypingEffectCurves {
double easeIn(double t);
double easeOut(double t);
double easeOutCubic(double t);
double easeOutBack(double t);  // overshoots 1 before settling
// 1 for the first 52 % of the animation, then eased down to 0 at its end.
double fade(double p);
// The progress of an element that starts after `delay`: <= 0 means not drawn yet.
double delayed(double p, double delay);
// How far the clock face has opened: 1 from about p = 0.27 on.
double clockworkOpening(double p);
}  // namespace TypingEffectCurves

class TypingEffectPainter {
public:
    explicit TypingEffectPainter(TypingEffectFrame frame) : _frame(std::move(frame)) {}

    // Draws the frame clipped to (0, 0, size); nothing without an origin, for off or at p >= 1.
    // With `only` (in the same coordinates), pieces wholly outside it are left out: a repaint
    // of part of the overlay draws only what shows there. Its device must then lie inside
    // (0, 0, size) and clip to it itself (the overlay's widget does).
    void paint(QPainter& painter, const QSizeF& size, const QRegion& only = {}) const;
    // A new frame repaints only when one of its inputs changed.
    bool shouldRepaint(const TypingEffectPainter& old) const { return !(old._frame == _frame); }
    const TypingEffectFrame& frame() const { return _frame; }

    // The five colours an effect draws with; entries it never uses are the accent.
    static std::array<QColor, 5> palette(TypingEffectType type, const QColor& accent);
    // Everything an effect can draw, relative to its origin: the overlay repaints only this box.
    static QRectF reach(TypingEffectType type, double fontSize = 16);
    // What a frame can draw on, in the overlay's coordinates: the pieces' boxes where an effect
    // is made of pieces, else its reach; empty when the frame draws nothing.
    static QRegion inkRegion(const TypingEffectFrame& frame);

private:
    using Palette = std::array<QColor, 5>;
    void paintConfetti(QPainter& p, QPointF o, const Palette& c, double fade, const QRegion& only) const;
    void paintInkRipple(QPainter& p, QPointF o, double fade) const;
    void paintStarlight(QPainter& p, QPointF o, const Palette& c, double fade) const;
    void paintBubbles(QPainter& p, QPointF o, const Palette& c) const;
    void paintGlyphEcho(QPainter& p, QPointF o, const Palette& c) const;
    void paintAurora(QPainter& p, QPointF o, const Palette& c, double fade) const;
    void paintPixelPulse(QPainter& p, QPointF o, const Palette& c, double fade) const;
    void paintBrushSweep(QPainter& p, QPointF o, const Palette& c, double fade) const;
    void paintClockwork(QPainter& p, QPointF o, const Palette& c, double fade) const;
    void paintLightning(QPainter& p, QPointF o, const Palette& c, double fade) const;
    static void drawLightningPath(QPainter& p, const QList<QPointF>& points, const QColor& color, double fraction,
                                  const QColor& accent, double fade);
    static void drawHeart(QPainter& p, QPointF centre, const QColor& color, double s);
    static void drawStar(QPainter& p, QPointF centre, const QColor& color, double r);

    TypingEffectFrame _frame;
};
