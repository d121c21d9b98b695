/*
 * Changes come in through setValue and the change methods, which store the new state, gather the
 * ranges of text whose look it affects and pass them to notify; that clips the ranges to the
 * current text and emits the signals. On a text edit the layers and the focus range are shifted by
 * the edit, so what is reported is in offsets of the new text. No styles are cached here:
 * styleSegments works them out from the stored state at each call, by cutting the requested
 * stretch wherever a style can change.
 */
#include "widget/text_editor_controller/rich_text_editing_controller.h"

#include <algorithm>

namespace {
constexpr quint32 kCorrectionColor = 0xFFFF5252;
constexpr quint32 kSensitiveColor = 0xFFFF9800;
constexpr quint32 kAccentColor = 0xFF0099FF;
constexpr double kDimFactor = 0.32;

// Layers in the order they are laid over the base style; the focus dimming comes after the
// first three.
constexpr AnnotationType kLowerLayers[] = {AnnotationType::dialogue, AnnotationType::character,
                                           AnnotationType::foreshadow};
constexpr AnnotationType kUpperLayers[] = {AnnotationType::correction, AnnotationType::sensitive,
                                           AnnotationType::searchResult};

// Drops unset and empty ranges, so callers can pass a range without checking that it is in use.
void appendRange(QList<TextRange>& out, TextRange r) {
    if (r.start >= 0 && r.end > r.start) out.append(r);
}

// Carries a range over an edit. An end at or behind the replaced part shifts by the change in
// length, so text typed right at the end joins the range: 2..5 with one character inserted at 5
// becomes 2..6. A negative start marks an unset range, which stays as it is.
TextRange followEdit(TextRange r, const EditorTextEdit& e) {
    if (r.start < 0) return r;
    return {e.mapOffset(r.start), r.end >= e.oldEnd ? r.end + e.delta() : e.mapOffset(r.end)};
}
}  // namespace

RichTextEditingController::RichTextEditingController(QObject* parent) : QObject(parent) {
    for (size_t i = 0; i < _layers.size(); ++i) _layers[i].rebuildIndex();
}

void RichTextEditingController::setValue(const TextEditingValue& requested) {
    // A caret moved out of an open composition ends it: the composed text stays where it
    // stands, so that the input method's next word lands at the new caret, not back there.
    const TextSelection& s = requested.selection;
    // The same composing range and the same text length mark a pure caret move. With 4..7 being
    // composed, a caret at 7 keeps the composition and one at 9 ends it.
    const bool caretLeft = requested.isComposing() && requested.composing == _value.composing &&
                           requested.text.size() == _value.text.size() && !(s == _value.selection) &&
                           s.isValid() && (s.start() < requested.composing.start || s.end() > requested.composing.end);
    std::optional<TextEditingValue> committed;
    if (caretLeft) committed = requested.withoutComposing();
    const TextEditingValue& value = committed ? *committed : requested;
    if (value == _value) return;
    QList<TextRange> dirty;
    const TextEditingValue old = _value;
    // _lastText is unset until the first value gets this far, so that one is reported as a text
    // change even if it only moves the selection in an empty field. The revision below goes by the
    // real texts and does not count it.
    const bool textChanged = !_lastText || value.text != *_lastText;
    if (textChanged) {
        _lastTextChange = TextChange{_lastText, value.text};
        _lastText = value.text;
    }
    if (old.text != value.text) {
        const EditorTextEdit edit = EditorTextEdit::between(old, value);
        _lastEdit = edit;
        ++_textRevision;
        // The layers are moved first and only then asked for flips, so that the ranges they add to
        // dirty belong to the new text.
        for (AnnotationLayer& l : _layers) {
            l.followEdit(edit);
            l.collectLengthFlips(int(old.text.size()), int(value.text.size()), dirty);
        }
        // The old composing range loses its underline unless it is composed again, so it is
        // restyled at the place where the edit has moved it.
        appendRange(dirty, followEdit(old.composing, edit));
        appendRange(dirty, followEdit(_speechRange, edit));
        // A focus or speech range that stops or starts being usable changes everything it spans.
        const bool focusWas = _isEnableFocus && _focusRange.start >= 0 && _focusRange.start <= _focusRange.end &&
                              _focusRange.end <= old.text.size();
        // The focus range moves with the text, as the field's formats do: no character changes
        // its dimming by the edit (the edited text is restyled as such), only a new range does.
        if (focusWas) _focusRange = followEdit(_focusRange, edit);
        // The value has to be stored between the two focus tests: isFocusOn() measures the range,
        // moved just above, against the text held in _value.
        _value = value;
        // The whole text replaces what was gathered so far, as it covers all of it.
        if (focusWas != isFocusOn()) dirty = {{0, int(value.text.size())}};
    } else {
        // The text is the same, so the old composing range needs no mapping.
        appendRange(dirty, old.composing);
        _value = value;
    }
    appendRange(dirty, _value.composing);
    // The input method's formats are set before their value arrives, so they are dropped only once
    // the stored value has no composition.
    if (!_value.isComposing()) _composingStyles.clear();
    if (_valueFollower) {
        // While this list exists, changeFocusRange adds its ranges to it and emits nothing. The
        // follower already sees the new value, so those ranges fit the new text and can be joined
        // to dirty as they are.
        _followerDirty.emplace();
        _valueFollower();
        dirty += *_followerDirty;
        _followerDirty.reset();
    }
    // Listeners hear of the text change before the restyling and the general change signal, with
    // the value, revision and last edit already in place.
    if (textChanged) Q_EMIT lastTextChangeChanged();
    notify(dirty);
}

