/*
 * Provides in-place text editing for a mind map: a hand-built field for topics, and thin wrappers
 * around Qt's own fields for arrow and summary labels. The topic field draws nothing but its caret
 * and holds its state in one model of text, selection and preedit range. Key, mouse and input
 * method handlers copy that model, change the copy and hand it to apply(), which stores it through
 * setModel() and then reports text changes. The wrappers filter their inner field's events,
 * because focus and keys go to that field, not to the wrapper. Free helpers convert between
 * displayed and committed text.
 */
#include "mindmap_engine/src/widgets/mind_map_widget_editors.h"

#include <QAccessible>
#include <QClipboard>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QTextBoundaryFinder>
#include <QTextCharFormat>
#include <algorithm>
#include <cmath>

namespace mindmap {

namespace {

// The next or previous caret stop: a grapheme, or with word the start of a word.
int topicEditBoundary(const QString& text, int from, bool forward, bool word) {
    // A word move stops at a word's end going forward and at its start going backward, skipping
    // the other boundaries. In "foo bar", forward from 0 gives 3 and backward from 7 gives 4. When
    // the finder runs out it returns -1, which becomes the end or the start of the text.
    QTextBoundaryFinder finder(word ? QTextBoundaryFinder::Word : QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(std::clamp(from, 0, static_cast<int>(text.size())));
    for (;;) {
        const qsizetype at = forward ? finder.toNextBoundary() : finder.toPreviousBoundary();
        if (at < 0)
            return forward ? static_cast<int>(text.size()) : 0;
        if (!word || (forward ? finder.boundaryReasons() & QTextBoundaryFinder::EndOfItem
                              : finder.boundaryReasons() & QTextBoundaryFinder::StartOfItem))
            return static_cast<int>(at);
    }
}

// Tells typed text from the control characters that keys such as Enter, Backspace or Ctrl+letter
// put in a key event. The lambda lets a tab pass, but the contains() check then rejects it, so a
// text with any control character fails, as does an empty one.
bool topicEditPrintable(const QString& text) {
    if (text.isEmpty())
        return false;
    return std::none_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control && c != QLatin1Char('\t');
    }) && !text.contains(QLatin1Char('\t'));
}

} // namespace

// Counts a surrogate pair as one and a lone surrogate as one too, so "a" followed by an emoji
// outside the basic plane has size 3 but counts 2. Length limits are checked in this unit, while
// model offsets are in UTF-16 units.
int editCodePointCount(const QString& text) {
    int points = 0;
    for (qsizetype at = 0; at < text.size(); ++at, ++points) {
        if (text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate())
            ++at;
    }
    return points;
}

// Cuts by the same unit as editCodePointCount(), so a surrogate pair is kept whole or dropped
// whole. Zero or negative points give an empty string.
QString editLeftCodePoints(const QString& text, int points) {
    qsizetype at = 0;
    for (int n = 0; at < text.size() && n < points; ++n)
        at += text.at(at).isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate() ? 2 : 1;
    return text.left(at);
}

// The preedit sits inside model.text while composing; this takes it out again and leaves the model
// untouched.
QString editCommittedText(const TopicEditModel& model) {
    if (!model.isComposing())
        return model.text;
    QString text = model.text;
    text.remove(model.composing->start, model.composing->end - model.composing->start);
    return text;
}

// Maps an offset in the displayed text to one in editCommittedText(). With a preedit at 3 to 6,
// offset 2 stays 2, offset 5 falls inside and becomes 3, and offset 8 becomes 5.
int editCommittedOffset(const TopicEditModel& model, int offset) {
    if (!model.isComposing() || offset <= model.composing->start)
        return offset;
    return std::max(model.composing->start, offset - (model.composing->end - model.composing->start));
}

