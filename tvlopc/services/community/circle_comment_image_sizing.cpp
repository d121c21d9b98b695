/*
 * Turns a picture's optional pixel size and the width at hand into display boxes and decode sizes.
 * availableWidth yields the finite width that single and grid lay out in, single chooses its box
 * through isLongImage and fitWithin, and decodeSize maps a display box to pixels. Nothing is
 * stored between calls.
 */
#include "services/community/circle_comment_image_sizing.h"

#include <algorithm>
#include <cmath>

bool CircleCommentImageSizing::isLongImage() const {
    return hasSize() && static_cast<double>(*height) / static_cast<double>(*width) >= 4;
}

QSizeF CircleCommentImageSizing::fitWithin(QSizeF box) const {
    if (!hasSize()) {
        const double side = std::min(box.width(), box.height());
        return {side, side};
    }
    const double w = static_cast<double>(*width);
    const double h = static_cast<double>(*height);
    const double scale = std::min(box.width() / w, box.height() / h);
    return {w * scale, h * scale};
}

QSize CircleCommentImageSizing::decodeSize(QSizeF display, bool cover, double devicePixelRatio) const {
    const auto positive = [](double v) { return std::isfinite(v) && v > 0; };
    const double ratio = positive(devicePixelRatio) ? devicePixelRatio : 1.0;
    double w = display.width() * ratio;
    double h = display.height() * ratio;
    // Infinity is caught first, since the checks below would turn it into 1 as they do NaN, zero
    // and negative sides.
    if (std::isinf(w) || std::isinf(h)) {
        w = maxDecodeSide;
        h = maxDecodeSide;
    }
    if (!positive(w)) {
        w = 1;
    }
    if (!positive(h)) {
        h = 1;
    }
    if (hasSize()) {
        const double iw = static_cast<double>(*width);
        const double ih = static_cast<double>(*height);
        const double sx = w / iw;
        const double sy = h / ih;
        // A 4000x3000 picture for 200x200 pixels scales by 0.05 contained (200x150) and by about
        // 0.067 covering (266x200). The cap of 1.0 keeps small pictures from being enlarged.
        const double scale = std::min(cover ? std::max(sx, sy) : std::min(sx, sy), 1.0);
        w = iw * scale;
        h = ih * scale;
    }
    // The strictest limit wins: 4096x4096 meets the side limit, but the area term is 0.25, which
    // gives 1024x1024.
    const double factor = std::min({maxDecodeSide / std::max(w, h), std::sqrt(maxDecodeArea / (w * h)), 1.0});
    const auto side = [](double v) {
        return static_cast<int>(std::clamp(std::floor(v), 1.0, static_cast<double>(maxDecodeSide)));
    };
    return {side(w * factor), side(h * factor)};
}

double CircleCommentImageLayout::availableWidth(std::optional<double> parentWidth) {
    if (!parentWidth || !std::isfinite(*parentWidth)) {
        return unboundedWidth;
    }
    return std::max(0.0, *parentWidth);
}

CircleCommentImageLayout::Single CircleCommentImageLayout::single(const CircleCommentImageSizing& image,
                                                                  double available) {
    const double w0 = std::min(available, singleMaxWidth);
    if (image.isLongImage()) {
        const double width = std::min(w0, longMaxWidth);
        return {QSizeF(width, std::max(singleMaxWidth * width / longMaxWidth, minSide)), true};
    }
    const QSizeF fitted = image.fitWithin(QSizeF(w0, singleMaxWidth));
    if (!image.hasSize()) {
        return {QSizeF(w0, w0), false};
    }
    // A 1000x100 picture at width 260 fits as 260x26 and its box is raised to 40 high. The width's
    // minimum is itself held to w0, so a narrow comment is not overrun.
    return {QSizeF(std::max(std::min(minSide, w0), fitted.width()), std::max(minSide, fitted.height())),
            false};
}

CircleCommentImageLayout::Grid CircleCommentImageLayout::grid(int count, double available) {
    const int cap = count == 4 ? 2 : std::min(count, 3);
    // A column needs a 40 wide cell plus the gap of 8: width 100 gives floor(108 / 48) = 2 columns
    // with cells of 46.
    const int columns = std::clamp(static_cast<int>(std::floor((available + gap) / 48)), 1, std::max(cap, 1));
    const double width = std::min(available, gridCell * columns + gap * (columns - 1));
    return {columns, width, (width - gap * (columns - 1)) / columns};
}