void RichTextEditingController::setText(const QString& text) {
    TextEditingValue v = _value;
    v.text = text;
    v.selection = TextSelection::collapsed(int(text.size()));
    // The whole text is replaced, so a running composition has no place left in it.
    v.composing = {};
    setValue(v);
}

void RichTextEditingController::setSelection(const TextSelection& selection) {
    // The copy keeps the composing range, which lets setValue see that the caret has left it.
    TextEditingValue v = _value;
    v.selection = selection;
    setValue(v);
}

// Stores a layer, rebuilds its index and notifies without comparing anything, so the callers first
// return early when nothing differs. Otherwise each repeated call would emit changed again.
void RichTextEditingController::replaceLayer(AnnotationType type, const QList<RichTextAnnotation>& list, bool visible,
                                             int currentIndex) {
    AnnotationLayer& l = layer(type);
    l.list = list;
    l.visible = visible;
    l.currentIndex = currentIndex;
    l.rebuildIndex();
    notify(l.takeInvalidated());
}

void RichTextEditingController::changeCharacterAnnotations(const QList<RichTextAnnotation>& annotations, bool visible) {
    const AnnotationLayer& l = layer(AnnotationType::character);
    if (l.visible == visible && annotationListsEqual(l.list, annotations)) return;
    // This layer is given no current annotation, hence the -1.
    replaceLayer(AnnotationType::character, annotations, visible, -1);
}

void RichTextEditingController::changeForeshadowAnnotations(const QList<RichTextAnnotation>& annotations,
                                                            bool visible) {
    const AnnotationLayer& l = layer(AnnotationType::foreshadow);
    if (l.visible == visible && annotationListsEqual(l.list, annotations)) return;
    replaceLayer(AnnotationType::foreshadow, annotations, visible, -1);
}

void RichTextEditingController::changeDialogueAnnotations(const QList<RichTextAnnotation>& annotations, bool visible) {
    const AnnotationLayer& l = layer(AnnotationType::dialogue);
    if (l.visible == visible && annotationListsEqual(l.list, annotations)) return;
    replaceLayer(AnnotationType::dialogue, annotations, visible, -1);
}

void RichTextEditingController::changeCorrectionAnnotations(int selectedIndex,
                                                            const QList<RichTextAnnotation>& annotations,
                                                            bool visible) {
    const AnnotationLayer& l = layer(AnnotationType::correction);
    // The selected index is compared too: moving it leaves the list alone but changes which
    // annotation gets the stronger background.
    if (l.visible == visible && l.currentIndex == selectedIndex && annotationListsEqual(l.list, annotations)) return;
    replaceLayer(AnnotationType::correction, annotations, visible, selectedIndex);
}

void RichTextEditingController::changeSearchAnnotations(bool visible, const QList<RichTextAnnotation>& annotations,
                                                        int searchAnnotationIndex) {
    const AnnotationLayer& l = layer(AnnotationType::searchResult);
    if (l.visible == visible && l.currentIndex == searchAnnotationIndex && annotationListsEqual(l.list, annotations)) {
        return;
    }
    replaceLayer(AnnotationType::searchResult, annotations, visible, searchAnnotationIndex);
}