QString editNormalizedBreaks(QString text) {
    // The pair has to go first: replacing single carriage returns before it would turn one Windows
    // break into two line feeds.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

QFont editorWidgetFont(const TextSpec& spec, const QWidget& widget) {
    QFont font = fontFor(spec);
    // fontFor sizes in points of a 96-dpi device; the widget's screen may count otherwise.
    const double dpi = widget.logicalDpiY() > 0 ? widget.logicalDpiY() : 96.0;
    // Cancels the widget's own dpi so the pixel size stays that of a 96-dpi device. A 12 pt font
    // is 16 px there; at 120 dpi it becomes 9.6 pt, which is again 16 px.
    font.setPointSizeF(font.pointSizeF() * 96.0 / dpi);
    return font;
}

// --- topic field ---------------------------------------------------------------------------

MindMapTopicEditor::MindMapTopicEditor(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("mind-map-node-edit-transform"));
    // Without this attribute Qt would not offer the widget to input methods, and
    // inputMethodEvent() would get no preedit or commit text.
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::IBeamCursor);
    _blink.setSingleShot(false);
    connect(&_blink, &QTimer::timeout, this, [this] {
        _caretShown = !_caretShown;
        update();
    });
}

void MindMapTopicEditor::setLook(const Look& look) {
    // An equal look returns early, so it can be set repeatedly without a repaint. A changed one
    // also refreshes the input method, since the caret rectangle, font, hints and Enter key type
    // it asks for derive from the look.
    if (look == _look)
        return;
    _look = look;
    update();
    updateInputMethod();
}

// Stores a model whether it comes from the host or from apply(). It emits modelChanged even when
// nothing differs, but not textEdited, so a host that sets the text does not get its own change
// back as a user edit.
void MindMapTopicEditor::setModel(TopicEditModel model) {
    const int length = static_cast<int>(model.text.size());
    model.base = std::clamp(model.base, 0, length);
    model.extent = std::clamp(model.extent, 0, length);
    // The old model is kept because announceChange() compares it with the new one, which must
    // already be in _model by then.
    const TopicEditModel before = std::exchange(_model, std::move(model));
    restartBlink();
    updateInputMethod();
    announceChange(before);
    Q_EMIT modelChanged();
}

// Reports the difference between two models to assistive technology in committed text and offsets.
// A growing preedit therefore causes no text event; the text is announced once it is committed.
void MindMapTopicEditor::announceChange(const TopicEditModel& before) {
    if (!QAccessible::isActive())
        return;
    const QString was = editCommittedText(before);
    const QString now = editCommittedText(_model);
    if (was != now) {
        const qsizetype shorter = std::min(was.size(), now.size());
        qsizetype head = 0;
        while (head < shorter && was[head] == now[head])
            ++head;
        // The tail may only use what the head left over, or the two would overlap on repeated
        // letters. From "aa" to "aaa" the head is 2 and the tail 0, so the result is "a" inserted
        // at 2; an unlimited tail would make the middle lengths negative.
        qsizetype tail = 0;
        while (tail < shorter - head && was[was.size() - 1 - tail] == now[now.size() - 1 - tail])
            ++tail;
        const QString removed = was.mid(head, was.size() - head - tail);
        const QString inserted = now.mid(head, now.size() - head - tail);
        const int at = static_cast<int>(head);
        if (removed.isEmpty()) {
            QAccessibleTextInsertEvent event(this, at, inserted);
            QAccessible::updateAccessibility(&event);
        } else if (inserted.isEmpty()) {
            QAccessibleTextRemoveEvent event(this, at, removed);
            QAccessible::updateAccessibility(&event);
        } else {
            QAccessibleTextUpdateEvent event(this, at, removed, inserted);
            QAccessible::updateAccessibility(&event);
        }
    }
    // The caret is announced after the text, so its offset refers to text the listener already
    // knows. A text change sends it even if the offset stayed the same.
    const int caret = editCommittedOffset(_model, _model.extent);
    if (was != now || caret != editCommittedOffset(before, before.extent)) {
        QAccessibleTextCursorEvent event(this, caret);
        QAccessible::updateAccessibility(&event);
    }
    const int start = editCommittedOffset(_model, _model.selectionStart());
    const int end = editCommittedOffset(_model, _model.selectionEnd());
    // Only a non-empty selection that has moved is announced; collapsing one is covered by the
    // cursor event above.
    if (start != end && (start != editCommittedOffset(before, before.selectionStart()) ||
                         end != editCommittedOffset(before, before.selectionEnd()))) {
        QAccessibleTextSelectionEvent event(this, start, end);
        QAccessible::updateAccessibility(&event);
    }
}

