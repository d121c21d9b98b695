#pragma once
// Sizes of comment pictures: the single thumbnail and the grid in the width a comment allows,
// and the pixel size a thumbnail decodes its picture at, so that a huge picture never decodes
// at full resolution.
#include <QSize>
#include <QSizeF>
#include <optional>

struct CircleCommentImageSizing {
    std::optional<qint64> width;
    std::optional<qint64> height;

    static constexpr int maxDecodeSide = 4096;
    static constexpr double maxDecodeArea = 1048576; // 2^20 pixels

    bool hasSize() const { return width && height && *width > 0 && *height > 0; }
    bool isLongImage() const;
    // The picture scaled to fit the box (small pictures grow); a square of the box's shorter
    // side without a size.
    QSizeF fitWithin(QSizeF box) const;
    QSize decodeSize(QSizeF display, bool cover, double devicePixelRatio) const;
};

struct CircleCommentImageLayout {
    static constexpr double singleMaxWidth = 260;
    static constexpr double longMaxWidth = 180;
    static constexpr double minSide = 40;
    static constexpr double gridCell = 112;
    static constexpr double gap = 8;
    static constexpr double unboundedWidth = 352;

    // The width to lay out in: 352 when unbounded or not a number, never below 0.
    static double availableWidth(std::optional<double> parentWidth);

    struct Single {
        QSizeF size;
        bool cover = false; // long pictures cover from the top, others are contained
    };
    static Single single(const CircleCommentImageSizing& image, double available);

    struct Grid {
        int columns = 1;
        double width = 0;
        double cell = 0;
    };
    static Grid grid(int count, double available);
};
