#pragma once
// Turns the width of a shelf grid into columns, spacing and card size. Cards aim at 115 to
// 130 wide with covers 3 wide to 4 high.
struct BookshelfGridMetrics {
    int columns = 1;
    double spacing = 55;
    double cardWidth = 0;
    double coverHeight = 0;
    double cellHeight = 0;

    static constexpr double rowSpacing = 10;
    static constexpr double verticalInset = 25;
    static constexpr double cellRatio = 15.0 / 26.0;
};

class BookshelfGridLayout {
public:
    static BookshelfGridMetrics compute(double width);
};
