#include "pages/book/logics/editor_highlight_logic.h"

#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/clock/clock.h"
#include "widget/text_editor_controller/dialogue_highlight_parser.h"
#include "widget/text_editor_controller/editor_focus_range_resolver.h"

namespace {
bool showsChapterText(const EditorBodyTabLogic* tab) {
    return tab && tab->currentChapter() && tab->currentChapter()->type == 0;
}
} // namespace

EditorHighlightLogic::ShownChapter EditorHighlightLogic::shownChapterOf(const EditorBodyTabLogic* tab) {
    if (!tab || !tab->currentChapter()) {
        return {};
    }
    return {tab->currentChapter()->id.value(), tab->currentChapter()->type};
}

EditorHighlightLogic::EditorHighlightLogic(QString paneId, EditorBodyTabManagerLogic* manager,
                                           EditorConfigLogic* config)
    : _paneId(std::move(paneId)), _manager(manager), _config(config) {}

EditorHighlightLogic::~EditorHighlightLogic() {
    unbind();
}

bool EditorHighlightLogic::isDialogueRefreshPending() const {
    return _dialogueTimer && _dialogueTimer->isActive();
}

void EditorHighlightLogic::onReady() {
    bind(_manager ? _manager->getTabLogic(_paneId) : nullptr);
}

void EditorHighlightLogic::onClose() {
    unbind();
}

void EditorHighlightLogic::bind(EditorBodyTabLogic* tab) {
    if (tab && tab == _tab) {
        return;
    }
    unbind();
    if (!tab) {
        return;
    }
    _tab = tab;
    RichTextEditingController* body = &tab->contentController();
    // The focus follows each value in its own notification (a second one per key would run
    // every listener of the body twice); layer changes (search, proofreading) still reach it.
    body->setValueFollower([this] { refreshFocus(); });
    _connections << connect(body, &RichTextEditingController::changed, this,
                            &EditorHighlightLogic::refreshFocus);
    _connections << connect(tab, &EditorBodyTabLogic::focusChanged, this,
                            &EditorHighlightLogic::refreshFocus);
    _connections << connect(body, &RichTextEditingController::lastTextChangeChanged, this,
                            &EditorHighlightLogic::_followDialogue);
    // A chapter shown in place of another changes the rules (outline items get no aids).
    _connections << connect(tab, &EditorBodyTabLogic::updated, this, [this] {
        if (_tab && _shownChapter != shownChapterOf(_tab)) {
            refreshAll();
        }
    });
    if (_config) {
        _connections << connect(&_config->editorHighlightRevision(), &RevisionCounter::changed, this,
                                [this](int) { refreshAll(); });
        _connections << connect(&_config->editorTextLayoutRevision(), &RevisionCounter::changed, this,
                                [this](int) { refreshAfterTextLayoutChange(); });
    }
    refreshAll();
}

void EditorHighlightLogic::unbind() {
    if (_tab) {
        _tab->contentController().setValueFollower({});
    }
    _dialogueTimer.reset();
    _dialogue.reset();
    for (const auto& c : std::as_const(_connections)) {
        disconnect(c);
    }
    _connections.clear();
    _tab = nullptr;
}

void EditorHighlightLogic::refreshAll() {
    _shownChapter = shownChapterOf(_tab);
    refreshDialogue();
    refreshFocus();
}

void EditorHighlightLogic::_followDialogue() {
    // The layer moves with the text in the same change, before the body shows it: the colour
    // never sits on the characters it had before the edit.
    if (_tab && _dialogue && _shownChapter == shownChapterOf(_tab)) {
        RichTextEditingController& body = _tab->contentController();
        if (body.textRevision() == _dialogueRevision + 1) {
            _dialogueTimer.reset();
            const bool moved = _dialogue->applyEdit(body.text(), body.lastEdit());
            _dialogueRevision = body.textRevision();
            _showDialogue(_dialogue->ranges(), moved);
            return;
        }
    }
    _scheduleDialogueRefresh();
}

void EditorHighlightLogic::_showDialogue(const QList<TextRange>& ranges, bool moved) {
    TextStyle style;
    style.color = _config->currentEditorDialogueHighlightColor();
    // Typing that moves no quotation (at the end of the text, or between quotations without
    // shifting one) leaves the layer as it is. The layer's annotations are all made here, alike
    // but for their ranges, so comparing the ranges and one style tells; the scan tells without
    // comparing when it followed an edit that moved none (the layer showed its ranges before).
    const RichTextEditingController& body = _tab->contentController();
    const QList<RichTextAnnotation>& shown = body.dialogueAnnotations();
    if (body.isEnableDialogue() && shown.size() == ranges.size() &&
        (shown.isEmpty() || shown.front().style == style)) {
        if (!moved) return;
        bool same = true;
        for (qsizetype i = 0; same && i < ranges.size(); ++i) same = shown[i].range == ranges[i];
        if (same) return;
    }
    QList<RichTextAnnotation> annotations;
    annotations.reserve(ranges.size());
    for (const TextRange& r : ranges) {
        RichTextAnnotation a;
        a.type = AnnotationType::dialogue;
        a.range = r;
        a.style = style;
        annotations.append(a);
    }
    _tab->contentController().changeDialogueAnnotations(annotations, true);
}