std::shared_ptr<const PreparedText> MindMapTopicEditor::prepared() const {
    return preparedText(_model.text, _look.spec, std::max(_look.wrapWidth, 0.0));
}

// The caret in canvas coordinates, with the line's full height. Its width is 1 / z so that it
// comes to one unit after scaling: at scale 2 it is 0.5 wide. The floor of 0.01 prevents a
// division by zero and limits the width to 100.
QRectF MindMapTopicEditor::caretCanvasRect() const {
    const QRectF box = prepared()->caretBox(_model.extent);
    const double z = std::max(std::abs(_look.sx), 0.01);
    return {textOrigin().x() + box.x(), textOrigin().y() + box.y(), 1 / z, box.height()};
}

QRectF MindMapTopicEditor::caretWidgetRect() const {
    const QRectF box = prepared()->caretBox(_model.extent);
    // The painted caret is font-size high, centred on its line.
    const double h = _look.spec.fontSize;
    const double x = textOrigin().x() + box.x();
    // Half the spare line height goes above the caret: with a 24-high line and font size 16 it
    // starts 4 below the line's top. Position and size are then scaled to widget coordinates.
    const double y = textOrigin().y() + box.y() + (box.height() - h) / 2;
    return {_look.offset.x() + x * _look.sx, _look.offset.y() + y * _look.sy, _look.sx, h * _look.sy};
}

int MindMapTopicEditor::indexAtWidget(QPointF position) const {
    // Reverses the mapping in caretWidgetRect(): subtract the offset, then divide by the scale. A
    // zero scale counts as 1 to avoid dividing by zero.
    const QPointF canvas((position.x() - _look.offset.x()) / (_look.sx ? _look.sx : 1),
                         (position.y() - _look.offset.y()) / (_look.sy ? _look.sy : 1));
    return prepared()->indexAt(canvas - textOrigin());
}

// The way user edits reach the model. An unchanged model stops here without signals; otherwise
// modelChanged comes first, and textEdited follows only if the text differs.
void MindMapTopicEditor::apply(TopicEditModel next) {
    // Compared before setModel() replaces _model, as afterwards the old text is gone.
    const bool textChanged = next.text != _model.text;
    if (next == _model)
        return;
    setModel(std::move(next));
    if (textChanged)
        Q_EMIT textEdited(_model.text);
}

// The extent is the moving end and the base the fixed one. With extend the base stays put, so the
// selection grows or shrinks from there; otherwise both meet at the clamped index.
void MindMapTopicEditor::moveCaret(int index, bool extend) {
    TopicEditModel next = _model;
    next.extent = std::clamp(index, 0, static_cast<int>(next.text.size()));
    if (!extend)
        next.base = next.extent;
    apply(std::move(next));
}

