/*
 * Draws a mind map in two stages: first the map itself under the view transform, then the focus
 * band, selection rectangle and drag preview after that transform has been undone. The painter
 * holds one immutable set of inputs, and each paint walks the tree from a drawing root, looking up
 * node positions by id in the shared layout map. Colours and shapes of nodes, branches, arrows and
 * summaries are left to the renderer classes; this code decides order, culling and per-node
 * arguments. The comparison methods set two painters side by side to tell whether a new frame or
 * new accessibility entries are needed, so an input that affects either must be covered there.
 */
#include "mindmap_engine/src/rendering/mind_map_painter.h"

#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace mindmap {

// Uses an explicit stack instead of recursion, so the depth of the tree does not use up the call
// stack. With duplicate ids the first match in document order wins.
const NodeData* findNode(const NodeData& root, const QString& id) {
    std::vector<const NodeData*> stack{&root};
    while (!stack.empty()) {
        const NodeData* node = stack.back();
        stack.pop_back();
        if (node->id() == id)
            return node;
        const auto& children = node->children();
        // Pushed last to first, so that the first child is popped first: for children A and B the
        // stack holds B, A, and A with its whole subtree is searched before B.
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back(children[i].get());
    }
    return nullptr;
}

// The static is created on the first call and the same pointer is returned from then on, which is
// what makes a comparison by identity work. The three functions below follow the same pattern.
const std::shared_ptr<const IdSet>& MindMapPainter::noIds() {
    static const auto value = std::make_shared<const IdSet>();
    return value;
}
const std::shared_ptr<const ImageMap>& MindMapPainter::noImages() {
    static const auto value = std::make_shared<const ImageMap>();
    return value;
}
const std::shared_ptr<const OpacityMap>& MindMapPainter::noOpacities() {
    static const auto value = std::make_shared<const OpacityMap>();
    return value;
}
const LayoutMapPtr& MindMapPainter::noLayouts() {
    static const LayoutMapPtr value = std::make_shared<const LayoutMap>();
    return value;
}

// Replaces null pointers with the shared defaults, so the drawing code dereferences these members
// without checking. nodeLayouts has no default in Inputs, so a caller that leaves it out gets the
// empty map here and no node is found in it.
MindMapPainter::MindMapPainter(Inputs inputs) : _in(std::move(inputs)) {
    if (!_in.nodeLayouts)
        _in.nodeLayouts = noLayouts();
    if (!_in.selectedNodeIds)
        _in.selectedNodeIds = noIds();
    if (!_in.images)
        _in.images = noImages();
    if (!_in.nodeOpacities)
        _in.nodeOpacities = noOpacities();
    if (!_in.strings)
        _in.strings = &MindMapStrings::zh();
}

// Picks the node to draw from: the focused one in focus mode, otherwise the document's root. A
// focused id that is not in the tree falls back to the whole map instead of an empty picture.
// Returns null only when the document has no root.
const NodeData* MindMapPainter::drawingRoot() const {
    if (!_in.data.nodeData)
        return nullptr;
    if (_in.isFocusMode && _in.focusedNodeId) {
        if (const NodeData* focused = findNode(*_in.data.nodeData, *_in.focusedNodeId))
            return focused;
    }
    return _in.data.nodeData.get();
}

