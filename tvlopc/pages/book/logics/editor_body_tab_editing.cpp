// Editing of a pane: undo and redo, the body's input formatter, the editing commands and the
// character highlights.
#include "pages/book/logics/editor_body_tab_logic.h"
#include "services/book_io/chapter_content_formatter.h"

#include "pages/book/characters/utils/character_name_matcher.h"
#include "pages/book/logics/editor_bottom_bar_logic.h"
#include "pages/book/logics/editor_chapter_services.h"
#include "pages/book/logics/editor_config_logic.h"
#include "platform/router/service_locator.h"

#include <QHash>
#include <QSet>
#include <algorithm>

namespace {
// Gives -1 without a config and also for an index outside the list; the formatters are then told
// to keep the lines as they are.
int emptyRowCount(EditorConfigLogic* config) {
    if (!config) {
        return -1;
    }
    return EditorConfigLogic::emptyRowCountList().value(config->emptyRowCountIndex(), -1);
}
}  // namespace

// The one way into the history, so an unfinished composition never becomes an undo step.
void EditorBodyTabLogic::_pushUndo(const TextEditingValue& value) {
    _history.push(value.withoutComposing());
}

// Takes the unfinished input out of the text and puts the caret where it began. Commands that
// rewrite the text call this first, so that their offsets count committed text only.
void EditorBodyTabLogic::dropComposition() {
    const TextEditingValue& v = _contentController.value();
    if (!v.isComposing()) {
        return;
    }
    // Read before setValue, because v refers to the controller's own value, which that call
    // replaces.
    const int caret = v.composing.start;
    _contentController.setValue({v.committedText(), TextSelection::collapsed(caret), {}});
}

void EditorBodyTabLogic::undo() {
    // Tested before the composition is dropped: with nothing to undo, a running composition is
    // left alone.
    if (!isCanUndo()) {
        return;
    }
    dropComposition();
    reportDocumentActivity();
    // The formatter keeps results from the last edit, such as undoValue and lastEdit; they belong
    // to the text that is about to be replaced.
    _autoFormatter.reset();
    const std::optional<TextEditingValue> previous = _history.undo(_contentController.value().withoutComposing());
    if (previous) {
        _contentController.setValue(previous->withoutComposing());
    }
    Q_EMIT updated();
}

// Mirrors undo step for step, including the early return that leaves a composition untouched.
void EditorBodyTabLogic::redo() {
    if (!isCanCancelUndo()) {
        return;
    }
    dropComposition();
    reportDocumentActivity();
    _autoFormatter.reset();
    const std::optional<TextEditingValue> next = _history.redo(_contentController.value().withoutComposing());
    if (next) {
        _contentController.setValue(next->withoutComposing());
    }
    Q_EMIT updated();
}

// Runs for an edit before it is shown: it returns the value to set and does not set it itself. On
// the way it reports the input and files an undo step if the formatter asks for one.
TextEditingValue EditorBodyTabLogic::formatContentInput(const TextEditingValue& oldValue,
                                                        const TextEditingValue& newValue) {
    // The options are read again for each edit, so a changed setting takes effect with the next
    // one.
    _autoFormatter.updateOptions(emptyRowCount(_config), _config && _config->isCompletePunctuation(),
                                 _config && _config->isFormatIntent());
    const TextEditingValue result = _autoFormatter.formatEditUpdate(oldValue, newValue);
    if (const std::optional<EditorTextEdit>& edit = _autoFormatter.lastEdit()) {
        reportInput(edit->insertedText);
    } else if (oldValue.text != newValue.text) {
        reportInput(QString()); // inside a composition
    }
    // Both states are taken before the push, which can change either of them; the comparison below
    // needs the old ones.
    const bool couldUndo = isCanUndo();
    const bool couldRedo = isCanCancelUndo();
    // The formatter decides where an undo step begins. Edits for which it offers no value add
    // nothing to the history.
    if (_autoFormatter.undoValue()) {
        _pushUndo(*_autoFormatter.undoValue());
    }
    // The changed text announces itself once it is set; only a change of the undo state is
    // news here (every listener refreshing twice per key showed in the keystroke profile).
    if (couldUndo != isCanUndo() || couldRedo != isCanCancelUndo()) {
        Q_EMIT updated();
    }
    return result;
}

