// The view's node context menu and its input dialogs. Off in the application's configuration.
#include "mindmap_engine/src/interaction/input_log.h"
#include "mindmap_engine/src/utils/image_picker.h"
#include "mindmap_engine/src/utils/tree_utils.h"
#include "mindmap_engine/src/widgets/mind_map_widget.h"

#include <QPointer>

namespace mindmap {

namespace {

// The given alpha replaces the colour's own and is not multiplied with it: 0.7 gives 70 percent
// opacity even for a half-transparent theme colour.
QColor menuColorAlpha(Color color, double alpha) {
    QColor c = QColor::fromRgba(color);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// Runs an action of the menu after the event that chose it, while the view lives.
void menuLater(QObject* context, std::function<void()> action) {
    QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
}

} // namespace

void MindMapWidget::_showContextMenu(const QString& nodeId, QPointF position) {
    if (!_config.enableContextMenu)
        return;
    // The node and position are kept in members because _buildContextMenu() reads its input from
    // there; both must be set before it is called.
    _contextMenuNodeId = nodeId;
    _contextMenuPosition = position;
    _buildContextMenu();
}

// Clears the target along with the popup, so that a later _buildContextMenu() without a new
// _showContextMenu() creates nothing.
void MindMapWidget::_dismissContextMenu() {
    _contextMenuNodeId.reset();
    _contextMenuPosition.reset();
    _contextMenu.reset();
    update();
}

void MindMapWidget::_buildContextMenu() {
    // The old popup goes first, so an early return below leaves no menu on screen for a node that
    // is no longer the target.
    _contextMenu.reset();
    if (!_contextMenuNodeId || !_contextMenuPosition || !_controller)
        return;
    // A copy, because dismissing the menu clears _contextMenuNodeId while the actions still need
    // the id.
    const QString id = *_contextMenuNodeId;
    const MindMapData& data = _controller->data();
    const NodeData* node = TreeUtils::_findNode(*data.nodeData, id);
    const bool hasChildren = node && !node->children().empty();
    const bool hasLink = node && node->hyperLink() && !node->hyperLink()->trimmed().isEmpty();
    const bool hasImages = node && !node->effectiveImages().empty();
    // An id that is not in the tree counts as an expanded node without children, link or images,
    // so the menu can still be built.
    const bool expanded = !node || node->expanded();
    const bool isRoot = id == data.nodeData->id();

    MindMapController* c = _controller;
    QPointer<MindMapWidget> self(this);
    // Wraps an action so that it does nothing once the view has no controller and otherwise runs
    // through guarded() under the given label. The label is kept as a bare pointer, so pass a
    // string literal.
    const auto run = [this](const char* where, std::function<void()> body) {
        return [this, where, body = std::move(body)] {
            if (_controller)
                guarded(where, body);
        };
    };
    ContextMenuActions actions;
    actions.addChild = run("menu", [c, id] { c->addChildNode(id); });
    actions.addSibling = run("menu", [c, id] { c->addSiblingNode(id); });
    actions.addParent = run("menu", [c, id] { c->addParentNode(id); });
    // Has its own handler instead of run(), so that a refused deletion is logged with a message of
    // its own.
    actions.deleteNode = [c, id] {
        try {
            c->removeNode(id);
        } catch (const std::exception& error) {
            qCWarning(mindMapInputLog).noquote() << "Failed to delete node: " + QString::fromUtf8(error.what());
        }
    };
    actions.editTopic = run("menu", [this, id] { _beginEdit(id); });
    actions.insertImage = [this] { _pickAndSetImage(); };
    actions.removeImage = run("menu", [c, id] { c->setNodeImage(id); });
    // The dialog is opened from the event loop, after the menu's own event has been handled. The
    // queued call is bound to the view and is dropped if the view is destroyed first.
    actions.setLink = [this, id] { menuLater(this, [this, id] { _showSetHyperlinkDialog(id); }); };
    actions.removeLink = run("menu", [c, id] { c->setNodeHyperLink(id, std::nullopt); });
    actions.addTag = [this, id] { menuLater(this, [this, id] { _showAddTagDialog(id); }); };
    actions.addIcon = [this, id] { menuLater(this, [this, id] { _showAddIconDialog(id); }); };
    // The mode is switched on before the node is chosen, so the clicked node is the source of the
    // arrow being created and the user has only the target left to pick.
    actions.createArrow = run("menu", [c, id] {
        c->startArrowCreationMode();
        c->selectArrowSourceNode(id);
    });
    // Same order as for the arrow: the mode first, then the clicked node as the first member of
    // the selection.
    actions.createSummary = run("menu", [c, id] {
        c->startSummaryCreationMode();
        c->toggleSummaryNodeSelection(id);
    });
    actions.toggleExpanded = run("menu", [c, id] { c->toggleNodeExpanded(id); });
    actions.focus = run("menu", [c, id] { c->focusNode(id); });

    const ThemeVariables& theme = data.theme.variables;
    const ContextMenuColors colors{QColor::fromRgba(theme.panelBgColor), QColor::fromRgba(theme.panelColor),
                                   menuColorAlpha(theme.panelColor, 0.7), menuColorAlpha(theme.accentColor, 0.1),
                                   QColor::fromRgba(theme.panelBorderColor)};
    auto items = DefaultContextMenuItems::build(hasChildren, hasLink, hasImages, expanded, isRoot, _config.strings(),
                                                actions);
    // The popup's callback reaches the view through a QPointer, so a call after the view is gone
    // does nothing.
    _contextMenu = std::make_unique<ContextMenuPopup>(this, *_contextMenuPosition, std::move(items), colors, [self] {
        if (self)
            self->_dismissContextMenu();
    });
}

// The texts are taken by value because a coroutine outlives the call that started it: a reference
// to a caller's temporary would dangle after the first suspension.
QCoro::Task<std::optional<QString>> MindMapWidget::_showSingleInputDialog(QString label, QString title,
                                                                          QString initialValue) {
    const MindMapStrings& strings = _config.strings();
    auto asking = MindMapInputDialog::ask(window(), title, label, initialValue, strings);
    std::optional<QString> answer = co_await std::move(asking);
    co_return answer;
}

// Asks for one line of text and hands it, trimmed, to apply. No answer, a destroyed view or a
// missing controller ends it without a change.
QCoro::Task<> MindMapWidget::_showTrimmedTextDialog(
    QString label, QString title, std::function<void(MindMapController&, const QString&)> apply) {
    QPointer<MindMapWidget> self(this);
    auto asking = _showSingleInputDialog(label, title);
    const std::optional<QString> answer = co_await std::move(asking);
    // The view or its controller may have gone during the wait, so after the co_await members are
    // reached only through self, and only once this test has passed.
    if (!self || !self->_controller || !answer)
        co_return;
    const QString text = answer->trimmed();
    // An entry of spaces alone is dropped here, so apply never gets an empty string.
    if (text.isEmpty())
        co_return;
    // The node may have gone while the dialog was open: the refusal is logged, not thrown on.
    self->guarded("dialog", [&] { apply(*self->_controller, text); });
}

// Not a coroutine itself: it passes on the task of _showTrimmedTextDialog(). The labels are copied
// into that coroutine's parameters, and the lambda holds its own copy of the node id.
QCoro::Task<> MindMapWidget::_showAddIconDialog(QString nodeId) {
    const MindMapStrings& strings = _config.strings();
    return _showTrimmedTextDialog(strings.fieldIcon, strings.dialogAddIcon,
                                  [nodeId](MindMapController& c, const QString& icon) { c.addNodeIcon(nodeId, icon); });
}

QCoro::Task<> MindMapWidget::_showAddTagDialog(QString nodeId) {
    const MindMapStrings& strings = _config.strings();
    return _showTrimmedTextDialog(strings.fieldTag, strings.dialogAddTag,
                                  [nodeId](MindMapController& c, const QString& text) {
                                      // Only the text is set; the tag's other fields keep their
                                      // defaults.
                                      TagData tag;
                                      tag.text = text;
                                      c.addNodeTag(nodeId, tag);
                                  });
}

// Unlike the tag and icon dialogs, this one starts with the current value and accepts an empty
// answer, which is why it does not use _showTrimmedTextDialog().
QCoro::Task<> MindMapWidget::_showSetHyperlinkDialog(QString nodeId) {
    if (!_controller)
        co_return;
    const NodeData* node = TreeUtils::_findNode(*_controller->data().nodeData, nodeId);
    if (!node)
        co_return;
    QPointer<MindMapWidget> self(this);
    const MindMapStrings& strings = _config.strings();
    // Copied before the wait. The node pointer must not be used after the co_await, since the tree
    // may have changed by then; the id is what gets passed on.
    const QString current = node->hyperLink().value_or(QString());
    auto asking = _showSingleInputDialog(strings.fieldHyperlink, strings.dialogSetHyperlink, current);
    const std::optional<QString> answer = co_await std::move(asking);
    if (!self || !self->_controller || !answer)
        co_return;
    // A cleared field reaches the controller as an empty string, not as std::nullopt. The menu
    // treats a blank link as no link, so the node then counts as having none.
    const QString link = answer->trimmed();
    self->guarded("link dialog", [&] { self->_controller->setNodeHyperLink(nodeId, link); });
}

QCoro::Task<> MindMapWidget::_pickAndSetImage() {
    // The menu action discards the returned task, so an exception that left this coroutine would
    // reach nobody; it is caught and logged here.
    try {
        auto picking = pickLocalImages();
        const QStringList picked = co_await std::move(picking);
        // This platform's picker answers nothing; there is nothing to set.
        Q_UNUSED(picked);
    } catch (const std::exception& error) {
        qCWarning(mindMapInputLog).noquote() << "Failed to pick image: " + QString::fromUtf8(error.what());
    }
}

} // namespace mindmap