void RichTextEditingController::changeSensitiveAnnotations(std::optional<bool> isEnableSensitive,
                                                           std::optional<int> sensitiveAnnotationIndex,
                                                           std::optional<QList<RichTextAnnotation>> annotations) {
    const AnnotationLayer& l = layer(AnnotationType::sensitive);
    // Omitted arguments are filled in from the layer before the comparison, so a call with only an
    // index of 3 keeps the list and the visibility and still counts as a change if the index was
    // 2.
    const bool visible = isEnableSensitive.value_or(l.visible);
    const int index = sensitiveAnnotationIndex.value_or(l.currentIndex);
    const bool sameList = !annotations || annotationListsEqual(l.list, *annotations);
    if (visible == l.visible && index == l.currentIndex && sameList) return;
    replaceLayer(AnnotationType::sensitive, annotations ? *annotations : l.list, visible, index);
}

void RichTextEditingController::changeFocusRange(TextRange range, bool focus) {
    if (focus == _isEnableFocus && range.start == _focusRange.start && range.end == _focusRange.end) return;
    // Whether the focus is in effect has to be read before the fields are overwritten, to be
    // compared with the state after.
    const bool wasOn = isFocusOn();
    const TextRange old = _focusRange;
    _isEnableFocus = focus;
    _focusRange = range;
    QList<TextRange> dirty;
    if (wasOn != isFocusOn()) {
        // Switching the dimming on or off touches each character outside the range, so the whole
        // text is restyled.
        dirty.append({0, int(_value.text.size())});
    } else if (wasOn && old.start < range.end && range.start < old.end) {
        // Only what enters or leaves the range changes its dimming: typing on in a sentence
        // restyles the typed character, not the sentence.
        appendRange(dirty, {std::min(old.start, range.start), std::max(old.start, range.start)});
        appendRange(dirty, {std::min(old.end, range.end), std::max(old.end, range.end)});
    } else if (wasOn) {
        appendRange(dirty, old);
        appendRange(dirty, range);
    }
    if (_followerDirty) {
        *_followerDirty += dirty;
        return;
    }
    notify(dirty);
}

void RichTextEditingController::changeSpeechRange(TextRange range) {
    if (range.start == _speechRange.start && range.end == _speechRange.end) return;
    QList<TextRange> dirty;
    // The old range loses its background and the new one gains it, so both are restyled.
    appendRange(dirty, _speechRange);
    appendRange(dirty, range);
    _speechRange = range;
    notify(dirty);
}

// Only stores the formats and emits nothing: the restyling comes from the value set next, or from
// restyleComposing when the text stays the same.
bool RichTextEditingController::setComposingStyles(const QList<StyledSegment>& styles) {
    if (styles == _composingStyles) return false;
    _composingStyles = styles;
    return true;
}

void RichTextEditingController::restyleComposing() {
    // Text, selection and layers are unchanged here, so changed is not emitted.
    if (_value.isComposing()) Q_EMIT stylesInvalidated({_value.composing});
}

void RichTextEditingController::notify(QList<TextRange> dirty) {
    const int n = int(_value.text.size());
    QList<TextRange> clipped;
    for (TextRange r : dirty) {
        r.start = std::clamp(r.start, 0, n);
        r.end = std::clamp(r.end, 0, n);
        // A zero-length range within the text is passed on, one at its very end is not. In a text
        // of 10, 4..4 stays, while 12..15 is clamped to 10..10 and dropped.
        if (r.end > r.start || (r.start == r.end && r.start < n)) clipped.append(r);
    }
    if (!clipped.isEmpty()) Q_EMIT stylesInvalidated(clipped);
    // Emitted even when no range is left, since a moved caret matters to listeners too.
    Q_EMIT changed();
}

std::optional<RichTextAnnotation> RichTextEditingController::characterAnnotationAt(int offset) const {
    const AnnotationLayer& l = layer(AnnotationType::character);
    if (!l.visible) return std::nullopt;
    for (const RichTextAnnotation& a : l.list) {
        // The end is exclusive, and where annotations overlap the first one in list order is
        // returned.
        if (a.range.start <= offset && offset < a.range.end) return a;
    }
    return std::nullopt;
}

std::optional<RichTextAnnotation> RichTextEditingController::foreshadowAnnotationAt(int offset) const {
    const AnnotationLayer& l = layer(AnnotationType::foreshadow);
    if (!l.visible) return std::nullopt;
    for (const RichTextAnnotation& a : l.list) {
        if (a.range.start <= offset && offset < a.range.end) return a;
    }
    return std::nullopt;
}