void MindMapTopicEditor::replaceSelection(const QString& text) {
    TopicEditModel next = _model;
    const int start = next.selectionStart();
    const int removed = next.selectionEnd() - start;
    // The selected text is about to go, so its code points count as free room. With a limit of 10,
    // a text of 10 and 4 selected, 4 may go in and the rest of the insertion is cut off. A text
    // already over the limit gives negative room, which is treated as 0.
    const int room = _look.maxLength - (editCodePointCount(next.text) -
                                        editCodePointCount(next.text.mid(start, removed)));
    const QString inserted = editLeftCodePoints(text, std::max(room, 0));
    // Nothing to insert and nothing to remove leaves the model alone, including any preedit. With
    // a selection, an empty insertion goes on and acts as a deletion.
    if (inserted.isEmpty() && removed == 0)
        return;
    next.text.replace(start, removed, inserted);
    next.base = next.extent = start + static_cast<int>(inserted.size());
    // The preedit range and its highlights hold offsets into the old text, so they cannot outlive
    // the replacement.
    next.composing.reset();
    next.composingHighlights.clear();
    apply(std::move(next));
}

void MindMapTopicEditor::insertText(const QString& text) {
    replaceSelection(editNormalizedBreaks(text));
}

void MindMapTopicEditor::deleteBeside(bool forward, bool word) {
    // A selection is deleted as it stands, whatever the direction or unit asked for.
    if (!_model.collapsed()) {
        replaceSelection({});
        return;
    }
    const int caret = _model.extent;
    const int other = topicEditBoundary(_model.text, caret, forward, word);
    // At the start or end of the text the boundary is the caret itself, so there is nothing to
    // delete.
    if (other == caret)
        return;
    TopicEditModel next = _model;
    next.text.remove(std::min(caret, other), std::abs(other - caret));
    next.base = next.extent = std::min(caret, other);
    apply(std::move(next));
}

bool MindMapTopicEditor::event(QEvent* event) {
    // Tab commits the edit: it must not move the focus on.
    if (event->type() == QEvent::KeyPress) {
        // Handled before QWidget::event(), which would otherwise use these keys for focus
        // navigation.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    if (event->type() == QEvent::ShortcutOverride) {
        // Keys the field uses itself are not the window's shortcuts while it has focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::Cut) ||
            key->matches(QKeySequence::Paste) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            key->key() == Qt::Key_Escape || key->key() == Qt::Key_Delete || key->key() == Qt::Key_Backspace ||
            topicEditPrintable(key->text())) {
            // Accepting the override makes Qt deliver the key as an ordinary key press instead of
            // triggering a shortcut. Undo and redo are claimed too, but keyPressEvent() has no
            // branch for them and ignores them, which passes them on to the parent widget.
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void MindMapTopicEditor::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    // Accepted up front so that the branches can simply return; the fall-through at the end takes
    // it back for keys that are not used.
    event->accept();
    if (key == Qt::Key_Escape) {
        Q_EMIT cancelled();
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab) {
        // Plain Enter or Tab submits. With Shift, Enter breaks the line in a multi-line field; in
        // a single-line one it is swallowed, as is Shift+Tab.
        if (!shift)
            Q_EMIT submitted();
        else if (_look.multiLine && key != Qt::Key_Tab && key != Qt::Key_Backtab)
            insertText(QStringLiteral("\n"));
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        TopicEditModel next = _model;
        next.base = 0;
        next.extent = static_cast<int>(next.text.size());
        apply(std::move(next));
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut)) {
        // Without a selection the key is still consumed, and the clipboard keeps its content.
        if (!_model.collapsed()) {
            QGuiApplication::clipboard()->setText(
                _model.text.mid(_model.selectionStart(), _model.selectionEnd() - _model.selectionStart()));
            if (event->matches(QKeySequence::Cut))
                replaceSelection({});
        }
        return;
    }
    if (event->matches(QKeySequence::Paste)) {
        insertText(QGuiApplication::clipboard()->text());
        return;
    }
    // The word deletions are tested before the switch, where Ctrl+Backspace would match the plain
    // Backspace case and delete just one grapheme.
    if (event->matches(QKeySequence::DeleteStartOfWord)) {
        deleteBeside(false, true);
        return;
    }
    if (event->matches(QKeySequence::DeleteEndOfWord)) {
        deleteBeside(true, true);
        return;
    }
    const bool word = event->modifiers() & Qt::ControlModifier;
    const int length = static_cast<int>(_model.text.size());
    switch (key) {
    case Qt::Key_Backspace:
        deleteBeside(false, false);
        return;
    case Qt::Key_Delete:
        deleteBeside(true, false);
        return;
    case Qt::Key_Left:
        // Without Shift, an arrow key first collapses a selection to its edge on that side instead
        // of stepping from the caret; this also holds with Ctrl.
        if (!shift && !_model.collapsed())
            moveCaret(_model.selectionStart(), false);
        else
            moveCaret(topicEditBoundary(_model.text, _model.extent, false, word), shift);
        return;
    case Qt::Key_Right:
        if (!shift && !_model.collapsed())
            moveCaret(_model.selectionEnd(), false);
        else
            moveCaret(topicEditBoundary(_model.text, _model.extent, true, word), shift);
        return;
    case Qt::Key_Home:
        moveCaret(word ? 0 : prepared()->lineRange(_model.extent).first, shift);
        return;
    case Qt::Key_End:
        moveCaret(word ? length : prepared()->lineRange(_model.extent).second, shift);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int lines = key == Qt::Key_Up ? -1 : 1;
        // Above the first or below the last line there is no index, so the caret goes to the very
        // start or end of the text.
        const auto at = prepared()->indexOnLine(_model.extent, lines);
        moveCaret(at ? *at : (lines < 0 ? 0 : length), shift);
        return;
    }
    default:
        break;
    }
    // Ctrl and Meta mark a command, so their text is not inserted. Alt is not in the mask, so
    // characters typed with it still go in.
    const Qt::KeyboardModifiers chord = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (!chord && topicEditPrintable(event->text())) {
        insertText(event->text());
        return;
    }
    // Undoes the accept() above, so the parent widget gets a chance at the key.
    event->ignore();
}

