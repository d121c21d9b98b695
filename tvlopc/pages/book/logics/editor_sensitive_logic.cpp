/*
 * Turns each detection request into one of three outcomes: an emptied layer, a cheap update of the
 * scan already held, or a whole scan that suspends. detectSensitive picks the path, _followText
 * carries the held scan over to the controller's newest text, and _scanWhole builds the matcher,
 * scans a snapshot and then catches up through the same _followText. All of them share one State
 * per controller, where matcher, text, revision and scan must describe the same moment for the
 * scan to be usable. Results reach the controller as annotations, which the caret handling and the
 * jump to the first word then read back.
 */
#include "pages/book/logics/editor_sensitive_logic.h"

#include "pages/book/logics/editor_body_tab_logic.h"
#include "pages/book/logics/editor_body_tab_manager_logic.h"
#include "pages/book/logics/editor_config_logic.h"
#include "utils/log_util.h"
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <algorithm>

EditorSensitiveLogic::EditorSensitiveLogic(QString paneId, EditorBodyTabManagerLogic* manager,
                                           EditorConfigLogic* config)
    : _paneId(std::move(paneId)), _manager(manager), _config(config) {}

EditorSensitiveLogic::~EditorSensitiveLogic() {
    onClose();
}

// Raises a flag and cancels nothing: a scan in flight tests it after each suspension and returns
// without applying its result.
void EditorSensitiveLogic::onClose() {
    _closed = true;
}

// Cloud words need all three conditions at once, while the other sources each follow their own
// switch. Callers compare two of these values to learn whether a matcher or a result still fits
// the preferences, so whatever affects the choice of words has to be reflected here.
SensitiveWordSources EditorSensitiveLogic::currentSources(const EditorConfigLogic& config) {
    SensitiveWordSources s;
    if (config.isUseCloudSensitive() && config.cloudSensitiveEnabled() && config.isCloudSensitiveMirrorCurrent()) {
        s.cloud = config.cloudSensitiveWords();
    }
    if (config.isUseDiySensitive()) {
        s.own = config.diySensitiveList();
    }
    s.builtin = config.isUseLocalSensitive();
    s.platform = config.isUseNovelPlatformSensitive();
    return s;
}

// Creates the entry on first use. The destroyed handler uses the captured pointer as a map key and
// never dereferences it, since the controller is already being torn down. The returned pointer
// dies with the controller, so code that has been suspended must check the controller and look the
// state up again.
EditorSensitiveLogic::State* EditorSensitiveLogic::_state(RichTextEditingController* controller) {
    auto it = _states.find(controller);
    if (it == _states.end()) {
        it = _states.emplace(controller, std::make_unique<State>()).first;
        // The entry goes with its controller.
        connect(controller, &QObject::destroyed, this, [this, controller] { _states.erase(controller); });
    }
    return it->second.get();
}

// Looks up without creating, so asking about an unknown controller adds no entry and no
// connection.
int EditorSensitiveLogic::generationOf(RichTextEditingController* controller) const {
    auto it = _states.find(controller);
    return it == _states.end() ? 0 : it->second->generation;
}

void EditorSensitiveLogic::_apply(RichTextEditingController* controller, const QList<RichTextAnnotation>& list,
                                  bool display) {
    // Index -1 means no annotation is current; the caret handling sets it again at the next cursor
    // change.
    controller->changeSensitiveAnnotations(display, -1, list);
    Q_EMIT changed();
}

// Goes from cheap to costly: switch, count and the first annotation's style, then the shown flag,
// and only then a walk over the hits.
bool EditorSensitiveLogic::_showsScan(const State& state, const RichTextEditingController* controller) {
    // The layer is always the scan's annotations, numbered in order in one style, so the
    // ranges tell whether the scan's would differ.
    const QList<RichTextAnnotation>& shown = controller->sensitiveAnnotations();
    if (!controller->isEnableSensitive() || shown.size() != state.scan.keptCount() ||
        (!shown.isEmpty() && !(shown.front().style == SensitiveUtil::highlightStyle()))) {
        return false;
    }
    if (state.shown) {
        return true;
    }
    // i counts kept hits, not all hits. With hits A kept, B dropped and C kept, A is compared with
    // shown[0] and C with shown[1], the numbering a fresh annotation list would have.
    qsizetype i = 0;
    for (const SensitiveWordHit& h : state.scan.hits()) {
        if (!h.kept) {
            continue;
        }
        if (shown[i].range != TextRange{h.start, h.end} || shown[i].index != int(i)) {
            return false;
        }
        ++i;
    }
    return true;
}

