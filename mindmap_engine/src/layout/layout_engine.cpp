/*
 * Computes where each visible node goes. calculateLayout runs two passes: subtreeHeights measures
 * the nodes from the leaves up and records the height each subtree needs, then layoutSide places
 * children from the root outwards within those heights and returns the area they cover. Sizes come
 * from measureNodeSize through NodeSizeCache, which begin() must check before each layout. The
 * result is a LayoutMap with a rectangle per node and the bounds of its subtree. LayoutPremeasure
 * walks the same visible nodes in short time slices, apart from the layout itself.
 */
#include "mindmap_engine/src/layout/layout_engine.h"

#include <QElapsedTimer>
#include <QHashFunctions>
#include <algorithm>
#include <cmath>

namespace mindmap {

std::size_t NodeLayout::hash() const {
    return hashFields(position.x(), position.y()) ^ hashFields(size.width(), size.height());
}

QString NodeLayout::toString() const {
    return QStringLiteral("NodeLayout(position: Offset(%1, %2), size: Size(%3, %4))")
        .arg(position.x(), 0, 'f', 1)
        .arg(position.y(), 0, 'f', 1)
        .arg(size.width(), 0, 'f', 1)
        .arg(size.height(), 0, 'f', 1);
}

// Returns the entry's index for setSubtreeBounds. A repeated id overwrites its layout in place and
// keeps its index.
std::size_t LayoutMap::insert(const QString& id, const NodeLayout& layout) {
    if (auto it = _index.find(id); it != _index.end()) {
        _entries[*it].second = layout;
        return *it;
    }
    _index.insert(id, _entries.size());
    _entries.emplace_back(id, layout);
    return _entries.size() - 1;
}

void LayoutMap::reserve(std::size_t count) {
    _entries.reserve(count);
    _subtrees.reserve(count);
    _index.reserve(static_cast<qsizetype>(count));
}

// The pointer leads into the entry storage, so do not keep it across an insert, which may move the
// entries.
const NodeLayout* LayoutMap::find(const QString& id) const {
    auto it = _index.find(id);
    return it == _index.end() ? nullptr : &_entries[*it].second;
}

void LayoutMap::setSubtreeBounds(std::size_t entry, const QRectF& bounds) {
    if (entry >= _entries.size())
        return;
    // The bounds are kept parallel to the entries and grow only when first needed.
    if (_subtrees.size() < _entries.size())
        _subtrees.resize(_entries.size());
    _subtrees[entry] = bounds;
}

LayoutMap::Found LayoutMap::findWithSubtree(const QString& id) const {
    auto it = _index.find(id);
    if (it == _index.end())
        return {};
    // Bounds never set are a null rectangle and are reported as a null pointer, so callers can
    // tell a missing area from a real one.
    const QRectF* subtree = *it < _subtrees.size() && !_subtrees[*it].isNull() ? &_subtrees[*it] : nullptr;
    return {&_entries[*it].second, subtree};
}

namespace {

// A node's own area: its bounds, and on both sides the room of the link mark drawn beside a
// linked node (a gap of 4 and one character at its topic's size).
QRectF layoutOwnArea(const NodeData& node, const QRectF& bounds, const ThemeVariables& theme, int depth) {
    if (!node.hyperLink() || node.hyperLink()->isEmpty())
        return bounds;
    // At font size 14 this is 4 + 28 = 32 on each side.
    const double room = 4 + 2 * std::max(topicTextSpec(node, theme, depth).fontSize, 0.0);
    return bounds.adjusted(-room, 0, room, 0);
}

QRectF layoutUnite(const QRectF& a, const QRectF& b) {
    // A null first area means nothing has been collected yet; uniting with it would wrongly pull
    // in the point (0, 0).
    if (a.isNull())
        return b;
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

} // namespace

// Only depths from 2 on take their padding from the theme, and they all share one style.
// NodeSizeCache::size relies on both facts, so change them together.
DepthStyle depthStyle(int depth, const ThemeVariables& theme) {
    if (depth <= 0)
        return {Insets{30, 10, 30, 10}, 25, FontWeight::w700};
    if (depth == 1)
        return {Insets{25, 8, 25, 8}, 16, FontWeight::w400};
    return {theme.topicPadding, 14, FontWeight::w400};
}

TextSpec topicTextSpec(const NodeData& node, const ThemeVariables& theme, int depth) {
    const DepthStyle base = depthStyle(depth, theme);
    TextSpec spec{base.fontSize, base.weight, std::nullopt, std::nullopt};
    if (const auto& style = node.style()) {
        if (style->fontSize)
            spec.fontSize = *style->fontSize;
        if (style->fontWeight)
            spec.weight = *style->fontWeight;
        spec.family = style->fontFamily;
    }
    return spec;
}

TextSpec tagTextSpec(const TagData& tag) {
    TextSpec spec{12, FontWeight::w400, std::nullopt, std::nullopt};
    if (tag.style) {
        if (tag.style->fontSize)
            spec.fontSize = *tag.style->fontSize;
        if (tag.style->fontWeight)
            spec.weight = *tag.style->fontWeight;
        spec.lineHeight = tag.style->height;
    }
    return spec;
}

TextSpec bindingTextSpec() { return {11, FontWeight::w500, std::nullopt, 1.0}; }

// Places images left to right with gaps of 8. With a limit of 100, widths 60, 50 and 30 and
// heights 40, 30 and 20, the first sits at (0, 0), the second wraps to (0, 48) and the third
// follows at (58, 48). The flow is 88 wide and 48 + 30 + 8 = 86 high.
ImageFlow flowImages(const std::vector<ImageData>& images, double limit) {
    ImageFlow flow;
    if (images.empty())
        return flow;
    double rowTop = 0;
    double rowWidth = 0;
    double rowHeight = 0;
    bool rowEmpty = true;
    for (const ImageData& image : images) {
        // Stored sizes may be anything; a negative or non-finite one takes no room.
        const double w = std::isfinite(image.width) ? std::max(image.width, 0.0) : 0.0;
        const double h = std::isfinite(image.height) ? std::max(image.height, 0.0) : 0.0;
        // An image wider than the limit still gets a row of its own, and a limit of zero turns
        // wrapping off.
        if (limit > 0 && !rowEmpty && rowWidth + w > limit) {
            flow.width = std::max(flow.width, rowWidth - 8);
            rowTop += rowHeight + 8;
            rowWidth = 0;
            rowHeight = 0;
        }
        flow.rects.emplace_back(rowWidth, rowTop, w, h);
        rowWidth += w + 8;
        rowHeight = std::max(rowHeight, h);
        rowEmpty = false;
    }
    // Each image added a gap after itself; the last one is taken off again.
    flow.width = std::max(flow.width, rowWidth - 8);
    flow.height = rowTop + rowHeight + 8;
    return flow;
}

// Finds the outer size by measuring text, icons, tags, images and binding against one inner width
// limit. The widest part sets the width, and the heights add up.
QSizeF LayoutEngine::measureNodeSize(const NodeData& node, const ThemeVariables& theme, int depth,
                                     std::optional<double> maxWidth) {
    const TextMeasurer& measurer = textMeasurer();
    const DepthStyle base = depthStyle(depth, theme);
    const TextSpec spec = topicTextSpec(node, theme, depth);
    const Insets& pad = base.padding;
    const double padX = pad.left + pad.right;
    const double padY = pad.top + pad.bottom;

    // The cap grows with the font: 14 gives 490. A maxWidth can lower it but never raise it.
    double maxOuter = 35 * spec.fontSize;
    if (maxWidth)
        maxOuter = std::min(maxOuter, std::max(*maxWidth, 0.0));
    double limit = std::max(maxOuter - padX, 0.0);
    std::optional<double> fixed;
    // A width set in the style is still held to the cap. It replaces the final outer width, and
    // the content wraps to what the padding leaves.
    if (node.style() && node.style()->width) {
        fixed = std::max(std::min(*node.style()->width, maxOuter), 0.0);
        limit = std::max(*fixed - padX, 0.0);
    }

    const TextMetrics text = measurer.measure(node.topic(), spec, limit);
    double widest = text.width;
    bool iconsOnNewLine = false;
    if (!node.icons().empty()) {
        QString joined;
        for (const QString& icon : node.icons())
            joined += icon;
        const double iconWidth = measurer.measure(joined, spec, std::nullopt).width + 5;
        // Icons follow the last text line if they fit. With a limit of 200, a last line of 180 and
        // icons of 35 make 215, so they take a new line.
        if (text.lastLineWidth + iconWidth > limit) {
            iconsOnNewLine = true;
            widest = std::max(widest, std::min(iconWidth, limit));
        } else {
            widest = std::max(widest, text.lastLineWidth + iconWidth);
        }
    }

    double tagsWidth = 0;
    int tagRows = 0;
    if (!node.tags().empty()) {
        double row = 0;
        bool rowEmpty = true;
        for (const TagData& tag : node.tags()) {
            // The 4 is the gap to the next tag and is taken off at the end of a row. With a limit
            // of 100, two tags with texts 50 wide take 62 each, so they need two rows and a width
            // of 58.
            const double slot = measurer.measure(tag.text, tagTextSpec(tag), std::nullopt).width + 8 + 4;
            if (!rowEmpty && row + slot > limit) {
                tagsWidth = std::max(tagsWidth, row - 4);
                row = 0;
                ++tagRows;
            }
            row += slot;
            rowEmpty = false;
        }
        tagsWidth = std::max(tagsWidth, row - 4);
        ++tagRows;
        if (limit > 0)
            tagsWidth = std::min(tagsWidth, limit);
    }

    const ImageFlow images = flowImages(node.effectiveImages(), limit);
    double bindingWidth = 0;
    if (node.binding())
        bindingWidth = measurer.measure(node.binding()->displayLabel(), bindingTextSpec(), std::nullopt).width + 14;

    double content = std::max({widest, tagsWidth, images.width, bindingWidth});
    if (limit > 0)
        content = std::min(content, limit);
    double outer = content + padX;
    // The padding alone can exceed a narrow cap, so the sum is limited once more.
    if (maxOuter > 0)
        outer = std::min(outer, maxOuter);
    if (fixed)
        outer = *fixed;
    // The image height already includes its gap of 8, so none is added here.
    const double height = text.height + (iconsOnNewLine ? text.lastLineHeight : 0) + images.height +
                          21.6 * tagRows + (node.binding() ? 24 : 0) + padY;
    return {outer, height};
}

// Drops everything when the text measurer or the default font has changed, as neither is part of
// an entry. Entries of vanished nodes are not removed singly, so the total is capped as well.
void NodeSizeCache::begin() {
    const std::uint64_t generation = textMeasurerGeneration();
    const QString font = QFont().key();
    const bool tooMany = _sizes[0].size() + _sizes[1].size() + _sizes[2].size() > 100'000;
    if (generation != _generation || font != _font || tooMany) {
        for (auto& map : _sizes)
            map.clear();
        _generation = generation;
        _font = font;
    }
}

QSizeF NodeSizeCache::size(const NodeData& node, const ThemeVariables& theme, int depth,
                           std::optional<double> maxWidth) {
    // Depth 5 uses the same map as depth 2, because both are measured alike.
    const int level = std::clamp(depth, 0, 2);
    // Levels 0 and 1 ignore the theme's padding, so it is left empty there and a change of theme
    // padding keeps their entries.
    const Insets padding = level < 2 ? Insets{} : theme.topicPadding;
    std::optional<QString> bindingLabel;
    if (node.binding())
        bindingLabel = node.binding()->displayLabel();
    auto& map = _sizes[level];
    // The address alone proves nothing, since a freed node's address can be reused by another. An
    // entry counts only if every input to the size still matches.
    auto it = map.find(&node);
    if (it != map.end()) {
        const Entry& e = it->second;
        if (e.topic == node.topic() && e.style == node.style() && e.icons == node.icons() && e.tags == node.tags() &&
            e.image == node.image() && e.images == node.images() && e.bindingLabel == bindingLabel &&
            e.maxWidth == maxWidth && e.padding == padding)
            return e.size;
    }
    const QSizeF size = LayoutEngine::measureNodeSize(node, theme, depth, maxWidth);
    map.insert_or_assign(&node, Entry{node.topic(), node.style(), node.icons(), node.tags(), node.image(), node.images(),
                                      bindingLabel, maxWidth, padding, size});
    return size;
}

QSizeF LayoutEngine::measure(const NodeData& node, const ThemeVariables& theme, int depth,
                             const QHash<QString, double>& maxNodeWidths) const {
    auto it = maxNodeWidths.constFind(node.id());
    return _cache.size(node, theme, depth, it == maxNodeWidths.cend() ? std::nullopt : std::optional<double>(*it));
}

// Returns the height the subtree needs. A node 40 high with three children of 30 and gaps of 20
// needs 130; with one such child it keeps its own 40.
double LayoutEngine::subtreeHeights(const NodeData& node, const ThemeVariables& theme, int depth, bool isRoot,
                                    const QHash<QString, double>& maxNodeWidths, MeasuredMap& measured) const {
    const QSizeF size = measure(node, theme, depth, maxNodeWidths);
    double height = size.height();
    if (!node.children().empty() && node.expanded()) {
        const double gap = isRoot ? theme.mainGapY : theme.nodeGapY + 12;
        // The test for children above also keeps this unsigned subtraction from wrapping below
        // zero.
        double sum = gap * static_cast<double>(node.children().size() - 1);
        for (const NodePtr& child : node.children())
            sum += subtreeHeights(*child, theme, depth + 1, false, maxNodeWidths, measured);
        height = std::max(height, sum);
    }
    // The node pointer goes in as well, so layoutSide can tell whether an entry found by id
    // belongs to its own child.
    measured.insert(node.id(), Measured{&node, size, height});
    return height;
}

// Places the children on one side of a parent already laid out, recurses into the open ones and
// returns the area covered. The list must not be empty, as size() - 1 is unsigned; the callers
// check this.
QRectF LayoutEngine::layoutSide(const std::vector<const NodeData*>& children, const NodeLayout& parent, bool left,
                                bool parentIsRoot, int childDepth, const ThemeVariables& theme,
                                const QHash<QString, double>& maxNodeWidths, const MeasuredMap& measured,
                                LayoutMap& result) const {
    const double h = parentIsRoot ? theme.mainGapX : 2 * theme.nodeGapX;
    // Must equal the gap in subtreeHeights, or the subtrees would no longer fit the heights
    // reserved for them.
    const double v = parentIsRoot ? theme.mainGapY : theme.nodeGapY + 12;
    std::vector<QSizeF> sizes;
    std::vector<double> bands;
    sizes.reserve(children.size());
    bands.reserve(children.size());
    double total = 0;
    for (const NodeData* child : children) {
        // Measured once, by the subtree heights; a child without an entry is measured here.
        auto it = measured.constFind(child->id());
        // With a repeated id the entry may describe another node. The size is then measured anew,
        // while the entry's band is still used.
        if (it != measured.cend() && it->node == child) {
            sizes.push_back(it->size);
            bands.push_back(it->band);
        } else {
            sizes.push_back(measure(*child, theme, childDepth, maxNodeWidths));
            bands.push_back(it != measured.cend() ? it->band : sizes.back().height());
        }
        total += bands.back();
    }
    const QRectF pb = parent.bounds();
    QRectF all;
    // Centres the stack on the parent. With the parent's middle at 20, two bands of 30 and a gap
    // of 20 take 80, so they start at -20 and 30.
    double bandTop = pb.top() + pb.height() / 2 - (total + static_cast<double>(children.size() - 1) * v) / 2;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const NodeData& child = *children[i];
        // On the left the children line up by their right edges, on the right by their left edges.
        const double x = left ? pb.left() - h - sizes[i].width() : pb.right() + h;
        const NodeLayout layout{QPointF(x, bandTop + (bands[i] - sizes[i].height()) / 2), sizes[i]};
        // The index stays valid while the recursion below adds more entries, so the bounds can be
        // set once the descendants are placed.
        const std::size_t entry = result.insert(child.id(), layout);
        QRectF area = layoutOwnArea(child, layout.bounds(), theme, childDepth);
        if (!child.children().empty() && child.expanded()) {
            std::vector<const NodeData*> grand;
            grand.reserve(child.children().size());
            for (const NodePtr& g : child.children())
                grand.push_back(g.get());
            area = layoutUnite(area, layoutSide(grand, layout, left, false, childDepth + 1, theme, maxNodeWidths,
                                                measured, result));
        }
        result.setSubtreeBounds(entry, area);
        all = layoutUnite(all, area);
        bandTop += bands[i] + v;
    }
    return all;
}

// The root's top left corner is the origin, so nodes to its left have negative x. Though const,
// the method updates the size cache and the count of the last layout.
LayoutMap LayoutEngine::calculateLayout(const NodeData& root, const MindMapTheme& theme, LayoutDirection direction,
                                        const QHash<QString, double>& maxNodeWidths) const {
    const ThemeVariables& vars = theme.variables;
    _cache.begin();
    MeasuredMap measured;
    // The node count of the previous layout serves as a guess for this one.
    measured.reserve(_lastCount);
    subtreeHeights(root, vars, 0, true, maxNodeWidths, measured);
    _lastCount = measured.size();
    LayoutMap result;
    result.reserve(static_cast<std::size_t>(measured.size()));
    const NodeLayout rootLayout{QPointF(0, 0), measure(root, vars, 0, maxNodeWidths)};
    const std::size_t rootEntry = result.insert(root.id(), rootLayout);
    if (root.children().empty() || !root.expanded()) {
        result.setSubtreeBounds(rootEntry, layoutOwnArea(root, rootLayout.bounds(), vars, 0));
        return result;
    }
    std::vector<const NodeData*> leftList;
    std::vector<const NodeData*> rightList;
    int leftCount = 0;
    int rightCount = 0;
    for (const NodePtr& child : root.children()) {
        bool goLeft = direction == LayoutDirection::left;
        // A child's own direction counts only here. Without one it goes to the side with fewer
        // children so far, and to the right on a tie: four such children go right, left, right,
        // left.
        if (direction == LayoutDirection::side) {
            if (child->direction() == LayoutDirection::left)
                goLeft = true;
            else if (child->direction() == LayoutDirection::right)
                goLeft = false;
            else
                goLeft = leftCount < rightCount;
        }
        (goLeft ? leftList : rightList).push_back(child.get());
        ++(goLeft ? leftCount : rightCount);
    }
    QRectF area = layoutOwnArea(root, rootLayout.bounds(), vars, 0);
    if (!leftList.empty())
        area = layoutUnite(area, layoutSide(leftList, rootLayout, true, true, 1, vars, maxNodeWidths, measured, result));
    if (!rightList.empty())
        area = layoutUnite(area, layoutSide(rightList, rootLayout, false, true, 1, vars, maxNodeWidths, measured, result));
    result.setSubtreeBounds(rootEntry, area);
    return result;
}

// Keeps the root so that the raw node pointers in the pending list stay valid. A null root leaves
// nothing to do, and step() returns true at once.
LayoutPremeasure::LayoutPremeasure(NodePtr root, ThemeVariables theme)
    : _root(std::move(root)), _theme(std::move(theme)) {
    if (_root)
        _pending.emplace_back(_root.get(), 0);
}

// Returns true when no nodes are left. The time is checked after a node is measured, so even a
// budget of 0 handles one node per call and repeated calls come to an end.
bool LayoutPremeasure::step(double budgetMs) {
    QElapsedTimer clock;
    clock.start();
    const qint64 budget = static_cast<qint64>(budgetMs * 1e6);
    while (!_pending.empty()) {
        const auto [node, depth] = _pending.back();
        _pending.pop_back();
        LayoutEngine::measureNodeSize(*node, _theme, depth);
        // As the layout: the children of a collapsed node are not laid out.
        if (node->expanded()) {
            const auto& children = node->children();
            // Pushed in reverse because the list is taken from its end, so the first child is
            // measured first.
            for (std::size_t i = children.size(); i-- > 0;)
                _pending.emplace_back(children[i].get(), depth + 1);
        }
        if (clock.nsecsElapsed() >= budget)
            break;
    }
    return _pending.empty();
}

} // namespace mindmap