// Rebuilds the model in a fixed order: old preedit out, selection out, commit in, new preedit in.
// With "ab" and preedit "ni" shown as "abni", a commit of one character first restores "ab" with
// the caret at 2, then inserts there and leaves the caret at 3.
void MindMapTopicEditor::inputMethodEvent(QInputMethodEvent* event) {
    TopicEditModel next = _model;
    // The previous preedit leaves first; the event says what stands there now.
    if (next.isComposing()) {
        next.text.remove(next.composing->start, next.composing->end - next.composing->start);
        next.base = next.extent = next.composing->start;
    }
    next.composing.reset();
    next.composingHighlights.clear();
    const bool typing = !event->commitString().isEmpty() || !event->preeditString().isEmpty();
    // Only an event that brings text replaces the selection; one that merely ends a composition or
    // sets attributes leaves it.
    if (typing && !next.collapsed()) {
        next.text.remove(next.selectionStart(), next.selectionEnd() - next.selectionStart());
        // selectionStart() still reads the old base and extent here, so it gives the point where
        // the removed text began.
        next.base = next.extent = next.selectionStart();
    }
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        const int length = static_cast<int>(next.text.size());
        // The replacement start is relative to the caret and may be negative: at caret 5, start -2
        // with length 2 replaces 3 to 5. Clamping keeps the range inside the text.
        const int from = std::clamp(next.extent + event->replacementStart(), 0, length);
        const int removed = std::clamp(event->replacementLength(), 0, length - from);
        const int room = _look.maxLength - (editCodePointCount(next.text) -
                                            editCodePointCount(next.text.mid(from, removed)));
        // The length limit applies to committed text. The preedit inserted below is not cut, so
        // the shown text may exceed the limit while composing.
        const QString commit = editLeftCodePoints(editNormalizedBreaks(event->commitString()), std::max(room, 0));
        next.text.replace(from, removed, commit);
        next.base = next.extent = from + static_cast<int>(commit.size());
    }
    const int insertAt = next.extent;
    const QString preedit = event->preeditString();
    // The caret goes to the end of the preedit unless a Cursor attribute places it elsewhere.
    int preeditCaret = static_cast<int>(preedit.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
        if (attribute.type == QInputMethodEvent::Cursor)
            preeditCaret = std::clamp(attribute.start, 0, static_cast<int>(preedit.size()));
        // A selection is taken only when there is no preedit, as a preedit sets base and extent
        // itself just below.
        if (attribute.type == QInputMethodEvent::Selection && preedit.isEmpty()) {
            const int length = static_cast<int>(next.text.size());
            next.base = std::clamp(attribute.start, 0, length);
            next.extent = std::clamp(attribute.start + attribute.length, 0, length);
        }
    }
    if (!preedit.isEmpty()) {
        next.text.insert(insertAt, preedit);
        next.composing = TextRange{insertAt, insertAt + static_cast<int>(preedit.size())};
        next.base = next.extent = insertAt + preeditCaret;
        // The segment the input method highlights (the one its candidates are for).
        for (const QInputMethodEvent::Attribute& attribute : event->attributes()) {
            if (attribute.type != QInputMethodEvent::TextFormat)
                continue;
            const QTextCharFormat format = attribute.value.value<QTextFormat>().toCharFormat();
            const int from = std::clamp(attribute.start, 0, static_cast<int>(preedit.size()));
            // The lower bound is from, so a negative length gives an empty range, which the next
            // test drops. Offsets are relative to the preedit: with it inserted at 4, start 1 and
            // length 2 highlight 5 to 7. Formats without a background, such as a bare underline,
            // are skipped.
            const int to = std::clamp(attribute.start + attribute.length, from, static_cast<int>(preedit.size()));
            if (from < to && format.hasProperty(QTextFormat::BackgroundBrush) &&
                format.background().style() != Qt::NoBrush)
                next.composingHighlights.append({{insertAt + from, insertAt + to}, format.background().color().rgba()});
        }
    }
    event->accept();
    // textEdited then carries the text with the preedit still in it; editCommittedText() gives the
    // text without it.
    apply(std::move(next));
}

