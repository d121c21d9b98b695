#pragma once
// What a captured picture shows: where a widget lies in it, its plate colour, how much is drawn
// on it and whether it follows the theme, so that captures assert on what a writer sees.
#include <QColor>
#include <QImage>
#include <QRect>
#include <gtest/gtest.h>

class QWidget;

namespace tvlo::test {

// Where a child widget lies in a capture of `captured` (an ancestor), in the image's pixels.
QRect regionOf(const QImage& img, QWidget* captured, QWidget* child);
// The most common colour of a region: its plate.
QColor plateColor(const QImage& img, const QRect& region);
// Pixels of the region that differ clearly from its plate: drawn text, icons, lines. A blank or
// unpainted region has none.
int inkPixels(const QImage& img, const QRect& region);
// Pixels of the region within `tolerance` (summed over red, green, blue) of the colour.
int pixelsCloseTo(const QImage& img, const QRect& region, const QColor& color, int tolerance = 30);
// Mean lightness (0 to 255) of a region.
int meanLightness(const QImage& img, const QRect& region);
// Whether a region is painted in its theme (light in the light one, dark in the dark one) and
// carries at least `minInk` pixels of drawing on its plate.
::testing::AssertionResult paintedInTheme(const QImage& img, const QRect& region, bool dark, int minInk);

} // namespace tvlo::test
