// The typing effect's frames: goldens of every effect, what changes with the seed, where the
// effects may draw, and the curves and colours they are built from.
#include "pages/book/widgets/typing_effect_painter.h"
#include "pages/book/utils/typing_effect_text_util.h"
#include "utils/path_measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

constexpr QSize kEffectArea(240, 160);
const double kGoldenProgress[] = {0, 0.3, 0.6, 0.99};

const std::pair<TypingEffectType, const char*> kEffects[] = {
    {TypingEffectType::confetti, "confetti"},     {TypingEffectType::inkRipple, "ink_ripple"},
    {TypingEffectType::starlight, "starlight"},   {TypingEffectType::bubbles, "bubbles"},
    {TypingEffectType::glyphEcho, "glyph_echo"},  {TypingEffectType::aurora, "aurora"},
    {TypingEffectType::pixelPulse, "pixel_pulse"}, {TypingEffectType::brushSweep, "brush_sweep"},
    {TypingEffectType::clockwork, "clockwork"},   {TypingEffectType::lightning, "lightning"},
};

TypingEffectFrame effectFrame(TypingEffectType type, double progress, int seed = 12345) {
    TypingEffectFrame f;
    f.type = type;
    f.progress = progress;
    f.origin = QPointF(kEffectArea.width() / 2.0, kEffectArea.height() / 2.0);
    f.textColor = QColor(0x33, 0x33, 0x33);
    f.textFont = QFont(QStringLiteral("Noto Sans CJK SC"));
    f.fontSize = 20;
    f.glyph = QStringLiteral("字");
    f.seed = seed;
    return f;
}

// The frame painted into a canvas larger than the overlay, the overlay at `at` inside it.
QImage paintFrame(const TypingEffectFrame& f, QSize canvas = kEffectArea, QPoint at = {}) {
    QImage img(canvas, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.translate(at);
    TypingEffectPainter(f).paint(p, QSizeF(kEffectArea));
    return img;
}

// The four frames side by side.
QImage effectSheet(TypingEffectType type) {
    QImage sheet(kEffectArea.width() * 4, kEffectArea.height(), QImage::Format_ARGB32_Premultiplied);
    sheet.fill(Qt::transparent);
    QPainter p(&sheet);
    for (int i = 0; i < 4; ++i) p.drawImage(kEffectArea.width() * i, 0, paintFrame(effectFrame(type, kGoldenProgress[i])));
    return sheet;
}

bool isTransparent(const QImage& img) {
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(row[x]) != 0) return false;
        }
    }
    return true;
}

// The box of every pixel that was drawn on; null for a transparent image.
QRect inkedBox(const QImage& img) {
    QRect box;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            if (qAlpha(img.pixel(x, y)) != 0) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

int largestChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

}  // namespace

// Each effect at p = 0, 0.3, 0.6 and 0.99 against its stored sheet. TVLO_UPDATE_GOLDEN=1 writes
// the sheets anew; every run leaves them under test_png to look at.
TEST(TypingEffectPainter, FramesMatchTheGoldenSheets) {
    const QString goldenDir = QStringLiteral(TVLO_EDITOR_VIEW_GOLDEN_DIR);
    const QString outDir = QCoreApplication::applicationDirPath() + QStringLiteral("/test_png");
    QDir().mkpath(outDir);
    const bool update = qEnvironmentVariableIsSet("TVLO_UPDATE_GOLDEN");
    for (const auto& [type, name] : kEffects) {
        SCOPED_TRACE(name);
        const QImage sheet = effectSheet(type);
        // A rerun paints the very same bytes.
        EXPECT_EQ(sheet, effectSheet(type));
        const QString file = QStringLiteral("typing_effect_%1.png").arg(QLatin1String(name));
        sheet.save(outDir + QLatin1Char('/') + file);
        if (update) {
            ASSERT_TRUE(sheet.save(goldenDir + QLatin1Char('/') + file));
            continue;
        }
        QImage golden(goldenDir + QLatin1Char('/') + file);
        ASSERT_FALSE(golden.isNull()) << "no golden sheet " << file.toStdString();
        golden = golden.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        ASSERT_EQ(golden.size(), sheet.size());
        // Stored as PNG (unpremultiplied): a unit of rounding either way.
        EXPECT_LE(largestChannelDifference(golden, sheet), 1);
    }
}