void EditorBodyTabLogic::formatChapter() {
    if (!_currentChapter) {
        return;
    }
    // The composition goes first, so half-typed letters are neither formatted nor stored in the
    // undo step.
    dropComposition();
    const TextEditingValue old = _contentController.value();
    const QString formatted = ChapterContentFormatter::format(old.text, emptyRowCount(_config),
                                                              _config && _config->isFormatIntent(),
                                                              _config && _config->isFormatRemoveSpace());
    // Compared before the push, so formatting a chapter that is already in shape adds no undo step
    // and sends no update.
    if (formatted == old.text) {
        return;
    }
    _pushUndo(old);
    // Formatting adds and removes blanks and line feeds ahead of the caret, so the old offsets are
    // mapped onto the new text instead of being reused.
    _contentController.setValue(
        {formatted, EditorTextSelectionMapper::mapAfterFormatting(formatted, old.selection, old.text), {}});
    Q_EMIT updated();
}

void EditorBodyTabLogic::insertTextAtCurrentCursor(const QString& text) {
    dropComposition();
    const TextEditingValue old = _contentController.value();
    // Inserts at the base of the selection and does not replace selected text. The old value is
    // taken after the composition is dropped, so the offset fits the text it is checked against.
    const int b = old.selection.baseOffset;
    if (b < 0 || b > old.text.size()) {
        EditorChapterServices::instance().showToast(QString::fromUtf8(EditorBodyTabText::noCaret));
        return;
    }
    _pushUndo(old);
    QString next = old.text;
    next.insert(b, text);
    // The caret lands behind the insertion: 3 characters put in at 5 leave it at 8.
    const int caret = b + int(text.size());
    _contentController.setValue({next, TextSelection::collapsed(std::min(caret, int(next.size()))), {}});
    reportInput(text);
    Q_EMIT updated();
}

void EditorBodyTabLogic::insertClickedPhrase(const QString& text) {
    // While a composition is running the phrase is not inserted, since insertTextAtCurrentCursor
    // would throw the composition away. The editor gets the focus in both cases.
    if (!_contentController.value().isComposing()) {
        insertTextAtCurrentCursor(text);
    }
    focusContentEditor();
}

void EditorBodyTabLogic::reportInput(const QString& inserted) {
    // The bottom bar is looked up at each call and may be absent; the report is then dropped and
    // editing goes on.
    if (auto* bottomBar = ServiceLocator::instance().find<EditorBottomBarLogic>()) {
        bottomBar->recordInput(inserted);
    }
}

void EditorBodyTabLogic::reportDocumentActivity() {
    if (auto* bottomBar = ServiceLocator::instance().find<EditorBottomBarLogic>()) {
        bottomBar->recordDocumentActivity();
    }
}

void EditorBodyTabLogic::notifyBottomBar() {
    if (auto* bottomBar = ServiceLocator::instance().find<EditorBottomBarLogic>()) {
        bottomBar->notifyListeners();
    }
}

// Replaces the whole text, but only if the pane still shows the chapter and the exact text the
// correction was made for. Otherwise it throws before the text is replaced, so callers must be
// ready to catch.
void EditorBodyTabLogic::applyCorrectionText(const QString& chapterId, const QString& expectedText,
                                             const QString& correctedText) {
    // Dropped before the comparison, so that letters still being composed do not by themselves
    // make the correction count as stale.
    dropComposition();
    if (_closed || currentChapterId() != chapterId || _contentController.text() != expectedText) {
        throw std::runtime_error(EditorBodyTabText::correctionStale);
    }
    if (correctedText == expectedText) {
        return;
    }
    const TextEditingValue old = _contentController.value();
    _pushUndo(old);
    // The corrected text may be shorter: a caret at 120 in a result of 100 characters moves to
    // 100. An unset caret of -1 becomes 0.
    const int caret = std::clamp(old.selection.extentOffset, 0, int(correctedText.size()));
    _contentController.setValue({correctedText, TextSelection::collapsed(caret), {}});
    Q_EMIT updated();
}