void MindMapPainter::paint(QPainter& painter, QSizeF size) const {
    const NodeData* root = drawingRoot();
    const LayoutMap& layouts = *_in.nodeLayouts;
    painter.save();
    // Passing true combines the view transform with the one already on the painter instead of
    // replacing it, so an offset or scale set by the caller stays in force.
    painter.setTransform(_in.transform, true);
    if (root) {
        // The order here is the stacking order: branches go first so that node boxes cover their
        // ends, and arrows, summaries and the drop highlight lie over the nodes.
        BranchRenderer::drawNodeBranches(painter, *root, layouts, _in.data.theme, 0, *_in.nodeOpacities, 0);
        drawNodes(painter, *root);
        ArrowRenderer::drawAllArrows(painter, _in.data.arrows, layouts, _in.data.theme,
                                     _in.selectedArrowId.value_or(QString()));
        if (_in.selectedArrowId) {
            for (const ArrowData& arrow : _in.data.arrows) {
                if (arrow.id == *_in.selectedArrowId) {
                    ArrowRenderer::drawControlPoints(painter, arrow, layouts, _in.data.theme);
                    break;
                }
            }
        }
        if (_in.arrowSourceNodeId)
            drawArrowCreationFeedback(painter);
        // Summaries receive the document's root, not the drawing root, so in focus mode they are
        // still resolved against the full tree.
        SummaryRenderer::drawAllSummaries(painter, _in.data.summaries, *_in.data.nodeData, layouts, _in.data.theme,
                                          _in.selectedSummaryId.value_or(QString()));
        if (_in.dropTargetNodeId)
            drawDropTargetHighlight(painter);
    }
    painter.restore();
    // From here on coordinates are those of the view, since the map transform has been restored.
    // These three conditions are repeated in hasScreenOverlays and must stay in step with it.
    if (_in.isFocusMode && _in.focusedNodeId)
        drawFocusModeIndicator(painter, size);
    if (_in.selectionRect)
        drawSelectionRect(painter);
    if (_in.draggedNodeId && _in.dragPosition)
        drawDragPreview(painter);
}

// Walks the subtree depth first and draws the nodes that can be seen. Depth counts from the
// drawing root, so a focused node has depth 0 and is styled as a root. The expanded flag is not
// consulted: what is drawn depends on which nodes have a layout.
void MindMapPainter::drawNodes(QPainter& painter, const NodeData& root) const {
    const LayoutMap& layouts = *_in.nodeLayouts;
    const NodeLayout* rootLayout = layouts.find(root.id());
    const ThemeVariables& theme = _in.data.theme.variables;
    // Nodes wholly outside the device are skipped; the margin covers the marks drawn beside
    // a node (expand indicator, link mark).
    const QRectF visible = visibleCanvasArea(painter);
    struct Item {
        const NodeData* node;
        int depth;
    };
    std::vector<Item> stack{{&root, 0}};
    while (!stack.empty()) {
        // Copied, not referenced, because the entry is popped at once and later pushes may move
        // the vector's storage.
        const Item item = stack.back();
        stack.pop_back();
        const NodeData& node = *item.node;
        const LayoutMap::Found found = layouts.findWithSubtree(node.id());
        const NodeLayout* layout = found.layout;
        // A node without a layout ends the walk on this branch, as its children are not pushed
        // either.
        if (!layout)
            continue;
        // A subtree wholly off screen, with the marks beside its nodes, is passed over whole.
        if (found.subtree && !visible.isNull() &&
            !found.subtree->adjusted(-theme.nodeGapX - 12, -12, theme.nodeGapX + 12, 18).intersects(visible))
            continue;
        const bool isRoot = item.node == &root;
        // The margins follow from the expand indicator: deeper than level 1 its circle of radius 9
        // is centred nodeGapX - 14 beyond the side and 6 below the bottom. With nodeGapX 30 it
        // reaches 25 sideways and 15 down, within the 42 and 18 allowed here.
        QRectF reach = layout->bounds().adjusted(-theme.nodeGapX - 12, -12, theme.nodeGapX + 12, 18);
        const bool onScreen = [&] {
            // A null visible area switches culling off, here and in the subtree test above, so
            // everything with a layout is drawn.
            if (visible.isNull() || reach.intersects(visible))
                return true;
            // The link mark is as wide as its measured text, so its own rectangle is tested when
            // the node's reach misses the view. A node off screen may still show its mark.
            const auto link = NodeRenderer::getHyperlinkIndicatorBounds(node, *layout, theme, item.depth,
                                                                        rootLayout ? std::optional<bool>(layout->bounds().center().x() < rootLayout->bounds().center().x()) : std::nullopt);
            return link && link->intersects(visible);
        }();
        if (onScreen) {
            NodeRenderer::DrawArgs args;
            args.selected = _in.selectedNodeIds->contains(node.id());
            args.depth = item.depth;
            // A selected node is drawn at full strength whatever its entry in the opacity map; a
            // node without an entry counts as 1.
            args.opacity = args.selected ? 1.0 : _in.nodeOpacities->value(node.id(), 1.0);
            args.images = _in.images.get();
            // The drawing root gets no expand indicator, and the hover flag depends on this one,
            // so it is off for the root as well.
            args.showExpandIndicators = _in.showExpandIndicators && !isRoot;
            args.expandIndicatorHovered = args.showExpandIndicators && _in.hoveredExpandNodeId == node.id();
            // The side is judged by centres: a node centred at x 80 with the root at 200 is on the
            // left. Without a root layout it stays unset and the renderer falls back to the node's
            // own direction.
            if (rootLayout)
                args.isLeftSide = layout->bounds().center().x() < rootLayout->bounds().center().x();
            if (_in.editingNodeId && *_in.editingNodeId == node.id()) {
                args.selection = _in.editingSelection;
                args.composingRange = _in.editingComposingRange;
                args.composingHighlights = _in.editingComposingHighlights;
                args.selectionColor = _in.editingSelectionColor;
            }
            NodeRenderer::drawNode(painter, node, *layout, theme, args);
        }
        const auto& children = node.children();
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back({children[i].get(), item.depth + 1});
    }
}