TEST(TypingEffectPainter, OnlyTheRandomEffectsChangeWithTheSeed) {
    for (const auto& [type, name] : kEffects) {
        SCOPED_TRACE(name);
        const bool random = type == TypingEffectType::confetti || type == TypingEffectType::inkRipple ||
                            type == TypingEffectType::bubbles;
        const QImage a = paintFrame(effectFrame(type, 0.3, 12345));
        const QImage b = paintFrame(effectFrame(type, 0.3, 777));
        EXPECT_EQ(a != b, random);
    }
}

TEST(TypingEffectPainter, DrawsNothingWithoutAnEffectToShow) {
    for (const auto& [type, name] : kEffects) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isTransparent(paintFrame(effectFrame(type, 1.0))));
        TypingEffectFrame noOrigin = effectFrame(type, 0.3);
        noOrigin.origin.reset();
        EXPECT_TRUE(isTransparent(paintFrame(noOrigin)));
    }
    EXPECT_TRUE(isTransparent(paintFrame(effectFrame(TypingEffectType::off, 0.3))));
    TypingEffectFrame blank = effectFrame(TypingEffectType::glyphEcho, 0.3);
    blank.glyph.clear();
    EXPECT_TRUE(isTransparent(paintFrame(blank)));
}

// The overlay repaints only an effect's reach: every frame stays inside it, and inside the
// overlay however close to its corner the caret is.
TEST(TypingEffectPainter, EffectsStayWithinTheirReachAndTheOverlay) {
    const QSize canvas(kEffectArea.width() * 2, kEffectArea.height() * 2);
    const QPoint at(kEffectArea.width() / 2, kEffectArea.height() / 2);
    for (const auto& [type, name] : kEffects) {
        SCOPED_TRACE(name);
        const QRectF reach = TypingEffectPainter::reach(type, 20);
        for (double p = 0; p < 1; p += 0.03) {
            for (int seed : {12345, 9, 2026}) {
                const QImage inBox = paintFrame(effectFrame(type, p, seed), canvas, at);
                const QRect inked = inkedBox(inBox);
                if (inked.isNull()) continue;
                const QRectF allowed = reach.translated(QPointF(at) + QPointF(120, 80));
                EXPECT_TRUE(allowed.contains(QRectF(inked))) << "p " << p << " drew " << inked.x() << "," << inked.y()
                                                             << " " << inked.width() << "x" << inked.height();
            }
            TypingEffectFrame corner = effectFrame(type, p);
            corner.origin = QPointF(6, 150);
            const QImage img = paintFrame(corner, canvas, at);
            const QRect inked = inkedBox(img);
            if (!inked.isNull()) {
                EXPECT_TRUE(QRect(at, kEffectArea).contains(inked)) << "p " << p;
            }
        }
    }
}