// Gives a position only if the current correction has a zero-length range, that is, a point
// between characters. A current correction that spans text gives nothing, and the search ends at
// the first annotation with the current index.
std::optional<int> RichTextEditingController::correctionInsertionOffset() const {
    const AnnotationLayer& l = layer(AnnotationType::correction);
    if (!l.visible || l.currentIndex < 0) return std::nullopt;
    for (const RichTextAnnotation& a : l.list) {
        if (a.index != l.currentIndex) continue;
        if (a.range.start == a.range.end && a.range.start >= 0 && a.range.end <= _value.text.size()) {
            return a.range.start;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool RichTextEditingController::isSelectionWithinTextBounds(const TextSelection& s) const {
    const int n = int(_value.text.size());
    // Both offsets are checked because the base may lie behind the extent. The text length itself
    // is allowed, as a caret can stand after the last character.
    return s.baseOffset >= 0 && s.extentOffset >= 0 && s.baseOffset <= n && s.extentOffset <= n;
}

// An empty range with start equal to end counts as on, and then the whole text is dimmed.
bool RichTextEditingController::isFocusOn() const {
    return _isEnableFocus && _focusRange.start >= 0 && _focusRange.start <= _focusRange.end &&
           _focusRange.end <= _value.text.size();
}

StyledText RichTextEditingController::buildTextSpan(const TextStyle& base, bool withComposing) const {
    const int n = int(_value.text.size());
    // Looks for a reason to do the full layering; a field without one is built below from at most
    // three segments.
    bool any = isFocusOn() || _speechRange.isUsableIn(n);
    for (const AnnotationLayer& l : _layers) {
        for (const AnnotationLayer::Entry& e : l.sorted) {
            // An entry that reaches past the text is not drawn, so it does not count.
            if (e.end <= n) {
                any = true;
                break;
            }
        }
        if (any) break;
    }
    if (withComposing && !_composingStyles.isEmpty() && _value.composing.isUsableIn(n)) any = true;
    StyledText out{base, {}};
    if (!any) {
        // The ordinary text: the composing range underlined in the text colour.
        const TextRange c = _value.composing;
        if (withComposing && c.isUsableIn(n)) {
            TextStyle underlined = base;
            underlined.underline = true;
            // Composing 3..5 in a text of 10 gives 0..3 plain, 3..5 underlined and 5..10 plain;
            // the checks avoid empty segments at either end.
            if (c.start > 0) out.children.append({0, c.start, base});
            out.children.append({c.start, c.end, underlined});
            if (c.end < n) out.children.append({c.end, n, base});
        } else if (n > 0) {
            out.children.append({0, n, base});
        }
        return out;
    }
    out.children = styleSegments(0, n, base, withComposing);
    return out;
}

// Collects each offset in the stretch where some layer or range begins or ends. Between two
// neighbouring offsets the style cannot change, so it is worked out once, at the start of the
// piece.
QList<StyledSegment> RichTextEditingController::styleSegments(int from, int to, const TextStyle& base,
                                                              bool withComposing) const {
    const int n = int(_value.text.size());
    from = std::clamp(from, 0, n);
    // The end is clamped to no less than the start, so a reversed request comes out empty.
    to = std::clamp(to, from, n);
    QList<StyledSegment> out;
    if (from == to) return out;

    const bool focusOn = isFocusOn();
    const TextRange focus = focusOn ? _focusRange : TextRange{};
    const TextRange composing =
        withComposing && _value.composing.isUsableIn(n) ? _value.composing : TextRange{};
    const TextRange speech = _speechRange.isUsableIn(n) ? _speechRange : TextRange{};

    // For 0..10 with a dialogue at 2..6 and speech at 4..8 the bounds become 0, 2, 4, 6, 8, 10,
    // which makes five pieces.
    QVector<int> bounds;
    bounds.reserve(16);
    bounds.append(from);
    bounds.append(to);
    auto addBound = [&](int t) {
        if (t > from && t < to) bounds.append(t);
    };
    for (const AnnotationLayer& l : _layers) {
        // The entries are ordered by start, so the walk can stop at the first one that begins at
        // or behind the end of the stretch.
        for (int i = l.firstEndingAfter(from); i < l.sorted.size() && l.sorted[i].start < to; ++i) {
            const AnnotationLayer::Entry& e = l.sorted[i];
            if (e.end > n) continue;
            addBound(e.start);
            addBound(e.end);
        }
    }
    if (focusOn && focus.start < focus.end) {
        addBound(focus.start);
        addBound(focus.end);
    }
    if (composing.start < composing.end) {
        addBound(composing.start);
        addBound(composing.end);
        for (const StyledSegment& f : _composingStyles) {
            // The formats count from the start of the composition: with composing at 10..14, a
            // format of 1..3 adds 11 and 13.
            addBound(composing.start + f.start);
            addBound(composing.start + f.end);
        }
    }
    if (speech.start < speech.end) {
        addBound(speech.start);
        addBound(speech.end);
    }
    std::sort(bounds.begin(), bounds.end());
    // Ranges that share an edge add it twice, and a repeated bound would make an empty piece.
    bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
    out.reserve(bounds.size() - 1);

    // The cursors stand in the order of _layers, which is that of the enum, so cursorOf can index
    // them by type. The loop below asks them for rising offsets.
    std::array<AnnotationLayer::Cursor, 6> cursors = {
        AnnotationLayer::Cursor(&_layers[0], from, n), AnnotationLayer::Cursor(&_layers[1], from, n),
        AnnotationLayer::Cursor(&_layers[2], from, n), AnnotationLayer::Cursor(&_layers[3], from, n),
        AnnotationLayer::Cursor(&_layers[4], from, n), AnnotationLayer::Cursor(&_layers[5], from, n)};
    auto cursorOf = [&](AnnotationType t) -> AnnotationLayer::Cursor& { return cursors[size_t(t)]; };

    for (qsizetype b = 0; b + 1 < bounds.size(); ++b) {
        const int t = bounds[b];
        const int s = bounds[b + 1];
        TextStyle style = base;
        for (AnnotationType type : kLowerLayers) {
            if (const RichTextAnnotation* a = cursorOf(type).at(t)) style = style.mergedWith(a->style);
        }
        // Dimming works on what has been merged so far, so the colours that the upper layers bring
        // in afterwards keep their full strength.
        if (focusOn && (t < focus.start || t >= focus.end)) style.multiplyAlpha(kDimFactor);
        // The slots follow kUpperLayers, and the three index tests below depend on that order.
        const RichTextAnnotation* upper[3] = {};
        for (int k = 0; k < 3; ++k) {
            upper[k] = cursorOf(kUpperLayers[k]).at(t);
            if (upper[k]) style = style.mergedWith(upper[k]->style);
        }
        // The test for a non-negative index is needed because -1 means both no current annotation
        // and an unnumbered one; without it, unnumbered annotations would be marked as current.
        if (upper[0] && correctionAnnotationIndex() >= 0 && upper[0]->index == correctionAnnotationIndex()) {
            style.backgroundColor = colorWithOpacity(kCorrectionColor, 0.6);
        }
        if (upper[1] && sensitiveAnnotationIndex() >= 0 && upper[1]->index == sensitiveAnnotationIndex()) {
            style.backgroundColor = colorWithOpacity(kSensitiveColor, 0.6);
        }
        // Comes last of the three, so the current search hit wins when it overlaps a current
        // correction or sensitive word.
        if (upper[2] && searchAnnotationIndex() >= 0 && upper[2]->index == searchAnnotationIndex()) {
            style.backgroundColor = colorWithOpacity(kAccentColor, 0.6);
        }
        // Replaces whatever background the layers have set, including that of a current
        // annotation.
        if (speech.contains(t)) style.backgroundColor = colorWithOpacity(kAccentColor, 0.16);
        if (composing.contains(t)) {
            style.underline = true;
            // Taken after merging and dimming, so the underline matches the colour the text has by
            // now; a format below may still override it.
            style.decorationColor = style.color;
            // The input method's own look of its text (the active segment highlighted).
            const int inComposition = t - composing.start;
            for (const StyledSegment& f : _composingStyles) {
                if (inComposition >= f.start && inComposition < f.end) style = style.mergedWith(f.style);
            }
        }
        // The pieces adjoin without gaps, so moving the end is enough to join equal neighbours,
        // for instance at the edge of an annotation that does not alter the style.
        if (!out.isEmpty() && out.last().style == style) {
            out.last().end = s;
        } else {
            out.append({t, s, style});
        }
    }
    return out;
}