// Marks the node an arrow is being drawn from with a wide blurred stroke under a narrower,
// stronger outline. Runs inside the map transform, so it uses layout coordinates. The id must be
// set, which paint checks; an id without a layout draws nothing.
void MindMapPainter::drawArrowCreationFeedback(QPainter& painter) const {
    const NodeLayout* layout = _in.nodeLayouts->find(*_in.arrowSourceNodeId);
    if (!layout)
        return;
    const ThemeVariables& v = _in.data.theme.variables;
    QPainterPath path;
    path.addRoundedRect(layout->bounds(), v.mainRadius, v.mainRadius);
    strokeBlurred(painter, path, QPen(withAlpha(v.accentColor, 0.2), 6), 3);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.strokePath(path, QPen(withAlpha(v.accentColor, 0.5), 3));
    painter.restore();
}

void MindMapPainter::drawDropTargetHighlight(QPainter& painter) const {
    const NodeLayout* layout = _in.nodeLayouts->find(*_in.dropTargetNodeId);
    if (!layout)
        return;
    const ThemeVariables& v = _in.data.theme.variables;
    const QRectF b = layout->bounds();
    // Only "before" and "after" give a line, on the top or bottom edge of the target. An unset
    // type means "in", and that or another value outlines the whole node.
    const QString type = _in.dropInsertType.value_or(QStringLiteral("in"));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (type == QLatin1String("before") || type == QLatin1String("after")) {
        const double y = type == QLatin1String("before") ? b.top() : b.bottom();
        QPainterPath line(QPointF(b.left(), y));
        line.lineTo(b.right(), y);
        strokeBlurred(painter, line, QPen(withAlpha(v.accentColor, 0.25), 7, Qt::SolidLine, Qt::RoundCap), 2);
        painter.strokePath(line, QPen(withAlpha(v.accentColor, 0.9), 3, Qt::SolidLine, Qt::RoundCap));
    } else {
        QPainterPath path;
        path.addRoundedRect(b, v.mainRadius, v.mainRadius);
        strokeBlurred(painter, path, QPen(withAlpha(v.accentColor, 0.2), 6), 3);
        painter.strokePath(path, QPen(withAlpha(v.accentColor, 0.6), 3));
    }
    painter.restore();
}

// Paints a band 32 high across the top of the view. The title has 16 free on each side, so a view
// 400 wide offers it 368; the limit is held at 0 for views narrower than 32. The hint is set
// against the right edge with the same 16.
void MindMapPainter::drawFocusModeIndicator(QPainter& painter, QSizeF size) const {
    const ThemeVariables& v = _in.data.theme.variables;
    const double w = size.width();
    painter.save();
    painter.fillRect(QRectF(0, 0, w, 32), withAlpha(v.accentColor, 0.9));
    // Looked up again instead of using drawingRoot, which would return the document's root for an
    // unknown id; here such an id must lead to the unknownNode text.
    const NodeData* focused = _in.data.nodeData ? findNode(*_in.data.nodeData, *_in.focusedNodeId) : nullptr;
    const QString title = _in.strings->focusModeTitle(focused ? focused->topic() : _in.strings->unknownNode);
    const auto text = preparedText(title, {14, FontWeight::w500, std::nullopt, std::nullopt}, std::max(w - 32, 0.0), false,
                            true);
    text->draw(painter, QPointF(16, (32 - text->height()) / 2), Qt::white);
    const auto hint = preparedText(_in.strings->escExit, {12, FontWeight::w400, std::nullopt, std::nullopt}, std::nullopt);
    hint->draw(painter, QPointF(w - 16 - hint->width(), (32 - hint->height()) / 2), QColor(255, 255, 255, 204));
    painter.restore();
}

