// The view's inline edits: the topic field over a node, the arrow and summary label fields,
// and keeping the topic caret in view.
#include "mindmap_engine/src/interaction/input_log.h"
#include "mindmap_engine/src/rendering/arrow_renderer.h"
#include "mindmap_engine/src/rendering/summary_renderer.h"
#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QTextCursor>
#include <algorithm>
#include <cmath>

namespace mindmap {

namespace {

// Both values are laid out 0xAARRGGBB, the order in which editLuminance takes them apart.
// _buildEditOverlay picks the grey on a background with a luminance above 0.5 and the white on a
// darker one.
constexpr Color editCaretGrey = 0xFF616161;
constexpr Color editCaretWhite = 0xFFFFFFFF;

// Undoes the sRGB transfer curve for a channel in 0..1, because the weights in editLuminance hold
// for linear light only. A mid channel of 0.5 becomes about 0.214, so a medium grey already counts
// as dark.
double editLinear(double channel) {
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

// Relative luminance of an opaque colour; a fully transparent one counts as white.
double editLuminance(Color color) {
    // A deeper node without a background of its own passes 0x00000000 here. Its colour bits alone
    // would read as black and give a white caret; answering 1 gives the grey one. Any other alpha
    // is ignored.
    if (((color >> 24) & 0xFF) == 0)
        return 1;
    const double r = editLinear(((color >> 16) & 0xFF) / 255.0);
    const double g = editLinear(((color >> 8) & 0xFF) / 255.0);
    const double b = editLinear((color & 0xFF) / 255.0);
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

// Depth of a node in the tree: 0 for the root and for a node not found.
int editNodeDepth(const NodeData& root, const QString& id) {
    return static_cast<int>(TreeUtils::_buildParentChain(root, id).size());
}

// The shift that brings a span back inside [lo, hi] with its margins, re-centring it at
// the near or far target.
double editAxisShift(double start, double end, double lo, double hi, double margin, double nearTarget,
                     double farTarget) {
    // The size is taken before the margins widen the span. A span too big for the range is
    // centred; otherwise the low edge is tested first. With lo 20, hi 780, margin 30 and far
    // target 0.70, a span of 770 to 771 widens to 740 to 801, passes hi, and yields 20 + 532 - 801
    // = -249. A span that fits yields 0, so the view doesn't move at each keystroke.
    const double size = hi - lo;
    start -= margin;
    end += margin;
    if (end - start >= size)
        return (lo + hi) / 2 - (start + end) / 2;
    if (start < lo)
        return lo + nearTarget * size - start;
    if (end > hi)
        return lo + farTarget * size - end;
    return 0;
}

// Replaces the colour's own alpha instead of multiplying it, so a theme colour that is already
// translucent gets exactly the given opacity.
QColor editWithAlpha(Color color, double alpha) {
    QColor c = QColor::fromRgba(color);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

QRectF editMappedRect(const QTransform& transform, const QRectF& rect) { return transform.mapRect(rect); }

// Screen-to-canvas ratios of a mapped rectangle, 1 where the canvas side is 0.
std::pair<double, double> editScales(const QRectF& screen, const QRectF& canvas) {
    return {canvas.width() > 0 ? screen.width() / canvas.width() : 1.0,
            canvas.height() > 0 ? screen.height() / canvas.height() : 1.0};
}

} // namespace

// --- geometry rules --------------------------------------------------------------------------

std::optional<double> MindMapWidget::_resolveEditingMaxNodeWidth() const {
    // The negated comparison also rejects a width that is not a number, which a plain "<= 0" would
    // let through.
    if (!_editingNodeId || !_viewportSize || !(_viewportSize->width() > 0))
        return std::nullopt;
    // The limit is worked out in screen pixels and divided by the zoom to give canvas units. A
    // view 800 wide leaves 760, which at zoom 2 is 380; a view 400 wide leaves 360, cut to 324 by
    // the 0.9 for narrow views. The floor of 0.01 keeps a zoom of 0 from dividing by zero.
    const double width = _viewportSize->width();
    const double margin = std::min(width / 4, 20.0);
    const double available = std::max(width - 2 * margin, 1.0);
    const double factor = width >= 600 ? 1.0 : 0.9;
    const double zoom = _controller ? std::max(std::abs(_controller->getZoom()), 0.01) : 1.0;
    return available * factor / zoom;
}

// Decides between a one-line and a multi-line field. The width and the caret reserve must be in
// the same units as the style's font size. Line breaks and a missing room settle it without
// measuring; text that fits unwrapped, give or take half a unit, stays on one line.
bool MindMapWidget::_shouldWrapEditText(const TextSpec& style, const QString& text, double width,
                                        double caretReserve) {
    if (text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r')))
        return true;
    const double room = width - caretReserve;
    if (room <= 0)
        return true;
    if (textMeasurer().measure(text, style, std::nullopt).width <= room + 0.5)
        return false;
    // Being too wide is not enough: the text counts as wrapped only if laying it out in the room
    // really gives a second line.
    return textMeasurer().measure(text, style, room).lineCount > 1;
}

// Answers the depth stored when the edit began, with -1 meaning that none is stored. Only then is
// the tree walked, and without an edit the answer is 0.
int MindMapWidget::editingDepth() const {
    if (_editingNodeDepth >= 0)
        return _editingNodeDepth;
    if (!_controller || !_editingNodeId)
        return 0;
    return editNodeDepth(*_controller->data().nodeData, *_editingNodeId);
}

// --- topic edit --------------------------------------------------------------------------------

void MindMapWidget::createEditors() {
    _topicOverlay = new QWidget(this);
    _topicOverlay->setObjectName(QStringLiteral("mind-map-node-edit-input"));
    _topicOverlay->hide();
    _topicField = new MindMapTopicEditor(_topicOverlay);
    // The two signals have separate jobs: textEdited carries typed text to the controller as a
    // preview, while modelChanged only repaints and asks for the caret to be brought into view.
    connect(_topicField, &MindMapTopicEditor::textEdited, this,
            [this](const QString& text) { guarded("edit", [&] { _onEditChanged(text); }); });
    connect(_topicField, &MindMapTopicEditor::modelChanged, this, [this] {
        update(); // the canvas paints the live selection and composition
        _scheduleEditingCaretVisibility();
    });
    connect(_topicField, &MindMapTopicEditor::submitted, this, [this] { guarded("commit", [&] { _finishEdit(); }); });
    connect(_topicField, &MindMapTopicEditor::cancelled, this, [this] { guarded("cancel", [&] { _cancelEdit(); }); });
    // Shared by the three editors. The decision waits a frame because focus may only be passing
    // through: the field can have it back by then, or the edit may already have ended. Each caller
    // supplies the test that is made at that later moment.
    const auto onFocusLost = [this](Qt::FocusReason reason, auto isActive, auto commit) {
        // Another window or a popup taking the keys for a moment ends nothing.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason)
            return;
        afterNextFrame([this, isActive, commit] {
            if (isActive())
                guarded("focus loss", [&] { commit(); });
        });
    };
    connect(_topicField, &MindMapTopicEditor::focusLost, this, [this, onFocusLost](Qt::FocusReason reason) {
        // The id is copied at the moment of the loss. If the user goes from node A to node B, the
        // delayed test compares A with the B now being edited and fails, so the new edit is not
        // committed by the old field's focus loss.
        const std::optional<QString> id = _editingNodeId;
        onFocusLost(
            reason, [this, id] { return _editingNodeId && _editingNodeId == id && !_topicField->hasFocus(); },
            [this] { _finishEdit(); });
    });

    _summaryBox = new MindMapSummaryLabelEditor(this);
    _summaryBox->hide();
    // The label's bounds are computed from the live text, so each change has to place and size the
    // box anew. The arrow field below works the same way.
    connect(_summaryBox->field(), &QPlainTextEdit::textChanged, this, [this] {
        if (_editingSummaryId)
            _buildSummaryEditOverlay();
    });
    connect(_summaryBox, &MindMapSummaryLabelEditor::submitted, this,
            [this] { guarded("summary commit", [&] { _finishSummaryEdit(); }); });
    connect(_summaryBox, &MindMapSummaryLabelEditor::focusLost, this, [this, onFocusLost](Qt::FocusReason reason) {
        const std::optional<QString> id = _editingSummaryId;
        onFocusLost(
            reason,
            [this, id] { return _editingSummaryId && _editingSummaryId == id && !_summaryBox->field()->hasFocus(); },
            [this] { _finishSummaryEdit(); });
    });

    _arrowBox = new MindMapArrowLabelEditor(this);
    _arrowBox->hide();
    connect(_arrowBox->field(), &QLineEdit::textChanged, this, [this] {
        if (_editingArrowId)
            _buildArrowEditOverlay();
    });
    connect(_arrowBox, &MindMapArrowLabelEditor::submitted, this,
            [this] { guarded("arrow commit", [&] { _finishArrowEdit(); }); });
    connect(_arrowBox, &MindMapArrowLabelEditor::focusLost, this, [this, onFocusLost](Qt::FocusReason reason) {
        const std::optional<QString> id = _editingArrowId;
        onFocusLost(
            reason, [this, id] { return _editingArrowId && _editingArrowId == id && !_arrowBox->field()->hasFocus(); },
            [this] { _finishArrowEdit(); });
    });
}

// Opens the topic edit in two stages: the state and the field's model are set at once, while
// geometry, focus and zoom wait for the next frame. An unknown node id changes nothing.
void MindMapWidget::_beginEdit(const QString& nodeId, bool emitEvent) {
    if (!_controller)
        return;
    const NodeData* node = TreeUtils::_findNode(*_controller->data().nodeData, nodeId);
    if (!node)
        return;
    if (_editingNodeId == nodeId) {
        // Already open: the typed text and the topic it started from stay.
        _topicField->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Copied out before the next call, which may commit another edit and so change the data that
    // the node pointer reaches into.
    const QString topic = node->topic();
    // Commits another open topic edit first; its FinishEditEvent ends that edit here.
    _controller->beginNodeTopicEdit(nodeId);
    // A label edit still open at this point is dropped, not committed: the cancel calls end it
    // without writing its text. This keeps the topic and label edits from being open together.
    if (_editingSummaryId)
        _cancelSummaryEdit();
    if (_editingArrowId)
        _cancelArrowEdit();
    _editingNodeId = nodeId;
    _editingOriginalTopic = topic;
    _editingNodeDepth = editNodeDepth(*_controller->data().nodeData, nodeId);
    // Both offsets equal the text length, so the caret starts behind the last character with
    // nothing selected: "Plan" opens with 4 and 4.
    _topicField->setModel(TopicEditModel{topic, static_cast<int>(topic.size()), static_cast<int>(topic.size()), {}});
    if (emitEvent)
        _controller->emitEvent(std::make_shared<const BeginEditEvent>(nodeId));
    // Laid out with the next frame: this may run inside the gesture handler, which a full
    // layout replaces.
    _changesPending = true;
    // The edit may have ended or moved to another node before this runs, hence the repeated check.
    // The overlay is built, and thereby shown, before its field asks for focus. A view zoomed out
    // below the configured minimum is then enlarged to it so that the text can be read.
    afterNextFrame([this, nodeId] {
        if (_editingNodeId != nodeId || !_controller)
            return;
        _buildEditOverlays();
        _topicField->setFocus(Qt::OtherFocusReason);
        if (_controller->getZoom() < _config.minEditingZoom)
            _controller->setZoom(0, _config.minEditingZoom);
        _scheduleEditingCaretVisibility();
    });
}

void MindMapWidget::_onEditChanged(const QString& text) {
    // This check is what makes late input harmless: once endTopicEditState has reset the id, text
    // still arriving from the field goes no further.
    if (!_editingNodeId || !_controller)
        return;
    if (!TreeUtils::_findNode(*_controller->data().nodeData, *_editingNodeId)) {
        // The node went away under the field (undo, sync): the edit ends without a write.
        _cancelEdit();
        return;
    }
    // Passes the text on untrimmed, together with whether an input method is still composing.
    // Trimming and the comparison with the original topic wait until _finishEdit.
    _controller->previewNodeTopicEdit(*_editingNodeId, text, _topicField->model().isComposing());
}

// Shared end of a commit and a cancel; it touches only the view's state, and calling it again is
// harmless because the id is gone. The id is reset first, so signals set off by hiding or clearing
// the field find no open edit.
void MindMapWidget::endTopicEditState() {
    if (!_editingNodeId)
        return;
    _editingNodeId.reset();
    _editingOriginalTopic.clear();
    _editingNodeDepth = -1;
    _caretVisibilityScheduled = false;
    _finishPending = true;
    _changesPending = true;
    // Read before the overlay is hidden, since hiding a widget takes the focus from it and the
    // answer would then be lost.
    const bool hadFocus = _topicField->hasFocus();
    // An unfinished composition must not follow into the next field: the input method lets
    // it go (its late commit finds no edit and changes nothing).
    if (hadFocus && _topicField->model().isComposing())
        QGuiApplication::inputMethod()->reset();
    _topicOverlay->hide();
    _topicField->setModel({});
    // The view takes the keys back only if the field had them or no other child holds them, so a
    // widget the user has just moved to keeps its focus.
    if (hadFocus || !focusWidget() || focusWidget() == _topicField)
        focusViewAfterEdit();
    afterNextFrame([] {});
}

// Waits a frame and checks again, because one edit often ends as another begins. Without the
// isEditing() test the view would pull the focus out of the newly opened field, whose focus loss
// would then commit it.
void MindMapWidget::focusViewAfterEdit() {
    afterNextFrame([this] {
        if (!isEditing() && isVisible())
            setFocus(Qt::OtherFocusReason);
    });
}

// Commits the trimmed text. If it is empty or equal to the starting topic the edit is cancelled
// instead, so typing " Plan " over "Plan" adds nothing to the history. The id, text and start are
// copied first because endTopicEditState clears all three sources.
void MindMapWidget::_finishEdit() {
    if (!_editingNodeId || !_controller)
        return;
    const QString nodeId = *_editingNodeId;
    const QString text = _topicField->model().text.trimmed();
    const QString start = _editingOriginalTopic;
    if (text.isEmpty() || text == start) {
        _cancelEdit();
        return;
    }
    // The view leaves the edit whatever the controller answers.
    endTopicEditState();
    // Remembers the newest undo operation by address; the pointer is only compared, never
    // followed. If the commit leaves the same operation on top, nothing was recorded and no
    // FinishEditEvent goes out.
    const auto& undo = _controller->historyManager().undoStack();
    const Operation* before = undo.empty() ? nullptr : undo.back().operation.get();
    bool recorded = false;
    guarded("commit", [&] {
        _controller->commitNodeTopicEdit(nodeId, start, text);
        const auto& after = _controller->historyManager().undoStack();
        recorded = !after.empty() && after.back().operation.get() != before;
    });
    if (recorded)
        guarded("commit", [&] { _controller->emitEvent(std::make_shared<const FinishEditEvent>(nodeId)); });
}

// The id is copied and the view's state ended before the controller hears of it, so anything the
// controller sets off in reply meets a view that is no longer editing.
void MindMapWidget::_cancelEdit() {
    if (!_editingNodeId || !_controller)
        return;
    const QString nodeId = *_editingNodeId;
    endTopicEditState();
    guarded("cancel", [&] { _controller->cancelNodeTopicEdit(nodeId); });
}

// May be called whichever edit is open, or none: each builder hides its own box when it has
// nothing to show.
void MindMapWidget::_buildEditOverlays() {
    _buildEditOverlay();
    _buildSummaryEditOverlay();
    _buildArrowEditOverlay();
}

// Lays the field over the node's bounds from the current layout, so it must run again after a
// layout or a change of _transform. If the node or its layout is gone the overlay is hidden, but
// the edit itself stays open.
void MindMapWidget::_buildEditOverlay() {
    const NodeData* node = _editingNodeId && _controller
                               ? TreeUtils::_findNode(*_controller->data().nodeData, *_editingNodeId)
                               : nullptr;
    const NodeLayout* layout = node ? _nodeLayouts->find(node->id()) : nullptr;
    if (!node || !layout) {
        _topicOverlay->hide();
        return;
    }
    const ThemeVariables& theme = _controller->data().theme.variables;
    const int depth = std::max(editingDepth(), 0);
    const TopicTextStyle style = NodeRenderer::resolveTopicTextStyle(*node, theme, depth);
    // Needed only to choose the caret colour. The node's own background wins, then the theme's
    // colour for the root or the first level; deeper nodes count as transparent.
    const Color background = node->style() && node->style()->background ? *node->style()->background
                             : depth == 0                                 ? theme.rootBgColor
                             : depth == 1                                 ? theme.mainBgColor
                                                                          : Color{0x00000000};
    const Insets padding = depthStyle(depth, theme).padding;
    const QString& text = _topicField->model().text;
    const double inner = std::max(0.0, layout->size.width() - padding.left - padding.right);
    const double natural = textMeasurer().measure(text, style.spec, std::nullopt).width;
    const bool multiLine = _shouldWrapEditText(style.spec, text, inner);

    const QRectF screen = editMappedRect(_transform, layout->bounds());
    const auto [sx, sy] = editScales(screen, layout->bounds());
    // Widgets sit on whole pixels, so the rectangle is rounded outward and look.offset below keeps
    // the fraction. A node at 100.6 gets a widget at 100 and an offset of 0.6, which keeps the
    // field aligned with the painted topic.
    const QRect aligned = screen.toAlignedRect();

    MindMapTopicEditor::Look look;
    look.spec = style.spec;
    look.caretColor = QColor::fromRgba(editLuminance(background) > 0.5 ? editCaretGrey : editCaretWhite);
    look.padding = padding;
    // The canvas draws the topic below the node's images, wrapped as the node renderer wraps it.
    look.textTop = padding.top + flowImages(node->effectiveImages(), inner).height;
    // The wrap limit is 35 times the font size less the padding, and at most the inner width. With
    // font size 16 and 10 of padding on each side that is 540, but a node with 300 inside wraps at
    // 300. _editingCaretScreenRect repeats this formula; if the two differ, the caret is looked up
    // in other line breaks.
    look.wrapWidth = std::min(std::max(35 * style.spec.fontSize - padding.left - padding.right, 0.0), inner);
    look.textWidth = multiLine ? inner : std::min(natural, inner);
    look.multiLine = multiLine;
    look.sx = sx;
    look.sy = sy;
    look.offset = screen.topLeft() - QPointF(aligned.topLeft());
    look.nodeSize = layout->size;
    look.maxLength = _config.maxTopicLength;
    _topicField->setLook(look);
    _topicOverlay->setGeometry(aligned);
    _topicField->setGeometry(QRect(QPoint(0, 0), aligned.size()));
    // Raised only when it first appears, so later rebuilds leave the stacking order alone.
    if (!_topicOverlay->isVisible()) {
        _topicOverlay->show();
        _topicOverlay->raise();
    }
}

// --- caret visibility ----------------------------------------------------------------------

void MindMapWidget::_scheduleEditingCaretVisibility() {
    // Several requests within one frame become a single check. The flag is cleared before the
    // check runs, so a change made during it can schedule the next one.
    if (!_editingNodeId || _caretVisibilityScheduled)
        return;
    _caretVisibilityScheduled = true;
    afterNextFrame([this] {
        _caretVisibilityScheduled = false;
        if (_editingNodeId)
            _ensureEditingCaretVisible();
    });
}

std::optional<QRectF> MindMapWidget::_editingSafeViewport() const {
    if (width() <= 0 || height() <= 0)
        return std::nullopt;
    // No desktop window reports view insets (screen keyboards): the view's box is the area.
    const QRectF box(0, 0, width(), height());
    // The inset is 20 at the sides and 16 above and below, but at most a quarter of the view. An
    // 800 by 600 view gives 20 to 780 by 16 to 584; one 60 wide is inset by 15, so the area never
    // turns inside out.
    const double ix = std::min(box.width() / 4, 20.0);
    const double iy = std::min(box.height() / 4, 16.0);
    return box.adjusted(ix, iy, -ix, -iy);
}

std::optional<QRectF> MindMapWidget::_editingCaretScreenRect() const {
    if (!_editingNodeId || !_controller)
        return std::nullopt;
    const NodeData* node = TreeUtils::_findNode(*_controller->data().nodeData, *_editingNodeId);
    const NodeLayout* layout = node ? _nodeLayouts->find(*_editingNodeId) : nullptr;
    if (!layout)
        return std::nullopt;
    const ThemeVariables& theme = _controller->data().theme.variables;
    const int depth = std::max(editingDepth(), 0);
    const TopicTextStyle style = NodeRenderer::resolveTopicTextStyle(*node, theme, depth);
    const Insets padding = depthStyle(depth, theme).padding;
    const double inner = std::max(0.0, layout->size.width() - padding.left - padding.right);
    const TopicEditModel& model = _topicField->model();
    // The caret follows the moving end of the selection. It is clamped so that an offset outside
    // the text cannot reach caretBox.
    const int index = std::clamp(model.extent, 0, static_cast<int>(model.text.size()));
    const double wrap = std::min(std::max(35 * style.spec.fontSize - padding.left - padding.right, 0.0), inner);
    const QRectF caret = preparedText(model.text, style.spec, wrap)->caretBox(index);
    const double z = std::max(std::abs(_controller->zoomPanManager().scale()), 0.01);
    const double top = padding.top + flowImages(node->effectiveImages(), inner).height;
    // Built in canvas units from the node's position, padding, image height and caret box, then
    // mapped to the screen. The width of 1 / z comes out about one pixel wide at any zoom: at zoom
    // 2 it is 0.5 canvas units.
    const QRectF canvas(layout->position.x() + padding.left + caret.x(), layout->position.y() + top + caret.y(),
                        1 / z, caret.height());
    return _transform.mapRect(canvas);
}

void MindMapWidget::_ensureEditingCaretVisible() {
    const auto safe = _editingSafeViewport();
    const auto caret = _editingCaretScreenRect();
    // A caret rectangle exists only with a controller, so the code below uses _controller without
    // testing it again.
    if (!safe || !caret || safe->isEmpty())
        return;
    const double w = safe->width();
    const double h = safe->height();
    const double ch = caret->height();
    // The margins grow with the caret's height but stay a small share of the area. A caret 20 high
    // in an area of 760 by 568 gets 30 sideways and 10 up and down.
    const double mx = std::min(std::max(1.5 * ch, 8.0), 0.15 * w);
    const double my = std::min(std::max(0.5 * ch, 4.0), 0.12 * h);
    const double dx = editAxisShift(caret->left(), caret->right(), safe->left(), safe->right(), mx, 0.30, 0.70);
    const double dy = editAxisShift(caret->top(), caret->bottom(), safe->top(), safe->bottom(), my, 0.32, 0.68);
    // Shifts shorter than half a pixel are skipped, as they would cause a rebuild and repaint with
    // no visible gain.
    if (dx * dx + dy * dy < 0.25)
        return;
    // Stopped first, because a running animation would go on setting the view and undo the shift.
    _controller->cancelViewAnimation();
    ZoomPanManager& zoomPan = _controller->zoomPanManager();
    zoomPan.setTranslation(zoomPan.translation() + QPointF(dx, dy));
    // The view's copy of the transform must be renewed before the overlays are built, since they
    // map their rectangles through it.
    _transform = zoomPan.transform();
    refreshHandlerContext();
    _buildEditOverlays();
    update();
}

// --- summary label ---------------------------------------------------------------------------

void MindMapWidget::_beginSummaryEdit(const QString& summaryId) {
    if (!_controller)
        return;
    const auto summary = _controller->getSummary(summaryId);
    if (!summary)
        return;
    _controller->selectSummary(summaryId);
    if (_editingNodeId)
        _cancelEdit();
    if (_editingArrowId)
        _cancelArrowEdit();
    _editingSummaryId = summaryId;
    _summaryOriginalLabel = summary->label.value_or(QString());
    {
        // The id is already set here, so without the blocker setPlainText would trigger an overlay
        // build from textChanged. One explicit build follows instead, and a second one next frame
        // picks up any new layout.
        const QSignalBlocker quiet(_summaryBox->field());
        _summaryBox->field()->setPlainText(_summaryOriginalLabel);
    }
    _buildSummaryEditOverlay();
    focusLabelFieldAfterFrame(_editingSummaryId, summaryId, [this] {
        _buildSummaryEditOverlay();
        _summaryBox->field()->setFocus(Qt::OtherFocusReason);
        _summaryBox->field()->selectAll();
    });
}

void MindMapWidget::_buildSummaryEditOverlay() {
    std::optional<SummaryData> summary;
    if (_editingSummaryId && _controller)
        summary = _controller->getSummary(*_editingSummaryId);
    const NodeData* parent =
        summary ? TreeUtils::_findNode(*_controller->data().nodeData, summary->parentNodeId) : nullptr;
    std::optional<QRectF> label;
    const QString text = _summaryBox->text();
    if (parent) {
        const int depth = editNodeDepth(*_controller->data().nodeData, parent->id());
        label = SummaryRenderer::getSummaryLabelBounds(*summary, *parent, *_nodeLayouts, _controller->data().theme,
                                                       text, depth, depth > 0);
    }
    if (!label) {
        _summaryBox->hide();
        return;
    }
    const MindMapTheme& theme = _controller->data().theme;
    const QRectF screen = editMappedRect(_transform, *label);
    const auto [sx, sy] = editScales(screen, *label);
    const double s = (sx + sy) / 2;
    const Insets& tp = theme.variables.topicPadding;
    // The right padding gives up 4 canvas units to make space for the caret. The same 4 comes back
    // below: a label 120 wide with 10 of padding on each side has a room of 104, less the caret
    // reserve of 4, leaving 100 for text.
    const QMargins padding(qRound(tp.left * sx), qRound(tp.top * sy), qRound(std::max(0.0, tp.right * sx - 4 * sx)),
                           qRound(tp.bottom * sy));
    // The summary's label colour comes first, then its stroke colour, then the theme's text
    // colour.
    const Color colour = summary->style && summary->style->labelColor ? *summary->style->labelColor
                         : summary->style && summary->style->stroke  ? *summary->style->stroke
                                                                     : theme.variables.color;
    // Wrapping is judged with the unscaled font against the label's canvas width, so zooming does
    // not change the answer. Only the font given to the widget is scaled.
    const TextSpec unscaled{.fontSize = 16, .weight = FontWeight::w400, .lineHeight = 1.2};
    TextSpec scaled = unscaled;
    scaled.fontSize = 16 * s;
    const double room = std::max(0.0, label->width() - tp.left - tp.right + 4);
    _summaryBox->setLook(QColor::fromRgba(colour), editorWidgetFont(scaled, *this), padding,
                         _shouldWrapEditText(unscaled, text, room, 4));
    _summaryBox->setGeometry(screen.toAlignedRect());
    if (!_summaryBox->isVisible()) {
        _summaryBox->show();
        _summaryBox->raise();
    }
}

void MindMapWidget::_finishSummaryEdit() {
    if (!_editingSummaryId || !_controller)
        return;
    // Everything needed is copied before _cancelSummaryEdit clears it. The summary is then fetched
    // again, so one deleted during the edit is not written back.
    const QString id = *_editingSummaryId;
    const QString text = _summaryBox->text().trimmed();
    const QString original = _summaryOriginalLabel;
    _cancelSummaryEdit();
    const auto summary = _controller->getSummary(id);
    if (summary && text != original)
        guarded("summary commit", [&] { _controller->updateSummary(id, summary->copyWith(std::optional<QString>(text))); });
}

void MindMapWidget::_cancelSummaryEdit() {
    endLabelEdit(_editingSummaryId, _summaryOriginalLabel, _summaryBox, _summaryBox->field());
}

// Ends either label edit. The id and original text are references to the view's members and are
// cleared in place. That happens before the box is hidden, so a focus loss caused by hiding finds
// no edit to commit.
void MindMapWidget::endLabelEdit(std::optional<QString>& id, QString& original, QWidget* box, QWidget* field) {
    if (!id)
        return;
    id.reset();
    original.clear();
    const bool hadFocus = field->hasFocus();
    box->hide();
    if (hadFocus || !focusWidget())
        focusViewAfterEdit();
}

// The first argument is captured by reference and read a frame later, so it must be a member of
// the view, as both callers pass; a local would be gone by then. The id is copied, and the focus
// call is skipped if the edit has ended or moved to another label.
void MindMapWidget::focusLabelFieldAfterFrame(const std::optional<QString>& editing, const QString& id,
                                              std::function<void()> focus) {
    afterNextFrame([&editing, id, focus = std::move(focus)] {
        if (editing == id)
            focus();
    });
}

// --- arrow label -----------------------------------------------------------------------------

void MindMapWidget::_beginArrowEdit(const QString& arrowId) {
    if (!_controller)
        return;
    const auto arrow = _controller->getArrow(arrowId);
    if (!arrow)
        return;
    _controller->selectArrow(arrowId);
    if (_editingNodeId)
        _cancelEdit();
    if (_editingSummaryId)
        _cancelSummaryEdit();
    _editingArrowId = arrowId;
    _arrowOriginalLabel = arrow->label.value_or(QString());
    {
        const QSignalBlocker quiet(_arrowBox->field());
        _arrowBox->field()->setText(_arrowOriginalLabel);
    }
    _buildArrowEditOverlay();
    focusLabelFieldAfterFrame(_editingArrowId, arrowId, [this] {
        _buildArrowEditOverlay();
        _arrowBox->field()->setFocus(Qt::OtherFocusReason);
        _arrowBox->field()->selectAll();
    });
}

void MindMapWidget::_buildArrowEditOverlay() {
    std::optional<ArrowData> arrow;
    if (_editingArrowId && _controller)
        arrow = _controller->getArrow(*_editingArrowId);
    std::optional<QRectF> label;
    if (arrow)
        label = ArrowRenderer::getArrowLabelBounds(*arrow, *_nodeLayouts, _controller->data().theme,
                                                   _arrowBox->field()->text());
    // Without an arrow or bounds for its label the box is hidden while the edit stays open.
    // commitEditsOnOutsidePress then counts any press as outside it.
    if (!label) {
        _arrowBox->hide();
        return;
    }
    const ThemeVariables& theme = _controller->data().theme.variables;
    const QRectF screen = editMappedRect(_transform, *label);
    const auto [sx, sy] = editScales(screen, *label);
    const double s = (sx + sy) / 2;
    const TextSpec spec{.fontSize = 12 * s, .weight = FontWeight::w500};
    _arrowBox->setLook(editWithAlpha(theme.bgColor, 0.9), editWithAlpha(theme.mainColor, 0.3), 4 * s,
                       QColor::fromRgba(theme.mainColor), editorWidgetFont(spec, *this));
    _arrowBox->setGeometry(screen.toAlignedRect());
    if (!_arrowBox->isVisible()) {
        _arrowBox->show();
        _arrowBox->raise();
    }
}

void MindMapWidget::_finishArrowEdit() {
    if (!_editingArrowId || !_controller)
        return;
    const QString id = *_editingArrowId;
    const QString text = _arrowBox->field()->text().trimmed();
    const QString original = _arrowOriginalLabel;
    _cancelArrowEdit();
    const auto arrow = _controller->getArrow(id);
    if (!arrow || text == original)
        return;
    ArrowData changed = *arrow;
    // A label that was emptied is stored as no label at all, whereas the summary edit passes on an
    // empty string.
    changed.label = text.isEmpty() ? std::nullopt : std::optional<QString>(text);
    guarded("arrow commit", [&] { _controller->updateArrow(id, changed); });
}

void MindMapWidget::_cancelArrowEdit() {
    endLabelEdit(_editingArrowId, _arrowOriginalLabel, _arrowBox, _arrowBox->field());
}

// --- ending edits from outside ---------------------------------------------------------------

void MindMapWidget::commitEditsOnOutsidePress(std::optional<QPointF> at) {
    // Without a point nothing counts as inside, so every open edit is committed. For the topic the
    // node's mapped bounds decide, not the overlay widget; a label box must also be visible, so a
    // hidden one cannot keep its edit open.
    const auto inside = [&](const QRectF& box) { return at && box.contains(*at); };
    if (_editingNodeId) {
        const NodeLayout* layout = _nodeLayouts->find(*_editingNodeId);
        if (!(layout && inside(_transform.mapRect(layout->bounds()))))
            guarded("commit", [&] { _finishEdit(); });
    }
    if (_editingSummaryId && !(_summaryBox->isVisible() && inside(QRectF(_summaryBox->geometry()))))
        guarded("summary commit", [&] { _finishSummaryEdit(); });
    if (_editingArrowId && !(_arrowBox->isVisible() && inside(QRectF(_arrowBox->geometry()))))
        guarded("arrow commit", [&] { _finishArrowEdit(); });
}

void MindMapWidget::_handleTapEmptySpace() {
    // The press that led here committed the fields already; a tap from elsewhere (touch,
    // accessibility) ends them the same way.
    commitEditsOnOutsidePress();
}

} // namespace mindmap