// A frame repaints only its ink and the ink of the frame before it: every pixel a frame draws
// lies inside its ink region, which for confetti is far smaller than its reach early on.
TEST(TypingEffectPainter, EveryFrameDrawsInsideItsInkRegion) {
    for (const auto& [type, name] : kEffects) {
        SCOPED_TRACE(name);
        for (double p = 0; p < 1; p += 0.03) {
            for (int seed : {12345, 9, 2026}) {
                const TypingEffectFrame f = effectFrame(type, p, seed);
                const QImage img = paintFrame(f);
                const QRegion ink = TypingEffectPainter::inkRegion(f);
                int outside = 0;
                for (int y = 0; y < img.height(); ++y) {
                    for (int x = 0; x < img.width(); ++x) {
                        outside += qAlpha(img.pixel(x, y)) != 0 && !ink.contains(QPoint(x, y));
                    }
                }
                EXPECT_EQ(outside, 0) << "p " << p << " seed " << seed;
            }
        }
    }
    auto area = [](const QRegion& r) {
        qint64 a = 0;
        for (const QRect& box : r) a += qint64(box.width()) * box.height();
        return a;
    };
    const QRectF reach = TypingEffectPainter::reach(TypingEffectType::confetti, 20);
    EXPECT_LT(area(TypingEffectPainter::inkRegion(effectFrame(TypingEffectType::confetti, 0.05))),
              reach.width() * reach.height() / 8);
    EXPECT_TRUE(TypingEffectPainter::inkRegion(effectFrame(TypingEffectType::confetti, 1.0)).isEmpty());
    TypingEffectFrame noOrigin = effectFrame(TypingEffectType::confetti, 0.3);
    noOrigin.origin.reset();
    EXPECT_TRUE(TypingEffectPainter::inkRegion(noOrigin).isEmpty());
}

// A repaint of part of the overlay draws there exactly what a whole frame draws.
TEST(TypingEffectPainter, APartialRepaintDrawsThePartAsTheWholeFrameDoes) {
    const QRegion part = QRegion(QRect(0, 60, 240, 30)) + QRect(100, 0, 30, 160);
    for (double p : {0.0, 0.2, 0.5, 0.8}) {
        const TypingEffectFrame f = effectFrame(TypingEffectType::confetti, p);
        const QImage whole = paintFrame(f);
        QImage partial(kEffectArea, QImage::Format_ARGB32_Premultiplied);
        partial.fill(Qt::transparent);
        {
            QPainter painter(&partial);
            painter.setClipRegion(part);
            TypingEffectPainter(f).paint(painter, QSizeF(kEffectArea), part);
        }
        int differ = 0;
        for (const QRect& r : part) {
            for (int y = r.top(); y <= r.bottom(); ++y) {
                for (int x = r.left(); x <= r.right(); ++x) differ += whole.pixel(x, y) != partial.pixel(x, y);
            }
        }
        EXPECT_EQ(differ, 0) << "p " << p;
    }
}

TEST(TypingEffectPainter, ConfettiStartsOnTheCaretAndFalls) {
    const QRect start = inkedBox(paintFrame(effectFrame(TypingEffectType::confetti, 0)));
    ASSERT_FALSE(start.isNull());
    EXPECT_TRUE(QRect(120 - 10, 80 - 10, 20, 20).contains(start));
    // Late in the animation gravity has pulled the lowest piece below the caret.
    EXPECT_GT(inkedBox(paintFrame(effectFrame(TypingEffectType::confetti, 0.9))).bottom(), 80 + 20);
}