void MindMapPainter::drawSelectionRect(QPainter& painter) const {
    const ThemeVariables& v = _in.data.theme.variables;
    painter.save();
    painter.fillRect(*_in.selectionRect, withAlpha(v.accentColor, 0.2));
    painter.setPen(QPen(qcolor(v.accentColor), 1.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(*_in.selectionRect);
    painter.restore();
}

void MindMapPainter::drawDragPreview(QPainter& painter) const {
    if (!_in.data.nodeData)
        return;
    const NodeData* node = findNode(*_in.data.nodeData, *_in.draggedNodeId);
    const NodeLayout* layout = node ? _in.nodeLayouts->find(node->id()) : nullptr;
    if (!layout)
        return;
    const ThemeVariables& v = _in.data.theme.variables;
    const QSizeF s = layout->size;
    const QRectF rect(*_in.dragPosition - QPointF(s.width() / 2, s.height() / 2), s);
    QPainterPath path;
    path.addRoundedRect(rect, v.mainRadius, v.mainRadius);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path, withAlpha(v.mainBgColor, 0.7));
    painter.strokePath(path, QPen(withAlpha(v.accentColor, 0.8), 2, Qt::SolidLine, Qt::RoundCap));
    TextSpec spec{14, FontWeight::w400, std::nullopt, std::nullopt};
    if (node->style()) {
        spec.fontSize = node->style()->fontSize.value_or(14);
        spec.weight = node->style()->fontWeight.value_or(FontWeight::w400);
    }
    // Leaves 8 on each side of the text; the limit is held at 0 for nodes narrower than 16.
    const auto text = preparedText(node->topic(), spec, std::max(s.width() - 16, 0.0), false, true);
    text->draw(painter, rect.center() - QPointF(text->width() / 2, text->height() / 2), withAlpha(v.mainColor, 0.8));
    painter.restore();
}

// Builds the entries in document order, a node before its children. The walk starts at the
// document's root even in focus mode. Unlike in drawNodes, a node without a layout only loses its
// own entry and its children are still visited.
std::vector<SemanticsEntry> MindMapPainter::semanticsBuilder(QSizeF size) const {
    (void)size;
    std::vector<SemanticsEntry> entries;
    if (!_in.data.nodeData)
        return entries;
    std::vector<const NodeData*> stack{_in.data.nodeData.get()};
    while (!stack.empty()) {
        const NodeData& node = *stack.back();
        stack.pop_back();
        if (const NodeLayout* layout = _in.nodeLayouts->find(node.id())) {
            SemanticsEntry entry;
            entry.key = QStringLiteral("mind-map-node-") + node.id();
            // Layout bounds are in map coordinates; mapping them puts the entry where the node
            // appears in the view. This is why a changed transform calls for a rebuild.
            entry.rect = _in.transform.mapRect(layout->bounds());
            const QString topic = node.topic().trimmed();
            entry.label = topic.isEmpty() ? _in.strings->newNode : topic;
            QStringList tags;
            for (const TagData& tag : node.tags()) {
                if (!tag.text.trimmed().isEmpty())
                    tags << tag.text.trimmed();
            }
            if (!tags.isEmpty())
                entry.label += QStringLiteral("，标签 ") + tags.join(QStringLiteral("、"));
            entry.selected = _in.selectedNodeIds->contains(node.id());
            // An entry is offered as an enabled button only when there is a tap callback to run.
            entry.enabled = entry.button = static_cast<bool>(_in.onSemanticsTapNode);
            // The closures hold their own copies of the id and the callback, so they do not depend
            // on the painter or the node staying alive.
            const QString id = node.id();
            if (_in.onSemanticsTapNode)
                entry.onTap = [tap = _in.onSemanticsTapNode, id] { tap(id); };
            if (_in.onSemanticsLongPressNode)
                entry.onLongPress = [press = _in.onSemanticsLongPressNode, id] { press(id); };
            entries.push_back(std::move(entry));
        }
        // The children of a collapsed node get no entries.
        if (!node.expanded())
            continue;
        const auto& children = node.children();
        for (std::size_t i = children.size(); i-- > 0;)
            stack.push_back(children[i].get());
    }
    return entries;
}

bool MindMapPainter::shouldRepaint(const MindMapPainter& previous) const {
    return _in.transform != previous._in.transform || !sameContent(previous);
}

// Compares the matrix without m31 and m32, which hold the translation. Equal transforms also pass,
// so a true result does not mean that something moved.
bool MindMapPainter::differsOnlyByTranslation(const MindMapPainter& previous) const {
    const QTransform& a = _in.transform;
    const QTransform& b = previous._in.transform;
    return a.m11() == b.m11() && a.m12() == b.m12() && a.m13() == b.m13() && a.m21() == b.m21() &&
           a.m22() == b.m22() && a.m23() == b.m23() && a.m33() == b.m33() && sameContent(previous);
}

// Compares every input except the transform, which the callers handle, and the two semantics
// callbacks, which leave no mark in the picture. A new input that affects drawing has to be added
// here, or its change would not cause a repaint. The document is compared last, so a difference in
// a cheaper field ends the test before it.
bool MindMapPainter::sameContent(const MindMapPainter& previous) const {
    const Inputs& p = previous._in;
    return !(_in.selectionRect != p.selectionRect ||
           _in.draggedNodeId != p.draggedNodeId || _in.dragPosition != p.dragPosition ||
           _in.dropTargetNodeId != p.dropTargetNodeId || _in.dropInsertType != p.dropInsertType ||
           _in.selectedArrowId != p.selectedArrowId || _in.selectedSummaryId != p.selectedSummaryId ||
           _in.arrowSourceNodeId != p.arrowSourceNodeId || _in.hoveredExpandNodeId != p.hoveredExpandNodeId ||
           _in.editingNodeId != p.editingNodeId || _in.editingSelection != p.editingSelection ||
           _in.editingComposingRange != p.editingComposingRange ||
           _in.editingComposingHighlights != p.editingComposingHighlights ||
           _in.editingSelectionColor != p.editingSelectionColor || _in.isFocusMode != p.isFocusMode ||
           _in.focusedNodeId != p.focusedNodeId || _in.strings != p.strings || _in.images != p.images ||
           _in.nodeOpacities != p.nodeOpacities || _in.showExpandIndicators != p.showExpandIndicators ||
           _in.selectedNodeIds != p.selectedNodeIds || _in.nodeLayouts != p.nodeLayouts || !(_in.data == p.data));
}

bool MindMapPainter::hasScreenOverlays() const {
    return (_in.isFocusMode && _in.focusedNodeId) || _in.selectionRect || (_in.draggedNodeId && _in.dragPosition);
}

// Leaves out purely visual state such as hover, drag and text editing, which no entry contains.
// Selection, transform, layouts and strings count because they feed the selected flag, the
// rectangles and the labels.
bool MindMapPainter::shouldRebuildSemantics(const MindMapPainter& previous) const {
    const Inputs& p = previous._in;
    const bool sameData = _in.data.nodeData == p.data.nodeData && _in.data.arrows == p.data.arrows &&
                          _in.data.summaries == p.data.summaries && _in.data.direction == p.data.direction &&
                          _in.data.theme == p.data.theme;
    return !(sameData && _in.nodeLayouts == p.nodeLayouts && _in.transform == p.transform &&
             _in.selectedNodeIds == p.selectedNodeIds && _in.nodeOpacities == p.nodeOpacities &&
             _in.strings == p.strings);
}

} // namespace mindmap