QVariant MindMapTopicEditor::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The input method sees the text without the preedit, as Qt's own fields answer.
    QString surrounding = _model.text;
    int caret = _model.extent;
    int anchor = _model.base;
    if (_model.isComposing()) {
        surrounding.remove(_model.composing->start, _model.composing->end - _model.composing->start);
        // With the preedit removed, a caret inside it has no position of its own, so caret and
        // anchor both report where it began. The rectangles below still use the displayed caret.
        caret = anchor = _model.composing->start;
    }
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        return caretWidgetRect();
    case Qt::ImAnchorRectangle:
        return caretWidgetRect();
    case Qt::ImFont: {
        TextSpec scaled = _look.spec;
        // The input method draws in widget coordinates, so the font size follows the vertical
        // scale.
        scaled.fontSize *= _look.sy;
        return editorWidgetFont(scaled, *this);
    }
    case Qt::ImCursorPosition:
    case Qt::ImAbsolutePosition:
        return caret;
    case Qt::ImAnchorPosition:
        return anchor;
    case Qt::ImSurroundingText:
        return surrounding;
    case Qt::ImCurrentSelection:
        // The caret may lie before the anchor when selecting backwards, hence the minimum and the
        // absolute length.
        return surrounding.mid(std::min(caret, anchor), std::abs(caret - anchor));
    case Qt::ImTextBeforeCursor:
        return surrounding.left(caret);
    case Qt::ImTextAfterCursor:
        return surrounding.mid(caret);
    case Qt::ImMaximumTextLength:
        return _look.maxLength;
    case Qt::ImHints:
        return static_cast<int>(_look.multiLine ? Qt::ImhMultiLine : Qt::ImhNone);
    case Qt::ImEnterKeyType:
        return _look.multiLine ? Qt::EnterKeyReturn : Qt::EnterKeyDone;
    case Qt::ImInputItemClipRectangle:
        return QRectF(rect());
    default:
        return QWidget::inputMethodQuery(query);
    }
}