// Elements that start late: nothing of them before their delay, something just after it.
TEST(TypingEffectPainter, DelayedElementsStartOnTime) {
    struct Case {
        const char* what;
        TypingEffectType type;
        double before, after;
        QRect where;  // a region only that element reaches early on (origin at 120, 80)
    };
    const Case cases[] = {
        // The thinnest brush stroke starts at (x0 - 17, y0 - 29), drawn 12 px higher.
        {"brush stroke 3", TypingEffectType::brushSweep, 0.105, 0.12, QRect(120 - 21, 80 - 45, 8, 8)},
        // Fork B runs out to (x0 + 31, y0 - 8), far from the bolt.
        {"lightning forks", TypingEffectType::lightning, 0.125, 0.25, QRect(120 + 10, 80 - 8, 8, 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(isTransparent(paintFrame(effectFrame(c.type, c.before)).copy(c.where)));
        EXPECT_FALSE(isTransparent(paintFrame(effectFrame(c.type, c.after)).copy(c.where)));
    }
    // The first bubble rises at once.
    EXPECT_FALSE(isTransparent(paintFrame(effectFrame(TypingEffectType::bubbles, 0.01))));
}

TEST(TypingEffectPainter, CurvesAndTones) {
    using namespace TypingEffectCurves;
    for (double p : {0.0, 0.3, 0.52}) EXPECT_EQ(fade(p), 1.0) << p;
    EXPECT_LT(fade(0.53), 1.0);
    EXPECT_EQ(fade(1.0), 0.0);
    // Cubic curves within 0.001 of reference points of the standard easings.
    EXPECT_NEAR(easeIn(0.5), 0.3153, 0.001);
    EXPECT_NEAR(easeOut(0.5), 0.6847, 0.001);
    EXPECT_NEAR(easeOutCubic(0.5), 0.8751, 0.001);
    EXPECT_GT(easeOutBack(0.5), 1.0);
    // The overshoot of ease-out-back passes 1 at p = 0.2703 and is cut there.
    EXPECT_LT(clockworkOpening(0.268), 1.0);
    for (double p : {0.27, 0.4, 0.72, 0.9}) EXPECT_NEAR(clockworkOpening(p), 1.0, 0.002) << p;

    const QColor accent = QColor::fromRgba(0xFF0099FF);
    const auto confetti = TypingEffectPainter::palette(TypingEffectType::confetti, accent);
    EXPECT_EQ(confetti[0].rgba(), 0xFF29FF9Bu);
    EXPECT_EQ(confetti[1].rgba(), 0xFF29A9FFu);
    const auto lightning = TypingEffectPainter::palette(TypingEffectType::lightning, accent);
    EXPECT_EQ(lightning[2].rgba(), qRgba(66, 180, 255, 255));  // a quarter of the way to white
    EXPECT_EQ(TypingEffectPainter::palette(TypingEffectType::glyphEcho, accent)[1], accent);
}

TEST(TypingEffectPainter, GlyphEchoWithoutAFontSizeLaysOutAt17) {
    // 17.28 px is 1.08 times the default 16: the same picture as an explicit 16 px body font.
    TypingEffectFrame none = effectFrame(TypingEffectType::glyphEcho, 0.3);
    none.fontSize.reset();
    TypingEffectFrame sixteen = none;
    sixteen.fontSize = 16;
    TypingEffectFrame twenty = none;
    twenty.fontSize = 20;
    EXPECT_EQ(paintFrame(none), paintFrame(sixteen));
    EXPECT_NE(paintFrame(none), paintFrame(twenty));
    // A glyph the body font lacks comes from the font fallback.
    TypingEffectFrame emoji = twenty;
    emoji.glyph = QStringLiteral("😀");
    EXPECT_FALSE(isTransparent(paintFrame(emoji)));
}

TEST(PathMeasure, CutsLinesAndCurvesAtAnArcLength) {
    PathMeasure line(QPointF(0, 0));
    line.lineTo(QPointF(30, 40));
    line.lineTo(QPointF(30, 90));
    EXPECT_DOUBLE_EQ(line.length(), 100);
    EXPECT_EQ(line.pointAt(25), QPointF(15, 20));
    EXPECT_EQ(line.prefix(75).currentPosition(), QPointF(30, 65));
    EXPECT_TRUE(line.prefix(0).isEmpty());

    PathMeasure curve(QPointF(-42, 17));
    curve.quadTo(QPointF(-2, -35), QPointF(48, -8));
    QPainterPath reference(QPointF(-42, 17));
    reference.quadTo(QPointF(-2, -35), QPointF(48, -8));
    EXPECT_NEAR(curve.length(), reference.length(), 0.05);
    // Half the length cut off measures half, and ends where the point at that length is.
    const QPainterPath half = curve.prefix(curve.length() / 2);
    EXPECT_NEAR(half.length(), curve.length() / 2, 0.05);
    const QPointF end = half.currentPosition();
    const QPointF mid = curve.pointAt(curve.length() / 2);
    EXPECT_NEAR(end.x(), mid.x(), 0.01);
    EXPECT_NEAR(end.y(), mid.y(), 0.01);
    EXPECT_EQ(curve.pointAt(curve.length() * 2), QPointF(48, -8));
}