void EditorHighlightLogic::_scheduleDialogueRefresh() {
    // Another chapter's text arrived: its aids show at once, not after a typing pause.
    if (_tab && _shownChapter != shownChapterOf(_tab)) {
        refreshAll();
        return;
    }
    // With the aid off and its layer already empty, a keystroke costs no timer.
    if (_tab && !_tab->contentController().isEnableDialogue() &&
        (!_config || _config->editorDialogueHighlightMode() == EditorDialogueHighlightMode::off)) {
        return;
    }
    // Each change moves the deadline; a pending timer waits out the rest of it when it fires
    // instead of being replaced per key.
    _dialogueDueAt = Clock::instance().monotonicMs() + dialogueDelayMs;
    if (!isDialogueRefreshPending()) {
        _armDialogueRefresh(dialogueDelayMs);
    }
}

void EditorHighlightLogic::_armDialogueRefresh(qint64 ms) {
    QPointer<EditorHighlightLogic> self(this);
    _dialogueTimer = Clock::instance().singleShot(ms, [self] {
        if (!self) {
            return;
        }
        const qint64 left = self->_dialogueDueAt - Clock::instance().monotonicMs();
        if (left > 0) {
            self->_armDialogueRefresh(left);
        } else {
            self->refreshDialogue();
        }
    });
}

void EditorHighlightLogic::refreshDialogue() {
    _dialogueTimer.reset();
    if (!_tab) {
        return;
    }
    RichTextEditingController& body = _tab->contentController();
    const EditorDialogueHighlightMode mode =
        _config ? _config->editorDialogueHighlightMode() : EditorDialogueHighlightMode::off;
    if (!showsChapterText(_tab) || mode == EditorDialogueHighlightMode::off) {
        _dialogue.reset();
        body.changeDialogueAnnotations({}, false);
        return;
    }
    ++_dialogueParseCount;
    _dialogue = std::make_unique<DialogueHighlightScan>(
        DialogueHighlightScan::full(body.text(), mode == EditorDialogueHighlightMode::contentAndSymbols));
    _dialogueRevision = body.textRevision();
    _showDialogue(_dialogue->ranges());
}

bool EditorHighlightLogic::_focusAllowed() const {
    if (!showsChapterText(_tab) || !_config || _config->editorFocusMode() == EditorFocusMode::off) {
        return false;
    }
    const RichTextEditingController& body = _tab->contentController();
    const TextSelection s = body.selection();
    if (!s.isValid() || !s.isCollapsed() || s.extentOffset > body.text().size()) {
        return false;
    }
    return !_tab->titleHasFocus() && !body.isEnableCorrection() && !body.isEnableSearch();
}

void EditorHighlightLogic::refreshFocus() {
    if (!_tab) {
        return;
    }
    if (!_focusAllowed()) {
        _applyFocusRange(TextRange::empty(), false);
        return;
    }
    const RichTextEditingController& body = _tab->contentController();
    const int caret = body.selection().extentOffset;
    switch (_config->editorFocusMode()) {
    case EditorFocusMode::paragraph:
        _applyFocusRange(EditorFocusRangeResolver::paragraph(body.text(), caret), true);
        break;
    case EditorFocusMode::sentence:
        _applyFocusRange(EditorFocusRangeResolver::sentence(body.text(), caret), true);
        break;
    case EditorFocusMode::visualLine:
        _scheduleVisualLine();
        break;
    case EditorFocusMode::off:
        break;
    }
}

void EditorHighlightLogic::refreshAfterTextLayoutChange() {
    if (_config && _config->editorFocusMode() == EditorFocusMode::visualLine) {
        _scheduleVisualLine();
    }
}

void EditorHighlightLogic::_scheduleVisualLine() {
    // After the frame: the body has laid out the current text by then. The pane may show
    // another chapter meanwhile: then the step changes nothing.
    const ShownChapter chapter = shownChapterOf(_tab);
    _visualLineRefresh.request(this, [this, chapter] {
        if (!_tab || !_config || _config->editorFocusMode() != EditorFocusMode::visualLine ||
            shownChapterOf(_tab) != chapter || !_focusAllowed() || !_visualLine) {
            return;
        }
        const std::optional<TextRange> line = _visualLine(_tab->contentController().selection().extentOffset);
        if (line) {
            _applyFocusRange(*line, true);
        }
    });
}

void EditorHighlightLogic::_applyFocusRange(TextRange range, bool wanted) {
    RichTextEditingController& body = _tab->contentController();
    const int length = int(body.text().size());
    const bool on =
        wanted && length > 0 && range.start >= 0 && range.start <= range.end && range.end <= length;
    body.changeFocusRange(range, on);
    if (on != _isFocusVisualActive) {
        _isFocusVisualActive = on;
        Q_EMIT focusVisualChanged(on);
    }
}