void MindMapTopicEditor::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Other buttons are consumed, so the press does not reach the parent widget.
        event->accept();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    if (!_look.multiLine) {
        // Beside the text, a tap puts the caret at its nearer end.
        const double x = event->position().x() - _look.offset.x();
        const double left = _look.padding.left * _look.sx;
        const double overlayWidth = _look.nodeSize.width() * _look.sx;
        // Widget distance from the offset to just past the text, two scaled units of slack
        // included. With scale 2, left padding 10 and text width 50, left is 20 and end is 124,
        // unless the right padding starts earlier. The inner max() keeps the clamp's bounds in
        // order when the node is narrower than its padding.
        const double end = std::clamp(_look.textWidth * _look.sx + left + 2 * _look.sx, left,
                                      std::max(left, overlayWidth - _look.padding.right * _look.sx));
        if (x <= left) {
            moveCaret(0, extend);
            return;
        }
        if (x >= end) {
            moveCaret(static_cast<int>(_model.text.size()), extend);
            return;
        }
    }
    moveCaret(indexAtWidget(event->position()), extend);
}

void MindMapTopicEditor::mouseMoveEvent(QMouseEvent* event) {
    // The press set the base, so extending on each move selects from there to the pointer.
    if (event->buttons() & Qt::LeftButton)
        moveCaret(indexAtWidget(event->position()), true);
}

void MindMapTopicEditor::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const int at = indexAtWidget(event->position());
    TopicEditModel next = _model;
    // The search backwards starts one past the index because it looks for a boundary strictly
    // before its start. In "foo bar", a double click at 4 searches from 5 and finds 4, then
    // forward finds 7, selecting "bar"; starting at 4 would have found the word before.
    next.base = topicEditBoundary(next.text, std::min(at + 1, static_cast<int>(next.text.size())), false, true);
    next.extent = topicEditBoundary(next.text, at, true, true);
    if (next.extent < next.base)
        std::swap(next.base, next.extent);
    apply(std::move(next));
}

void MindMapTopicEditor::paintEvent(QPaintEvent*) {
    // Just the caret is painted, and not while text is selected, where the model's range stands in
    // for it.
    if (!hasFocus() || !_caretShown || !_model.collapsed())
        return;
    QPainter painter(this);
    painter.fillRect(caretWidgetRect(), _look.caretColor);
}

void MindMapTopicEditor::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    restartBlink();
}

void MindMapTopicEditor::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    _blink.stop();
    update();
    // The reason goes along so that the listener can tell, for instance, a click elsewhere from a
    // popup or a window switch.
    Q_EMIT focusLost(event->reason());
}

// Called on each model change, so the caret stays visible while typing and moving.
void MindMapTopicEditor::restartBlink() {
    _caretShown = true;
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    // One flash covers a shown and a hidden phase, so the timer runs at half of it: 1000 ms
    // toggles every 500 ms. A time of zero or less means no blinking, and the caret stays steady.
    if (flash > 0 && hasFocus())
        _blink.start(flash / 2);
    else
        _blink.stop();
    update();
}

void MindMapTopicEditor::updateInputMethod() {
    // The input method serves the focused object, so an unfocused field has nothing to tell it.
    if (hasFocus())
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput | Qt::ImHints | Qt::ImEnterKeyType);
}

// --- arrow label ---------------------------------------------------------------------------

