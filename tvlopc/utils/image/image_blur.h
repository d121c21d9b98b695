#pragma once
// A Gaussian blur of a bitmap, as three box passes per direction (within a few per cent of the
// true kernel, at a cost that does not grow with the radius). Edges repeat their last pixel,
// so a picture that fills the bitmap keeps solid borders.
#include <QImage>

class ImageBlur {
public:
    // The bitmap blurred with the standard deviation in pixels, as premultiplied ARGB; the
    // bitmap itself (converted) when sigma is below a quarter pixel. Safe on any thread.
    static QImage gaussian(const QImage& image, double sigma);
};