// Needs a matcher in the state. On false nothing in the state has changed, so the old scan still
// belongs to the old text and the caller has to scan whole.
bool EditorSensitiveLogic::_followText(State& state, RichTextEditingController* controller) {
    if (controller->textRevision() == state.revision) {
        return true;
    }
    const QString& text = controller->text();
    // One revision ahead, the controller's last edit is exactly the difference. Further ahead, say
    // 7 held and 10 now, the steps between are not available, so a single edit is derived by
    // comparing the two texts.
    const EditorTextEdit edit = controller->textRevision() == state.revision + 1
                                    ? controller->lastEdit()
                                    : EditorTextEdit::between(state.text, text);
    // The larger side of the edit counts: 5 characters replaced by 25,000 give 25,000, above the
    // limit of 20,000, and so does deleting 25,000.
    if (std::max(edit.newEnd, edit.oldEnd) - edit.start > largestRescan) {
        return false;
    }
    if (state.scan.applyEdit(*state.matcher, text, edit)) {
        state.shown = false;
    }
    // Text and revision move on together with the scan; the stored text is what a later comparison
    // starts from.
    state.text = text;
    state.revision = controller->textRevision();
    return true;
}

// The generation rises before any early return, so requests that find the highlight off, the text
// empty or a scan running are counted too.
QCoro::Task<void> EditorSensitiveLogic::detectSensitive(RichTextEditingController* controller) {
    if (_closed || !controller || !_config) {
        co_return;
    }
    State* state = _state(controller);
    ++state->generation;
    // If the highlight comes back on before a running scan ends, that scan finds it on at its
    // final check and applies its result after all.
    if (!_config->isSensitiveHighlight()) {
        // Off: the layer is emptied and hidden; a whole scan still running is dropped.
        state->valid = false;
        _apply(controller, {}, false);
        co_return;
    }
    // The layer stays enabled but empty. With valid cleared, the first text that arrives
    // afterwards is scanned whole.
    if (controller->text().isEmpty()) {
        state->valid = false;
        _apply(controller, {}, true);
        co_return;
    }
    if (state->scanning) {
        // The running scan catches up with the newest text when it is done.
        co_return;
    }
    const std::shared_ptr<const SensitiveWordMatcher> ready =
        SensitiveUtil::instance().readyMatcher(currentSources(*_config));
    // The matcher is compared by pointer, so a scan made with another matcher object is not
    // reused. _followText comes last because it alters the state and must run only when the checks
    // before it have passed.
    if (ready && state->valid && state->matcher == ready && _followText(*state, controller)) {
        if (_showsScan(*state, controller)) {
            // The same words in the same places: only the current index is reset, as a new list does.
            controller->changeSensitiveAnnotations(true, -1);
            Q_EMIT changed();
        } else {
            _apply(controller, state->scan.annotations(SensitiveUtil::highlightStyle()), true);
        }
        state->shown = true;
        co_return;
    }
    QCoro::Task<void> scanning = _scanWhole(QPointer<RichTextEditingController>(controller));
    co_await std::move(scanning);
}