MindMapArrowLabelEditor::MindMapArrowLabelEditor(QWidget* parent) : QWidget(parent), _field(new QLineEdit(this)) {
    setObjectName(QStringLiteral("mind-map-arrow-label-edit"));
    setCursor(Qt::IBeamCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_field);
    _field->setFrame(false);
    _field->setAlignment(Qt::AlignCenter);
    _field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The line edit holds the focus, so this filter is how the wrapper learns that it was lost.
    _field->installEventFilter(this);
    connect(_field, &QLineEdit::returnPressed, this, &MindMapArrowLabelEditor::submitted);
    // One line: a pasted break becomes a space.
    connect(_field, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
            return;
        const int caret = _field->cursorPosition();
        QString flat = editNormalizedBreaks(text);
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // setText() does not emit textEdited, so this handler does not call itself. It does move
        // the cursor to the end, which is why the position was saved.
        _field->setText(flat);
        // Normalizing can shorten the text: "a\r\nb" with the caret at 4 becomes "a b", and the
        // caret is limited to 3.
        _field->setCursorPosition(std::min(caret, static_cast<int>(flat.size())));
    });
}

void MindMapArrowLabelEditor::setLook(QColor background, QColor border, double radius, QColor text,
                                      const QFont& font) {
    _background = background;
    _border = border;
    _radius = radius;
    QPalette palette = _field->palette();
    // The field's own background is transparent so that the rounded box painted by the wrapper
    // shows through.
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, text);
    _field->setPalette(palette);
    if (_field->font() != font)
        _field->setFont(font);
    update();
}

void MindMapArrowLabelEditor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel border on pixels, so it stays crisp and is not cut
    // off at the widget's edge.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    painter.fillPath(path, _background);
    painter.setPen(QPen(_border, 1));
    painter.drawPath(path);
}

bool MindMapArrowLabelEditor::eventFilter(QObject* watched, QEvent* event) {
    // Only observed: the event goes on to the line edit, which needs it to update its own focus
    // state.
    if (watched == _field && event->type() == QEvent::FocusOut)
        Q_EMIT focusLost(static_cast<QFocusEvent*>(event)->reason());
    return QWidget::eventFilter(watched, event);
}

// --- summary label -------------------------------------------------------------------------

MindMapSummaryLabelEditor::MindMapSummaryLabelEditor(QWidget* parent)
    : QWidget(parent), _field(new QPlainTextEdit(this)) {
    setObjectName(QStringLiteral("mind-map-summary-label-edit"));
    setCursor(Qt::IBeamCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_field);
    _field->setFrameShape(QFrame::NoFrame);
    _field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _field->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab leaves the field rather than inserting a tab, so it ends in focusLost.
    _field->setTabChangesFocus(true);
    // With the document's own margin gone, the layout margins set in setLook() alone determine the
    // text's padding.
    _field->document()->setDocumentMargin(0);
    _field->setCursorWidth(1);
    _field->viewport()->setAutoFillBackground(false);
    _field->setAutoFillBackground(false);
    _field->installEventFilter(this);
}

void MindMapSummaryLabelEditor::setLook(QColor text, const QFont& font, QMargins padding, bool multiLine) {
    QPalette palette = _field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, text);
    _field->setPalette(palette);
    // Font, margins and wrap mode are set only when they differ, which spares the field a new
    // layout each time the look is applied.
    if (_field->font() != font)
        _field->setFont(font);
    if (layout()->contentsMargins() != padding)
        layout()->setContentsMargins(padding);
    // Read by eventFilter() to decide whether Enter submits or breaks the line.
    _multiLine = multiLine;
    const auto wrap = multiLine ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap;
    if (_field->lineWrapMode() != wrap)
        _field->setLineWrapMode(wrap);
}

bool MindMapSummaryLabelEditor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _field) {
        if (event->type() == QEvent::FocusOut)
            Q_EMIT focusLost(static_cast<QFocusEvent*>(event)->reason());
        if (event->type() == QEvent::KeyPress && !_multiLine) {
            // One line: Enter submits the label instead of breaking it.
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                Q_EMIT submitted();
                // Returning true keeps the key from the text field, which would insert a break.
                // Modifiers are not checked, so Shift+Enter submits as well; in multi-line mode
                // Enter reaches the field as usual.
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace mindmap