void EditorBodyTabLogic::replaceText(TextRange range, const QString& replacement) {
    // The range is one of the shown text: it follows the composition out.
    const TextEditingValue& shown = _contentController.value();
    // Has to happen before dropComposition, because the conversion needs the composition that call
    // removes.
    range = {shown.committedOffset(range.start), shown.committedOffset(range.end)};
    dropComposition();
    const TextEditingValue old = _contentController.value();
    // A range that does not fit the text is ignored without an undo step; the composition has been
    // dropped all the same.
    if (range.start < 0 || range.end < range.start || range.end > old.text.size()) {
        return;
    }
    _pushUndo(old);
    QString next = old.text;
    next.replace(range.start, range.length(), replacement);
    const int start = range.start;
    const int length = int(replacement.size());
    // The replacement is left selected: 3 characters put in at 10 select 10 to 13. After a
    // deletion there is nothing to select and the caret stays at the start.
    const TextSelection sel = replacement.isEmpty() ? TextSelection::collapsed(start)
                                                    : TextSelection{start, start + length};
    _contentController.setValue({next, sel, {}});
    // The replaced range's own end may lie beyond the shorter text: the replacement is shown.
    scrollToTextRange({start, start + length}, true, length);
    Q_EMIT updated();
}

void EditorBodyTabLogic::replaceAllSearchResult(const QString& find, const QString& replacement) {
    // An empty search text would match at every position and put the replacement between all
    // characters.
    if (find.isEmpty()) {
        return;
    }
    dropComposition();
    const TextEditingValue old = _contentController.value();
    // One push covers all replacements, so a single undo takes them back together.
    _pushUndo(old);
    QString next = old.text;
    // Inserted text is not searched again, so replacing "a" with "aa" comes to an end and doubles
    // each "a" once.
    next.replace(find, replacement, Qt::CaseSensitive);
    const int caret = std::clamp(old.selection.extentOffset, 0, int(next.size()));
    // Cleared first: the text change lets an open find box find what the replacements hold.
    onSearchStatusChanged(true, {}, -1);
    // An invalid selection is passed on as it is. The clamp above would have made it 0 and so
    // created a caret where there was none.
    _contentController.setValue({next, old.selection.isValid() ? TextSelection::collapsed(caret) : old.selection, {}});
    Q_EMIT updated();
}

void EditorBodyTabLogic::onSearchStatusChanged(bool shown, const QList<RichTextAnnotation>& matches, int index) {
    _contentController.changeSearchAnnotations(shown, matches, index);
}

// ---- character highlights ----

QCoro::Task<void> EditorBodyTabLogic::refreshCharacterHighlights(bool reloadCharacters) {
    // The matcher goes together with the list, because its results are turned into positions in
    // that list.
    if (!_currentChapter || _currentChapter->type != 0) {
        _loadedCharacters.clear();
        _characterMatcher.reset();
        _contentController.changeCharacterAnnotations({}, false);
        co_return;
    }
    if (reloadCharacters) {
        // The tab may be closed or show another chapter when the load returns, so the ids are
        // copied and the pointer is guarded before the await. A late result is discarded and the
        // present list and marks stay.
        QPointer<EditorBodyTabLogic> self(this);
        const QString bookId = _currentChapter->bookId.value();
        const QString chapterId = _currentChapter->id.value();
        auto load = EditorChapterServices::instance().loadCharacters;
        QCoro::Task<QList<BookCharacterEntity>> loading = load(bookId);
        QList<BookCharacterEntity> characters = co_await std::move(loading);
        if (!self || self->_closed || self->currentChapterId() != chapterId) {
            co_return;
        }
        _loadedCharacters = characters;
        // Reset whenever the list is replaced: _characterMatcherRows holds indexes into the old
        // list and would point at wrong characters or past its end.
        _characterMatcher.reset();
    }
    _applyCharacterHighlights();
}

// For a list the caller already has. The matcher is reset before the marks are applied, so it is
// rebuilt from the new names.
void EditorBodyTabLogic::setLoadedCharacters(QList<BookCharacterEntity> characters) {
    _loadedCharacters = std::move(characters);
    _characterMatcher.reset();
    _applyCharacterHighlights();
}