// Each co_await may outlive this object, the controller or the configuration, so everything after
// one goes through the guarded pointers and leaves when one of them is gone.
QCoro::Task<void> EditorSensitiveLogic::_scanWhole(QPointer<RichTextEditingController> controller) {
    QPointer<EditorSensitiveLogic> self(this);
    State* state = _state(controller);
    state->scanning = true;
    state->valid = false;
    // Clears scanning on every way out, exceptions included. If the flag stayed set,
    // detectSensitive would return early for this controller from then on. The entry is searched
    // for again because it may have been erased meanwhile.
    struct Reset {
        QPointer<EditorSensitiveLogic> self;
        QPointer<RichTextEditingController> controller;
        ~Reset() {
            if (self && controller) {
                auto it = self->_states.find(controller.data());
                if (it != self->_states.end()) {
                    it->second->scanning = false;
                }
            }
        }
    } reset{self, controller};
    // Runs again when the sources changed during the scan or the text moved too far to follow;
    // otherwise one pass is enough.
    for (;;) {
        const SensitiveWordSources sources = currentSources(*_config);
        QCoro::Task<std::shared_ptr<const SensitiveWordMatcher>> building = SensitiveUtil::instance().matcher(sources);
        const std::shared_ptr<const SensitiveWordMatcher> matcher = co_await std::move(building);
        if (!self || self->_closed || !controller || !self->_config) {
            co_return;
        }
        // The snapshot and its revision are taken together: the controller may be edited during
        // the scan, and the revision tells _followText how far behind the result is.
        const QString text = controller->text();
        const quint64 revision = controller->textRevision();
        ++self->_fullScans;
        QCoro::Task<SensitiveWordScan> scanning = SensitiveUtil::scan(matcher, text);
        SensitiveWordScan scan = co_await std::move(scanning);
        if (!self || self->_closed || !controller || !self->_config) {
            co_return;
        }
        // Applying now would show a layer that has been switched off.
        if (!self->_config->isSensitiveHighlight()) {
            co_return;
        }
        // The sources changed meanwhile (a list, a switch, the novel-platform list or the
        // sign-in): the result is of the old ones.
        if (currentSources(*self->_config) != sources) {
            continue;
        }
        // The result is stored for the snapshot first, with valid still false. If the scan began
        // at revision 12 and the text is now at 15, _followText bridges the gap with one local
        // rescan, and only then does the result count as valid.
        State* st = self->_state(controller);
        st->matcher = matcher;
        st->text = text;
        st->revision = revision;
        st->scan = std::move(scan);
        st->shown = false;
        if (controller->text().isEmpty()) {
            self->_apply(controller, {}, true);
            co_return;
        }
        if (!self->_followText(*st, controller)) {
            continue;
        }
        st->valid = true;
        self->_apply(controller, st->scan.annotations(SensitiveUtil::highlightStyle()), true);
        st->shown = true;
        co_return;
    }
}

// Example with words at [3,5) and [5,8): a caret at 5 picks the second. A selection from 4 to 6
// finds the first, whose end 5 lies before 6, so no word is current. The end is inclusive, so a
// caret right behind a word still marks it.
void EditorSensitiveLogic::onCursorChangedUpdateIndex(RichTextEditingController* controller) {
    if (_closed || !controller || !_config || !_config->isSensitiveHighlight()) {
        return;
    }
    const QList<RichTextAnnotation>& list = controller->sensitiveAnnotations();
    const TextSelection& sel = controller->selection();
    // Sorted and disjoint: only the last annotation starting at or before the selection can
    // hold it, and a caret where one word ends and the next begins marks the later one.
    auto it = std::upper_bound(list.begin(), list.end(), sel.start(),
                               [](int offset, const RichTextAnnotation& a) { return offset < a.range.start; });
    int index = -1;
    if (it != list.begin()) {
        const RichTextAnnotation& a = *(it - 1);
        if (a.range.end >= sel.end()) {
            index = a.index;
        }
    }
    // Neither a list nor a display value is passed, just the new index.
    controller->changeSensitiveAnnotations(std::nullopt, index);
}

// A match in the title takes precedence over those in the body. For the title the pane scrolls to
// the top and the caret goes behind the word; for the body only a scroll to the range is
// requested.
void EditorSensitiveLogic::scrollToFirstSensitive() {
    EditorBodyTabLogic* tab = _manager ? _manager->getTabLogic(_paneId) : nullptr;
    if (!tab) {
        return;
    }
    RichTextEditingController& title = tab->titleController();
    RichTextEditingController& body = tab->contentController();
    if (!title.sensitiveAnnotations().isEmpty()) {
        Q_EMIT tab->entryScrollRequested(EditorEntryScroll::top, 0);
        const int end = title.sensitiveAnnotations().front().range.end;
        const TextSelection selection = TextSelection::collapsed(end);
        // The annotation may stem from a longer, earlier title, so its end is checked against the
        // present text before the caret is placed there.
        if (end >= 0 && end <= title.text().size()) {
            title.setSelection(selection);
        } else {
            LogUtil::d(QStringLiteral("光标操作失败，无效范围 selection:TextSelection(baseOffset: %1, extentOffset: %2)")
                           .arg(selection.baseOffset)
                           .arg(selection.extentOffset));
        }
        return;
    }
    if (!body.sensitiveAnnotations().isEmpty()) {
        tab->scrollToTextRange(body.sensitiveAnnotations().front().range);
    }
}
