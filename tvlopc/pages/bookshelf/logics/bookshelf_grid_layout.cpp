#include "pages/bookshelf/logics/bookshelf_grid_layout.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace {
constexpr double minCard = 115;
constexpr double maxCard = 130;

double distanceToRange(double w) {
    return w < minCard ? minCard - w : (w > maxCard ? w - maxCard : 0);
}
} // namespace

BookshelfGridMetrics BookshelfGridLayout::compute(double width) {
    const double W = std::max(0.0, width);
    // At least one column: a narrow grid would otherwise divide by zero.
    auto cardWidth = [W](int n, double s) { return (W - (n + 1) * s) / n; };
    int n = std::max(1, static_cast<int>(std::floor(W / 185)));
    double s = 55;
    double w = cardWidth(n, s);

    int bestN = n;
    double bestS = s;
    double bestW = w;
    // Below about 565 the spacing can swing between two neighbours forever: stop when a
    // spacing comes round again and keep the closest fit seen.
    std::set<int> seen{static_cast<int>(s)};
    while ((w < minCard || w > maxCard) && s > 0) {
        s += w < minCard ? 1 : -1;
        n = std::max(1, static_cast<int>(std::floor(W / (s + maxCard))));
        w = cardWidth(n, s);
        if (distanceToRange(w) < distanceToRange(bestW)) {
            bestN = n;
            bestS = s;
            bestW = w;
        }
        if (!seen.insert(static_cast<int>(s)).second || seen.size() > 400) {
            break;
        }
    }
    if (distanceToRange(w) > 0) {
        n = bestN;
        s = bestS;
        w = bestW;
    }
    if (w <= 0) {
        // Too narrow for any spacing: the card takes the width.
        s = 0;
        w = W / n;
    }
    BookshelfGridMetrics m;
    m.columns = n;
    m.spacing = s;
    m.cardWidth = w;
    m.coverHeight = w / 0.75;
    m.cellHeight = w / BookshelfGridMetrics::cellRatio;
    return m;
}