QColor EditorBodyTabLogic::parseCharacterColor(const QString& highlightColor) {
    QString text = highlightColor;
    const int hash = int(text.indexOf(QLatin1Char('#')));
    if (hash >= 0) {
        // A leading # becomes an opaque alpha: "#E85D75" is read as 0xffE85D75.
        text.replace(hash, 1, QStringLiteral("0xff"));
    }
    bool ok = false;
    QString digits = text.trimmed();
    if (digits.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)) {
        digits = digits.mid(2);
    }
    const qulonglong value = digits.toULongLong(&ok, 16);
    if (!ok || digits.isEmpty()) {
        // Text that is empty or not a hexadecimal number gives this opaque colour, so a bad entry
        // still yields a visible mark.
        return QColor::fromRgba(0xFFE85D75);
    }
    // Only the low 32 bits count. "#80E85D75" first becomes 0xff80E85D75, and the mask cuts it
    // back to 80E85D75, so an alpha written out in the text wins over the added ff.
    return QColor::fromRgba(QRgb(value & 0xFFFFFFFFu));
}

void EditorBodyTabLogic::_applyCharacterHighlights() {
    // Without a config the marks appear in mode 1; mode 0 turns them off.
    const int mode = _config ? _config->characterHighlightModeIndex() : 1;
    const QString& text = _contentController.text();
    if (!_currentChapter || _currentChapter->type != 0 || mode == 0 || _loadedCharacters.isEmpty() ||
        text.isEmpty()) {
        _contentController.changeCharacterAnnotations({}, false);
        return;
    }
    // The matcher outlives this call and is built again only after a reset, so plain text changes
    // reuse it. Code that changes the names or the order of _loadedCharacters has to reset it.
    if (!_characterMatcher) {
        // The mention scan's rule, built once per roster: every key matches against it.
        QList<CharacterMatchNames> roster;
        QSet<QString> seen;
        _characterMatcherRows.clear();
        for (int i = 0; i < _loadedCharacters.size(); ++i) {
            const BookCharacterEntity& character = _loadedCharacters[i];
            const QString id = character.id.value();
            // A second row with the same id still goes into the roster with its names, although it
            // gets no entry of its own in _characterMatcherRows.
            roster.append({id, character.enabledMentionNames()});
            if (!seen.contains(id)) {
                seen.insert(id);
                // Maps a match's character number back to a row of the list, counting each id once
                // at its first row. For ids A, B, A, C the rows are 0, 1, 3, so character 2 is row
                // 3. The matcher has to number its characters in the same way.
                _characterMatcherRows.append(i);
            }
        }
        _characterMatcher = std::make_shared<const CharacterNameMatcher>(roster);
    }
    // One style per character and pass: a name that occurs a hundred times has its colour parsed
    // once.
    QHash<int, TextStyle> styles;
    QList<RichTextAnnotation> kept;
    for (const CharacterNameMatch& m : _characterMatcher->match(text)) {
        const BookCharacterEntity& character = _loadedCharacters[_characterMatcherRows[m.character]];
        auto style = styles.find(m.character);
        if (style == styles.end()) {
            const QColor color = parseCharacterColor(character.highlightColor);
            TextStyle s;
            if (mode == 1) {
                s.color = color;
                s.fontWeight = 600;
            } else if (mode == 2) {
                QColor c = color;
                c.setAlphaF(0.2);
                s.backgroundColor = c;
            } else {
                s.underline = true;
                s.decorationColor = color;
                s.decorationThickness = 2.0;
            }
            style = styles.insert(m.character, s);
        }
        RichTextAnnotation a;
        a.type = AnnotationType::character;
        // Offsets count in the text passed to match, so these marks fit only that text and have to
        // be built anew after an edit.
        a.range = {m.offset, m.offset + m.length};
        a.style = *style;
        a.index = -1;
        a.dataId = character.id.value();
        kept.append(a);
    }
    _contentController.changeCharacterAnnotations(kept, true);
}
